#include "launcher/parent_wait.h"

#include "console/standard_streams.h"
#include "launcher/run_state.h"
#include "launcher/session_window.h"
#include "launcher/sweep.h"
#include "unpack/run_steps.h"

namespace vastel {

namespace {

HANDLE waited_child;
bool have_window;

DWORD wait_once(DWORD timeout_ms) {
    return have_window ? wait_for_child_or_message(waited_child, timeout_ms)
                       : WaitForSingleObject(waited_child, timeout_ms);
}

// Between two entries of a sweep: a waiting message is served there and
// then (the end of a session cannot wait for a folder to be swept), and the
// sweep goes on only while the child runs.
bool child_still_runs() {
    DWORD result = wait_once(0);
    if (have_window && result == WAIT_OBJECT_0 + 1) {
        serve_messages();
        result = WaitForSingleObject(waited_child, 0);
    }
    return result == WAIT_TIMEOUT;
}

// A console handler runs holding the console's lock, which loading user32
// waits for, and the handler's removal of the folder waits for the loader's
// lock that the load holds: a console event during the load would stop both
// threads for good. A process on a console without user32 is told the end of
// a session by its console handler, so it needs no window; one without a
// console gets no console events.
bool window_wanted() {
    return !process_has_console() && !run_steps_stop_requested();
}

}  // namespace

void wait_for_child_run(HANDLE child) {
    waited_child = child;
    have_window = false;
    begin_sweep(target_dir);
    bool sweeping = true;
    bool window_due = true;
    ULONGLONG window_time = GetTickCount64() + session_window_delay_ms;
    for (;;) {
        DWORD timeout = INFINITE;
        ULONGLONG now = GetTickCount64();
        if (sweeping) {
            timeout = 0;
        } else if (window_due) {
            timeout = now >= window_time ? 0 : static_cast<DWORD>(window_time - now);
        }
        DWORD result = wait_once(timeout);
        if (result == WAIT_TIMEOUT) {
            if (window_due && GetTickCount64() >= window_time) {
                window_due = false;
                if (window_wanted()) have_window = create_session_window();
            } else if (sweeping) {
                sweeping = sweep_step(child_still_runs);
            }
        } else if (have_window && result == WAIT_OBJECT_0 + 1) {
            serve_messages();
        } else if (result == WAIT_OBJECT_0) {
            return;
        } else {
            // A failed wait says nothing about the child; the plain wait
            // still ends with it.
            WaitForSingleObject(child, INFINITE);
            return;
        }
    }
}

}  // namespace vastel
