// The C runtime's wide entry. The runtime's own argument count and vector are
// taken by launcher_main, which does not use these parameters.
#include "launcher/launcher_main.h"

int wmain(int, wchar_t**) {
    return vastel::launcher_main();
}
