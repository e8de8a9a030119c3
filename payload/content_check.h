// Full verification's half: every entry of the plan read once from a folder
// and its SHA-256 compared with the plan's. The main thread reads; a second
// thread hashes what was read while the next piece is being read, so that
// the check costs little more than the reading. Should that thread not be
// had, the main thread hashes each piece itself.
#pragma once

#include "paths/cache_plan.h"

// Pieces in flight between the reader and the hasher, and their size.
constexpr int content_piece_count = 4;
constexpr unsigned long content_piece_size = 256 * 1024;

// true when folder (a full path without a trailing backslash) holds every
// entry of plan (which carries digests) as a plain file, no link, of the
// plan's size and digest. Anything that cannot be checked (a path that does
// not fit path_capacity units, no SHA-256 to be had) fails. Main thread only.
bool contents_match_plan(const wchar_t* folder, const cache_plan_info& plan, size_t path_capacity);

// ---- for tests ----
// Makes the main thread hash each piece itself, as when no thread can be had.
extern bool content_check_on_one_thread;
