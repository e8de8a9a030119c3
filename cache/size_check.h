// Verification by sizes of a plan's entries (cache/size_query.h, one
// attribute query each), shared among a few threads once there are enough
// of them: each query waits on the file system, not the processor, and
// beside one another they overlap (1,001 queries under Wine: 5.9 ms on one
// thread, about 3.9 on three, their start included). Main thread only
// (process-wide spaces, one per thread).
#pragma once

#include <stdint.h>

#include "paths/embedded_plan.h"

namespace vastel {

// The threads a check runs on at most, the calling one among them, and the
// entries to check below which it keeps to the calling thread alone: under
// Wine a thread costs its creator about what 40 to 70 queries do, and makes
// its first query a millisecond or two later.
constexpr unsigned size_check_threads_max = 3;
constexpr uint32_t size_check_threads_from = 256;

// Starts the check of every entry of plan (only those on the main library's
// DLL search path with search_path_only, on_dll_search_path) in folder (a
// full path without a trailing backslash): each must be there as a plain
// file of its size. checked counts those entries and, with the processors
// this process may run on, sets the threads; the others start here, and
// the calling thread joins them in finish_size_check. plan must stay as it
// is until then. One check at a time.
void start_size_check(const wchar_t* folder, const cache_plan_info& plan, bool search_path_only, uint32_t checked);

// Ends the check started last, give_up stopping it at once (another check
// failed); true when every entry passed. Any failure, a path that does not
// fit among them, fails, and the threads stop taking entries at the first.
bool finish_size_check(bool give_up);

// ---- for tests ----
// Threads to use whatever the count (0, the default: as above).
extern unsigned size_check_threads_forced;

}  // namespace vastel
