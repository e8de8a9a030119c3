#include "payload/cache_fill.h"

#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "payload/directories.h"
#include "payload/extract.h"
#include "payload/payload_reader.h"

namespace {

unsigned char fill_chunk[content_piece_size];

// The stream's next name must be the plan's, unit for unit, and end there.
void expect_entry_name(const wchar_t* name, size_t units) {
    // Runs through the terminating zero: for "a.txt", 5 units, six are read, so a stream name
    // "a.txt2" fails at the sixth.
    for (size_t i = 0; i <= units; ++i) {
        wchar_t unit = 0;
        read_payload(&unit, sizeof unit);
        if (unit != name[i]) fatal_decode_error();
    }
}

uint64_t read_size() {
    unsigned char bytes[8];
    read_payload(bytes, sizeof bytes);
    uint64_t size = 0;
    for (size_t i = sizeof bytes; i > 0; --i) size = size << 8 | bytes[i - 1];
    return size;
}

bool write_entry(const cache_plan_entry& entry) {
    if (!create_parent_directories(entry_path)) return false;
    HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    uint64_t remaining = entry.size;
    bool ok = true;
    while (remaining > 0) {
        DWORD chunk = remaining < content_piece_size ? static_cast<DWORD>(remaining) : static_cast<DWORD>(content_piece_size);
        read_payload(fill_chunk, chunk);
        DWORD written = 0;
        // A short count is a disk that filled up in the middle of a write.
        if (ok && (!WriteFile(file, fill_chunk, chunk, &written, nullptr) || written != chunk)) ok = false;
        if (!ok) break;
        remaining -= chunk;
    }
    CloseHandle(file);
    return ok;
}

bool fill_entries(const wchar_t* staging, const cache_plan_info& plan) {
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) {
        if (!entry_name_is_safe(entry.name)) fatal_decode_error();
        expect_entry_name(entry.name, entry.name_units);
        if (read_size() != entry.size) fatal_decode_error();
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
    open_payload();
    bool filled = fill_entries(staging, plan);
    close_payload();
    return filled;
}
