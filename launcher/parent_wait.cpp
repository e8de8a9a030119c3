#include "launcher/parent_wait.h"

#include "launcher/run_state.h"
#include "launcher/session_window.h"
#include "launcher/sweep.h"

namespace {

HANDLE waited_child;
bool have_window;

DWORD wait_once(DWORD timeout_ms) {
    return have_window ? wait_for_child_or_message(waited_child, timeout_ms)
                       : WaitForSingleObject(waited_child, timeout_ms);
}

// Between two entries of a sweep: go on only while the child runs and no
// message waits.
bool child_runs_unasked() {
    return wait_once(0) == WAIT_TIMEOUT;
}

}  // namespace

void wait_for_child_run(HANDLE child) {
    waited_child = child;
    have_window = create_session_window();
    begin_sweep(target_dir);
    bool sweeping = true;
    for (;;) {
        DWORD result = wait_once(sweeping ? 0 : INFINITE);
        if (result == WAIT_TIMEOUT) {
            sweeping = sweep_step(child_runs_unasked);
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
