// The choice between a parent run and a child run.
#pragma once

#include <stddef.h>

#include "paths/exe_path.h"

namespace vastel {

// The parent's executable path gets the own path cache's capacity, so the two
// paths compare in full however deep the launcher sits.
constexpr size_t parent_exe_path_capacity = exe_path_capacity;

// true (child run) when VASTEL_ONEFILE_PARENT is one whole decimal number,
// within range, naming another live process whose executable resolves to the
// same path as this one; false (parent run) otherwise. Changes no variable.
// The parent's executable is asked of the system with
// PROCESS_QUERY_LIMITED_INFORMATION alone, else read from its memory with
// PROCESS_QUERY_INFORMATION and PROCESS_VM_READ. When
// neither works and the marker names the process that created this one, the
// start never becomes a parent run (which would start another child that
// fails the same way): fatal_os_error with unreadable_parent_message and the
// last refusal's code, exit code 2.
bool decide_run_role();

constexpr const char* unreadable_parent_message = "Error, couldn't read the executable of the parent run";

}  // namespace vastel
