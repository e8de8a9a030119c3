// The trivial program: a GUI-subsystem process like the launcher that does
// nothing. The baseline starts it as its one child; alone it measures what a
// process start costs up to its entry point.
#include "bench/probe.h"

int wmain() {
    write_probe("trivial");
    return 0;
}
