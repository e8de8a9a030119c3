// The three shell32 functions the launcher uses, bound when first called.
//
// Importing shell32 costs every process start (tens of milliseconds under
// Wine, for the libraries it pulls in), and most starts never call it: a
// command line is split by it only where the C runtime's split may differ, a
// shell folder is asked of it only where the registry cannot give it, and
// target_dir is deleted after the run. The library is loaded from the system
// directory alone.
//
// Each pointer, typed by the system's own declaration of its function
// (LATE_BOUND_FUNCTION in paths/system_function.h), starts out at a function
// that binds the real one on its first call and then calls it; a test may
// point it at a replacement. Safe on the main thread and the console
// handler's thread at once.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

namespace vastel {

// SHFileOperationW; without shell32 it returns ERROR_MOD_NOT_FOUND.
extern decltype(&SHFileOperationW) shell_file_operation_call;

// CommandLineToArgvW; without shell32 it returns null with the last error set.
extern decltype(&CommandLineToArgvW) command_line_to_argv_call;

// SHGetFolderPathW; without shell32 it returns E_FAIL.
extern decltype(&SHGetFolderPathW) get_folder_path_call;

}  // namespace vastel
