// The three shell32 functions the launcher uses, bound when first called.
//
// Importing shell32 costs every process start (tens of milliseconds under
// Wine, for the libraries it pulls in), and a child run never calls it: only a
// parent run splits its command line, deletes target_dir or asks for the
// profile folder. The library is loaded from the system directory alone.
//
// Each pointer starts out at a function that binds the real one on its first
// call and then calls it; a test may point it at a replacement. Safe on the
// main thread and the console handler's thread at once.
#pragma once

#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

using shell_file_operation_function = int(WINAPI*)(LPSHFILEOPSTRUCTW);
using command_line_to_argv_function = LPWSTR*(WINAPI*)(LPCWSTR, int*);
using get_folder_path_function = HRESULT(WINAPI*)(HWND, int, HANDLE, DWORD, LPWSTR);

// SHFileOperationW; without shell32 it returns ERROR_MOD_NOT_FOUND.
extern shell_file_operation_function shell_file_operation_call;

// CommandLineToArgvW; without shell32 it returns null with the last error set.
extern command_line_to_argv_function command_line_to_argv_call;

// SHGetFolderPathW; without shell32 it returns E_FAIL.
extern get_folder_path_function get_folder_path_call;
