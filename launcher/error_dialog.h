// The message box of a start that failed where nobody could see its report:
// a GUI-subsystem launcher double-clicked in Explorer has no console and no
// redirected streams, and its one line would go nowhere. The box shows that
// same line, once, and the process ends with the report's code when it is
// closed. Never in a service or another session no user sees, where a box
// would hold the process for good; never for the abnormal stop.
//
// Once per start: every report of a parent run comes before the child run
// exists or is the failure to start it, and a child run fails with the
// parent's own standard handles, so it is the child that shows its report
// and the parent only passes the exit code on.
//
// user32 is bound when a box is shown, not imported: no start that succeeds
// pays for it.
#pragma once

#include <windows.h>

namespace vastel {

// Main thread, in every run, right after setup_standard_streams: registers
// show_error_dialog with the fatal reports (console/report_dialog.h) when
// error_dialog_allowed_in this launcher's own image.
void arm_error_dialog();

// ---- for tests -------------------------------------------------------------
// Nothing outside error_dialog.cpp uses what follows; tests drive each step
// with it.

// Whether the image mapped at image_base is a GUI-subsystem program not
// packed with --error-dialog never. A console-subsystem launcher started
// without a console was started that way on purpose and stays silent.
bool error_dialog_allowed_in(const unsigned char* image_base);

// Whether a user can see a window of this process: it runs outside session 0,
// the services' session, on a visible window station. false when either
// cannot be told.
bool session_is_interactive();

// In an interactive session, shows text in a message box without owner,
// titled with the product name (or, with none, the launcher's file name), and
// returns when it is closed; elsewhere returns at once.
void show_error_dialog(const wchar_t* text);

// The user32 functions, bound at their first call; without user32 they fail
// as their declarations say (null, FALSE, 0).
extern decltype(&GetProcessWindowStation) process_window_station_call;
extern decltype(&GetUserObjectInformationW) user_object_information_call;
extern decltype(&MessageBoxW) message_box_call;

}  // namespace vastel
