// The second start of the launcher: the child run, its command line and its
// exit code.
#pragma once

#include <stddef.h>

#include "paths/exe_path.h"

namespace vastel {

constexpr size_t launcher_directory_capacity = exe_path_capacity;
// The same room as the own path's cache: every path that the launcher takes
// for its own fits here whole.
constexpr size_t module_path_capacity = exe_path_capacity;
constexpr size_t command_line_capacity = 32768;

// Publishes VASTEL_ONEFILE_DIRECTORY and VASTEL_ORIGINAL_ARGV0, starts this
// executable again with the same arguments (element 0 replaced by the module
// path), inherited handles and environment, inside the run's job
// (launcher/child_job.h), waits for it without a time limit while sweeping
// and, once the child has run for a while, serving the hidden window
// (launcher/parent_wait.h), runs cleanup_run and returns the child's exit
// code as the same 32-bit value: 1 when it cannot be read,
// STATUS_CONTROL_C_EXIT when a console event or the end of a session made
// cleanup_run terminate the child. A failed start (the child not created, or
// not let run) is reported with exit code 2; it never returns then.
int launch_child_run();

// Sets VASTEL_ONEFILE_DIRECTORY (the launcher's folder) and
// VASTEL_ORIGINAL_ARGV0 (this process's argument 0) for the application.
void publish_child_environment();

// The argument vector a child run gets, and a start that hosts the main
// library itself: this process's command line split as CommandLineToArgvW
// splits it, with element 0 replaced by the module path, *count elements.
// Taken from the C runtime's own split where that is certain to be the same
// (no double quote after the program name), so that shell32 is not loaded
// for it; split by CommandLineToArgvW otherwise. The vector lives until the
// process ends. A line that cannot be split is reported like a failed launch
// (exit code 2).
wchar_t** child_run_arguments(int* count);

// ---- for tests -------------------------------------------------------------
// launch_child_run builds the line with these; nothing else outside
// child_launch.cpp uses them. Tests quote through them and read the line.

// The child run's command line as append_quoted_argument builds it.
extern wchar_t command_line[command_line_capacity];

// Makes command_line empty.
void clear_command_line();

// Appends argument to command_line so that CommandLineToArgvW and the C
// runtime give it back unchanged. The end of the line is tracked from
// clear_command_line on, so command_line is only written through these two.
// An append that does not fit is the abnormal stop.
void append_quoted_argument(const wchar_t* argument);

}  // namespace vastel
