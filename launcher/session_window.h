// The parent run's hidden top-level window. Windows tells a session's end to
// windows, not to a GUI process's console handler once user32 is loaded (and
// shell32 loads it), and ends a windowless GUI process without a word; the
// window lets the parent clean up first. Serving its queue also tells the
// shell that the program has started, which ends the busy cursor; made once
// the child has run for a while (launcher/parent_wait.h), it ends the cursor
// then.
//
// user32 is bound when the window is made, not imported: a child run never
// needs it, and every import costs each start.
#pragma once

#include <windows.h>

namespace vastel {

// The class of the window, by which a test (or a tool) can find it.
constexpr const wchar_t* session_window_class = L"VastelOnefileParentRun";

// The parent run's shutdown level: the lowest of the applications' range,
// below the 0x280 that every process (the child run and its application
// included) starts with, so that the system ends the child first.
constexpr DWORD parent_shutdown_level = 0x100;

// Main thread, before the child starts: puts the process at
// parent_shutdown_level. A failure changes nothing here.
void set_parent_shutdown_level();

// Main thread: makes the window, never shown. false when there is no window:
// no user32, or no desktop or display to make it on.
bool create_session_window();

// Main thread, with the window made: MsgWaitForMultipleObjects on child for
// timeout_ms, woken by any message too: WAIT_OBJECT_0 when the child ended,
// WAIT_OBJECT_0 + 1 for a message, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD wait_for_child_or_message(HANDLE child, DWORD timeout_ms);

// Main thread: dispatches every message waiting in the queue. The window
// answers WM_QUERYENDSESSION with TRUE and, on WM_ENDSESSION for a session
// that ends, runs cleanup_run before it returns: the child is waited for or
// terminated and target_dir removed while the system still lets it.
void serve_messages();

// ---- for tests -------------------------------------------------------------
// The window's messages are served by serve_messages; tests send them to
// the procedure directly.

// The window's procedure, reached through DispatchMessageW or SendMessageW.
LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

}  // namespace vastel
