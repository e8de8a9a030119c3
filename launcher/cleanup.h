// The end of a parent run's business with its child and with target_dir, and
// the console control handler that reaches it on the system's own thread.
//
// Who owns child_process_handle: the main thread alone stores it, closes it
// (once, in retire_child_handle) and clears it. cleanup_run only borrows it,
// under child_handle_lock, to wait for the child and perhaps terminate it; it
// never closes it. So the handle is closed exactly once and nobody uses it
// after that, while the main thread can always read the exit code through it.
#pragma once

#include <windows.h>
#include <shellapi.h>

namespace vastel {

constexpr DWORD child_wait_ms = 5000;
constexpr UINT terminated_child_exit_code = 0;
constexpr int repeated_deletions = 20;
constexpr DWORD deletion_pause_ms = 100;
constexpr FILEOP_FLAGS delete_flags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;

// Gives the child at most child_wait_ms to end, then terminates it; then, if
// cleanup_pending, deletes target_dir with up to 1 + repeated_deletions
// attempts, and stops at once, deleting nothing more, when another run's
// mark holds the folder (launcher/run_mark.h). Paths too long for the
// shell's file operation, and every folder of a process on a console, go to
// the launcher's own walk. Reports nothing.
// Safe on several threads at once; one deletes at a time.
void cleanup_run();

// Runs cleanup_run for interrupt, break, close, logoff and shutdown, and
// returns FALSE for every event so that the system's handling ends the
// process. Its deletion is always the launcher's own walk: a handler must
// not load a library (see cleanup.cpp).
BOOL WINAPI console_ctrl_handler(DWORD event);

// Main thread, before any event can arrive: binds what the handler's walk
// calls, so that the handler never enters the loader, and registers
// console_ctrl_handler; false when the registration fails. In a process on
// a console, every later cleanup_run walks too (see cleanup.cpp).
bool install_console_handler();

// Main thread: makes the freshly started child known to cleanup_run.
void publish_child_handle(HANDLE child);

// Main thread, after the wait: closes the child's handle and clears it, once
// no cleanup_run is using it.
void retire_child_handle();

// true once a cleanup_run has terminated the child. The child's exit code is
// then the terminate code, which must not pass for the application's result.
bool child_terminated_by_cleanup();

}  // namespace vastel
