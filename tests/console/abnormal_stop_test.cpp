// The abnormal stop: the platform's fail-fast, and the fault report that
// stands in where there is none. Either way nothing is printed and nothing
// of the process's own runs on the way out.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <windows.h>

#include "console/abnormal_stop.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

void exit_handler() {
    fputs("exit handler ran\n", stdout);
    fflush(stdout);
}

LONG WINAPI application_filter(EXCEPTION_POINTERS*) {
    fputs("application filter ran\n", stdout);
    fflush(stdout);
    return EXCEPTION_CONTINUE_EXECUTION;
}

int __stdcall no_fail_fast(unsigned long) { return 0; }

// What an application could have installed by the time a stop comes.
void install_handlers() {
    atexit(exit_handler);
    SetUnhandledExceptionFilter(application_filter);
}

}  // namespace

VASTEL_CASE(stop_with_fail_fast) {
    install_handlers();
    abnormal_stop();
}

VASTEL_CASE(stop_without_fail_fast) {
    install_handlers();
    processor_feature_call = no_fail_fast;
    abnormal_stop();
}

TEST(abnormal_stop, ends_silently_with_the_fail_fast_status) {
    process_result r = run_case("stop_with_fail_fast");
    EXPECT_EQ(r.exit_code, abnormal_stop_status) << std::hex << r.exit_code;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}

// Where fail-fast is missing, the non-continuable STATUS_FATAL_APP_EXIT
// report goes to the system's handling, never to a filter of the
// application's, and a report that returns ends the process with code 3.
TEST(abnormal_stop, without_fail_fast_reports_the_fault_and_ends_with_3) {
    process_result r = run_case("stop_without_fail_fast");
    EXPECT_EQ(r.exit_code, 3u) << std::hex << r.exit_code;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
}
