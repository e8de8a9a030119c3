// The parent run's wait for its child: the hidden window's messages are
// served and stale per-run folders swept while the child runs, and the wait
// ends as soon as the child does.
#pragma once

#include <windows.h>

namespace vastel {

// Main thread, once the child runs: returns when child has ended. Sweeps one
// step at a time with a look at the child and the queue between entries, so
// neither the child's end nor a message is kept waiting by more than one
// deletion. Once the child has run for session_window_delay_ms, makes the
// hidden window (launcher/session_window.h) and serves its queue too, unless
// the process is on a console or a console event is ending the run; without
// it (no display, or not made) the wait is on the child alone.
void wait_for_child_run(HANDLE child);

// Making the window loads user32 and, under Wine, goes round the desktop
// process (starting it first where none runs): tens of milliseconds on the
// way to run_code when made before the child, and a share of the child's
// start on two cores when made beside it. Made later, it costs an
// application that ends sooner nothing, and a longer one nothing before
// run_code. Until then the end of a session finds no window: the system ends
// the child run first (its shutdown level is the higher), then the parent
// without a word; the job takes along what remains of the child, and the
// folder is left to the next start's sweep.
constexpr DWORD session_window_delay_ms = 1000;

}  // namespace vastel
