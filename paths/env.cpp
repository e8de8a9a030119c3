#include "paths/env.h"

#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "console/bounded_copy.h"

namespace vastel {

namespace {

constexpr size_t env_name_capacity = 40;
// The largest value the platform allows (32767 units) and its zero.
constexpr DWORD env_value_capacity = 32768;

wchar_t env_name_buffer[env_name_capacity];
wchar_t env_value_buffer[env_value_capacity];

const wchar_t* widen_name(const char* name) {
    env_name_buffer[0] = 0;
    bounded_append_widened(env_name_buffer, env_name_capacity, name);
    return env_name_buffer;
}

}  // namespace

wchar_t* env_get_wide(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, env_value_buffer, env_value_capacity);
    // 0 is both "missing" and "empty"; a result above the capacity is the size
    // the value would need, so nothing usable was read.
    if (n == 0 || n > env_value_capacity - 1) return nullptr;
    return _wcsdup(env_value_buffer);
}

wchar_t* env_get(const char* name) {
    return env_get_wide(widen_name(name));
}

void env_set(const char* name, const wchar_t* value) {
    SetEnvironmentVariableW(widen_name(name), value);
}

void env_unset(const char* name) {
    SetEnvironmentVariableW(widen_name(name), nullptr);
}

}  // namespace vastel
