#include "console/report_dialog.h"

#include "console/standard_streams.h"

namespace vastel {

namespace {

report_dialog_function report_dialog;

}  // namespace

void set_report_dialog(report_dialog_function show) {
    report_dialog = show;
}

bool stream_reaches_someone(HANDLE handle) {
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    switch (GetFileType(handle)) {
    case FILE_TYPE_DISK:
    case FILE_TYPE_PIPE: return true;
    case FILE_TYPE_CHAR: {
        DWORD mode = 0;
        return GetConsoleMode(handle, &mode) != 0;
    }
    default: return false;
    }
}

bool report_goes_unseen(DWORD report_stream) {
    if (process_has_console()) return false;
    if (stream_reaches_someone(GetStdHandle(report_stream))) return false;
    return !stream_reaches_someone(GetStdHandle(STD_ERROR_HANDLE));
}

void show_report_if_unseen(DWORD report_stream, const wchar_t* text) {
    if (report_dialog != nullptr && report_goes_unseen(report_stream)) report_dialog(text);
}

}  // namespace vastel
