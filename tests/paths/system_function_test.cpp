#include "paths/system_function.h"

#include <gtest/gtest.h>
#include <string.h>
#include <windows.h>

using namespace vastel;

namespace {

constexpr int no_sum = -1;

int WINAPI sum(int first, int second) {
    return first + second;
}

int lookups;

// A DLL with one export, sum, that fails the way GetProcAddress does.
FARPROC find_sum(const char* name) {
    ++lookups;
    if (strcmp(name, "sum") == 0) return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&sum));
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern decltype(&sum) sum_call;
extern decltype(&sum) missing_call;
LATE_BOUND_FUNCTION(sum_call, sum, find_sum, no_sum);
LATE_BOUND_FUNCTION(missing_call, difference, find_sum, no_sum);

}  // namespace

// A found export is looked up once and then called straight; a missing one
// gives the failure value and the finder's last error, and is looked up again
// at every call, as nothing is kept for it.
TEST(late_bound_function, binds_at_first_call_and_keeps_only_what_it_found) {
    struct bind_case {
        const char* what;
        decltype(&sum) seam;
        int first_result, second_result, lookups;
        DWORD error;
    } cases[] = {
        {"an export the library has", sum_call, 5, 9, 1, 0},
        {"an export the library lacks", missing_call, no_sum, no_sum, 2, ERROR_PROC_NOT_FOUND},
    };
    for (const bind_case& c : cases) {
        lookups = 0;
        SetLastError(0);
        int first = c.seam(2, 3);
        int second = c.seam(4, 5);
        DWORD error = GetLastError();
        EXPECT_EQ(first, c.first_result) << c.what;
        EXPECT_EQ(second, c.second_result) << c.what;
        EXPECT_EQ(lookups, c.lookups) << c.what;
        EXPECT_EQ(error, c.error) << c.what;
    }
}
