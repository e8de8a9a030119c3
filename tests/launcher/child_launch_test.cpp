// The child run's command line: append_quoted_argument by a table of
// arguments and the exact text each must append, by round trip through the
// system's own splitter, and a splitter that fails.
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

#include "console/fatal.h"
#include "launcher/child_launch.h"
#include "launcher/run_arguments.h"
#include "paths/shell_library.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/support/system_text.h"

using namespace vastel;


namespace {

std::wstring quoted(const std::wstring& argument) {
    clear_command_line();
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

TEST(append_quoted_argument, appends_the_known_quoted_form) {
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
    std::wstring line = quoted(L"C:\\dir with space\\prog.exe");
    for (const std::wstring& argument : arguments) line += L" " + quoted(argument);
    std::vector<std::wstring> expected = {L"C:\\dir with space\\prog.exe"};
    expected.insert(expected.end(), arguments.begin(), arguments.end());
    EXPECT_EQ(split(line), expected);
}

// Failures around the start of the child, each in a fresh process whose
// relaunched copy (recognised by VASTEL_ORIGINAL_ARGV0) exits with 7 at once.
namespace {

wchar_t** WINAPI failing_split(LPCWSTR, int* count) {
    *count = 0;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
}

BOOL WINAPI failing_create(LPCWSTR, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID,
                           LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

BOOL WINAPI failing_exit_code(HANDLE, LPDWORD) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// A module name of exactly 4,096 units, which the launcher's own path cache
// holds whole, handed out as the system does: cut at the caller's capacity,
// the size returned, ERROR_INSUFFICIENT_BUFFER.
std::wstring deep_module_name() {
    std::wstring name = L"C:";
    while (name.size() + 1 + 200 + 9 <= 4096) name += L"\\" + std::wstring(200, L'd');
    name += L"\\" + std::wstring(4096 - name.size() - 1 - 4, L'e') + L".exe";
    return name;
}

DWORD WINAPI deep_module_file_name(HMODULE module, LPWSTR buffer, DWORD size) {
    if (module != nullptr || size == 0) return 0;
    static const std::wstring name = deep_module_name();
    if (name.size() < size) {
        wmemcpy(buffer, name.c_str(), name.size() + 1);
        return static_cast<DWORD>(name.size());
    }
    wmemcpy(buffer, name.c_str(), size - 1);
    buffer[size - 1] = 0;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return size;
}

// Reports the program the launcher would start (the first time it tries),
// instead of starting it.
BOOL WINAPI reporting_create(LPCWSTR application, LPWSTR, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL, DWORD,
                             LPVOID, LPCWSTR, LPSTARTUPINFOW, LPPROCESS_INFORMATION) {
    static bool reported = false;
    if (!reported) printf("started %s\n", application == deep_module_name() ? "itself" : "another program");
    reported = true;
    fflush(stdout);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return FALSE;
}

}  // namespace

IMPORT_SLOT(CreateProcessW);
IMPORT_SLOT(GetExitCodeProcess);
IMPORT_SLOT(GetModuleFileNameW);

VASTEL_CASE(launch_failing) {
    if (GetEnvironmentVariableW(L"VASTEL_ORIGINAL_ARGV0", nullptr, 0) != 0) ExitProcess(7);
    wchar_t which[32] = L"", folder[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"VASTEL_TEST_FAIL", which, 32);
    GetEnvironmentVariableW(L"VASTEL_TEST_TARGET", folder, MAX_PATH);
    void** slot = wcscmp(which, L"split") == 0    ? reinterpret_cast<void**>(&command_line_to_argv_call)
                  : wcscmp(which, L"create") == 0 ? &__imp_CreateProcessW
                                                  : &__imp_GetExitCodeProcess;
    void* fake = wcscmp(which, L"split") == 0    ? reinterpret_cast<void*>(&failing_split)
                 : wcscmp(which, L"create") == 0 ? reinterpret_cast<void*>(&failing_create)
                                                 : reinterpret_cast<void*>(&failing_exit_code);
    use_target_dir(folder);
    run_argument_count = __argc;
    run_arguments = __wargv;
    bool deep_name = wcscmp(which, L"deep_name") == 0;
    scoped_import module_name(&__imp_GetModuleFileNameW, deep_name ? reinterpret_cast<void*>(&deep_module_file_name)
                                                                  : __imp_GetModuleFileNameW);
    if (deep_name) {
        slot = &__imp_CreateProcessW;
        fake = reinterpret_cast<void*>(&reporting_create);
    }
    scoped_import failing(slot, fake);
    int code = launch_child_run();
    printf("code=%d", code);
    fflush(stdout);
    ExitProcess(0);
}

TEST(launch_child_run, failures_around_the_child_start) {
    const struct {
        const wchar_t* failing;
        const wchar_t* arguments;
        DWORD exit_code;
        std::string out, err;
        bool folder_remains;
    } rows[] = {
        // No message exists for a command line that cannot be split; it is
        // reported as the launch failure that it is. Only a line with a
        // double quote after the program name is split by the system.
        {L"split", L"\"two words\"", 2, "", "Error, couldn't launch child ([Error 8] " + system_text(8) + ")\r\n",
         true},
        {L"split", L"two words", 0, "code=7", "", false},
        // A failed start leaves the unpacked folder behind, as every failure.
        {L"create", L"", 2, "", "Error, couldn't launch child ([Error 5] " + system_text(5) + ")\r\n", true},
        // The child ran, but its code cannot be read: 1, and cleanup as usual.
        {L"exit_code", L"", 0, "code=1", "", false},
        // A module name as long as the launcher's own path may be is not cut
        // short: a prefix of it would name some other file, or none.
        {L"deep_name", L"", 2, "started itself\r\n",
         "Error, couldn't launch child ([Error 2] " + system_text(2) + ")\r\n", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(row.failing) + " " + narrow(row.arguments));
        std::wstring folder = make_temp_folder(L"vlaunch_");
        process_options options;
        options.set_env[L"VASTEL_TEST_FAIL"] = row.failing;
        options.set_env[L"VASTEL_TEST_TARGET"] = folder;
        process_result r = run_case("launch_failing", options, row.arguments);
        EXPECT_EQ(r.exit_code, row.exit_code);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(directory_exists(folder), row.folder_remains);
        remove_tree(folder);
    }
}
