#include "paths/exe_path.h"

#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "paths/system_function.h"

namespace vastel {

namespace {

using get_final_path_name_function = DWORD(WINAPI*)(HANDLE, LPWSTR, DWORD, DWORD);

// FILE_NAME_NORMALIZED | VOLUME_NAME_DOS
constexpr DWORD final_path_flags = 0;

wchar_t resolved_exe_path[exe_path_capacity];
wchar_t unresolved_exe_path[exe_path_capacity];
wchar_t full_path_buffer[full_path_capacity];

// Looked up rather than imported so the launcher still loads on systems whose
// kernel32 lacks the export; without it paths are simply not resolved.
get_final_path_name_function find_get_final_path_name() {
    return function_in<get_final_path_name_function>(GetModuleHandleA("Kernel32.dll"), "GetFinalPathNameByHandleW");
}

}  // namespace

const wchar_t* get_own_exe_path(bool resolve) {
    if (!resolve) {
        if (unresolved_exe_path[0] == 0) {
            // A result equal to the capacity means the system cut the path
            // short; comparing or relaunching a cut path would name some
            // other file.
            DWORD length = GetModuleFileNameW(nullptr, unresolved_exe_path, exe_path_capacity);
            if (length == 0 || length >= exe_path_capacity) abnormal_stop();
        }
        return unresolved_exe_path;
    }
    if (resolved_exe_path[0] == 0) {
        // The resolved form starts from the module name the other cache holds.
        resolve_final_path(resolved_exe_path, get_own_exe_path(false), exe_path_capacity, true);
        shorten_directory_part(resolved_exe_path, exe_path_capacity);
    }
    return resolved_exe_path;
}

void resolve_final_path(wchar_t* destination, const wchar_t* source, unsigned capacity, bool resolve) {
    if (!resolve) {
        bounded_copy(destination, capacity, source);
        return;
    }
    // Access 0 asks for attributes only, so even a file that is open for
    // writing elsewhere, or that we may not read, can be resolved.
    HANDLE file = CreateFileW(source, 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Copied before the open is judged: source may be destination, and the
    // query below writes into destination.
    bounded_copy(destination, capacity, source);
    if (file == INVALID_HANDLE_VALUE) return;
    DWORD needed = 0;
    get_final_path_name_function get_final_path_name = find_get_final_path_name();
    if (get_final_path_name != nullptr) needed = get_final_path_name(file, destination, capacity, final_path_flags);
    CloseHandle(file);
    // Too small a buffer is reported as the size needed, zero included; 0 is
    // a failure that leaves the copy in place.
    if (needed >= capacity) abnormal_stop();
    strip_final_path_prefix(destination);
}

void strip_final_path_prefix(wchar_t* path) {
    if (wcsncmp(path, L"\\\\?\\", 4) == 0 && path[4] != 0 && path[5] == L':') {
        memmove(path, path + 4, (wcslen(path + 4) + 1) * sizeof(wchar_t));
    } else if (wcsncmp(path, L"\\\\?\\UNC\\", 8) == 0) {
        // "\\?\UNC\" becomes "\\": the text moves 6 units towards the start.
        memmove(path + 2, path + 8, (wcslen(path + 8) + 1) * sizeof(wchar_t));
    }
}

void shorten_directory_part(wchar_t* path, size_t capacity) {
    wchar_t* last_component = nullptr;
    wchar_t* separator = wcsrchr(path, L'\\');
    if (separator != nullptr) {
        last_component = _wcsdup(separator + 1);
        if (last_component == nullptr) abnormal_stop();
        *separator = 0;
    }
    DWORD size = GetShortPathNameW(path, nullptr, 0);
    if (size != 0) {
        wchar_t* short_form = static_cast<wchar_t*>(malloc((size + 1) * sizeof(wchar_t)));
        if (short_form == nullptr) abnormal_stop();
        DWORD length = GetShortPathNameW(path, short_form, size);
        // A result of size or more is the size needed now: the short form
        // grew between the two queries.
        if (length >= size) abnormal_stop();
        // 0: the directory vanished between the queries; it keeps its long
        // form, as when the first query fails.
        if (length != 0) bounded_copy(path, capacity, short_form);
        free(short_form);
    }
    if (last_component != nullptr) {
        bounded_append(path, capacity, L"\\");
        bounded_append(path, capacity, last_component);
        free(last_component);
    }
}

void normalize_full_path(wchar_t* path, size_t capacity) {
    if (capacity > full_path_capacity) abnormal_stop();
    DWORD length = GetFullPathNameW(path, static_cast<DWORD>(capacity), full_path_buffer, nullptr);
    if (length == 0 || length >= capacity) abnormal_stop();
    bounded_copy(path, capacity, full_path_buffer);
}

}  // namespace vastel
