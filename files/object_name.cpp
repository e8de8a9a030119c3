#include "files/object_name.h"

#include <string.h>

#include "paths/system_function.h"

namespace vastel {

namespace {

constexpr int object_name_information = 1;

// UNICODE_STRING, followed in the same buffer by the text it points to.
struct counted_name {
    USHORT bytes;
    USHORT capacity_bytes;
    PWSTR text;
};

using query_object_function = LONG(WINAPI*)(HANDLE, int, PVOID, ULONG, PULONG);

query_object_function volatile query_object;

}  // namespace

void bind_object_names() {
    // Whether the lookup was found is read by each later call.
    bind_once(query_object, "NtQueryObject", find_in_loaded_ntdll);
}

bool read_object_name(HANDLE handle, wchar_t* name, size_t* length) {
    query_object_function query = bind_once(query_object, "NtQueryObject", find_in_loaded_ntdll);
    if (query == nullptr) return false;
    // On the caller's stack: two threads may remove trees at once.
    alignas(counted_name) unsigned char buffer[sizeof(counted_name) + object_name_capacity * sizeof(wchar_t)];
    ULONG returned = 0;
    if (query(handle, object_name_information, buffer, sizeof buffer, &returned) != 0) return false;
    const counted_name* found = reinterpret_cast<const counted_name*>(buffer);
    size_t units = found->bytes / sizeof(wchar_t);
    if (found->text == nullptr || units > object_name_capacity) return false;
    memcpy(name, found->text, units * sizeof(wchar_t));
    *length = units;
    return true;
}

}  // namespace vastel
