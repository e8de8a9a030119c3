// No orphans and no leftovers: a parent run ended from outside takes its
// child along, the next start removes what ended runs left (and nothing
// else), both cleanup methods remove what the application left, the end of a
// session is cleaned up through the hidden window, and a soak of many starts
// of every kind leaves no folder and no process behind.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <random>
#include <string>
#include <vector>

#include "tests/support/packed_file.h"
#include "tests/system/system_support.h"

namespace {

constexpr DWORD run_timeout_ms = 60000;
// The child's application waits for a file that is written only after the
// check, so within this bound it can only have ended with its parent; the
// bound is loose for a loaded machine, where Wine's server is slow to close
// the job.
constexpr DWORD child_gone_ms = 10000;
constexpr const wchar_t* window_class = L"VastelOnefileParentRun";

std::wstring quoted_fixture(const wchar_t* name) {
    return quote_argument(fixture_path(name));
}

// When process pid was created, or 0 when it cannot be asked.
ULONGLONG created_at(DWORD pid) {
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (process == nullptr) return 0;
    FILETIME created{}, exited{}, kernel{}, user{};
    ULONGLONG at = 0;
    if (GetProcessTimes(process, &created, &exited, &kernel, &user)) {
        at = (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
    }
    CloseHandle(process);
    return at;
}

// The processes whose parent is parent_pid (unless it is 0) and whose
// executable is named name (unless it is null). A process records only its
// parent's ID, and Wine hands out small IDs again at once: one created before
// parent_pid was is the orphan of an earlier process that had the same ID
// (Wine's services outlive the wineboot that started them), not a child.
// A parent run's child run is its own executable again; Wine may start a
// helper of its own from any process (the desktop's explorer.exe, for one),
// which is no child run.
std::vector<DWORD> processes(DWORD parent_pid, const wchar_t* name) {
    std::vector<DWORD> found;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE) return found;
    ULONGLONG parent_created = parent_pid != 0 ? created_at(parent_pid) : 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        bool match = (name == nullptr || _wcsicmp(entry.szExeFile, name) == 0) &&
                     (parent_pid == 0 ||
                      (entry.th32ParentProcessID == parent_pid && created_at(entry.th32ProcessID) >= parent_created));
        if (match) found.push_back(entry.th32ProcessID);
    }
    CloseHandle(snapshot);
    return found;
}

// The hidden window of the parent run with process ID pid, or null.
HWND run_window(DWORD pid) {
    for (HWND window = FindWindowExW(nullptr, nullptr, window_class, nullptr); window != nullptr;
         window = FindWindowExW(nullptr, window, window_class, nullptr)) {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == pid) return window;
    }
    return nullptr;
}

// Whether the tests that need a window can run: Wine makes windows only on a
// display. Where the run asks for them, their absence is a failure.
bool display_required() {
    return GetEnvironmentVariableW(L"VASTEL_TEST_REQUIRE_DISPLAY", nullptr, 0) != 0;
}
bool display_present() {
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) != 0;
}

// A copy of app.exe whose payload frame is damaged three quarters of the way
// in: the parent run unpacks some files, then reports the damage. The blob is found through the section table and the payload
// section's header (its offset and length at 16 and 24).
std::wstring make_damaged_copy(const std::wstring& folder) {
    std::string bytes = read_file(fixture_path(L"app.exe"));
    size_t section = payload_section_in_file(bytes);
    if (section == std::string::npos || section + 32 > bytes.size()) return L"";
    unsigned long long offset = 0, length = 0;
    memcpy(&offset, bytes.data() + section + 16, 8);
    memcpy(&length, bytes.data() + section + 24, 8);
    size_t magic = section + static_cast<size_t>(offset);
    if (length < 64 || magic + length > bytes.size() || bytes.compare(magic, 3, "ZUB") != 0) return L"";
    for (size_t i = 0; i < 64; ++i) bytes[magic + length * 3 / 4 + i] ^= 0x5A;
    std::wstring path = folder + L"\\damaged.exe";
    write_file(path, bytes);
    return path;
}

launch_options with_temp(const std::wstring& temp) {
    launch_options options;
    use_temp_folder(options, temp);
    return options;
}

// A parent run of app.exe whose application waits for ready + ".go".
struct waiting_run {
    started_process run;
    std::wstring ready;
    std::wstring folder;  // the per-run folder, from the application's marker
    DWORD child = 0;
};

testing::AssertionResult start_waiting(const wchar_t* fixture, const std::wstring& temp, const std::wstring& ready,
                                       waiting_run& started) {
    started.ready = ready;
    std::string error;
    started.run = start_process(quoted_fixture(fixture) + L" wait " + quote_argument(ready), with_temp(temp), &error);
    if (started.run.process == nullptr) return testing::AssertionFailure() << error;
    if (!wait_until([&] { return path_exists(ready); }, run_timeout_ms)) {
        return testing::AssertionFailure() << "the application did not start";
    }
    started.folder = widen(read_file(ready));
    std::vector<DWORD> children = processes(started.run.pid, fixture);
    if (children.size() != 1) return testing::AssertionFailure() << children.size() << " children";
    started.child = children[0];
    return testing::AssertionSuccess();
}

// Whether process pid ends within ms; an ID that cannot be opened any more
// has ended.
bool ends_within(DWORD pid, DWORD ms) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (process == nullptr) return true;
    bool ended = WaitForSingleObject(process, ms) == WAIT_OBJECT_0;
    CloseHandle(process);
    return ended;
}

class orphans : public testing::Test {
protected:
    void SetUp() override {
        root = make_temp_folder(L"vsys_orphans_");
        temp = root + L"\\temp";
        outside = root + L"\\outside";
        CreateDirectoryW(temp.c_str(), nullptr);
        CreateDirectoryW(outside.c_str(), nullptr);
        for (const wchar_t* name : {L"one.txt", L"two.txt"}) write_file(outside + L"\\" + name, "marker");
    }
    // The link first, while what it leads to is still there: Wine cannot
    // remove a dangling one by its Windows path.
    void TearDown() override {
        if (!linked_way_out.empty()) remove_directory_link(linked_way_out);
        remove_tree(root);
    }

    // A stale-looking folder of a run long gone, with a link out of it to
    // the marker files.
    std::wstring plant_linked_stale_folder() {
        std::wstring folder = temp + L"\\onefile_4000000_123456_linkedAway0";
        CreateDirectoryW(folder.c_str(), nullptr);
        write_file(folder + L"\\app.dll", "MZ");
        linked_way_out = folder + L"\\way_out";
        EXPECT_TRUE(make_directory_link(linked_way_out, outside));
        return folder;
    }

    // What temp still holds besides the planted folder, which under Wine
    // keeps its link (Wine's RemoveDirectoryW does not remove a Linux link
    // to a folder): that folder may stay with the link alone in it.
    std::vector<std::wstring> left_in_temp(const std::wstring& linked) {
        std::vector<std::wstring> left;
        for (const std::wstring& name : list_names(temp)) {
            std::wstring path = temp + L"\\" + name;
            if (path == linked && list_names(path) == std::vector<std::wstring>{L"way_out"}) continue;
            left.push_back(name);
        }
        return left;
    }

    void expect_outside_untouched() {
        EXPECT_EQ(list_names(outside), (std::vector<std::wstring>{L"one.txt", L"two.txt"}));
        EXPECT_EQ(read_file(outside + L"\\one.txt"), "marker");
    }

    std::wstring root, temp, outside, linked_way_out;
};

}  // namespace

TEST_F(orphans, terminated_parent_takes_its_child_along) {
    waiting_run started;
    ASSERT_TRUE(start_waiting(L"app.exe", temp, root + L"\\ready", started));
    ASSERT_TRUE(TerminateProcess(started.run.process, 9));
    EXPECT_TRUE(ends_within(started.child, child_gone_ms));
    finish_process(started.run, run_timeout_ms);
    EXPECT_TRUE(path_exists(started.folder)) << "the killed run's folder stays until a later start";
    write_file(started.ready + L".go", "");
}

// A start that reports a damaged payload removes its own folder and, its
// start having failed anyway, sweeps the folders that a terminated run and a
// run long gone left; so does the next start while its application runs.
// Neither touches a live run's folder nor what a link out of a stale folder
// leads to.
TEST_F(orphans, failed_and_next_starts_remove_what_ended_runs_left_and_nothing_else) {
    std::wstring linked = plant_linked_stale_folder();
    waiting_run killed;
    ASSERT_TRUE(start_waiting(L"app.exe", temp, root + L"\\killed", killed));
    TerminateProcess(killed.run.process, 9);
    finish_process(killed.run, run_timeout_ms);
    write_file(killed.ready + L".go", "");

    std::wstring damaged = make_damaged_copy(root);
    ASSERT_FALSE(damaged.empty());
    process_result failed = run_launch(quote_argument(damaged) + L" echo 0", with_temp(temp));
    EXPECT_EQ(failed.exit_code, 2u) << failed.out << failed.err;
    EXPECT_EQ(failed.out, "Error, couldn't decode attached data.\r\n");
    EXPECT_EQ(left_in_temp(linked), std::vector<std::wstring>{});
    expect_outside_untouched();

    waiting_run killed_again;
    ASSERT_TRUE(start_waiting(L"app.exe", temp, root + L"\\killed_again", killed_again));
    TerminateProcess(killed_again.run.process, 9);
    finish_process(killed_again.run, run_timeout_ms);
    write_file(killed_again.ready + L".go", "");

    waiting_run live;
    ASSERT_TRUE(start_waiting(L"app.exe", temp, root + L"\\live", live));
    // The live run sweeps while its application waits: wait for the sweep
    // to be done, bounded, then let the application end.
    std::wstring live_name = live.folder.substr(live.folder.rfind(L'\\') + 1);
    EXPECT_TRUE(wait_until([&] { return left_in_temp(linked) == std::vector<std::wstring>{live_name}; },
                           run_timeout_ms));
    expect_outside_untouched();

    // Meanwhile another start must leave the live run's folder alone.
    process_result other = run_launch(quoted_fixture(L"app.exe") + L" echo 5", with_temp(temp));
    EXPECT_EQ(other.exit_code, 5u) << other.err;
    EXPECT_TRUE(path_exists(live.folder + L"\\app.dll"));

    write_file(live.ready + L".go", "");
    EXPECT_EQ(finish_process(live.run, run_timeout_ms).exit_code, 0u);
    EXPECT_EQ(left_in_temp(linked), std::vector<std::wstring>{});
    expect_outside_untouched();
}

TEST_F(orphans, both_cleanup_methods_remove_what_the_application_left) {
    for (const wchar_t* fixture : {L"app.exe", L"walk.exe"}) {
        SCOPED_TRACE(narrow(fixture));
        process_result result = run_launch(quoted_fixture(fixture) + L" litter", with_temp(temp));
        EXPECT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(list_names(temp), std::vector<std::wstring>{});
    }
}

// With a %TEMP% of 240 units every path in the per-run folder passes 260,
// where the shell's file operation gives up: the folder must go all the
// same, for both builds.
TEST_F(orphans, a_long_temporary_folder_leaves_nothing_behind) {
    std::wstring long_temp = temp + L"\\" + std::wstring(240 - temp.size() - 1, L't');
    ASSERT_TRUE(CreateDirectoryW(long_temp.c_str(), nullptr));
    for (const wchar_t* fixture : {L"app.exe", L"walk.exe"}) {
        SCOPED_TRACE(narrow(fixture));
        process_result result = run_launch(quoted_fixture(fixture) + L" litter", with_temp(long_temp));
        EXPECT_EQ(result.exit_code, 0u) << result.err;
        EXPECT_EQ(list_names(long_temp), std::vector<std::wstring>{});
    }
}

namespace {

// Sends the end of a session to run's window as the system does, and reports
// what the window answered and what was left on its return.
struct session_end {
    LRESULT query = -1;
    bool child_gone = false;
    bool folder_gone = false;
};

testing::AssertionResult end_session(waiting_run& run, session_end& seen) {
    HWND window = nullptr;
    if (!wait_until([&] { return (window = run_window(run.run.pid)) != nullptr; }, run_timeout_ms)) {
        int windows = 0;
        for (HWND w = FindWindowExW(nullptr, nullptr, window_class, nullptr); w != nullptr;
             w = FindWindowExW(nullptr, w, window_class, nullptr)) {
            ++windows;
        }
        return testing::AssertionFailure() << "no window of the parent run " << run.run.pid << " (" << windows
                                           << " of its class, desktop " << GetDesktopWindow() << ")";
    }
    DWORD_PTR answer = 0;
    SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, run_timeout_ms, &answer);
    seen.query = static_cast<LRESULT>(answer);
    SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, run_timeout_ms, &answer);
    seen.child_gone = ends_within(run.child, 0);
    seen.folder_gone = !path_exists(run.folder);
    return testing::AssertionSuccess();
}

bool skip_without_display() {
    return !display_present() && !display_required();
}

}  // namespace

TEST(end_of_session, the_window_answers_and_cleans_up_before_it_returns) {
    if (skip_without_display()) GTEST_SKIP() << "no display";
    std::wstring root = make_temp_folder(L"vsys_session_");
    std::wstring temp = root + L"\\temp";
    CreateDirectoryW(temp.c_str(), nullptr);
    waiting_run run;
    ASSERT_TRUE(start_waiting(L"app.exe", temp, root + L"\\ready", run));
    session_end seen;
    ASSERT_TRUE(end_session(run, seen));
    EXPECT_EQ(seen.query, TRUE);
    EXPECT_TRUE(seen.child_gone);
    EXPECT_TRUE(seen.folder_gone);
    // The terminated application's 0 is not passed on as success.
    EXPECT_EQ(finish_process(run.run, run_timeout_ms).exit_code, 0xC000013Au);
    EXPECT_EQ(list_names(temp), std::vector<std::wstring>{});
    write_file(run.ready + L".go", "");
    remove_tree(root);
}

// 20 starts (100 in the soak): a tenth with the parent terminated at a
// random moment, a twentieth each with a damaged payload and ended by the end
// of a session. Then one more normal start, whose application waits until
// its sweep is done; after it no per-run folder and no process of ours is
// left, and the marker files behind a link out of a stale folder are intact.
class soak : public orphans {};

TEST_F(soak, many_starts_leave_nothing_behind) {
    if (skip_without_display()) GTEST_SKIP() << "no display";
    const int starts = 20 * soak_factor();
    const int kills = starts / 10, damaged_runs = starts / 20, session_ends = starts / 20;
    std::wstring linked = plant_linked_stale_folder();
    std::wstring damaged = make_damaged_copy(root);
    ASSERT_FALSE(damaged.empty());

    std::vector<char> plan(starts, 'n');
    for (int i = 0; i < kills; ++i) plan[i] = 'k';
    for (int i = 0; i < damaged_runs; ++i) plan[kills + i] = 'd';
    for (int i = 0; i < session_ends; ++i) plan[kills + damaged_runs + i] = 's';
    std::mt19937 random(static_cast<unsigned>(GetTickCount()));
    std::shuffle(plan.begin(), plan.end(), random);

    int index = 0;
    for (char kind : plan) {
        std::wstring ready = root + L"\\ready" + std::to_wstring(index++);
        SCOPED_TRACE(std::string("start ") + std::to_string(index) + " of kind " + kind);
        if (kind == 'n') {
            process_result r = run_launch(quoted_fixture(L"app.exe") + L" echo 3", with_temp(temp));
            EXPECT_EQ(r.exit_code, 3u) << r.err;
        } else if (kind == 'd') {
            process_result r = run_launch(quote_argument(damaged) + L" echo 0", with_temp(temp));
            EXPECT_EQ(r.exit_code, 2u) << r.err;
        } else if (kind == 'k') {
            // Anywhere from the unpack to the application's wait.
            started_process run =
                start_process(quoted_fixture(L"app.exe") + L" wait " + quote_argument(ready), with_temp(temp));
            ASSERT_NE(run.process, nullptr);
            Sleep(std::uniform_int_distribution<DWORD>(0, 400)(random));
            std::vector<DWORD> children = processes(run.pid, L"app.exe");
            TerminateProcess(run.process, 9);
            for (DWORD child : children) EXPECT_TRUE(ends_within(child, child_gone_ms));
            finish_process(run, run_timeout_ms);
            // A child created as the parent died is in its job as well.
            EXPECT_TRUE(wait_until([] { return processes(0, L"app.exe").empty(); }, child_gone_ms));
            write_file(ready + L".go", "");
        } else {
            waiting_run run;
            ASSERT_TRUE(start_waiting(L"app.exe", temp, ready, run));
            session_end seen;
            ASSERT_TRUE(end_session(run, seen));
            EXPECT_EQ(seen.query, TRUE);
            EXPECT_TRUE(seen.child_gone && seen.folder_gone);
            finish_process(run.run, run_timeout_ms);
            write_file(ready + L".go", "");
        }
    }

    waiting_run last;
    ASSERT_TRUE(start_waiting(L"app.exe", temp, root + L"\\last", last));
    std::wstring last_name = last.folder.substr(last.folder.rfind(L'\\') + 1);
    EXPECT_TRUE(wait_until([&] { return left_in_temp(linked) == std::vector<std::wstring>{last_name}; },
                           run_timeout_ms));
    write_file(last.ready + L".go", "");
    EXPECT_EQ(finish_process(last.run, run_timeout_ms).exit_code, 0u);

    EXPECT_EQ(left_in_temp(linked), std::vector<std::wstring>{});
    EXPECT_EQ(processes(0, L"app.exe"), std::vector<DWORD>{});
    EXPECT_EQ(processes(0, L"damaged.exe"), std::vector<DWORD>{});
    expect_outside_untouched();
}
