// The parent run's wait for its child: the hidden window's messages are
// served and stale per-run folders swept while the child runs, and the wait
// ends as soon as the child does.
#pragma once

#include <windows.h>

// Main thread, once the child runs: returns when child has ended. Sweeps one
// step at a time with a look at the child and the queue between entries, so
// neither the child's end nor a message is kept waiting by more than one
// deletion. window_made: create_session_window made the hidden window
// (launcher/session_window.h), whose queue is served too; without it (no
// display) the wait is on the child alone.
void wait_for_child_run(HANDLE child, bool window_made);
