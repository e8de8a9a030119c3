// Faults during a run of a packed launcher: a disk that fills while the
// payload is unpacked, a temporary folder where nothing can be created, a
// hosted application that crashes, a parent run killed while it unpacks, and
// console interrupts while it unpacks and while the application runs. Each run
// gets a temporary folder of its own, so that whatever a run leaves behind is
// seen and nothing else is.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "tests/system/system_support.h"

namespace {

constexpr DWORD run_timeout_ms = 60000;

std::wstring quoted_fixture(const wchar_t* name) {
    return quote_argument(fixture_path(name));
}

launch_options with_temp(const std::wstring& temp) {
    launch_options options;
    use_temp_folder(options, temp);
    return options;
}

// Runs fixture with the arguments "echo 0" and temp as its temporary folder
// to its end: result, and in pid its process ID; fails when it cannot start.
testing::AssertionResult run_to_end(const wchar_t* fixture, const std::wstring& temp, process_result& result,
                                    DWORD& pid) {
    std::string error;
    started_process run = start_process(quoted_fixture(fixture) + L" echo 0", with_temp(temp), &error);
    if (run.process == nullptr) return testing::AssertionFailure() << error;
    pid = run.pid;
    result = finish_process(run, run_timeout_ms);
    return testing::AssertionSuccess();
}

// Whether temp holds a single per-run folder with more than one entry in it
// yet: the parent run has begun to unpack.
bool unpack_under_way(const std::wstring& temp) {
    std::vector<std::wstring> names = list_names(temp);
    return names.size() == 1 && list_names(temp + L"\\" + names[0]).size() > 1;
}

// Why the fault tests that need the scratch mounts cannot run, or "".
std::string mounts_unavailable() {
    std::wstring marker = self_folder() + L"\\mounts\\unavailable";
    if (path_exists(marker)) return read_file(marker);
    if (!path_exists(self_folder() + L"\\mounts\\full")) return "the mount fixture did not run";
    return "";
}

size_t staged_file_count(const wchar_t* kind) {
    size_t files = 0;
    for (const std::wstring& path : list_tree(self_folder() + L"\\stage\\" + kind)) files += path.back() != L'\\';
    return files;
}

// The scratch volume that fills up, emptied; "" when the mounts are missing.
std::wstring empty_full_volume() {
    if (!mounts_unavailable().empty()) return L"";
    std::wstring full = self_folder() + L"\\mounts\\full";
    for (const std::wstring& name : list_names(full)) remove_tree(full + L"\\" + name);
    return full;
}

// What the start of process pid, which failed for want of space and has
// ended, would have left had it been killed before its cleanup: its per-run
// folder, holding all the space there is.
testing::AssertionResult fill_with_a_dead_run_folder(const std::wstring& volume, DWORD pid) {
    std::wstring folder = volume + L"\\onefile_" + std::to_wstring(pid) + L"_123456_deadRunFill";
    if (!CreateDirectoryW(folder.c_str(), nullptr)) return testing::AssertionFailure() << GetLastError();
    HANDLE file = CreateFileW((folder + L"\\filler.bin").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return testing::AssertionFailure() << GetLastError();
    static char piece[65536];
    for (DWORD written = 0; WriteFile(file, piece, sizeof piece, &written, nullptr) && written > 0;) {
    }
    CloseHandle(file);
    ULARGE_INTEGER free_bytes = {};
    GetDiskFreeSpaceExW(volume.c_str(), &free_bytes, nullptr, nullptr);
    if (free_bytes.QuadPart >= sizeof piece) {
        return testing::AssertionFailure() << "the volume is not full: " << free_bytes.QuadPart << " bytes free";
    }
    return testing::AssertionSuccess();
}

// A start that failed for want of space: the report of the write that
// failed, and exit code 2.
void expect_disk_full_report(const process_result& result) {
    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, os_error_line("Error, couldn't unpack file to target path.", ERROR_DISK_FULL));
}

// A start of the app layout that ran, whole, from a per-run folder of its
// own on volume.
void expect_ran_from_run_folder(const process_result& result, const std::wstring& volume, DWORD pid) {
    ASSERT_EQ(result.exit_code, 0u) << result.err;
    EXPECT_EQ(result.err, "");
    std::vector<std::string> library = reported_values(result.out, "library");
    ASSERT_EQ(library.size(), 1u) << result.out;
    EXPECT_EQ(library[0].rfind(narrow(volume) + "\\onefile_" + std::to_string(pid) + "_", 0), 0u) << library[0];
    EXPECT_EQ(reported_values(result.out, "file").size(), staged_file_count(L"app")) << result.out;
}

// What the volume holds but empty folders (the cache's parents), as
// relative paths.
std::vector<std::wstring> files_in(const std::wstring& volume) {
    std::vector<std::wstring> files;
    for (const std::wstring& path : list_tree(volume)) {
        if (path.back() != L'\\') files.push_back(path);
    }
    return files;
}

// The case's report, with the CR of its text-mode standard output removed.
process_result console_case(const char* name, const std::wstring& arguments) {
    process_result result = run_case(name, {}, arguments);
    std::string out;
    for (char c : result.out) {
        if (c != '\r') out.push_back(c);
    }
    result.out = out;
    return result;
}

BOOL WINAPI survive_interrupt(DWORD) {
    return TRUE;
}

// Prints the end of a console-event run for the test to judge: the exit code,
// what the temporary folder still holds, and the application's output.
void report_console_run(started_process& run, const std::wstring& temp) {
    process_result result = finish_process(run, run_timeout_ms);
    std::string left;
    for (const std::wstring& name : list_names(temp)) {
        left += " " + narrow(name) + " (" + std::to_string(list_tree(temp + L"\\" + name).size()) + " paths)";
    }
    printf("exit=0x%08lX\nleft=%s\nout=%s\n", result.exit_code, left.c_str(), result.out.c_str());
    fflush(stdout);
}

// A console of the case's own, on which the launcher, its child and this
// process are the only members: the interrupt reaches all three, and this
// process survives it.
void own_console() {
    FreeConsole();
    AllocConsole();
    SetConsoleCtrlHandler(survive_interrupt, TRUE);
}

}  // namespace

// Interrupts (--events=, one by default) while the parent run is still
// writing the payload; several come one right after the other, as from a
// user who presses Ctrl-C again.
VASTEL_CASE(interrupt_during_unpack) {
    own_console();
    std::wstring temp = argument_value(L"--temp=");
    std::wstring events = argument_value(L"--events=");
    int count = events.empty() ? 1 : _wtoi(events.c_str());
    std::wstring fixture = argument_value(L"--fixture=");
    started_process run = start_process(quoted_fixture(fixture.c_str()) + L" echo 0", with_temp(temp));
    bool unpacking = wait_until([&] { return unpack_under_way(temp); }, run_timeout_ms);
    printf("unpacking=%d\n", unpacking ? 1 : 0);
    bool delivered = true;
    for (int i = 0; i < count; ++i) delivered = GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) && delivered;
    printf("event=%d\n", delivered ? 1 : 0);
    report_console_run(run, temp);
    exit(0);
}

// Interrupt while the hosted application runs; with --ignore the application
// does not end on it, so the parent run has to end it.
VASTEL_CASE(interrupt_during_child) {
    own_console();
    std::wstring temp = argument_value(L"--temp=");
    std::wstring ready = argument_value(L"--ready=");
    std::wstring line = quoted_fixture(L"app.exe") + L" wait " + quote_argument(ready);
    if (!argument_value(L"--ignore=").empty()) line += L" ignore";
    started_process run = start_process(line, with_temp(temp));
    printf("running=%d\n", wait_until([&] { return path_exists(ready); }, run_timeout_ms) ? 1 : 0);
    printf("event=%d\n", GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0) ? 1 : 0);
    report_console_run(run, temp);
    // Lets an application that outlived its launcher end, should one have.
    write_file(ready + L".go", "");
    exit(0);
}

namespace {

// Runs the case interrupt_during_child with its ready marker beside temp,
// and removes the markers after it.
process_result interrupt_during_child(const std::wstring& temp, bool ignore) {
    std::wstring ready = temp + L"-ready";
    std::wstring arguments = quote_argument(L"--temp=" + temp) + L" " + quote_argument(L"--ready=" + ready);
    if (ignore) arguments += L" --ignore=1";
    process_result result = console_case("interrupt_during_child", arguments);
    DeleteFileW(ready.c_str());
    DeleteFileW((ready + L".go").c_str());
    return result;
}

// What every interrupt case must show: it got to its end, the run got to the
// stage at which the interrupt was due ("<stage>=1"), Wine delivered the
// event, and the temporary folder was left empty. Fatal failures stop here;
// callers wrap the call in ASSERT_NO_FATAL_FAILURE.
void check_interrupted_run(const process_result& result, const std::string& stage) {
    ASSERT_EQ(result.exit_code, 0u) << result.out << result.err;
    ASSERT_NE(result.out.find(stage + "=1\n"), std::string::npos) << result.out;
    ASSERT_NE(result.out.find("event=1\n"), std::string::npos) << "Wine delivered no console event: " << result.out;
    EXPECT_NE(result.out.find("\nleft=\n"), std::string::npos) << result.out;
}

// Windows ends an unhandled interrupt with STATUS_CONTROL_C_EXIT, Wine with 0.
bool ended_by_interrupt(const process_result& result) {
    return result.out.find("exit=0x00000000\n") != std::string::npos ||
           result.out.find("exit=0xC000013A\n") != std::string::npos;
}

}  // namespace

class run_faults : public testing::Test {
protected:
    void SetUp() override { temp = make_temp_folder(L"vsys_temp_"); }
    void TearDown() override { remove_tree(temp); }
    std::wstring temp;
};

TEST_F(run_faults, disk_full_during_unpack_reports_the_write_failure_and_leaves_nothing) {
    std::wstring full = empty_full_volume();
    if (full.empty()) GTEST_SKIP() << mounts_unavailable();

    for (const wchar_t* fixture : {L"bulk.exe", L"bulk_one.exe"}) {
        SCOPED_TRACE(narrow(fixture));
        process_result result;
        DWORD pid = 0;
        ASSERT_TRUE(run_to_end(fixture, full, result, pid));

        // Too big for the volume even after the sweep and the second try:
        // the report stays the one of the write that failed.
        expect_disk_full_report(result);
        std::vector<std::wstring> left = list_names(full);
        EXPECT_TRUE(left.empty()) << narrow(left[0]);
        for (const std::wstring& name : left) remove_tree(full + L"\\" + name);
    }
}

// A big start fails for want of space and, as if killed before its cleanup,
// leaves its folder filling the volume. The first small start after it then
// fails for want of space too, removes its folder, sweeps the dead one and
// succeeds at its second try; the starts after it find the volume free.
// 2 small starts, 2 x VASTEL_TEST_SOAK in a soak (20 in the disk-full round
// of scripts/soak.sh).
TEST_F(run_faults, small_starts_succeed_on_a_volume_a_failed_start_filled) {
    std::wstring full = empty_full_volume();
    if (full.empty()) GTEST_SKIP() << mounts_unavailable();
    process_result failed;
    DWORD failed_pid = 0;
    ASSERT_TRUE(run_to_end(L"bulk.exe", full, failed, failed_pid));
    ASSERT_EQ(failed.exit_code, 2u) << failed.out << failed.err;
    ASSERT_TRUE(fill_with_a_dead_run_folder(full, failed_pid));

    const int starts = 2 * soak_factor();
    for (int i = 0; i < starts; ++i) {
        SCOPED_TRACE("start " + std::to_string(i + 1));
        process_result result;
        DWORD pid = 0;
        ASSERT_TRUE(run_to_end(L"app.exe", full, result, pid));
        ASSERT_NO_FATAL_FAILURE(expect_ran_from_run_folder(result, full, pid));
        std::vector<std::wstring> left = list_names(full);
        ASSERT_TRUE(left.empty()) << narrow(left[0]);
    }
}

// The cache mode on a full volume: the cache's unfinished copy goes when
// space runs out, and the start falls back to a per-run folder, which fails,
// sweeps and tries again as a per-run start does.
TEST_F(run_faults, cache_mode_on_a_full_volume_leaves_no_unfinished_copy) {
    std::wstring full = empty_full_volume();
    if (full.empty()) GTEST_SKIP() << mounts_unavailable();

    process_result result;
    DWORD pid = 0;
    ASSERT_TRUE(run_to_end(L"cached_bulk.exe", full, result, pid));
    expect_disk_full_report(result);
    std::vector<std::wstring> left = files_in(full);
    EXPECT_TRUE(left.empty()) << narrow(left[0]);
    EXPECT_EQ(list_names(full), std::vector<std::wstring>{L"cache"});

    ASSERT_TRUE(fill_with_a_dead_run_folder(full, pid));
    ASSERT_TRUE(run_to_end(L"cached.exe", full, result, pid));
    ASSERT_NO_FATAL_FAILURE(expect_ran_from_run_folder(result, full, pid));
    left = files_in(full);
    EXPECT_TRUE(left.empty()) << narrow(left[0]);
    EXPECT_EQ(list_names(full), std::vector<std::wstring>{L"cache"});
    remove_tree(full + L"\\cache");
}

TEST_F(run_faults, read_only_temp_folder_refuses_the_run_folder) {
    std::string why = mounts_unavailable();
    if (!why.empty()) GTEST_SKIP() << why;
    std::wstring readonly = self_folder() + L"\\mounts\\readonly";

    process_result result;
    DWORD pid = 0;
    ASSERT_TRUE(run_to_end(L"app.exe", readonly, result, pid));

    EXPECT_EQ(result.exit_code, 2u);
    EXPECT_EQ(result.out, "");
    std::string prefix = "Error, failed to open '" + narrow(readonly) + "\\";
    std::string suffix = "\\app.dll' for writing.\r\n";
    ASSERT_EQ(result.err.rfind(prefix, 0), 0u) << result.err;
    ASSERT_GT(result.err.size(), prefix.size() + suffix.size()) << result.err;
    ASSERT_EQ(result.err.substr(result.err.size() - suffix.size()), suffix) << result.err;
    std::string folder = result.err.substr(prefix.size(), result.err.size() - prefix.size() - suffix.size());
    EXPECT_TRUE(is_run_folder_of(widen(folder), pid)) << folder;
    EXPECT_EQ(list_names(readonly).size(), 0u);
}

TEST_F(run_faults, child_crash_passes_its_code_and_the_folder_is_removed) {
    process_result result = run_launch(quoted_fixture(L"app.exe") + L" crash", with_temp(temp), run_timeout_ms);
    EXPECT_EQ(result.exit_code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(list_names(temp).size(), 0u);
}

TEST_F(run_faults, parent_killed_mid_unpack_leaves_only_its_own_folder) {
    std::string error;
    started_process run = start_process(quoted_fixture(L"bulk.exe") + L" echo 0", with_temp(temp), &error);
    ASSERT_NE(run.process, nullptr) << error;
    DWORD pid = run.pid;
    bool started = wait_until([&] { return unpack_under_way(temp); }, run_timeout_ms);
    TerminateProcess(run.process, 99);
    process_result result = finish_process(run, run_timeout_ms);
    ASSERT_TRUE(started) << "the per-run folder never appeared";
    EXPECT_EQ(result.exit_code, 99u);
    EXPECT_EQ(result.out, "") << "the application ran";

    std::vector<std::wstring> left = list_names(temp);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_TRUE(is_run_folder_of(left[0], pid)) << narrow(left[0]);
    // Everything in it is a file of the payload (or a folder above one), and
    // the unpack was indeed cut short.
    std::vector<std::wstring> staged = list_tree(self_folder() + L"\\stage\\bulk");
    size_t files = 0;
    for (const std::wstring& path : list_tree(temp + L"\\" + left[0])) {
        bool known = false;
        for (const std::wstring& s : staged) known = known || s == path;
        EXPECT_TRUE(known) << narrow(path);
        files += path.back() != L'\\';
    }
    EXPECT_LT(files, staged_file_count(L"bulk")) << "the unpack had already finished";
}

// Console interrupts need a console that Wine delivers them on: the harness
// case makes one of its own, and GenerateConsoleCtrlEvent reaches every
// process on it, the GUI launcher included.
// bulk.exe unpacks with writers, bulk_one.exe with the one-thread loop.
TEST_F(run_faults, interrupt_during_unpack_removes_the_folder) {
    for (const wchar_t* fixture : {L"bulk.exe", L"bulk_one.exe"})
    for (const wchar_t* events : {L"1", L"3"}) {
        SCOPED_TRACE(narrow(fixture) + ", events " + narrow(events));
        process_result result = console_case("interrupt_during_unpack", quote_argument(L"--temp=" + temp) +
                                                                            L" --events=" + events + L" --fixture=" +
                                                                            fixture);
        ASSERT_NO_FATAL_FAILURE(check_interrupted_run(result, "unpacking"));
        EXPECT_NE(result.out.find("\nout=\n"), std::string::npos) << "the application ran: " << result.out;
        EXPECT_TRUE(ended_by_interrupt(result)) << result.out;
    }
}

TEST_F(run_faults, interrupt_during_the_application_removes_the_folder) {
    process_result result = interrupt_during_child(temp, false);
    ASSERT_NO_FATAL_FAILURE(check_interrupted_run(result, "running"));
    EXPECT_TRUE(ended_by_interrupt(result)) << result.out;
}

// The application ignores the interrupt: the parent run gives it its bounded
// wait, ends it, and still removes the folder that holds its loaded library.
TEST_F(run_faults, interrupt_ignored_by_the_application_still_removes_the_folder) {
    process_result result = interrupt_during_child(temp, true);
    ASSERT_NO_FATAL_FAILURE(check_interrupted_run(result, "running"));
}
