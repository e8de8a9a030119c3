// The cost of building the child's command line, per unit, at a tenth of
// the usual limit and near the limit itself. A builder whose cost per unit
// grows with the line's length shows a ratio near 10 between the two; one that
// is linear shows a ratio near 1. Prints "command_line RATIO" and the two
// per-unit costs in nanoseconds.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

#include "launcher/child_launch.h"

using namespace vastel;

namespace {

// Arguments of 10 units each, with a blank and a quote, so every unit takes
// the quoting path.
std::vector<std::wstring> arguments_of(size_t total_units) {
    std::vector<std::wstring> arguments;
    size_t units = 0;
    while (units + 16 < total_units) {
        arguments.push_back(L"a b\\\"cdefg");
        units += 15;  // the quoted form
    }
    return arguments;
}

double nanoseconds_per_unit(size_t total_units, int rounds) {
    std::vector<std::wstring> arguments = arguments_of(total_units);
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    double best = 1e300;
    for (int round = 0; round < rounds; ++round) {
        QueryPerformanceCounter(&start);
        clear_command_line();
        for (const std::wstring& argument : arguments) append_quoted_argument(argument.c_str());
        QueryPerformanceCounter(&end);
        size_t length = wcslen(command_line);
        double ns = (end.QuadPart - start.QuadPart) * 1e9 / frequency.QuadPart / length;
        if (ns < best) best = ns;
    }
    return best;
}

}  // namespace

int wmain() {
    double small = nanoseconds_per_unit(3000, 200);
    double large = nanoseconds_per_unit(30000, 20);
    printf("command_line %.3f %.3f %.3f\n", large / small, small, large);
    return 0;
}
