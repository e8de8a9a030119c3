#include "paths/exe_path.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "tests/paths/case_report.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

// Made by the build beside this program (see CMakeLists.txt): a copy of it in
// a folder with a long name, and a symbolic link to that copy.
std::wstring fixture_dir() {
    std::wstring module = self_path();
    return module.substr(0, module.rfind(L'\\')) + L"\\paths_fixture";
}
std::wstring long_folder() { return fixture_dir() + L"\\Long Folder Name"; }
std::wstring target_program() { return long_folder() + L"\\Target Program.exe"; }
// The link differs from its target in both folder and file name, so a half-resolved path cannot
// pass for the target.
std::wstring program_link() { return fixture_dir() + L"\\link\\Program Link.exe"; }

// The path must exist, because the system looks up the stored short names. A failure is recorded
// with EXPECT, as ASSERT cannot be used in a function that returns a value.
std::wstring short_form(const std::wstring& path) {
    wchar_t text[4097];
    DWORD length = GetShortPathNameW(path.c_str(), text, 4097);
    EXPECT_GT(length, 0u) << path << ": error " << GetLastError();
    return std::wstring(text, length);
}

std::wstring current_directory() {
    wchar_t text[4097];
    // The call fills text while the constructor's arguments are evaluated, before the constructor
    // copies from it.
    return std::wstring(text, GetCurrentDirectoryW(4097, text));
}

// Runs the test with the current directory set to directory.
class working_directory {
public:
    // The old directory is saved in the initializer list, before the body changes it. The
    // destructor puts it back, so later tests that use relative paths see the directory they
    // expect.
    explicit working_directory(const std::wstring& directory) : saved_(current_directory()) {
        EXPECT_TRUE(SetCurrentDirectoryW(directory.c_str())) << directory;
    }
    ~working_directory() { SetCurrentDirectoryW(saved_.c_str()); }

private:
    std::wstring saved_;
};

class exe_path : public testing::Test {
protected:
    // A fatal failure here keeps the test body from running, so a missing fixture is reported as
    // such and not as a wrong path.
    void SetUp() override {
        ASSERT_NE(GetFileAttributesW(target_program().c_str()), INVALID_FILE_ATTRIBUTES) << target_program();
        ASSERT_NE(GetFileAttributesW(program_link().c_str()), INVALID_FILE_ATTRIBUTES) << program_link();
        // Without short names every "short" expectation below equals the long
        // one and proves nothing.
        ASSERT_NE(short_form(long_folder()), long_folder());
    }
};

// Started as `start`, the program must see the module name the system gives
// as its unresolved path and, resolved, the link target with a short
// directory part and its long file name.
TEST_F(exe_path, own_path_depends_only_on_the_file_that_runs) {
    // The folder part is short but the file name stays long. This differs from resolve_final_path,
    // whose result is long throughout.
    const std::wstring resolved = short_form(long_folder()) + L"\\Target Program.exe";
    struct start_case {
        const char* how;
        std::wstring start;
        bool module_name_is_start;
    };
    const start_case cases[] = {
        {"long path", target_program(), true},
        // Wine expands a short name in the module name of a started process;
        // Windows keeps it.
        {"short name", short_form(target_program()), false},
        {"symbolic link", program_link(), true},
    };
    for (const start_case& c : cases) {
        SCOPED_TRACE(c.how);
        process_options options;
        // The child renames this file for a while. It gets the real path by variable because the
        // path it was started with may be the link.
        options.set_env[L"PATHS_TEST_PROGRAM_FILE"] = target_program();
        process_result child = run_process(quote_argument(c.start) + L" --case=report_own_path", options);
        // Exit codes 10, 11 and 12 name the step of the child that failed: reading the variable,
        // renaming the file, or renaming it back.
        ASSERT_EQ(child.exit_code, 0u) << child.err;
        std::vector<std::wstring> lines = reported_lines(child);
        // The lines are, in order, the unresolved path, the resolved path, the cache verdict and
        // the module name from the system.
        ASSERT_EQ(lines.size(), 4u) << child.out;
        EXPECT_EQ(lines[0], lines[3]);
        if (c.module_name_is_start) {
            EXPECT_EQ(lines[0], c.start);
        }
        EXPECT_EQ(lines[1], resolved);
        EXPECT_EQ(lines[2], L"cached");
    }
}

// Reports both forms, then renames the program file (PATHS_TEST_PROGRAM_FILE,
// never a link: Wine's MoveFileW of a symbolic link moves its target) and
// asks again: a repeated query must come from the cache, since resolving anew
// would no longer find the file.
VASTEL_CASE(report_own_path) {
    const wchar_t* unresolved = get_own_exe_path(false);
    const wchar_t* resolved = get_own_exe_path(true);
    // Text copies are kept beside the pointers. Equal pointers show that the same storage is
    // handed out again, and equal texts show that its content was not rewritten in between.
    std::wstring first_unresolved = unresolved;
    std::wstring first_resolved = resolved;

    wchar_t program_file[4097];
    DWORD length = GetEnvironmentVariableW(L"PATHS_TEST_PROGRAM_FILE", program_file, 4097);
    // A length of 0 means a missing or empty variable. A length of 4097 or more means the value
    // did not fit and program_file is not usable.
    if (length == 0 || length >= 4097) exit(10);
    std::wstring moved = std::wstring(program_file) + L".moved";
    if (!MoveFileW(program_file, moved.c_str())) exit(11);
    bool cached = get_own_exe_path(true) == resolved && first_resolved == resolved &&
                  get_own_exe_path(false) == unresolved && first_unresolved == unresolved;
    // The name must be restored before the case ends, because the next start in the parent's loop
    // needs the same file.
    if (!MoveFileW(moved.c_str(), program_file)) exit(12);

    report_lines({first_unresolved, first_resolved, cached ? L"cached" : L"computed again", self_path()});
}

// Source and destination are the same buffer, so the function must not lose its input while
// writing. With resolve false the text is left as it is. With it true, links, short names, dots
// and the prefix disappear, unless the file cannot be opened.
TEST_F(exe_path, resolve_final_path_in_place) {
    const std::wstring missing = L"\\\\?\\C:\\no such folder\\Tool.exe";
    struct resolve_case {
        const char* what;
        std::wstring source;
        bool resolve;
        std::wstring result;
    };
    const resolve_case cases[] = {
        {"plain copy keeps the prefix", missing, false, missing},
        {"plain copy keeps short names", short_form(target_program()), false, short_form(target_program())},
        {"a file that cannot be opened stays as given", missing, true, missing},
        {"prefixed short name", L"\\\\?\\" + short_form(target_program()), true, target_program()},
        {"symbolic link", program_link(), true, target_program()},
        {"dots", long_folder() + L"\\..\\link\\.\\Program Link.exe", true, target_program()},
    };
    for (const resolve_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<wchar_t> path(c.source.begin(), c.source.end());
        // The zeros terminate the text and enlarge the buffer to the capacity passed below, so a
        // result longer than the source has room.
        path.resize(exe_path_capacity, 0);
        resolve_final_path(path.data(), path.data(), exe_path_capacity, c.resolve);
        EXPECT_EQ(std::wstring(path.data()), c.result);
    }
}

// The prefix goes when a drive letter with a colon or an upper-case UNC part follows. For UNC two
// backslashes remain in front of the server name. Other forms stay whole: \\?\C has no colon, and
// a volume name has no plain equivalent.
TEST(strip_final_path_prefix, drive_and_network_forms) {
    struct prefix_case {
        const wchar_t* path;
        const wchar_t* result;
    };
    const prefix_case cases[] = {
        {L"\\\\?\\C:\\Apps\\Tool.exe", L"C:\\Apps\\Tool.exe"},
        {L"\\\\?\\C:", L"C:"},
        {L"\\\\?\\UNC\\server\\share\\Tool.exe", L"\\\\server\\share\\Tool.exe"},
        {L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\Tool.exe",
         L"\\\\?\\Volume{0b1c2d3e-0000-0000-0000-000000000000}\\Tool.exe"},
        {L"\\\\?\\", L"\\\\?\\"},
        {L"\\\\?\\C", L"\\\\?\\C"},
        {L"\\\\?\\unc\\server\\share", L"\\\\?\\unc\\server\\share"},
        {L"C:\\Apps\\Tool.exe", L"C:\\Apps\\Tool.exe"},
        {L"\\\\server\\share\\Tool.exe", L"\\\\server\\share\\Tool.exe"},
    };
    for (const prefix_case& c : cases) {
        // The longest row, the volume path, has 57 characters and so needs 58 units with its
        // terminator.
        wchar_t path[64];
        wcscpy(path, c.path);
        strip_final_path_prefix(path);
        EXPECT_EQ(std::wstring(path), c.result) << c.path;
    }
}

// The text before the last backslash is shortened if that directory exists, and the rest is kept
// as given, whether or not such a file exists.
TEST_F(exe_path, shorten_directory_part) {
    const std::wstring missing = fixture_dir() + L"\\no such folder\\Some File.txt";
    const std::wstring short_folder = short_form(long_folder());
    const std::wstring short_last_component = short_folder.substr(short_folder.rfind(L'\\') + 1);
    struct shorten_case {
        const char* what;
        std::wstring path;
        std::wstring result;
    };
    const shorten_case cases[] = {
        {"empty", L"", L""},
        {"missing directory stays long", missing, missing},
        {"last component need not exist", long_folder() + L"\\Some Long File.txt",
         short_form(long_folder()) + L"\\Some Long File.txt"},
        {"existing file keeps its long name", target_program(), short_form(long_folder()) + L"\\Target Program.exe"},
        {"drive root", L"C:\\Long File Name.exe", L"C:\\Long File Name.exe"},
        {"no backslash: the whole text", L"Long Folder Name", short_last_component},
    };
    // The row without a backslash is a relative folder name, which the system can find only from
    // inside the fixture folder. The expected result is just that folder's short name, with no
    // path in front.
    working_directory in_fixture(fixture_dir());
    for (const shorten_case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<wchar_t> path(c.path.begin(), c.path.end());
        path.resize(exe_path_capacity, 0);
        shorten_directory_part(path.data(), exe_path_capacity);
        EXPECT_EQ(std::wstring(path.data()), c.result);
    }
}

// The work is done on the text alone, so the paths need not exist. In C:\a\.\b\..\onefile the
// single dot drops out and b is cancelled by the two dots, leaving C:\a\onefile. A short name such
// as LONGNA~1 is not expanded.
TEST(normalize_target_dir, makes_a_full_path) {
    const std::wstring here = current_directory();
    struct normalize_case {
        std::wstring target;
        std::wstring result;
    };
    const normalize_case cases[] = {
        {L"C:\\users\\onefile_1_2_3", L"C:\\users\\onefile_1_2_3"},
        {L"C:\\a\\.\\b\\..\\onefile", L"C:\\a\\onefile"},
        {L"onefile_x", here + L"\\onefile_x"},
        {L"C:\\LONGNA~1\\x", L"C:\\LONGNA~1\\x"},
    };
    for (const normalize_case& c : cases) {
        wchar_t path[full_path_capacity];
        wcscpy(path, c.target.c_str());
        normalize_full_path(path, full_path_capacity);
        EXPECT_EQ(std::wstring(path), c.result) << c.target;
    }
}

// The statements run in child processes, so neither the stop nor the change of directory reaches
// this process.
TEST(exe_path_death_test, results_that_do_not_fit_stop) {
    const std::wstring folder = long_folder();
    // The abnormal stop: the fail-fast status and no text.
    EXPECT_EXIT(
        {
            // The relative name fits the buffer, its final path does not.
            SetCurrentDirectoryW(folder.c_str());
            wchar_t path[32] = L"Target Program.exe";
            resolve_final_path(path, path, 32, true);
        },
        testing::ExitedWithCode(static_cast<int>(abnormal_stop_status)), "^$");
    // The name is ten units below the capacity and fits with its terminator. Making it a full path
    // adds the current directory and a backslash, which is too much once that directory has nine
    // or more characters.
    EXPECT_EXIT(
        {
            static wchar_t path[full_path_capacity];
            std::wstring relative(full_path_capacity - 10, L'a');
            wcscpy(path, relative.c_str());
            normalize_full_path(path, full_path_capacity);
        },
        testing::ExitedWithCode(static_cast<int>(abnormal_stop_status)), "^$");
}

}  // namespace
