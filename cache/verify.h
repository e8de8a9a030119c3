// Verification of a cache folder against the plan the launcher carries,
// never against anything stored in the folder itself.
//
// A folder passes when it is owned by the user the process runs as (on a
// volume that keeps owners), its completion record holds the plan's payload id,
// every entry of the plan is there as a plain file (no directory, no link)
// of the plan's size and, with full verification, of the plan's SHA-256, and
// neither folder on the main library's DLL search path (its own folder and
// the cache folder's top, which the launcher adds to it) holds a file that
// the plan does not name (the cache folder's own two files aside, at its
// top): a DLL planted there would be loaded before the system's. Sizes cost one
// GetFileAttributesExW per entry and open no file; full verification opens
// and reads each file once instead (cache/content_check.h); both list
// each of those one or two folders once. Main thread only (process-wide
// buffers).
#pragma once

#include "paths/embedded_plan.h"

constexpr size_t verify_path_capacity = 4096;

// true when folder (a full path without a trailing backslash) passes; full
// asks for the content digests as well. Anything that cannot be checked
// (a path too long for verify_path_capacity, no SHA-256 to be had) fails.
bool verify_cache_folder(const wchar_t* folder, const cache_plan_info& plan, bool full);
