// Directory creation: the memo, the top-down walk, and the call sequences the
// system sees, counted through the directory creation seam.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "paths/path_spec.h"
#include "unpack/directories.h"
#include "tests/launcher/import_swap.h"
#include "tests/unpack/payload_test_support.h"
#include "tests/support/child_process.h"

using namespace vastel;

IMPORT_SLOT(GetProcAddress);

namespace {

using paths = std::vector<std::wstring>;

VASTEL_CASE(home_is_known_at_the_first_call) {
    wchar_t home[directory_path_capacity];
    case_check(expand_path_spec(home, L"{HOME}", directory_path_capacity), "{HOME} expands");
    create_directory_call = recording_create_directory;
    case_check(known_directory_count == 0, "a fresh process knows no directory");
    case_check(create_directory_memo(home), "the home folder exists");
    case_check(directory_calls.empty(), "no system call for the home folder");
    case_check(known_directory_count == 1, "the home folder fills slot 0 alone");
    case_passed();
}

VASTEL_CASE(full_table_still_creates) {
    create_directory_call = fake_create_directory;
    fake_existing = {L"Q:\\full"};
    wchar_t path[64];
    for (int i = 1; i < known_directories_capacity; ++i) {
        swprintf(path, 64, L"Q:\\full\\d%04d", i);
        case_check(create_directory_memo(path), "a new directory below an existing one");
    }
    case_check(known_directory_count == known_directories_capacity, "home and 1023 directories fill the table");
    size_t calls = directory_calls.size();
    case_check(create_directory_memo(L"Q:\\full\\extra"), "made although the table is full");
    case_check(create_directory_memo(L"Q:\\full\\extra"), "found existing the second time");
    case_check(directory_calls.size() == calls + 2, "an unremembered directory costs a call each time");
    case_check(create_directory_memo(L"Q:\\full\\d0005"), "a remembered directory");
    case_check(directory_calls.size() == calls + 2, "a remembered directory costs no call");
    case_check(known_directory_count == known_directories_capacity, "the count stays at the capacity");
    case_passed();
}

// 1000 new levels: a path copy of 8 KiB per level would need four times the
// 2 MiB stack of the test program.
VASTEL_CASE(deep_nesting_is_made_top_down) {
    create_directory_call = fake_create_directory;
    fake_existing = {L"Q:\\deep"};
    std::wstring parent = L"Q:\\deep";
    for (int i = 0; i < 1000; ++i) parent += L"\\d";
    case_check(create_parent_directories((parent + L"\\f").c_str()), "every level made");
    case_check(fake_existing.count(parent) == 1, "the immediate parent exists");
    case_check(directory_calls.size() == 999 + 1 + 999, "each missing level twice, the top one once");
    case_check(directory_calls[999] == L"Q:\\deep\\d", "the walk turns at the topmost missing level");
    case_check(directory_calls[1000] == L"Q:\\deep\\d\\d", "and comes down one level at a time");
    case_check(directory_calls.back() == parent, "ending at the immediate parent");
    case_passed();
}

class directories : public testing::Test {
protected:
    void SetUp() override {
        folder = make_temp_folder(L"vdirs_");
        directory_calls.clear();
        directory_security.clear();
        create_directory_call = recording_create_directory;
    }
    void TearDown() override {
        create_directory_call = CreateDirectoryW;
        fake_existing.clear();
        fake_denied.clear();
        remove_tree(folder);
    }
    std::wstring folder;
};

}  // namespace

TEST_F(directories, three_new_levels_take_five_calls) {
    const std::wstring a = folder + L"\\a", b = a + L"\\b", c = b + L"\\c";
    EXPECT_TRUE(create_parent_directories((c + L"\\file").c_str()));
    EXPECT_EQ(directory_calls, (paths{c, b, a, b, c}));
    EXPECT_TRUE(path_exists(c));

    directory_calls.clear();
    EXPECT_TRUE(create_parent_directories((c + L"\\other").c_str()));
    EXPECT_TRUE(create_parent_directories((a + L"\\x\\file").c_str()));
    EXPECT_EQ(directory_calls, (paths{a + L"\\x"})) << "remembered levels cost nothing";
}

TEST_F(directories, paths_that_need_no_call) {
    const int count = known_directory_count;
    for (const wchar_t* file : {L"file", L"\\file", L"C:\\x"}) {
        SCOPED_TRACE(narrow(file));
        EXPECT_TRUE(create_parent_directories(file));
    }
    EXPECT_TRUE(create_directory_memo(L"C:"));
    EXPECT_EQ(directory_calls, paths{});
    EXPECT_EQ(known_directory_count, count) << "a bare drive is not remembered";
}

TEST_F(directories, existing_forms_are_remembered_as_written) {
    const std::wstring sub = folder + L"\\Sub", upper = folder + L"\\SUB", file = folder + L"\\file";
    write_file(file, "x");
    EXPECT_TRUE(create_directory_memo(sub.c_str()));
    EXPECT_TRUE(create_directory_memo(upper.c_str())) << "the system reports the other case as existing";
    EXPECT_TRUE(create_directory_memo(file.c_str())) << "a file in the way counts as existing";
    EXPECT_EQ(directory_calls, (paths{sub, upper, file}));
    for (const std::wstring& p : {sub, upper, file}) EXPECT_TRUE(create_directory_memo(p.c_str()));
    EXPECT_EQ(directory_calls.size(), 3u) << "each form was remembered";
}

TEST_F(directories, refused_level_is_retried_on_the_way_down) {
    create_directory_call = fake_create_directory;
    const std::wstring root = L"Q:\\denied", locked = root + L"\\locked", x = locked + L"\\x", y = x + L"\\y";
    fake_existing = {root};
    fake_denied = {locked};
    EXPECT_FALSE(create_parent_directories((y + L"\\file").c_str()));
    EXPECT_EQ(directory_calls, (paths{y, x, locked, root, locked, x, y}));
}

TEST(directories_case, deep_nesting_does_not_overrun_the_stack) {
    EXPECT_TRUE(case_passes("deep_nesting_is_made_top_down"));
}

TEST(directories_case, home_folder_is_slot_zero) {
    EXPECT_TRUE(case_passes("home_is_known_at_the_first_call"));
}

TEST(directories_case, full_table_creates_without_remembering) {
    EXPECT_TRUE(case_passes("full_table_still_creates"));
}

TEST_F(directories, new_directory_must_not_exist_yet) {
    const std::wstring fresh = folder + L"\\n1\\n2", old = folder + L"\\old", file = folder + L"\\file";
    CreateDirectoryW(old.c_str(), nullptr);
    write_file(file, "x");
    EXPECT_EQ(create_new_directory(fresh.c_str()), new_directory_result::made) << "made with its missing parent";
    EXPECT_TRUE(path_exists(fresh));
    EXPECT_EQ(create_new_directory(old.c_str()), new_directory_result::exists);
    EXPECT_EQ(create_new_directory(file.c_str()), new_directory_result::exists);

    directory_calls.clear();
    EXPECT_TRUE(create_directory_memo(fresh.c_str()));
    EXPECT_EQ(directory_calls, paths{}) << "the new directory is remembered";
}

// The new directory is owned by this user and gets one protected entry,
// full control for this user, inherited by files and folders below; the missing parents above it keep
// the system's default. Wine does not store a DACL as given (it keeps
// another list), so the descriptor is checked where it is handed over.
TEST_F(directories, new_directory_is_made_for_its_owner_alone) {
    const std::wstring parent = folder + L"\\n1", fresh = parent + L"\\n2";
    EXPECT_EQ(create_new_directory(fresh.c_str()), new_directory_result::made);
    ASSERT_EQ(directory_calls.size(), directory_security.size());
    ASSERT_FALSE(directory_calls.empty());
    EXPECT_EQ(directory_calls.back(), fresh);
    EXPECT_EQ(directory_security.back(), owner_only_text());
    for (size_t i = 0; i + 1 < directory_calls.size(); ++i) {
        SCOPED_TRACE(narrow(directory_calls[i]));
        EXPECT_EQ(directory_security[i], L"");
    }
    EXPECT_TRUE(path_exists(fresh));
}

namespace {

using get_proc_address_function = FARPROC(WINAPI*)(HMODULE, LPCSTR);
get_proc_address_function real_get_proc_address;
std::vector<std::string> names_from_advapi32;

// Windows 7: kernelbase is loaded but exports none of the security functions.
FARPROC WINAPI exports_of_windows_7(HMODULE module, LPCSTR name) {
    if (module == GetModuleHandleW(L"kernelbase.dll")) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    if (module == GetModuleHandleW(L"advapi32.dll")) names_from_advapi32.push_back(name);
    return real_get_proc_address(module, name);
}

// Neither library gives them; other libraries (shell32, for {HOME}) are
// left alone.
FARPROC WINAPI no_security_exports(HMODULE module, LPCSTR name) {
    if (module == GetModuleHandleW(L"kernelbase.dll") || module == GetModuleHandleW(L"advapi32.dll")) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return real_get_proc_address(module, name);
}

// Binds the security functions in this fresh process through
// replacement, then makes the folder named by --folder=.
bool create_folder_with_exports(get_proc_address_function replacement) {
    scoped_import exports(&__imp_GetProcAddress, reinterpret_cast<void*>(replacement));
    real_get_proc_address = reinterpret_cast<get_proc_address_function>(exports.original);
    create_directory_call = recording_create_directory;
    return create_new_directory(argument_value(L"--folder=").c_str()) == new_directory_result::made;
}

}  // namespace

VASTEL_CASE(owner_only_from_advapi32) {
    case_check(create_folder_with_exports(exports_of_windows_7), "the folder is made");
    case_check(directory_calls.back() == argument_value(L"--folder="), "the folder is the last one made");
    case_check(directory_security.back() == owner_only_text(),
               "with the owner-only list: " + narrow(directory_security.back()));
    case_check(!names_from_advapi32.empty(), "the functions came from advapi32");
    case_passed();
}

VASTEL_CASE(owner_only_unavailable) {
    create_folder_with_exports(no_security_exports);
    puts("made without its list");
    fflush(stdout);
    _exit(0);
}

// The owner-only list is built from functions bound at their first call:
// from advapi32 where kernelbase lacks them, and where no library gives
// them the launcher stops before the folder exists, never making it open to
// everyone.
TEST_F(directories, new_directory_gets_its_list_however_the_functions_are_bound) {
    const std::wstring bound = folder + L"\\bound", unbound = folder + L"\\unbound";
    process_result r = run_case("owner_only_from_advapi32", {}, L"--folder=" + bound);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, case_passed_output) << r.err;
    EXPECT_TRUE(path_exists(bound));

    r = run_case("owner_only_unavailable", {}, L"--folder=" + unbound);
    EXPECT_EQ(r.exit_code, abnormal_stop_status) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(path_exists(unbound));
}

// Told apart from a directory that exists: the caller, not the memo, decides
// what becomes of a run whose folder could not be made owner-only.
TEST_F(directories, new_directory_refused_for_another_reason_is_told_apart) {
    create_directory_call = fake_create_directory;
    const std::wstring run = L"Q:\\refused\\run";
    fake_existing = {L"Q:\\refused"};
    fake_denied = {run};
    EXPECT_EQ(create_new_directory(run.c_str()), new_directory_result::refused);
    directory_calls.clear();
    EXPECT_FALSE(create_directory_memo(run.c_str())) << "not remembered: the next attempt asks the system";
    EXPECT_EQ(directory_calls, paths{run});
}
