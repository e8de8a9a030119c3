// The child run's command line: append_quoted_argument by its worked examples
// and by round trip through the system's own splitter, and a splitter that
// fails.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "console/fatal.h"
#include "launcher/child_launch.h"
#include "launcher/run_arguments.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"

IMPORT_SLOT(CommandLineToArgvW);

namespace {

std::wstring quoted(const std::wstring& argument) {
    command_line[0] = 0;
    append_quoted_argument(argument.c_str());
    return command_line;
}

std::vector<std::wstring> split(const std::wstring& line) {
    int count = 0;
    wchar_t** list = CommandLineToArgvW(line.c_str(), &count);
    std::vector<std::wstring> out(list, list + count);
    LocalFree(list);
    return out;
}

}  // namespace

TEST(append_quoted_argument, worked_examples) {
    const struct {
        const wchar_t* argument;
        const wchar_t* appended;
    } rows[] = {
        {L"ab", L"ab"},
        {L"a\\b", L"a\\b"},
        {L"a b", L"\"a b\""},
        {L"a\"b", L"\"a\\\"b\""},
        {L"a\\\"b", L"\"a\\\\\\\"b\""},
        {L"a\\\\ b", L"\"a\\\\ b\""},
        {L"a b\\", L"\"a b\\\\\""},
        // Each of the five characters forces quotes.
        {L"a\tb", L"\"a\tb\""},
        {L"a\nb", L"\"a\nb\""},
        {L"a\vb", L"\"a\vb\""},
        // An empty argument must still be seen by the child.
        {L"", L"\"\""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(narrow(r.argument));
        EXPECT_EQ(quoted(r.argument), r.appended);
    }
}

TEST(append_quoted_argument, round_trips_through_CommandLineToArgvW) {
    const std::vector<std::wstring> arguments = {
        L"plain",
        L"with space",
        L"",
        L"tab\there",
        L"line\nfeed",
        L"\"",
        L"\"\"",
        L"say \"hi\"",
        L"trailing\\",
        L"trailing space\\ ",
        L"two trailing\\\\",
        L"\\\\server\\share\\dir with space\\",
        L"a\\\\\\\"b",
        L"\\",
        L" ",
        L"caf\u00e9 \u4e2d\u6587 \U0001F600",
    };
    command_line[0] = 0;
    append_quoted_argument(L"C:\\dir with space\\prog.exe");
    for (const std::wstring& argument : arguments) {
        wcscat(command_line, L" ");
        append_quoted_argument(argument.c_str());
    }
    std::vector<std::wstring> expected = {L"C:\\dir with space\\prog.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split(command_line), expected);
}

namespace {

wchar_t** WINAPI failing_split(LPCWSTR, int* count) {
    *count = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

}  // namespace

VASTEL_CASE(split_fails) {
    scoped_import split_slot(&__imp_CommandLineToArgvW, reinterpret_cast<void*>(&failing_split));
    run_argument_count = __argc;
    run_arguments = __wargv;
    launch_child_run();
    ExitProcess(99);  // launch_child_run must not get this far
}

TEST(launch_child_run, a_command_line_that_cannot_be_split_is_a_launch_failure) {
    char text[2048];
    system_error_text(ERROR_NOT_ENOUGH_MEMORY, text, sizeof text);
    process_result r = run_case("split_fails");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("Error, couldn't launch child ([Error 8] ") + text + ")\r\n");
}
