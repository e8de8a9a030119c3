// What an entry name may not be, as far as both sides must agree on it: the
// packer refuses such a name when it packs, and the launcher refuses it in a
// stream as damage. Both rules apply to each component of a name. The name's length limit is entry_name_capacity
// (format/payload_format.h).
#pragma once

#include <stddef.h>

#include "format/text_units.h"

namespace vastel {

// The names Windows maps to a device whatever the folder and extension:
// "nul.txt", "Com1.tar.gz" and "AUX .log" open the device, not a file.
constexpr const char* reserved_device_names[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
// COM and LPT with one digit are devices too; on current Windows the
// superscript digits 1 to 3 count as digits.
constexpr const char* reserved_port_names[] = {"COM", "LPT"};

// true when the one component [begin, end) of a name names a device: its
// stem (up to the first dot, blanks before it dropped as Windows drops them)
// is one of the names above, in any ASCII case.
template <typename unit>
constexpr bool names_a_device(const unit* begin, const unit* end) {
    const unit* stem_end = begin;
    while (stem_end < end && *stem_end != unit('.')) ++stem_end;
    while (stem_end > begin && stem_end[-1] == unit(' ')) --stem_end;
    size_t length = static_cast<size_t>(stem_end - begin);
    for (const char* device : reserved_device_names) {
        if (equals_ascii_ignoring_case(begin, length, device)) return true;
    }
    if (length != 4) return false;
    unit digit = begin[3];
    bool is_digit = (digit >= unit('0') && digit <= unit('9')) || digit == unit(0x00B9) || digit == unit(0x00B2) ||
                    digit == unit(0x00B3);
    if (!is_digit) return false;
    for (const char* port : reserved_port_names) {
        if (equals_ascii_ignoring_case(begin, 3, port)) return true;
    }
    return false;
}

// true when the one component [begin, end) has the form of a short name
// that Windows makes up for a long one (8.3 names, kept on the system
// volume by default): at most one dot, at most eight units before it that
// end in '~' and digits, and at most three after it. Which file such a name
// opens depends on what the folder held first: "LONGNA~1.TXT" unpacked
// after "longname1.txt" opens it and overwrites it, and a folder "PROGRA~1"
// can be another folder's short name.
template <typename unit>
constexpr bool has_short_name_form(const unit* begin, const unit* end) {
    const unit* dot = end;
    for (const unit* p = begin; p < end; ++p) {
        if (*p != unit('.')) continue;
        if (dot != end) return false;
        dot = p;
    }
    if (dot - begin > 8 || (dot != end && end - dot - 1 > 3)) return false;
    const unit* digits = dot;
    while (digits > begin && digits[-1] >= unit('0') && digits[-1] <= unit('9')) --digits;
    return digits < dot && digits > begin && digits[-1] == unit('~');
}

}  // namespace vastel
