// cleanup_run and console_ctrl_handler: the bounded deletion of target_dir,
// the wait for and termination of a running child, and who closes its handle.
#include <gtest/gtest.h>
#include <process.h>
#include <windows.h>
#include <shellapi.h>

#include <string>

#include "console/bounded_copy.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/run_arguments.h"
#include "launcher/launcher_main.h"
#include "launcher/run_mark.h"
#include "launcher/run_state.h"
#include "paths/shell_library.h"
#include "tests/support/blob_builder.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "unpack/run_steps.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"

using namespace vastel;

IMPORT_SLOT(Sleep);
IMPORT_SLOT(WaitForSingleObject);

namespace {

using delete_function = int(WINAPI*)(LPSHFILEOPSTRUCTW);
using sleep_function = void(WINAPI*)(DWORD);

delete_function real_delete;
sleep_function real_sleep;
int delete_attempts;
int pauses;
std::wstring delete_lists_seen;

int WINAPI counting_delete(LPSHFILEOPSTRUCTW operation) {
    ++delete_attempts;
    for (const wchar_t* p = operation->pFrom; *p != 0; p += wcslen(p) + 1) {
        delete_lists_seen += p;
        delete_lists_seen += L'|';
    }
    EXPECT_EQ(operation->wFunc, (UINT)FO_DELETE);
    EXPECT_EQ(operation->fFlags, 0x0414);
    return real_delete(operation);
}

void WINAPI counting_sleep(DWORD ms) {
    ++pauses;
    EXPECT_EQ(ms, 100u);
    real_sleep(ms);
}

// Counts the deletions and pauses of one cleanup_run, leaving the real calls
// to do the work.
struct counted_cleanup {
    scoped_import delete_slot{reinterpret_cast<void**>(&shell_file_operation_call), reinterpret_cast<void*>(&counting_delete)};
    scoped_import sleep_slot{&__imp_Sleep, reinterpret_cast<void*>(&counting_sleep)};
    counted_cleanup() {
        real_delete = reinterpret_cast<delete_function>(delete_slot.original);
        real_sleep = reinterpret_cast<sleep_function>(sleep_slot.original);
        delete_attempts = 0;
        pauses = 0;
        delete_lists_seen.clear();
    }
};

void fill_folder(const std::wstring& folder) {
    CreateDirectoryW((folder + L"\\sub").c_str(), nullptr);
    CreateDirectoryW((folder + L"\\sub\\deeper").c_str(), nullptr);
    write_file(folder + L"\\main.dll", "MZ");
    write_file(folder + L"\\sub\\deeper\\data.bin", std::string(70000, 'x'));
    write_file(folder + L"\\sub\\locked.txt", "read-only");
    SetFileAttributesW((folder + L"\\sub\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY);
    write_file(folder + L"\\sub\\hidden.txt", "hidden");
    SetFileAttributesW((folder + L"\\sub\\hidden.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
}

}  // namespace

TEST(cleanup_run, does_nothing_before_the_entry_loop_began) {
    std::wstring folder = make_temp_folder(L"vcl_idle_");
    use_target_dir(folder);
    cleanup_pending = false;
    counted_cleanup counted;
    cleanup_run();
    EXPECT_EQ(delete_attempts, 0);
    EXPECT_EQ(pauses, 0);
    EXPECT_TRUE(directory_exists(folder));
    remove_tree(folder);
}

TEST(cleanup_run, bounded_attempts_by_what_is_on_disk) {
    struct row {
        const char* label;
        bool create;
        bool hold_open;
        int attempts;
        int pauses;
        bool remains;
    };
    const row rows[] = {
        // Gone already: the first attempt fails silently and the attribute
        // test ends the call.
        {"already gone", false, false, 1, 0, false},
        {"filled tree with read-only and hidden files", true, false, 1, 0, false},
        // A file open without delete sharing keeps the whole tree in place.
        {"held open", true, true, 21, 20, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.label);
        std::wstring folder = make_temp_folder(L"vcl_");
        HANDLE held = INVALID_HANDLE_VALUE;
        if (r.create) {
            fill_folder(folder);
        } else {
            RemoveDirectoryW(folder.c_str());
        }
        if (r.hold_open) {
            held = CreateFileW((folder + L"\\main.dll").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(held, INVALID_HANDLE_VALUE);
        }
        use_target_dir(folder);
        {
            counted_cleanup counted;
            cleanup_run();
            EXPECT_EQ(delete_attempts, r.attempts);
            EXPECT_EQ(pauses, r.pauses);
        }
        EXPECT_EQ(directory_exists(folder), r.remains);
        if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
        remove_tree(folder);
    }
}

// target_dir can be shortened in place, leaving an older, longer text behind
// its terminator; the shell must be handed target_dir alone.
TEST(cleanup_run, deletes_target_dir_alone_whatever_follows_its_terminator) {
    std::wstring parent = make_temp_folder(L"vcl_list_");
    std::wstring doomed = parent + L"\\doomed", bystander = parent + L"\\bystander";
    CreateDirectoryW(doomed.c_str(), nullptr);
    CreateDirectoryW(bystander.c_str(), nullptr);
    use_target_dir(doomed);
    size_t end = wcslen(target_dir);
    for (size_t i = 0; i <= bystander.size(); ++i) target_dir[end + 1 + i] = bystander.c_str()[i];

    counted_cleanup counted;
    cleanup_run();
    EXPECT_EQ(delete_lists_seen, doomed + L"|");
    EXPECT_FALSE(directory_exists(doomed));
    EXPECT_TRUE(directory_exists(bystander));
    remove_tree(parent);
}

TEST(console_ctrl_handler, cleans_up_for_the_five_events_and_never_claims_them) {
    const struct {
        DWORD event;
        bool cleans_up;
    } rows[] = {
        {CTRL_C_EVENT, true},      {CTRL_BREAK_EVENT, true}, {CTRL_CLOSE_EVENT, true},
        {CTRL_LOGOFF_EVENT, true}, {CTRL_SHUTDOWN_EVENT, true},
        {3, false},                {4, false},               {7, false}, {0x8000, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.event);
        std::wstring folder = make_temp_folder(L"vcl_event_");
        use_target_dir(folder);
        EXPECT_EQ(console_ctrl_handler(r.event), FALSE);
        EXPECT_EQ(directory_exists(folder), !r.cleans_up);
        remove_tree(folder);
    }
}

// Helpers run as separate processes: a child that never ends by itself and
// one that ends at once with a known code.
VASTEL_CASE(sleep_long) { Sleep(120000); }
VASTEL_CASE(exit_seven) { ExitProcess(7); }

// In a fresh process: the handle that cleanup_run waited on is still usable
// afterwards (it borrowed it, did not close it); retire_child_handle closes it.
using wait_function = DWORD(WINAPI*)(HANDLE, DWORD);
wait_function real_wait;

// The child ends by itself just after the bounded wait gave up on it: the
// wait lasts until the child is gone, and then reports a timeout.
DWORD WINAPI wait_that_gives_up_just_too_soon(HANDLE handle, DWORD ms) {
    DWORD result = real_wait(handle, INFINITE);
    return ms == child_wait_ms && result == WAIT_OBJECT_0 ? WAIT_TIMEOUT : result;
}

static void report_child_handling(const char* helper, bool late_end = false) {
    PROCESS_INFORMATION child = start_case(helper);
    if (child.hProcess == nullptr) ExitProcess(90);
    CloseHandle(child.hThread);
    if (strcmp(helper, "exit_seven") == 0 && !late_end) WaitForSingleObject(child.hProcess, INFINITE);
    publish_child_handle(child.hProcess);
    cleanup_pending = false;
    {
        scoped_import wait(&__imp_WaitForSingleObject,
                           late_end ? reinterpret_cast<void*>(&wait_that_gives_up_just_too_soon) : __imp_WaitForSingleObject);
        real_wait = reinterpret_cast<wait_function>(wait.original);
        cleanup_run();
    }
    DWORD code = 0xBAD;
    BOOL readable = GetExitCodeProcess(child_process_handle, &code);
    retire_child_handle();
    DWORD ignored = 0;
    BOOL readable_after_retire = GetExitCodeProcess(child.hProcess, &ignored);
    printf("code=%lu readable=%d terminated=%d cleared=%d closed=%d\n", code, readable,
           child_terminated_by_cleanup(), child_process_handle == nullptr, !readable_after_retire);
    fflush(stdout);
    ExitProcess(0);
}
VASTEL_CASE(running_child) { report_child_handling("sleep_long"); }
VASTEL_CASE(ended_child) { report_child_handling("exit_seven"); }
VASTEL_CASE(child_ending_as_the_wait_gives_up) { report_child_handling("exit_seven", true); }

TEST(cleanup_run, terminates_a_child_still_running_after_the_wait_and_leaves_the_close_to_the_main_thread) {
    process_result r = run_case("running_child");
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "code=0 readable=1 terminated=1 cleared=1 closed=1\r\n");
}

TEST(cleanup_run, leaves_a_child_that_ended_alone) {
    const struct {
        const char* helper;
        const char* label;
    } rows[] = {
        {"ended_child", "ended before the wait"},
        // TerminateProcess then fails: the child's own code must stand, not
        // pass for an interrupted run.
        {"child_ending_as_the_wait_gives_up", "ended just after the wait gave up"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        process_result r = run_case(row.helper);
        EXPECT_EQ(r.exit_code, 0u) << r.err;
        EXPECT_EQ(r.out, "code=7 readable=1 terminated=0 cleared=1 closed=1\r\n");
    }
}

// A console event while the parent run waits for its child: the handler's
// thread terminates the child (exit code 0) and removes target_dir; the main
// thread must not pass that 0 on as the run's result.
static unsigned __stdcall deliver_interrupt(void* result) {
    for (int i = 0; i < 2000 && child_process_handle == nullptr; ++i) Sleep(10);
    *static_cast<BOOL*>(result) = console_ctrl_handler(CTRL_C_EVENT);
    return 0;
}

VASTEL_CASE(event_during_run) {
    if (GetEnvironmentVariableW(L"VASTEL_ORIGINAL_ARGV0", nullptr, 0) != 0) {
        Sleep(120000);  // the relaunched child: runs until terminated
        ExitProcess(0);
    }
    wchar_t folder[MAX_PATH];
    GetEnvironmentVariableW(L"VASTEL_TEST_TARGET", folder, MAX_PATH);
    use_target_dir(folder);
    run_argument_count = __argc;
    run_arguments = __wargv;
    BOOL handler_result = TRUE;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, deliver_interrupt, &handler_result, 0, nullptr));
    int code = launch_child_run();
    WaitForSingleObject(thread, INFINITE);
    printf("code=%08x handler=%d\n", static_cast<unsigned>(code), handler_result);
    fflush(stdout);
    ExitProcess(0);
}

TEST(console_ctrl_handler, an_interrupted_run_is_not_reported_as_success) {
    std::wstring folder = make_temp_folder(L"vcl_run_");
    fill_folder(folder);
    process_options options;
    options.set_env[L"VASTEL_TEST_TARGET"] = folder;
    process_result r = run_case("event_during_run", options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "code=c000013a handler=0\r\n");
    EXPECT_FALSE(directory_exists(folder));
    remove_tree(folder);
}

// Every console event, not only the first, waits for the step in progress:
// two events arrive (an interrupt, then the window's close) while the main
// thread holds a file open inside a step. Neither may start deleting before
// the step ends, and after it the folder goes.
namespace {

volatile LONG step_over;
volatile LONG deleted_during_step;

int WINAPI delete_noting_the_step(LPSHFILEOPSTRUCTW operation) {
    if (InterlockedCompareExchange(&step_over, 0, 0) == 0) InterlockedExchange(&deleted_during_step, 1);
    return real_delete(operation);
}

unsigned __stdcall deliver_event(void* event) {
    return console_ctrl_handler(static_cast<DWORD>(reinterpret_cast<uintptr_t>(event)));
}

HANDLE start_event_thread(DWORD event) {
    return reinterpret_cast<HANDLE>(
        _beginthreadex(nullptr, 0, deliver_event, reinterpret_cast<void*>(static_cast<uintptr_t>(event)), 0, nullptr));
}

}  // namespace

VASTEL_CASE(events_during_a_step) {
    wchar_t target[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"VASTEL_TEST_TARGET", target, MAX_PATH);
    std::wstring folder = target;
    use_target_dir(folder);
    scoped_import delete_slot{reinterpret_cast<void**>(&shell_file_operation_call),
                              reinterpret_cast<void*>(&delete_noting_the_step)};
    real_delete = reinterpret_cast<delete_function>(delete_slot.original);

    begin_run_step();
    HANDLE file = CreateFileW((folder + L"\\unpacking.bin").c_str(), GENERIC_WRITE, FILE_SHARE_WRITE, nullptr,
                              CREATE_ALWAYS, 0, nullptr);
    HANDLE events[] = {start_event_thread(CTRL_C_EVENT), start_event_thread(CTRL_CLOSE_EVENT)};
    // Both handlers must still be waiting when the step ends; a handler that
    // skipped the wait would already have deleted (and, with the file held
    // open, failed) by the end of this bounded wait.
    DWORD early = WaitForMultipleObjects(2, events, FALSE, 500);
    CloseHandle(file);
    InterlockedExchange(&step_over, 1);
    end_run_step();
    WaitForMultipleObjects(2, events, TRUE, 60000);
    DWORD first = 1, second = 1;
    GetExitCodeThread(events[0], &first);
    GetExitCodeThread(events[1], &second);
    printf("waited=%d deleted_during_step=%d handlers=%lu,%lu removed=%d\n", early == WAIT_TIMEOUT,
           static_cast<int>(deleted_during_step), first, second, !directory_exists(folder));
    fflush(stdout);
    ExitProcess(0);
}

TEST(console_ctrl_handler, every_event_waits_for_the_step_in_progress) {
    std::wstring folder = make_temp_folder(L"vcl_steps_");
    process_options options;
    options.set_env[L"VASTEL_TEST_TARGET"] = folder;
    process_result r = run_case("events_during_a_step", options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "waited=1 deleted_during_step=0 handlers=0,0 removed=1\r\n");
    remove_tree(folder);
}

// An event that arrives right after the per-run folder was made, before it
// is marked for removal: the launch sequence makes and marks it in one step,
// so the handler waits and then removes it. The launcher here runs its real
// sequence over the test program's empty payload; its main thread then stays
// stopped at the child's start, and the handler's thread reports.
namespace {

std::wstring made_run_folder;
HANDLE late_event_thread;

unsigned __stdcall event_then_report(void*) {
    BOOL handled = console_ctrl_handler(CTRL_C_EVENT);
    printf("handler=%d removed=%d\n", handled, !directory_exists(made_run_folder));
    fflush(stdout);
    ExitProcess(0);
}

BOOL WINAPI create_then_interrupt(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    BOOL made = CreateDirectoryW(path, attributes);
    DWORD error = GetLastError();
    // The per-run folder is the one made with a descriptor of its own.
    if (made && attributes != nullptr && late_event_thread == nullptr) {
        made_run_folder = path;
        late_event_thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, event_then_report, nullptr, 0, nullptr));
        WaitForSingleObject(late_event_thread, 500);
    }
    SetLastError(error);
    return made;
}

}  // namespace

VASTEL_CASE(event_right_after_the_folder_is_made) {
    if (GetEnvironmentVariableW(L"VASTEL_ORIGINAL_ARGV0", nullptr, 0) != 0) ExitProcess(0);
    create_directory_call = create_then_interrupt;
    launcher_main();
    printf("launcher_main returned\n");
    fflush(stdout);
    ExitProcess(1);
}

TEST(console_ctrl_handler, an_event_right_after_the_folder_is_made_leaves_no_folder) {
    std::wstring temp = make_temp_folder(L"vcl_made_");
    process_options options;
    use_temp_folder(options, temp);
    process_result r = run_case("event_right_after_the_folder_is_made", options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, "handler=0 removed=1\r\n");
    EXPECT_EQ(list_names(temp), std::vector<std::wstring>{});
    remove_tree(temp);
}

// The run's mark keeps its folder from being deleted by anyone, this process
// included: cleanup_run lets go of it once the child is done, and only then.
TEST(cleanup_run, lets_go_of_the_run_mark_before_it_deletes) {
    std::wstring folder = make_temp_folder(L"vcl_mark_");
    fill_folder(folder);
    use_target_dir(folder);
    mark_run_folder(folder.c_str());
    {
        counted_cleanup counted;
        cleanup_run();
        EXPECT_EQ(delete_attempts, 1);
    }
    EXPECT_FALSE(directory_exists(folder));
    remove_tree(folder);
}

// A copy of the launcher that the application started (restarting itself)
// is a child run in the same folder and holds it with its mark: the parent's
// cleanup deletes nothing, makes no attempt and no pause, and leaves the
// folder to a later sweep; once the mark is gone, the folder goes.
TEST(cleanup_run, leaves_a_folder_that_another_run_holds_whole) {
    std::wstring folder = make_temp_folder(L"vcl_held_");
    fill_folder(folder);
    std::vector<std::wstring> before = list_tree(folder);
    use_target_dir(folder);
    HANDLE copy_mark = CreateFileW(folder.c_str(), run_mark_access, run_mark_sharing, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(copy_mark, INVALID_HANDLE_VALUE);
    {
        counted_cleanup counted;
        cleanup_run();
        EXPECT_EQ(delete_attempts, 0);
        EXPECT_EQ(pauses, 0);
    }
    EXPECT_EQ(list_tree(folder), before);
    CloseHandle(copy_mark);
    {
        counted_cleanup counted;
        cleanup_run();
        EXPECT_EQ(delete_attempts, 1);
    }
    EXPECT_FALSE(directory_exists(folder));
    remove_tree(folder);
}

namespace {

// A parent run's unpack into --folder= and its cleanup, in a process of its
// own: the longest path unpacked is process-wide. Reports the shell's
// attempts and pauses and whether the folder is gone.
VASTEL_CASE(unpack_and_clean_up) {
    static std::string blob = blob_of({{L"main.dll", "MZ"}, {L"data\\note.txt", "note"}});
    open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    use_target_dir(argument_value(L"--folder="));
    create_run_directory(target_dir);
    extract_payload(target_dir, false, main_library_path, main_library_path_capacity);
    counted_cleanup counted;
    cleanup_run();
    printf("attempts=%d pauses=%d gone=%d\n", delete_attempts, pauses, !directory_exists(target_dir));
    fflush(stdout);
    ExitProcess(0);
}

}  // namespace

// The shell's file operation cannot remove a tree holding a path of 260
// units or more (under Wine every attempt fails, and the retries cost about
// 2 s); such a tree goes to the launcher's own walk at once. The folder's
// own length decides here, as a long %TEMP% would.
TEST(cleanup_run, paths_too_long_for_the_shell_go_to_the_walk_at_once) {
    std::wstring temp = make_temp_folder(L"vcl_long_");
    const struct {
        const char* label;
        size_t folder_units;
        const char* report;
    } rows[] = {
        {"every path shorter than 260 units", 200, "attempts=1 pauses=0 gone=1\r\n"},
        // data\note.txt brings the longest path to 259 units.
        {"the longest path 259 units", 259 - 14, "attempts=1 pauses=0 gone=1\r\n"},
        {"the longest path 260 units", 260 - 14, "attempts=0 pauses=0 gone=1\r\n"},
        {"a %TEMP% of 240 units", 240 + 30, "attempts=0 pauses=0 gone=1\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        std::wstring folder = temp + L"\\";
        folder += std::wstring(row.folder_units - folder.size(), L'f');
        process_result r = run_case("unpack_and_clean_up", {}, L"--folder=" + quote_argument(folder));
        EXPECT_EQ(r.out, row.report) << r.err;
        EXPECT_FALSE(path_exists(folder));
    }
    remove_tree(temp);
}

namespace {

IMPORT_SLOT(GetConsoleProcessList);

// The console of a process that has one: this process and its parent.
DWORD WINAPI two_console_processes(LPDWORD list, DWORD capacity) {
    if (capacity > 0) list[0] = GetCurrentProcessId();
    return 2;
}

// install_console_handler in a process on a console (--console=1, as the
// system reports it to the launcher) or on none, then a cleanup of a filled
// --folder= by the main thread or (--handler=1) by the handler. Reports the
// shell's attempts and whether the folder is gone.
VASTEL_CASE(clean_up_after_install) {
    bool installed;
    if (argument_value(L"--console=") == L"1") {
        scoped_import console{&__imp_GetConsoleProcessList, reinterpret_cast<void*>(&two_console_processes)};
        installed = install_console_handler();
    } else {
        installed = install_console_handler();
    }
    if (!installed) ExitProcess(1);
    use_target_dir(argument_value(L"--folder="));
    fill_folder(target_dir);
    cleanup_pending = true;
    counted_cleanup counted;
    if (argument_value(L"--handler=") == L"1") {
        console_ctrl_handler(CTRL_C_EVENT);
    } else {
        cleanup_run();
    }
    printf("attempts=%d gone=%d\n", delete_attempts, !directory_exists(target_dir));
    fflush(stdout);
    ExitProcess(0);
}

}  // namespace

// Under Wine a console handler runs holding the console's lock, and a main
// thread loading shell32 for its deletion waits for that lock while it holds
// the loader's, which the handler needs to bind a function or to end the
// process: both stopped for good. Where console events can come, neither
// thread asks the shell; where none can, the main thread still does.
TEST(console_ctrl_handler, no_deletion_loads_the_shell_where_console_events_come) {
    const struct {
        const wchar_t* console;
        const wchar_t* handler;
        const char* report;
    } rows[] = {
        {L"0", L"0", "attempts=1 gone=1\r\n"},
        {L"1", L"0", "attempts=0 gone=1\r\n"},
        {L"1", L"1", "attempts=0 gone=1\r\n"},
        {L"0", L"1", "attempts=0 gone=1\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(testing::Message() << "console " << row.console << ", handler " << row.handler);
        std::wstring folder = make_temp_folder(L"vcl_install_");
        process_result r = run_case("clean_up_after_install", {},
                                    L"--folder=" + quote_argument(folder) + L" --console=" + row.console +
                                        L" --handler=" + row.handler);
        EXPECT_EQ(r.out, row.report) << r.err;
        EXPECT_FALSE(path_exists(folder));
        remove_tree(folder);
    }
}
