// The launcher's own executable path, and the path operations around it.
// Capacities count UTF-16 units, terminating zero included. Nothing here
// prints; every failure that is not ignored is the abnormal stop.
#pragma once

#include <stddef.h>

namespace vastel {

constexpr size_t exe_path_capacity = 4097;
constexpr size_t full_path_capacity = 4096;

// The executable's path, resolved (final path, no "\\?\" prefix, short
// directory part) or as the system gives it. Each form is computed once and
// cached for the process's life; the text belongs to the cache. A module
// path the system cannot give, or gives cut short, is the abnormal stop.
const wchar_t* get_own_exe_path(bool resolve);

// destination := source with links followed and the "\\?\" / "\\?\UNC\"
// prefixes removed (resolve true), or a plain copy (resolve false). source
// may be destination. A file that cannot be opened leaves the plain copy. A
// final path that does not fit is the abnormal stop.
void resolve_final_path(wchar_t* destination, const wchar_t* source, unsigned capacity, bool resolve);

// Rewrites path in place with its directory part in short (8.3) form; the
// last component keeps its long name. A directory without a short form stays
// as it is.
void shorten_directory_part(wchar_t* path, size_t capacity);

// Makes path (capacity units, at most full_path_capacity) a full path in
// place, as GetFullPathNameW does; a path it cannot make, or one that does not
// fit capacity, is the abnormal stop.
void normalize_full_path(wchar_t* path, size_t capacity);

// ---- for tests -------------------------------------------------------------
// Nothing outside exe_path.cpp uses what follows; tests use it to check one
// step of resolve_final_path alone.

// Rewrites, in place, "\\?\X:..." as "X:..." and "\\?\UNC\..." as "\\...";
// any other text stays.
void strip_final_path_prefix(wchar_t* path);

}  // namespace vastel
