// Writers for the fields of a cache plan block as format/cache_plan_format.h
// lays them out, for tests that build plans byte by byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// value in width bytes, little-endian.
inline void put_little(std::vector<unsigned char>& block, uint64_t value, int width) {
    for (int i = 0; i < width; ++i) block.push_back(static_cast<unsigned char>(value >> (8 * i)));
}

// text in UTF-16 code units and a zero unit.
inline void put_text(std::vector<unsigned char>& block, const std::wstring& text) {
    for (wchar_t c : text) put_little(block, c, 2);
    put_little(block, 0, 2);
}
