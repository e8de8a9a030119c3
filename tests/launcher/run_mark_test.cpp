// The run's mark on its per-run folder, held by the child run as well: with
// no job to bind it, an application can outlive its parent, and its folder
// must not look stale while it runs.
#include <gtest/gtest.h>
#include <windows.h>

#include <stdlib.h>

#include <string>

#include "launcher/launcher_main.h"
#include "tests/launcher/launcher_test_support.h"

using namespace vastel;

namespace {

std::wstring watched_folder;

// Runs as the process ends, before the system closes its handles.
void report_mark() {
    HANDLE folder = CreateFileW(watched_folder.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    DWORD error = GetLastError();
    if (folder != INVALID_HANDLE_VALUE) CloseHandle(folder);
    printf("%s\n", folder == INVALID_HANDLE_VALUE && error == ERROR_SHARING_VIOLATION ? "marked" : "unmarked");
    fflush(stdout);
}

}  // namespace

// A child run of the test program's own empty payload: it finds no main
// library and ends with its report, holding the mark until then.
VASTEL_CASE(child_run_marks_its_folder) {
    watched_folder = argument_value(L"--folder=");
    atexit(report_mark);
    launcher_main();
    ExitProcess(90);
}

TEST(run_mark, a_child_run_holds_the_mark_on_its_folder) {
    PROCESS_INFORMATION parent = start_case("idle", self_path(), true);
    ASSERT_NE(parent.hProcess, nullptr);
    std::wstring temp = make_temp_folder(L"vmark_");
    std::wstring folder = temp + L"\\onefile_" + std::to_wstring(parent.dwProcessId) + L"_123456_AbC-_12xyZ9";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));

    process_options options;
    use_temp_folder(options, temp);
    options.set_env[L"VASTEL_ONEFILE_PARENT"] = std::to_wstring(parent.dwProcessId);
    options.set_env[L"VASTEL_ONEFILE_TIME_US"] = L"123456";
    options.set_env[L"VASTEL_ONEFILE_RANDOM"] = L"AbC-_12xyZ9";
    process_result r = run_case("child_run_marks_its_folder", options, L"--folder=" + quote_argument(folder));
    EXPECT_EQ(r.exit_code, 2u) << r.err;
    EXPECT_EQ(r.out, "Error, attached data holds no main library.\r\nmarked\r\n");

    stop_case(parent);
    remove_tree(temp);
}
