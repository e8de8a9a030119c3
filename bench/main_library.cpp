// The benchmark application's main library: run_code returns 0 at once,
// after one probe line when the harness asks for it.
#include "bench/probe.h"

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    write_probe("run_code");
    return 0;
}
