// The trivial program: a GUI-subsystem process like the launcher that does
// nothing. The baseline starts it as its one child; alone it measures what a
// process start costs up to its entry point. Built with
// -DTRIVIAL_IMPORTS_ADVAPI32 it imports advapi32 as well, and shows what
// that import costs a start (bench/child_start.sh).
#include "bench/probe.h"

#ifdef TRIVIAL_IMPORTS_ADVAPI32
#include <windows.h>

// Taken, never called: the import is the point.
void* volatile advapi32_function = reinterpret_cast<void*>(&OpenProcessToken);
#endif

int wmain() {
    write_probe("trivial");
    return 0;
}
