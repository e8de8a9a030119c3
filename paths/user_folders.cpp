#include "paths/user_folders.h"

#include <wchar.h>
#include <shlobj.h>

#include "console/bounded_copy.h"
#include "paths/system_function.h"

namespace vastel {

namespace {

constexpr wchar_t profile_list_key[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
constexpr wchar_t shell_folders_key[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";
constexpr wchar_t profile_variable[] = L"%USERPROFILE%";
// "S-255-0x" and 12 hex digits, then up to 15 sub-authorities of "-" and at
// most 10 digits each, and the zero.
constexpr size_t sid_text_capacity = 192;
constexpr size_t profile_key_capacity = sizeof profile_list_key / sizeof(wchar_t) + sid_text_capacity;

FARPROC find_in_kernelbase(const char* name) {
    // Already loaded in every process: no search for it can be misled.
    HMODULE kernelbase = GetModuleHandleW(L"kernelbase.dll");
    FARPROC address = kernelbase != nullptr ? GetProcAddress(kernelbase, name) : nullptr;
    if (address == nullptr) SetLastError(ERROR_PROC_NOT_FOUND);
    return address;
}

// The SID of the process's user in its string form, as the profile list
// names its entries. Formatted here: ConvertSidToStringSidW lives in
// advapi32 alone.
bool user_sid_text(wchar_t* text) {
    HANDLE token = nullptr;
    if (!process_token_call(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    union {
        TOKEN_USER user;
        unsigned char bytes[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    } information;
    DWORD length = 0;
    BOOL read = token_information_call(token, TokenUser, &information, sizeof information, &length);
    CloseHandle(token);
    if (!read) return false;
    const SID* sid = static_cast<const SID*>(information.user.User.Sid);
    if (sid->SubAuthorityCount > SID_MAX_SUB_AUTHORITIES) return false;
    const BYTE* authority = sid->IdentifierAuthority.Value;
    int written;
    // The authority is written in decimal when it fits 32 bits, else as 12
    // hex digits: the form the system itself gives.
    if (authority[0] == 0 && authority[1] == 0) {
        unsigned long value = static_cast<unsigned long>(authority[2]) << 24 | authority[3] << 16 |
                              authority[4] << 8 | authority[5];
        written = swprintf(text, sid_text_capacity, L"S-%u-%lu", sid->Revision, value);
    } else {
        written = swprintf(text, sid_text_capacity, L"S-%u-0x%02X%02X%02X%02X%02X%02X", sid->Revision,
                           authority[0], authority[1], authority[2], authority[3], authority[4], authority[5]);
    }
    for (BYTE i = 0; i < sid->SubAuthorityCount && written > 0; ++i) {
        size_t used = static_cast<size_t>(written);
        int more = swprintf(text + used, sid_text_capacity - used, L"-%lu",
                            static_cast<unsigned long>(sid->SubAuthority[i]));
        written = more > 0 ? written + more : -1;
    }
    return written > 0;
}

// A string value into path (user_folder_capacity units), a REG_EXPAND_SZ
// one expanded or, with expand false, as it is stored. A value too long
// fails with ERROR_MORE_DATA.
bool read_text_value(HKEY root, const wchar_t* key, const wchar_t* name, bool expand, wchar_t* path) {
    // RRF_RT_REG_SZ takes a REG_EXPAND_SZ value too when it is expanded;
    // naming that type as well is refused unless nothing is expanded.
    DWORD flags = expand ? RRF_RT_REG_SZ : RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
    DWORD bytes = user_folder_capacity * sizeof(wchar_t);
    LSTATUS status = registry_value_call(root, key, name, flags, nullptr, path, &bytes);
    return status == ERROR_SUCCESS && path[0] != 0;
}

// What the shell would give: a full path, to a folder that exists.
bool is_existing_folder(const wchar_t* path) {
    bool drive = path[0] != 0 && path[1] == L':' && path[2] == L'\\';
    bool share = path[0] == L'\\' && path[1] == L'\\';
    if (!drive && !share) return false;
    DWORD attributes = GetFileAttributesW(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool read_profile_folder(wchar_t* path) {
    wchar_t sid[sid_text_capacity];
    if (!user_sid_text(sid)) return false;
    wchar_t key[profile_key_capacity];
    bounded_copy(key, profile_key_capacity, profile_list_key);
    bounded_append(key, profile_key_capacity, sid);
    return read_text_value(HKEY_LOCAL_MACHINE, key, L"ProfileImagePath", true, path);
}

// The value names the profile as %USERPROFILE%, which the shell replaces by
// the user's profile folder, not by the variable: the environment is the
// parent's to change.
bool read_local_app_data_folder(wchar_t* path) {
    wchar_t value[user_folder_capacity];
    if (!read_text_value(HKEY_CURRENT_USER, shell_folders_key, L"Local AppData", false, value)) return false;
    const size_t variable_units = wcslen(profile_variable);
    const wchar_t* rest = value;
    path[0] = 0;
    if (_wcsnicmp(value, profile_variable, variable_units) == 0) {
        if (!read_profile_folder(path)) return false;
        rest = value + variable_units;
    }
    size_t used = wcslen(path);
    DWORD room = static_cast<DWORD>(user_folder_capacity - used);
    DWORD needed = ExpandEnvironmentStringsW(rest, path + used, room);
    return needed != 0 && needed <= room;
}

}  // namespace

LATE_BOUND_FUNCTION(registry_value_call, RegGetValueW, find_in_kernelbase, ERROR_PROC_NOT_FOUND);
LATE_BOUND_FUNCTION(process_token_call, OpenProcessToken, find_in_kernelbase, FALSE);
LATE_BOUND_FUNCTION(token_information_call, GetTokenInformation, find_in_kernelbase, FALSE);

bool read_user_folder(int folder, wchar_t* path) {
    bool read = false;
    if (folder == CSIDL_PROFILE) {
        read = read_profile_folder(path);
    } else if (folder == CSIDL_LOCAL_APPDATA) {
        read = read_local_app_data_folder(path);
    }
    return read && is_existing_folder(path);
}

}  // namespace vastel
