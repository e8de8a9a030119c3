// The process-wide state of a run, owned by the launch sequence. Zero at
// process start, alive until the process ends. Capacities count UTF-16 code
// units, terminating zero included. The lower floors never read it: they are
// handed what they need.
#pragma once

#include <stddef.h>
#include <windows.h>

namespace vastel {

constexpr size_t target_dir_capacity = 4096;
constexpr size_t main_library_path_capacity = 4096;

// The per-run directory as a full path; written on the main thread before the
// console handler is registered, read by the handler afterwards.
extern wchar_t target_dir[target_dir_capacity];

// Full path of the payload's first entry; empty until the entry loop sets it.
extern wchar_t main_library_path[main_library_path_capacity];

// Set once the per-run directory exists (a parent run) or the entry loop
// begins (a child run): target_dir is to be removed.
extern volatile bool cleanup_pending;

// The child run's process handle, or null. Shared between the main thread and
// the console handler's thread; see launcher/cleanup.h for who closes it.
extern HANDLE volatile child_process_handle;

}  // namespace vastel
