/*
 * Converts between UTF-8 and UTF-16, renders names for messages and folds case for comparison. The
 * two strict converters check their input first, which is what permits utfcpp's unchecked routines
 * afterwards; the display and folding functions take malformed input as well. bytes_to_display
 * tries the strict way and passes the result to utf16_to_display, and turns to byte escapes only
 * if that fails.
 */
#include "pack/utf.h"

#include <utf8.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace vastel::pack {

namespace {

bool is_high_surrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low_surrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

void append_escape(std::string& out, unsigned value) {
    char text[16];
    std::snprintf(text, sizeof text, "\\u{%04X}", value);
    out += text;
}

struct case_pair {
    char32_t from;
    char32_t to;
};

// A fixed table rather than the C library's towupper: the C libraries of
// Linux and Windows map different sets of letters, and a name must collide
// (or not) the same whichever vastel-pack packs it.
constexpr case_pair upper_case_table[] = {
#include "pack/upper_case_table.inc"
};

char32_t simple_upper_case(char32_t cp) {
    // ASCII is settled without the table, and the next line returns the rest of that range
    // unchanged.
    if (cp >= 'a' && cp <= 'z') return cp - ('a' - 'A');
    if (cp < 0x80) return cp;
    // The binary search needs the table sorted by from. A code point without an entry lands on the
    // next larger one or on the end, hence the test for equality below.
    auto found = std::lower_bound(std::begin(upper_case_table), std::end(upper_case_table), cp,
                                  [](const case_pair& pair, char32_t value) { return pair.from < value; });
    return found != std::end(upper_case_table) && found->from == cp ? found->to : cp;
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view text) {
    // utfcpp's validation refuses overlong forms, surrogate code points,
    // code points past U+10FFFF and truncated sequences.
    if (utf8::find_invalid(text.begin(), text.end()) != text.end()) return std::nullopt;
    std::u16string out;
    // UTF-16 never needs more units than UTF-8 needs bytes, so the string does not grow again.
    out.reserve(text.size());
    utf8::unchecked::utf8to16(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
    for (size_t i = 0; i < text.size(); ++i) {
        if (is_high_surrogate(text[i]) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Steps over the low half as well, which would otherwise be taken for an unpaired one.
            ++i;
        } else if (is_high_surrogate(text[i]) || is_low_surrogate(text[i])) {
            return std::nullopt;
        }
    }
    std::string out;
    out.reserve(text.size());
    utf8::unchecked::utf16to8(text.begin(), text.end(), std::back_inserter(out));
    return out;
}

std::string utf16_to_display(std::u16string_view text) {
    std::string out;
    auto sink = std::back_inserter(out);
    for (size_t i = 0; i < text.size(); ++i) {
        char16_t unit = text[i];
        if (is_high_surrogate(unit) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // Joins the pair to one code point: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // 0x1F600.
            utf8::unchecked::append(0x10000 + ((char32_t(unit) - 0xD800) << 10) + (text[i + 1] - 0xDC00), sink);
            ++i;
        } else if (is_high_surrogate(unit) || is_low_surrogate(unit) || unit < 0x20 || unit == 0x7F) {
            append_escape(out, unit);
        } else {
            utf8::unchecked::append(unit, sink);
        }
    }
    return out;
}

std::string bytes_to_display(std::string_view bytes) {
    // Valid UTF-8 also goes through the UTF-16 form, so that control characters in it are escaped.
    if (auto wide = utf8_to_utf16(bytes)) return utf16_to_display(*wide);
    std::string out;
    // Unsigned, because a negative char would be widened and printed with more than two hex
    // digits.
    for (unsigned char c : bytes) {
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char text[8];
            std::snprintf(text, sizeof text, "\\x%02X", c);
            out += text;
        }
    }
    return out;
}

std::u32string fold_case(std::u16string_view text) {
    std::u32string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (is_high_surrogate(cp) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        // One code point stays one code point and a backslash folds to itself, so folder
        // separators can still be found in the result. An unpaired surrogate is looked up by its
        // own value.
        out.push_back(simple_upper_case(cp));
    }
    return out;
}

}  // namespace vastel::pack
