// Odd but legal starts of a packed launcher: from a folder whose name has
// spaces and non-ASCII characters, through a relative path without the
// extension, with 30,000 units of arguments, with standard streams on NUL,
// invalid, null or missing, and with a temporary folder whose name has spaces.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/test_app.h"
#include "tests/system/system_support.h"

namespace {

}  // namespace

// Starts --line= from this process's own current folder, the way a shell
// does: CreateProcessW resolves a relative program path against the caller's
// current folder, not against the one it gives the new process. The launcher
// shares this process's standard handles and its exit code becomes ours.
VASTEL_CASE(start_from_here) {
    std::wstring line = argument_value(L"--line=");
    PROCESS_INFORMATION info{};
    if (!start_on_own_streams(nullptr, line, info)) {
        fprintf(stderr, "CreateProcessW failed with %lu\n", GetLastError());
        exit(0xDEAD);
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(info.hProcess, &code);
    exit(static_cast<int>(code));
}

namespace {

class odd_starts : public run_folder_test {
protected:
    odd_starts() : run_folder_test(L"vsys_starts_") {}

    void expect_no_run_folder_left() {
        std::vector<std::wstring> left = list_names(temp);
        EXPECT_EQ(left.size(), 0u) << (left.empty() ? "" : narrow(left[0]));
    }
};

}  // namespace

TEST_F(odd_starts, spaced_non_ascii_folder_through_relative_path_without_extension) {
    std::wstring relative = L"dossier \u00e9t\u00e9 \u65e5\u672c";
    std::wstring folder = root + L"\\" + relative;
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(CopyFileW(fixture_path(L"app.exe").c_str(), (folder + L"\\app.exe").c_str(), FALSE));
    std::wstring argv0 = relative + L"\\app";
    process_options from_root;
    from_root.current_directory = root;
    from_root.set_env = options.set_env;
    process_result result = run_case("start_from_here", from_root,
                                     quote_argument(L"--line=" + quote_argument(argv0) + L" echo 3 \u03b1 \"b c\""));

    EXPECT_EQ(result.exit_code, 3u) << result.err;
    EXPECT_EQ(reported_values(result.out, "arg"), (std::vector<std::string>{narrow(L"\u03b1"), "b c"}));
    EXPECT_EQ(reported_values(result.out, "argv0"), std::vector<std::string>{narrow(argv0)});
    EXPECT_EQ(reported_values(result.out, "directory"), std::vector<std::string>{narrow(folder)});
    std::vector<std::string> library = reported_values(result.out, "library");
    ASSERT_EQ(library.size(), 1u) << result.out;
    EXPECT_EQ(library[0].rfind(narrow(temp) + "\\onefile_", 0), 0u) << library[0];
    expect_no_run_folder_left();
}

// Arguments of 30,000 units in all, with every character the quoting rules
// treat specially, reach the application unchanged.
TEST_F(odd_starts, thirty_thousand_units_of_arguments) {
    std::vector<std::wstring> arguments;
    std::wstring line = quote_argument(fixture_path(L"app.exe")) + L" echo 0";
    const std::wstring pieces[] = {L"plain", L"with space", L"quote\"inside", L"back\\slash", L"tail\\\\",
                                   L"tab\there", L"\u00e9\u65e5\u672c", L"\\\"mixed\\\\\"", L"end space "};
    size_t total = 0;
    for (size_t i = 0; total < 30000; ++i) {
        std::wstring argument = pieces[i % 9] + std::to_wstring(i) + std::wstring(40 + i % 50, L'x');
        argument = pieces[(i + 4) % 9] + argument;
        arguments.push_back(argument);
        total += argument.size() + 1;
    }
    for (const std::wstring& a : arguments) line += L" " + quote_argument(a);
    ASSERT_LT(line.size(), 32767u);
    ASSERT_GE(line.size(), 30000u);

    process_result result = run_launch(line, options);
    EXPECT_EQ(result.exit_code, 0u) << result.err;
    std::vector<std::string> expected;
    for (const std::wstring& a : arguments) expected.push_back(narrow(a));
    EXPECT_EQ(reported_values(result.out, "arg"), expected);
    expect_no_run_folder_left();
}

// Without usable standard streams nothing can be read back, so the
// application's distinctive exit code shows that it ran.
TEST_F(odd_starts, standard_streams_on_nul_invalid_null_or_missing) {
    const std::pair<const char*, stream_setup> setups[] = {
        {"NUL", stream_setup::nul}, {"invalid handles", stream_setup::invalid}, {"null handles", stream_setup::null},
        {"detached", stream_setup::detached}};
    for (const auto& [label, setup] : setups) {
        SCOPED_TRACE(label);
        options.streams = setup;
        process_result result = run_launch(quote_argument(fixture_path(L"app.exe")) + L" echo 0x5A5A with output", options);
        EXPECT_EQ(result.exit_code, 0x5A5Au);
        expect_no_run_folder_left();
    }
}

TEST_F(odd_starts, temp_folder_with_spaces_and_non_ascii) {
    std::wstring spaced = root + L"\\temp with spaces \u00fc\u00df";
    ASSERT_TRUE(CreateDirectoryW(spaced.c_str(), nullptr));
    use_temp_folder(options, spaced);
    process_result result = run_launch(quote_argument(fixture_path(L"app.exe")) + L" echo 4 x", options);
    EXPECT_EQ(result.exit_code, 4u) << result.err;
    std::vector<std::string> library = reported_values(result.out, "library");
    ASSERT_EQ(library.size(), 1u) << result.out;
    EXPECT_EQ(library[0].rfind(narrow(spaced) + "\\onefile_", 0), 0u) << library[0];
    EXPECT_NE(result.out.find("file=data\\deep\\nested\\two_chunks.bin 40001 "), std::string::npos) << result.out;
    EXPECT_EQ(list_names(spaced).size(), 0u);
}
