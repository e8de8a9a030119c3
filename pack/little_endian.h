// Little-endian integers as the payload and the PE format store them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vastel::pack {

// The width bytes (at most 8) at bytes, least significant first. The caller
// has checked that they are there.
inline uint64_t read_little(const char* bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
}

// Appends value as width bytes, least significant first.
inline void append_little(std::string& out, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

}  // namespace vastel::pack
