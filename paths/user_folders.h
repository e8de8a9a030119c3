// The user's profile folder and local application data folder, read where
// the shell itself reads them: the profile list entry of the user's SID and
// the user's "Local AppData" shell folder value. Asking the shell
// (SHGetFolderPathW) loads shell32 and the user32 it brings, about 100 ms
// each under Wine, into a start that needs neither; the registry and token
// functions are exported by kernelbase, which every process has loaded.
#pragma once

#include <stddef.h>
#include <windows.h>

namespace vastel {

// The room SHGetFolderPathW fills, terminating zero included; a folder that
// is longer the shell cannot give either.
constexpr size_t user_folder_capacity = MAX_PATH;

// The folder of the CSIDL value folder (CSIDL_PROFILE or CSIDL_LOCAL_APPDATA)
// into path (user_folder_capacity units). false, path unspecified, for any
// other value and when the folder cannot be read: a value missing or too
// long, a text that is not a full path, no folder there (the shell fails for
// a folder that does not exist), or a system without the functions. The
// caller then asks the shell.
bool read_user_folder(int folder, wchar_t* path);

// ---- for tests -------------------------------------------------------------
// The functions the folders are read with, bound from kernelbase when first
// called (LATE_BOUND_FUNCTION in paths/system_function.h); a test may point
// one at a replacement. Where kernelbase lacks one (Windows 7) it fails with
// ERROR_PROC_NOT_FOUND, and the folders are asked of the shell: loading
// advapi32 for them would cost what this saves.
extern decltype(&RegGetValueW) registry_value_call;
extern decltype(&OpenProcessToken) process_token_call;
extern decltype(&GetTokenInformation) token_information_call;

}  // namespace vastel
