// The run sequence of every start of the launcher, parent run and child run.
#pragma once

// The argument count and wide argument vector that the C runtime gave this
// process, taken by launcher_main before anything else. The vector belongs to
// the C runtime; launch_child_run reads element 0, run_main_library hands both
// to the main library.
extern int run_argument_count;
extern wchar_t** run_arguments;

// Runs the whole launch sequence on the main thread and returns the process
// exit code: the child's code in a parent run, run_code's result in a child
// run. Every failure ends the process where it is found and never returns.
int launcher_main();
