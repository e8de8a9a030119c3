// main() for test programs that also serve as their own child processes.
#include <gtest/gtest.h>

#include <stdlib.h>

#include "tests/support/child_process.h"

int main(int argc, char** argv) {
    run_case_if_requested();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
