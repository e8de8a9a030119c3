// Conversions between the host's UTF-8 and the UTF-16 of the entry stream,
// and the case folding used to find names that Windows would treat as one.
// Everything here is pure and independent of the process locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vastel::pack {

// Strict UTF-8 to UTF-16: overlong forms, surrogate code points and bytes
// that begin no valid sequence give nullopt.
std::optional<std::u16string> utf8_to_utf16(std::string_view text);

// Strict UTF-16 to UTF-8: an unpaired surrogate gives nullopt.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// UTF-16 to UTF-8 for display. An unpaired surrogate or a control character
// is written as "\u{XXXX}" so that one name always stays on one line.
std::string utf16_to_display(std::u16string_view text);

// Host bytes for display: valid UTF-8 passes, other bytes become "\xNN".
std::string bytes_to_display(std::string_view bytes);

// The name as Windows file systems compare it when case is ignored: every
// code point mapped to its simple upper case, from a fixed table (Unicode,
// not the C library or its locale).
std::u32string fold_case(std::u16string_view text);

}  // namespace vastel::pack
