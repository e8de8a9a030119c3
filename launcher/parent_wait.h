// The parent run's wait for its child: the hidden window's messages are
// served and stale per-run folders swept while the child runs, and the wait
// ends as soon as the child does.
#pragma once

#include <windows.h>

// Main thread, once the child runs: returns when child has ended. Sweeps one
// step at a time with a look at the child and the queue between entries, so
// neither the child's end nor a message is kept waiting by more than one
// deletion. Without a window (no display) it waits on the child alone.
void wait_for_child_run(HANDLE child);
