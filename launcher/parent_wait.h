// The parent run's wait for its child: the hidden window's messages are
// served and stale per-run folders swept while the child runs, and the wait
// ends as soon as the child does.
#pragma once

#include <windows.h>

// Main thread, once the child runs: returns when child has ended. Sweeps one
// step at a time with a look at the child and the queue between entries, so
// neither the child's end nor a message is kept waiting by more than one
// deletion. Once the child has run for session_window_delay_ms, makes the
// hidden window (launcher/session_window.h) and serves its queue too; without
// it (no display) the wait is on the child alone.
void wait_for_child_run(HANDLE child);

// Making the window loads user32 and, under Wine, starts the desktop
// process: 272 ms of the parent's time, on two cores much of it taken from
// the child's start. Made later, it costs an application that ends sooner
// nothing, and a longer one nothing on its way to run_code. Until then the
// end of a session finds no window: the system ends the parent, the job ends
// the child with it, and the folder is left to the next start's sweep.
constexpr DWORD session_window_delay_ms = 1000;
