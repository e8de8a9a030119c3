#include "launcher/session_window.h"

#include "launcher/cleanup.h"
#include "paths/system_function.h"

namespace vastel {

namespace {

using register_class_function = ATOM(WINAPI*)(const WNDCLASSEXW*);
using create_window_function = HWND(WINAPI*)(DWORD, LPCWSTR, LPCWSTR, DWORD, int, int, int, int, HWND, HMENU,
                                             HINSTANCE, LPVOID);
using default_procedure_function = LRESULT(WINAPI*)(HWND, UINT, WPARAM, LPARAM);
using message_wait_function = DWORD(WINAPI*)(DWORD, const HANDLE*, BOOL, DWORD, DWORD);
using peek_message_function = BOOL(WINAPI*)(LPMSG, HWND, UINT, UINT, UINT);
using dispatch_message_function = LRESULT(WINAPI*)(const MSG*);

register_class_function register_class;
create_window_function create_window;
default_procedure_function default_procedure;
message_wait_function message_wait;
peek_message_function peek_message;
dispatch_message_function dispatch_message;

template <typename Function>
bool bind(HMODULE library, const char* name, Function& function) {
    function = function_in<Function>(library, name);
    return function != nullptr;
}

bool bind_user32() {
    HMODULE user32 = system_library(L"user32.dll");
    if (user32 == nullptr) return false;
    return bind(user32, "RegisterClassExW", register_class) && bind(user32, "CreateWindowExW", create_window) &&
           bind(user32, "DefWindowProcW", default_procedure) &&
           bind(user32, "MsgWaitForMultipleObjects", message_wait) && bind(user32, "PeekMessageW", peek_message) &&
           bind(user32, "DispatchMessageW", dispatch_message);
}

}  // namespace

LRESULT CALLBACK session_window_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    switch (message) {
    case WM_QUERYENDSESSION:
        return TRUE;
    case WM_ENDSESSION:
        // Once this returns, the system may end the process at any moment.
        if (wparam) cleanup_run();
        return 0;
    default:
        return default_procedure(window, message, wparam, lparam);
    }
}

void set_parent_shutdown_level() {
    // The system ends a session's processes from the highest shutdown level
    // down, and every process starts at the same level: a parent served
    // before its child would wait for, then terminate, an application that
    // was never told that the session ends. Set before the child starts and
    // whether or not a window is ever made: a windowless parent is ended in
    // the same order.
    SetProcessShutdownParameters(parent_shutdown_level, 0);
}

bool create_session_window() {
    if (!bind_user32()) return false;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW window_class = {};
    window_class.cbSize = sizeof window_class;
    window_class.lpfnWndProc = session_window_procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = session_window_class;
    if (register_class(&window_class) == 0) return false;
    // Top-level, not message-only: a message-only window is left out of the
    // end-of-session broadcast. Never shown.
    HWND window = create_window(0, session_window_class, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, instance,
                                nullptr);
    return window != nullptr;
}

DWORD wait_for_child_or_message(HANDLE child, DWORD timeout_ms) {
    return message_wait(1, &child, FALSE, timeout_ms, QS_ALLINPUT);
}

void serve_messages() {
    MSG message;
    while (peek_message(&message, nullptr, 0, 0, PM_REMOVE)) dispatch_message(&message);
}

}  // namespace vastel
