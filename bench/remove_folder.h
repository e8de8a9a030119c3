// Removes a folder and everything below it with the shell, silently, for the
// bench programs that need a cache folder gone before a cold start. A folder
// that is not there, or cannot go, is left as it is: the start that follows
// shows it.
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>

inline void remove_folder(const std::wstring& folder) {
    std::wstring from = folder + L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    SHFileOperationW(&operation);
}
