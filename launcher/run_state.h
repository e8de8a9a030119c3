// The process-wide state of a run, owned by the launch sequence. Zero at
// process start, alive until the process ends. Capacities count UTF-16 code
// units, terminating zero included.
#pragma once

#include <stddef.h>
#include <windows.h>

constexpr size_t target_dir_capacity = 4096;
constexpr size_t main_library_path_capacity = 4096;

// The per-run directory as a full path; written on the main thread before the
// console handler is registered, read by the handler afterwards.
extern wchar_t target_dir[target_dir_capacity];

// Full path of the payload's first entry; empty until the entry loop sets it.
extern wchar_t main_library_path[main_library_path_capacity];

// Set once when the entry loop begins: target_dir is to be removed.
extern volatile bool cleanup_pending;

// The child run's process handle, or null. Shared between the main thread and
// the console handler's thread; see launcher/cleanup.h for who closes it.
extern HANDLE volatile child_process_handle;

// The main thread's steps that put something below target_dir (one entry's
// file, from its creation to its close) or start the child run from it are
// bracketed by begin_run_step/end_run_step. A console handler that is about
// to remove target_dir calls stop_run_steps first: it waits for the step in
// progress to end and keeps the main thread from starting another one, so no
// file is being written (and held open) while the folder is deleted, and no
// child is started from a folder on its way out. The process then ends through
// the system's handling of the event.
void begin_run_step();
void end_run_step();
void stop_run_steps();
