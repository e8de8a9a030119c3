#include "cache/size_query.h"

#include <string.h>
#include <wchar.h>
#include <windows.h>
#include <winternl.h>

#include "paths/system_function.h"
#include "files/file_kind.h"

namespace vastel {

namespace {

static_assert(sizeof(size_query_space::buffer) < 65535, "a UNICODE_STRING counts its bytes in 16 bits");

constexpr wchar_t nt_prefix[] = L"\\??\\";

using query_attributes_function = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PFILE_NETWORK_OPEN_INFORMATION);
// Looked up once by the main thread, in begin_size_queries, before any
// other thread queries; a null means GetFileAttributesExW.
query_attributes_function query_full_attributes;
bool query_looked_up;

}  // namespace

bool begin_size_queries(size_query_space& space, const wchar_t* folder) {
    if (!query_looked_up) {
        query_looked_up = true;
        query_full_attributes =
            function_in<query_attributes_function>(GetModuleHandleW(L"ntdll.dll"), "NtQueryFullAttributesFile");
    }
    size_t units = wcslen(folder);
    if (units + 1 >= size_query_path_capacity) return false;
    memcpy(space.buffer, nt_prefix, nt_prefix_units * sizeof(wchar_t));
    memcpy(query_path(space), folder, (units + 1) * sizeof(wchar_t));
    space.folder_units = units;
    space.path_units = units;
    wchar_t letter = folder[0] | 0x20;
    space.drive_form = letter >= L'a' && letter <= L'z' && folder[1] == L':' && folder[2] == L'\\';
    return true;
}

bool set_query_path(size_query_space& space, const wchar_t* name, size_t name_units) {
    if (space.folder_units + 1 + name_units >= size_query_path_capacity) return false;
    wchar_t* path = query_path(space);
    path[space.folder_units] = L'\\';
    memcpy(path + space.folder_units + 1, name, name_units * sizeof(wchar_t));
    space.path_units = space.folder_units + 1 + name_units;
    path[space.path_units] = 0;
    return true;
}

bool entry_has_size(size_query_space& space, const cache_plan_entry& entry) {
    if (!set_query_path(space, entry.name, entry.name_units)) return false;
    if (space.drive_form && query_full_attributes != nullptr) {
        // What GetFileAttributesExW asks the system, without its conversion
        // of the path first: about a tenth less per entry under Wine. Only
        // for a drive path, which the prefix alone makes an NT path; the
        // entries' names carry no trailing dot or space that Win32 would drop.
        UNICODE_STRING name;
        name.Buffer = space.buffer;
        name.Length = static_cast<USHORT>((nt_prefix_units + space.path_units) * sizeof(wchar_t));
        name.MaximumLength = static_cast<USHORT>(name.Length + sizeof(wchar_t));
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        FILE_NETWORK_OPEN_INFORMATION information;
        if (query_full_attributes(&object, &information) < 0) return false;
        return is_plain_file(information.FileAttributes) &&
               static_cast<uint64_t>(information.EndOfFile.QuadPart) == entry.size;
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(query_path(space), GetFileExInfoStandard, &data)) return false;
    uint64_t size = static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
    return is_plain_file(data.dwFileAttributes) && size == entry.size;
}

}  // namespace vastel
