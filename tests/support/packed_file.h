// Test support: finding the payload section in the bytes of a packed
// launcher's file, for tests that damage a copy of one.
#pragma once

#include <stdint.h>
#include <string.h>

#include <string>

// The u32 at offset at of bytes, little-endian; 0 past the end.
inline size_t file_u32(const std::string& bytes, size_t at) {
    uint32_t value = 0;
    if (at + 4 <= bytes.size()) memcpy(&value, bytes.data() + at, 4);
    return static_cast<size_t>(value);
}

// The file offset of the ".vpay" section's raw data, found through the
// section table; npos when the file has none.
inline size_t payload_section_in_file(const std::string& bytes) {
    size_t nt = file_u32(bytes, 0x3C);
    size_t count = file_u32(bytes, nt + 4) >> 16, optional_size = file_u32(bytes, nt + 20) & 0xFFFF;
    for (size_t i = 0, table = nt + 24 + optional_size; i < count; ++i) {
        size_t entry = table + 40 * i;
        if (entry + 40 <= bytes.size() && bytes.compare(entry, 5, ".vpay") == 0) return file_u32(bytes, entry + 20);
    }
    return std::string::npos;
}
