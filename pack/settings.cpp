/*
 * Converts the option texts to UTF-16 and checks that the two numeric versions have four parts. A
 * refused option is added to the caller's problem list and a result is returned all the same, so
 * the list has to be looked at before the settings are used.
 */
#include "pack/settings.h"

#include "pack/utf.h"

namespace vastel::pack {

std::optional<version_quad> parse_version_quad(std::u16string_view text) {
    version_quad quad{};
    size_t part = 0;
    size_t i = 0;
    for (;;) {
        uint32_t value = 0;
        size_t digits = 0;
        while (i < text.size() && text[i] >= u'0' && text[i] <= u'9') {
            value = value * 10 + (text[i] - u'0');
            // Tested after every digit, so value is at most 65535 before the next multiplication
            // and a long row of digits cannot wrap around.
            if (value > 0xFFFF) return std::nullopt;
            ++digits;
            ++i;
        }
        // Catches an empty part, as in 1..2.3 or after a dot at the end.
        if (digits == 0) return std::nullopt;
        quad[part++] = static_cast<uint16_t>(value);
        // The fourth number must also end the text, so 1.2.3.4.5 is refused.
        if (part == 4) return i == text.size() ? std::optional<version_quad>(quad) : std::nullopt;
        if (i == text.size() || text[i] != u'.') return std::nullopt;
        ++i;
    }
}

build_settings make_build_settings(const settings_input& input, const std::string& default_product,
                                   std::vector<std::string>& problems) {
    build_settings out;
    // On failure the field stays empty and the false result lets the version checks below skip
    // their parse, so one option is not reported twice.
    auto convert = [&](const char* option, const std::string& text, std::u16string& field) {
        auto wide = utf8_to_utf16(text);
        if (!wide) {
            problems.push_back(std::string(option) + ": not valid UTF-8");
            return false;
        }
        field = *wide;
        return true;
    };
    convert("--company", input.company_name, out.company_name);
    convert("--product", input.product_name.empty() ? default_product : input.product_name, out.product_name);
    convert("--app-version", input.version, out.version);
    if (convert("--file-version", input.file_version, out.file_version) && !parse_version_quad(out.file_version)) {
        problems.push_back("--file-version " + input.file_version +
                           ": not four dotted numbers of 0 to 65535, like 1.2.3.4");
    }
    if (convert("--product-version", input.product_version, out.product_version) &&
        !parse_version_quad(out.product_version)) {
        problems.push_back("--product-version " + input.product_version +
                           ": not four dotted numbers of 0 to 65535, like 1.2.3.4");
    }
    return out;
}

}  // namespace vastel::pack
