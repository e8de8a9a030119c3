#include "cache/cache_fill.h"

#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"

namespace vastel {

namespace {

// The stream's next name must be the plan's, unit for unit, and end there.
void expect_entry_name(const wchar_t* name, size_t units) {
    for (size_t i = 0; i <= units; ++i) {
        wchar_t unit = 0;
        read_payload(&unit, sizeof unit);
        if (unit != name[i]) fatal_decode_error();
    }
}

bool write_entry(const cache_plan_entry& entry) {
    if (!create_parent_directories(entry_path)) return false;
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    unsigned long error = 0;
    bool ok = copy_entry_content(file, entry.size, &error);
    CloseHandle(file);
    return ok;
}

bool fill_entries(const wchar_t* staging, const cache_plan_info& plan) {
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) {
        if (!entry_name_is_safe(entry.name)) fatal_decode_error();
        expect_entry_name(entry.name, entry.name_units);
        if (read_entry_size() != entry.size) fatal_decode_error();
        bounded_copy(entry_path, entry_path_capacity, staging);
        bounded_append(entry_path, entry_path_capacity, L"\\");
        bounded_append(entry_path, entry_path_capacity, entry.name);
        if (!write_entry(entry)) return false;
    }
    // The end marker, so that nothing in the stream goes unwritten.
    wchar_t end_marker = 1;
    read_payload(&end_marker, sizeof end_marker);
    if (end_marker != 0) fatal_decode_error();
    return true;
}

}  // namespace

bool fill_cache_folder(const wchar_t* staging, const cache_plan_info& plan) {
    open_whole_payload();
    bool filled = fill_entries(staging, plan);
    close_payload();
    return filled;
}

}  // namespace vastel
