// Texts of the formats in the code units of either side: wchar_t in the
// launcher (16 bits on Windows), char16_t in vastel-pack. A rule's text is
// written once, in ASCII, and widened at compile time; the comparisons are
// the ASCII-only case folding both sides use for names and tokens. Heap-free,
// no header of the project or of Windows.
#pragma once

#include <stddef.h>

namespace vastel {

// A zero-terminated text of units - 1 code units.
template <typename unit, size_t units>
struct unit_text {
    unit text[units];
};

template <typename unit, size_t units>
constexpr unit_text<unit, units> in_units(const char (&ascii)[units]) {
    unit_text<unit, units> out{};
    for (size_t i = 0; i < units; ++i) out.text[i] = static_cast<unit>(ascii[i]);
    return out;
}

template <typename unit>
constexpr unit ascii_upper(unit c) {
    return c >= unit('a') && c <= unit('z') ? static_cast<unit>(c - unit('a') + unit('A')) : c;
}

// true when the length units at text equal the zero-terminated ASCII text,
// A-Z and a-z taken as equal.
template <typename unit>
constexpr bool equals_ascii_ignoring_case(const unit* text, size_t length, const char* ascii) {
    for (size_t i = 0; i < length; ++i) {
        if (ascii[i] == 0 || ascii_upper(text[i]) != ascii_upper(static_cast<unit>(ascii[i]))) return false;
    }
    return ascii[length] == 0;
}

}  // namespace vastel
