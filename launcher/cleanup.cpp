#include "launcher/cleanup.h"

#include <wchar.h>

#include "console/bounded_copy.h"
#include "console/standard_streams.h"
#include "launcher/run_mark.h"
#include "launcher/run_state.h"
#include "paths/shell_library.h"
#include "files/object_name.h"
#include "files/remove_tree.h"
#include "unpack/extract.h"
#include "unpack/run_steps.h"
#include "resources/build_settings.h"

namespace vastel {

namespace {

// Held by cleanup_run for as long as it uses child_process_handle, and by the
// main thread while it closes and clears it.
SRWLOCK child_handle_lock = SRWLOCK_INIT;
volatile LONG child_terminated;

void wait_for_or_terminate_child() {
    AcquireSRWLockExclusive(&child_handle_lock);
    HANDLE child = child_process_handle;
    if (child != nullptr && WaitForSingleObject(child, child_wait_ms) != WAIT_OBJECT_0 &&
        TerminateProcess(child, terminated_child_exit_code)) {
        // A child that ended by itself just after the wait gave up keeps its
        // own code. Windows then refuses TerminateProcess; Wine accepts it
        // for a process already gone, so the code decides as well. The main
        // thread reads the flag only after retire_child_handle, which waits
        // for this lock, so setting it after the child has died is in time.
        WaitForSingleObject(child, INFINITE);
        DWORD code = 0;
        if (GetExitCodeProcess(child, &code) && code == terminated_child_exit_code) {
            InterlockedExchange(&child_terminated, 1);
        }
    }
    ReleaseSRWLockExclusive(&child_handle_lock);
}

// SHFileOperationW reads pFrom as a list of paths ended by an empty one.
void delete_target_dir(wchar_t (&list)[target_dir_capacity + 1]) {
    bounded_copy(list, target_dir_capacity, target_dir);
    list[wcslen(list) + 1] = 0;
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = list;
    operation.pTo = L"";
    // Without FOF_ALLOWUNDO: deleted, not moved to the recycle bin.
    operation.fFlags = delete_flags;
    operation.fAnyOperationsAborted = FALSE;
    operation.hNameMappings = nullptr;
    operation.lpszProgressTitle = L"";
    // Whether it worked is judged by the directory still being there.
    shell_file_operation_call(&operation);
}

// SHFileOperationW gives up on a tree that holds a path of MAX_PATH units or
// more (measured under Wine: every attempt fails alike, so the retries only
// delay the exit). Those trees go to the walk at once.
bool too_long_for_the_shell() {
    return longest_entry_path_length() >= MAX_PATH || wcslen(target_dir) >= MAX_PATH;
}

// Set once the handler is installed in a process on a console, the only kind
// that console events reach.
bool console_events_possible;

// The method the launcher was built with: the shell's file operation, or the
// launcher's own walk, which under Wine is about ten times faster. Where a
// console event may come, both threads walk. Under Wine a console handler
// runs holding the console's lock, and loading shell32 (with the user32 it
// brings) takes the loader's lock and then waits for the console's: a main
// thread loading it for its deletion while the handler deletes, binds a
// function or ends the process, each of which takes the loader's lock, stops
// both threads for good. The walk needs nothing that is not bound before the
// handler is installed.
void delete_target_dir_once(wchar_t (&list)[target_dir_capacity + 1], tree_walk& walk, bool on_handler) {
    if (on_handler || console_events_possible || build_cleanup_walk() || too_long_for_the_shell()) {
        remove_tree(walk, target_dir, nullptr);
    } else {
        delete_target_dir(list);
    }
}

bool target_dir_exists() {
    DWORD attributes = GetFileAttributesW(target_dir);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// One thread deletes at a time. The shell's file operation and the walk keep
// folders open while they work, and another thread's run_folder_held would
// take that for another run's mark and stop, leaving the rest of the folder
// to a process that is about to end.
SRWLOCK deletion_lock = SRWLOCK_INIT;

// A copy of the launcher that the application started is a child run in the
// same folder and may outlive it (an application restarting itself): while
// its mark holds the folder, nothing in it is deleted, and a later start's
// sweep takes the folder once it is free. Asked before every attempt, since
// the copy may mark it meanwhile.
void delete_unless_held(bool on_handler) {
    // On the caller's stack: the other thread may delete after this one.
    wchar_t list[target_dir_capacity + 1];
    tree_walk walk;
    if (run_folder_held(target_dir)) return;
    delete_target_dir_once(list, walk, on_handler);
    for (int attempt = 0; attempt < repeated_deletions; ++attempt) {
        if (!target_dir_exists()) return;
        Sleep(deletion_pause_ms);
        if (run_folder_held(target_dir)) return;
        delete_target_dir_once(list, walk, on_handler);
    }
}

void clean_up(bool on_handler) {
    wait_for_or_terminate_child();
    if (!cleanup_pending) return;
    AcquireSRWLockExclusive(&deletion_lock);
    // Only now, with the child gone: a folder without its mark may be swept
    // by another run (once this process has ended too). Under the lock: the
    // thread that takes the mark closes it before either thread asks whether
    // a mark holds the folder, which this run's own would answer.
    release_run_folder();
    delete_unless_held(on_handler);
    ReleaseSRWLockExclusive(&deletion_lock);
}

}  // namespace

void cleanup_run() { clean_up(false); }

bool install_console_handler() {
    bind_object_names();
    console_events_possible = process_has_console();
    return SetConsoleCtrlHandler(console_ctrl_handler, TRUE) != FALSE;
}

BOOL WINAPI console_ctrl_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        stop_run_steps();
        clean_up(true);
        break;
    default:
        break;
    }
    return FALSE;
}

void publish_child_handle(HANDLE child) {
    AcquireSRWLockExclusive(&child_handle_lock);
    child_process_handle = child;
    ReleaseSRWLockExclusive(&child_handle_lock);
}

void retire_child_handle() {
    AcquireSRWLockExclusive(&child_handle_lock);
    HANDLE child = child_process_handle;
    child_process_handle = nullptr;
    ReleaseSRWLockExclusive(&child_handle_lock);
    if (child != nullptr) CloseHandle(child);
}

bool child_terminated_by_cleanup() {
    return InterlockedCompareExchange(&child_terminated, 0, 0) != 0;
}

}  // namespace vastel
