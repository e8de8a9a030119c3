// run_tool's Windows form under Wine: the arguments reach the program as
// they were given, split back by both CommandLineToArgvW and the C runtime;
// the folder is the one asked for; a failure brings the exit status and the
// program's output; a program that cannot start is named.
#include "pack/run_tool.h"

#include "pack/files.h"
#include "tests/support/child_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int echo_status = 3;

std::string self() {
    wchar_t path[MAX_PATH];
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    return narrow(path);
}

// Prints its folder and its arguments after the case's own, one a line, as
// both parsers see them, then fails so that run_tool hands the output back.
VASTEL_CASE(echo_arguments) {
    wchar_t folder[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, folder);
    std::string out = "folder " + narrow(folder) + "\n";
    int count = 0;
    wchar_t** split = CommandLineToArgvW(GetCommandLineW(), &count);
    if (count != __argc) out += "the parsers disagree on the count\n";
    for (int i = 2; i < count; ++i) {
        if (i < __argc && std::wstring(split[i]) != __wargv[i]) out += "the parsers disagree here\n";
        out += "[" + narrow(split[i]) + "]\n";
    }
    _setmode(_fileno(stdout), _O_BINARY);
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    ExitProcess(echo_status);
}

TEST(run_tool, arguments_arrive_as_given) {
    const std::vector<std::string> arguments = {
        "plain",         "with space", "",          "tab\there",   "quote\"inside", "\"",
        "trailing\\",    "two\\\\",    "end space\\", "back\\\\\"quote", "\\\\server\\share\\",
        "a\\b c\\\\d",   "caf\xC3\xA9 \xC3\xBCn\xC3\xAF",
    };
    std::wstring folder = make_temp_folder(L"run-tool-caf\u00e9");
    std::vector<std::string> argv = {self(), "--case=echo_arguments"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::string result = vastel::pack::run_tool(argv, std::filesystem::path(folder));
    std::string expected = self() + " failed with exit status " + std::to_string(echo_status) + ":\nfolder " +
                           narrow(folder) + "\n";
    for (const auto& a : arguments) expected += "[" + a + "]\n";
    expected.pop_back();
    EXPECT_EQ(result, expected);
    remove_tree(folder);
}

TEST(run_tool, success_is_silent_and_a_missing_program_is_named) {
    std::wstring folder = make_temp_folder(L"run-tool");
    EXPECT_EQ(vastel::pack::run_tool({self(), "--gtest_list_tests"}, std::filesystem::path(folder)), "");
    std::string missing = narrow(folder) + "\\no-such-tool.exe";
    std::string result = vastel::pack::run_tool({missing, "x"}, std::filesystem::path(folder));
    EXPECT_EQ(result.rfind("cannot start " + missing + ": error ", 0), 0u) << result;
    remove_tree(folder);
}

}  // namespace
