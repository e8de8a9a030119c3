#include "paths/path_spec.h"

#include <stdlib.h>
#include <wchar.h>
#include <windows.h>
#include <shlobj.h>

#include "console/bounded_copy.h"
#include "format/unpack_spec.h"
#include "paths/embedded_plan.h"
#include "paths/run_ids.h"
#include "paths/shell_library.h"
#include "paths/user_folders.h"
#include "resources/build_settings.h"

namespace vastel {

namespace {

constexpr size_t shell_folder_capacity = user_folder_capacity;
constexpr DWORD largest_temp_buffer = 0xFFFFFFFF;

// The tokens whose value is a folder the system gives, which may end in '\'.
bool is_system_folder(path_token token) {
    return token == path_token::temp || token == path_token::home || token == path_token::cache_dir;
}

// GetTempPathW reports a buffer that is too small by returning the size it
// needs, and a failure by 0; either way the folder is not in the output, and
// a per-run directory without it would land in the current drive's root.
bool append_temp_folder(wchar_t* output, size_t capacity) {
    size_t length = wcslen(output);
    size_t remaining = capacity - length;
    DWORD room = remaining > largest_temp_buffer ? largest_temp_buffer : static_cast<DWORD>(remaining);
    DWORD written = GetTempPathW(room, output + length);
    if (written == 0 || written >= room) {
        output[length] = 0;
        return false;
    }
    return true;
}

void append_program(wchar_t* output, size_t capacity) {
    if (__wargv == nullptr || __wargv[0] == nullptr) abnormal_stop();
    bounded_append(output, capacity, __wargv[0]);
}

// Expands "{PROGRAM}" at the output's end and returns where that text
// begins, so the caller's cut never reaches literal text before it.
wchar_t* append_inner_program(wchar_t* output, size_t capacity) {
    size_t length = wcslen(output);
    wchar_t* appended = output + length;
    if (!expand_path_spec(appended, L"{PROGRAM}", capacity - length)) return nullptr;
    return appended;
}

bool append_program_base(wchar_t* output, size_t capacity) {
    wchar_t* appended = append_inner_program(output, capacity);
    if (appended == nullptr) return false;
    size_t length = wcslen(appended);
    if (length >= 4 && _wcsicmp(appended + length - 4, L".exe") == 0) appended[length - 4] = 0;
    return true;
}

bool append_program_dir(wchar_t* output, size_t capacity) {
    wchar_t* appended = append_inner_program(output, capacity);
    if (appended == nullptr) return false;
    wchar_t* last_separator = wcsrchr(appended, L'\\');
    if (last_separator != nullptr) *last_separator = 0;
    return true;
}

void append_setting(wchar_t* output, size_t capacity, build_setting which) {
    bounded_append(output, capacity, build_setting_text(which));
}

// A launcher whose plan names no payload has no value to give.
bool append_payload_id(wchar_t* output, size_t capacity) {
    const wchar_t* id = embedded_cache_plan().payload_id;
    if (id[0] == 0) return false;
    bounded_append(output, capacity, id);
    return true;
}

bool append_token_value(wchar_t* output, size_t capacity, path_token token) {
    switch (token) {
    case path_token::temp: return append_temp_folder(output, capacity);
    case path_token::program: append_program(output, capacity); return true;
    case path_token::program_base: return append_program_base(output, capacity);
    case path_token::program_dir: return append_program_dir(output, capacity);
    case path_token::pid: append_parent_pid(output, capacity); return true;
    case path_token::home: return append_shell_folder(output, CSIDL_PROFILE, capacity);
    case path_token::cache_dir: return append_shell_folder(output, CSIDL_LOCAL_APPDATA, capacity);
    case path_token::company: append_setting(output, capacity, build_setting_company_name); return true;
    case path_token::product: append_setting(output, capacity, build_setting_product_name); return true;
    case path_token::version: append_setting(output, capacity, build_setting_version); return true;
    case path_token::file_version: append_setting(output, capacity, build_setting_file_version); return true;
    case path_token::product_version: append_setting(output, capacity, build_setting_product_version); return true;
    case path_token::random: append_random_id(output, capacity); return true;
    case path_token::time_us: append_time_us(output, capacity); return true;
    case path_token::time: append_start_time(output, capacity); return true;
    case path_token::payload_id: return append_payload_id(output, capacity);
    }
    return false;
}

// Removes every trailing backslash, also one that came from literal text, so
// "{TEMP}\x" never has two separators in a row.
void trim_trailing_separators(wchar_t* output) {
    size_t length = wcslen(output);
    while (length > 0 && output[length - 1] == L'\\') output[--length] = 0;
}

}  // namespace

bool expand_path_spec(wchar_t* output, const wchar_t* spec, size_t capacity) {
    wchar_t token_name[path_token_name_capacity];
    size_t name_length = 0;
    bool token_open = false;
    bool name_too_long = false;
    size_t length = 0;
    output[0] = 0;
    for (const wchar_t* unit = spec; *unit != 0; ++unit) {
        wchar_t c = *unit;
        if (c == L'{') {
            token_name[0] = 0;
            name_length = 0;
            name_too_long = false;
            token_open = true;

        } else if (c == L'}' && token_open) {
            token_open = false;
            // A name that overflowed the buffer cannot be one of the table's.
            if (name_too_long) return false;
            token_name[name_length] = 0;
            path_token token;
            if (!find_path_token(token_name, name_length, &token)) return false;
            if (!append_token_value(output, capacity, token)) return false;
            if (is_system_folder(token)) trim_trailing_separators(output);
            length = wcslen(output);
        } else if (token_open) {
            if (name_length + 1 < path_token_name_capacity) {
                token_name[name_length++] = c;
            } else {
                name_too_long = true;
            }
        } else {
            // A '}' with no open token is literal text like any other.
            if (length + 2 > capacity) return false;
            output[length++] = c;
            output[length] = 0;
        }
    }
    output[length] = 0;
    return true;
}

bool append_shell_folder(wchar_t* destination, int folder, size_t capacity) {
    wchar_t path[shell_folder_capacity];
    // S_FALSE (a folder that does not exist yet) counts as a failure too.
    if (!read_user_folder(folder, path) &&
        get_folder_path_call(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) {
        return false;
    }
    bounded_append(destination, capacity, path);
    return true;
}

}  // namespace vastel
