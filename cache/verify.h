// Verification of a cache folder against the plan the launcher carries,
// never against anything stored in the folder itself.
//
// A folder passes when it is owned by the user the process runs as (on a
// volume that keeps owners), its completion record holds the plan's payload id,
// every entry of the plan is there as a plain file (no directory, no link)
// of the plan's size and, with full verification, of the plan's XXH64, and
// neither folder on the main library's DLL search path (its own folder and
// the cache folder's top, which the launcher adds to it) holds a file that
// the plan does not name (the cache folder's own two files aside, at its
// top): a DLL planted there would be loaded before the system's. Sizes cost one
// attribute query per entry and open no file (cache/size_query.h), shared
// among a few threads for a large plan (cache/size_check.h); full
// verification opens and reads each file once instead
// (cache/content_check.h); both list each of those one or two folders once.
// The search-path level checks, of the entries, only those in those one or
// two folders: the rest are left for check_sizes_in_background
// (cache/background_check.h). Main thread only (process-wide buffers).
#pragma once

#include "cache/size_query.h"
#include "paths/embedded_plan.h"

namespace vastel {

constexpr size_t verify_path_capacity = size_query_path_capacity;

enum verify_level {
    verify_by_sizes,
    verify_search_path_by_sizes,
    verify_in_full,  // by sizes where the plan carries no digests
};

// true when folder (a full path without a trailing backslash) passes at
// level. Anything that cannot be checked (a path too long for
// verify_path_capacity) fails.
bool verify_cache_folder(const wchar_t* folder, const cache_plan_info& plan, verify_level level);

// Whether entry lies in a folder on the DLL search path of the main library
// main: the cache folder's top or main's own folder.
bool on_dll_search_path(const cache_plan_entry& entry, const cache_plan_entry& main);

}  // namespace vastel
