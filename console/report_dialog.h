// The fatal report that nobody would see. A GUI-subsystem launcher started
// without a console and without redirected streams (a double click in
// Explorer) writes its one line into nothing. Showing it some other way takes
// user32, which this floor does not bind; the floor above registers the way
// here, and the fatal reports hand it every line that would go unseen.
#pragma once

#include <windows.h>

namespace vastel {

// Shows text (zero-terminated, the report's line without its line end) and
// returns once the user has seen it; it may also decline and return at once.
using report_dialog_function = void (*)(const wchar_t* text);

// Main thread, after setup_standard_streams: show (null for none) takes the
// lines of the reports that follow. Unset, nothing is ever shown.
void set_report_dialog(report_dialog_function show);

// Main thread, from a fatal report, after its line was written to the
// stream behind report_stream (STD_OUTPUT_HANDLE or STD_ERROR_HANDLE): hands
// text to the registered dialog when report_goes_unseen(report_stream).
void show_report_if_unseen(DWORD report_stream, const wchar_t* text);

// ---- for tests -------------------------------------------------------------
// Nothing outside report_dialog.cpp uses what follows; tests drive the
// decision through the process's handles with it.

// Whether what is written to handle can reach anyone: a console, a file or a
// pipe does; an invalid handle, the NUL device (a character device like a
// console, but without a console mode) or a handle of unknown type does not.
bool stream_reaches_someone(HANDLE handle);

// Whether a report on report_stream goes unseen: the process has no console,
// and neither the report's own standard handle nor standard error reaches
// anyone. A console, or standard error redirected anywhere, means that
// somebody chose where the reports go.
bool report_goes_unseen(DWORD report_stream);

}  // namespace vastel
