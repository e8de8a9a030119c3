// The argument count and wide argument vector that the C runtime gave this
// process, taken by launcher_main before anything else. The vector belongs to
// the C runtime; launch_child_run reads element 0, run_main_library hands both
// to the main library.
#pragma once

namespace vastel {

extern int run_argument_count;
extern wchar_t** run_arguments;

}  // namespace vastel
