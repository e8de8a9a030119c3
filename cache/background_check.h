// The rest of the quick level's check (cache/verify.h): once the folders on
// the DLL search path have passed and the folder is claimed, the sizes of
// every other entry are checked on a thread of its own while the
// application runs. A fault found there drops the folder's completion record
// (cache/cache_folder.h), so that the next start publishes a fresh copy;
// this instance goes on with what it has, as it would with a file deleted
// a moment after a check. The thread keeps nothing alive: the process ends
// when the application's run does, the thread with it wherever it is.
#pragma once

#include "paths/embedded_plan.h"

namespace vastel {

// Starts the check of folder (a full path without a trailing backslash,
// copied) against plan. false when no thread can be had, and the check has
// then been made on the calling thread, or when the one started before
// still runs, or folder is too long, and nothing is checked. Main thread
// only: the thread's space is process-wide and its own.
bool check_sizes_in_background(const wchar_t* folder, const cache_plan_info& plan);

// ---- for tests ----
// Waits for the last check started above to finish; true when it found
// every entry whole.
bool wait_for_background_check();

}  // namespace vastel
