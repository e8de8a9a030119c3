// The sweep of stale per-run folders: which folders of a temporary folder it
// removes, which it must leave, and how it stops and resumes.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/run_mark.h"
#include "launcher/sweep.h"
#include "files/security_library.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/support/foreign_owner.h"

using namespace vastel;

namespace {

// An ID that no process has, and a name of per-run form around it.
constexpr DWORD absent_pid = 4000000;

std::wstring run_name(DWORD pid, const wchar_t* random = L"AbC-_12xyZ9") {
    return L"onefile_" + std::to_wstring(pid) + L"_123456_" + random;
}

void make_run_folder(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    CreateDirectoryW((path + L"\\data").c_str(), nullptr);
    write_file(path + L"\\app.dll", "MZ");
    write_file(path + L"\\data\\note.txt", "note");
}

int sweep_all(const std::wstring& own, bool (*go_on)()) {
    begin_sweep(own.c_str());
    int turns = 0;
    while (sweep_step(go_on)) ++turns;
    return turns;
}

bool always() { return true; }

int entries_allowed;
bool allow_some_entries() { return entries_allowed-- > 0; }

}  // namespace

TEST(is_run_folder_name, accepts_the_parent_runs_form_only) {
    const struct {
        const wchar_t* name;
        bool accepted;
        unsigned long pid;
    } rows[] = {
        {L"onefile_32_123456_AbC-_12xyZ9", true, 32},
        {L"onefile_4294967295_000000_aaaaaaaaaaa", true, 4294967295ul},
        // An ID beyond 32 bits names no process.
        {L"onefile_99999999999_000000_aaaaaaaaaaa", true, 0},
        {L"onefile__123456_AbC-_12xyZ9", false, 0},
        {L"onefile_3x_123456_AbC-_12xyZ9", false, 0},
        {L"onefile_32_12345_AbC-_12xyZ9", false, 0},
        {L"onefile_32_1234567_AbC-_12xy", false, 0},
        {L"onefile_32_123456_AbC-_12xyZ", false, 0},
        {L"onefile_32_123456_AbC-_12xyZ90", false, 0},
        {L"onefile_32_123456_AbC-_12xy.9", false, 0},
        {L"onefile_32_123456_AbC-_12xyZ9.old", false, 0},
        {L"Onefile_32_123456_AbC-_12xyZ9", false, 0},
        {L"cache_32_123456_AbC-_12xyZ9", false, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(narrow(r.name));
        unsigned long pid = 7;
        EXPECT_EQ(is_run_folder_name(r.name, &pid), r.accepted);
        if (r.accepted) {
            EXPECT_EQ(pid, r.pid);
        }
    }
}

// One temporary folder holding every kind of neighbour a run can meet.
TEST(sweep, removes_stale_run_folders_and_nothing_else) {
    std::wstring temp = make_temp_folder(L"vsw_mixed_");
    std::wstring outside = make_temp_folder(L"vsw_outside_");
    write_file(outside + L"\\marker.txt", "must survive");
    std::wstring own = temp + L"\\" + run_name(absent_pid, L"ownOwnOwn00");
    make_run_folder(own);

    // The ID of a process that was started after its folder was made: the
    // run that made the folder is gone and the ID was given again.
    std::wstring reused = temp + L"\\reused_before_rename";
    make_run_folder(reused);
    PROCESS_INFORMATION later = start_case("idle", self_path(), true);
    ASSERT_NE(later.hProcess, nullptr);
    std::wstring reused_name = temp + L"\\" + run_name(later.dwProcessId, L"reusedReuse");
    ASSERT_TRUE(MoveFileW(reused.c_str(), reused_name.c_str()));

    const std::wstring stale = temp + L"\\" + run_name(absent_pid);
    const std::wstring stale_with_link = temp + L"\\" + run_name(absent_pid, L"withLink000");
    // Made after this process started, named after it: a live run that has
    // made its folder and not yet marked it.
    const std::wstring unmarked_live = temp + L"\\" + run_name(GetCurrentProcessId());
    const std::wstring marked = temp + L"\\" + run_name(absent_pid, L"markedMark0");
    const std::wstring look_alike = temp + L"\\" + run_name(absent_pid) + L".old";
    const std::wstring short_time = temp + L"\\onefile_4000000_12345_AbC-_12xyZ9";
    const std::wstring stale_file = temp + L"\\" + run_name(absent_pid, L"plainFile00");
    const std::wstring link_named_so = temp + L"\\" + run_name(absent_pid, L"isALink0000");
    for (const std::wstring& folder : {stale, stale_with_link, unmarked_live, marked, look_alike, short_time}) {
        make_run_folder(folder);
    }
    write_file(stale_file, "a file, not a folder");
    ASSERT_TRUE(make_directory_link(stale_with_link + L"\\data\\way_out", outside));
    ASSERT_TRUE(make_directory_link(link_named_so, outside));
    HANDLE mark = CreateFileW(marked.c_str(), run_mark_access, run_mark_sharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(mark, INVALID_HANDLE_VALUE);

    sweep_all(own, always);

    EXPECT_FALSE(path_exists(stale));
    EXPECT_FALSE(path_exists(reused_name));
    // The link in the stale folder stays under Wine (see remove_tree's
    // tests), and the folder with it; what it leads to is never touched.
    EXPECT_EQ(list_tree(outside), std::vector<std::wstring>{L"marker.txt"});
    if (path_exists(stale_with_link)) {
        EXPECT_EQ(list_names(stale_with_link), std::vector<std::wstring>{L"data"});
        EXPECT_EQ(list_names(stale_with_link + L"\\data"), std::vector<std::wstring>{L"way_out"});
    }
    for (const std::wstring& kept : {own, unmarked_live, marked, look_alike, short_time}) {
        SCOPED_TRACE(narrow(kept));
        EXPECT_EQ(list_tree(kept), (std::vector<std::wstring>{L"app.dll", L"data\\", L"data\\note.txt"}));
    }
    EXPECT_EQ(read_file(stale_file), "a file, not a folder");
    EXPECT_EQ(list_tree(link_named_so), std::vector<std::wstring>{L"marker.txt"});

    CloseHandle(mark);
    stop_case(later);
    remove_directory_link(link_named_so);
    remove_tree(temp);
    remove_tree(outside);
}

// A folder owned by SYSTEM, as a service's would be, stays.
TEST(sweep, leaves_a_stale_folder_that_another_user_owns) {
    std::wstring temp = make_temp_folder(L"vsw_owner_");
    std::wstring stale = temp + L"\\" + run_name(absent_pid);
    make_run_folder(stale);
    {
        scoped_import owner(reinterpret_cast<void**>(&get_kernel_object_security_call),
                            reinterpret_cast<void*>(&owned_by_system));
        sweep_all(temp + L"\\" + run_name(GetCurrentProcessId()), always);
    }
    EXPECT_TRUE(path_exists(stale + L"\\data\\note.txt"));
    sweep_all(temp + L"\\" + run_name(GetCurrentProcessId()), always);
    EXPECT_FALSE(path_exists(stale));
    remove_tree(temp);
}

// A removal stopped between two entries is taken up again at the next turn,
// and the sweep goes on to the next folder only when one is done.
TEST(sweep, a_stopped_removal_resumes_at_the_next_turn) {
    std::wstring temp = make_temp_folder(L"vsw_resume_");
    std::wstring first = temp + L"\\" + run_name(absent_pid, L"first000000");
    std::wstring second = temp + L"\\" + run_name(absent_pid, L"second00000");
    for (const std::wstring& folder : {first, second}) {
        make_run_folder(folder);
        for (int i = 0; i < 8; ++i) write_file(folder + L"\\data\\f" + std::to_wstring(i), "x");
    }
    begin_sweep((temp + L"\\" + run_name(GetCurrentProcessId())).c_str());
    int turns = 0;
    for (;;) {
        entries_allowed = 2;
        if (!sweep_step(allow_some_entries)) break;
        ++turns;
        ASSERT_LT(turns, 100);
    }
    EXPECT_FALSE(path_exists(first));
    EXPECT_FALSE(path_exists(second));
    EXPECT_GT(turns, 4);
    remove_tree(temp);
}

// A stale folder holding nothing but a link to a file elsewhere, which Wine
// shows as a plain file: deleting it would delete the file it leads to.
TEST(sweep, never_deletes_what_a_file_link_in_a_stale_folder_leads_to) {
    std::wstring temp = make_temp_folder(L"vsw_filelink_");
    std::wstring elsewhere = make_temp_folder(L"vsw_elsewhere_");
    write_file(elsewhere + L"\\marker.txt", "must survive");
    std::wstring stale = temp + L"\\onefile_99999_123456_AAAAAAAAAAA";
    ASSERT_TRUE(CreateDirectoryW(stale.c_str(), nullptr));
    ASSERT_TRUE(make_file_link(stale + L"\\link", elsewhere + L"\\marker.txt"));

    sweep_all(temp + L"\\" + run_name(GetCurrentProcessId()), always);

    EXPECT_EQ(read_file(elsewhere + L"\\marker.txt"), "must survive");
    if (path_exists(stale)) {
        EXPECT_EQ(list_names(stale), std::vector<std::wstring>{L"link"});
        remove_directory_link(stale + L"\\link");
    }
    remove_tree(temp);
    remove_tree(elsewhere);
}
