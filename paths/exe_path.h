// The launcher's own executable path, and the path operations around it.
#pragma once

#include <stddef.h>

constexpr size_t exe_path_capacity = 4097;

// The executable's path, resolved (final path, no "\\?\" prefix, short
// directory part) or as the system gives it. Each form is computed once and
// cached for the process's life; the text belongs to the cache.
const wchar_t* get_own_exe_path(bool resolve);

// destination := source with links followed and the "\\?\" / "\\?\UNC\"
// prefixes removed (resolve true), or a plain copy (resolve false). source
// may be destination. A final path that does not fit is the abnormal stop.
void resolve_final_path(wchar_t* destination, const wchar_t* source, unsigned capacity, bool resolve);

// Rewrites path in place with its directory part in short (8.3) form; the
// last component keeps its long name.
void shorten_directory_part(wchar_t* path, size_t capacity);

// Makes target_dir a full path in place; failure is the abnormal stop.
void normalize_target_dir();
