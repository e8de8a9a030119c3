// The check that verification by sizes makes of each entry: one attribute
// query of its path, no file opened. Each caller brings its own space, so
// that a thread of its own can check entries beside the main thread.
#pragma once

#include <stddef.h>

#include "paths/embedded_plan.h"

namespace vastel {

constexpr size_t size_query_path_capacity = 4096;
// The units before the Win32 path that make it the system's own form, "\??\C:\...".
constexpr size_t nt_prefix_units = 4;

// A folder's path, and the path of one name in it, in both forms. Plain
// data; begin_size_queries fills it.
struct size_query_space {
    wchar_t buffer[nt_prefix_units + size_query_path_capacity];
    size_t folder_units;
    size_t path_units;
    bool drive_form;  // folder is "X:\...", which the prefix alone makes a system path
};

// Takes folder (a full path without a trailing backslash) into space; false
// when it leaves no room for a name.
bool begin_size_queries(size_query_space& space, const wchar_t* folder);

// The Win32 path in space: the folder, or the path set_query_path made.
inline wchar_t* query_path(size_query_space& space) { return space.buffer + nt_prefix_units; }

// query_path := folder '\' name[0, name_units); false when it does not fit
// size_query_path_capacity units with its zero.
bool set_query_path(size_query_space& space, const wchar_t* name, size_t name_units);

// Whether entry is in the folder as a plain file (no directory, no link) of
// the entry's size; false also when its path does not fit.
bool entry_has_size(size_query_space& space, const cache_plan_entry& entry);

}  // namespace vastel
