// The run sequence of every start of the launcher, parent run and child run.
#pragma once

namespace vastel {

// Runs the whole launch sequence on the main thread and returns the process
// exit code: the child's code in a parent run, run_code's result in a child
// run. Every failure ends the process where it is found and never returns.
int launcher_main();

}  // namespace vastel
