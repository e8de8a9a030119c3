// The choice between a parent run and a child run.
#pragma once

#include <stddef.h>

#include "paths/exe_path.h"

// The parent's executable path gets the own path cache's capacity, so the two
// paths compare in full however deep the launcher sits.
constexpr size_t parent_exe_path_capacity = exe_path_capacity;

// true (child run) when VASTEL_ONEFILE_PARENT is one whole decimal number,
// within range, naming another live process whose executable resolves to the
// same path as this one; false (parent run) otherwise. Changes no variable.
bool decide_run_role();
