// Full verification's half: every entry of the plan read once from a folder
// and its XXH64 compared with the plan's. Two workers, the main thread and
// one more, take the entries in turn, each opening, reading and hashing its
// own: while one waits for the system to open or read a file the other
// hashes. Should the second thread not be had, the main thread does it all.
#pragma once

#include "paths/embedded_plan.h"

namespace vastel {

constexpr int content_worker_count = 2;
constexpr unsigned long content_read_piece_size = 256 * 1024;

// true when folder (a full path without a trailing backslash) holds every
// entry of plan (which carries digests) as a plain file, no link, of the
// plan's size and digest. Anything that cannot be checked (a path that does
// not fit path_capacity units) fails. Main thread only.
bool contents_match_plan(const wchar_t* folder, const cache_plan_info& plan, size_t path_capacity);

// ---- for tests ----
// Makes the main thread check every entry itself, as when no second thread
// can be had.
extern bool content_check_on_one_thread;

}  // namespace vastel
