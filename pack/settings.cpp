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
            if (value > 0xFFFF) return std::nullopt;
            ++digits;
            ++i;
        }
        if (digits == 0) return std::nullopt;
        quad[part++] = static_cast<uint16_t>(value);
        if (i == text.size()) return quad;
        if (part == 4 || text[i] != u'.') return std::nullopt;
        ++i;
    }
}

std::u16string padded_version(std::u16string_view text) {
    std::u16string out(text);
    size_t parts = 1;
    for (char16_t unit : text) parts += unit == u'.';
    for (; parts < 4; ++parts) out += u".0";
    return out;
}

namespace {

// What fs::path::stem gives for a plain file name, without the path
// conversions that would read UTF-8 as the Windows code page.
std::string base_name(const std::string& file_name) {
    size_t dot = file_name.rfind('.');
    return dot == std::string::npos || dot == 0 ? file_name : file_name.substr(0, dot);
}

}  // namespace

build_settings make_build_settings(const settings_input& input, const std::string& output_name,
                                   std::vector<std::string>& problems) {
    build_settings out;
    auto convert = [&](const char* option, const std::string& text, std::u16string& field) {
        auto wide = utf8_to_utf16(text);
        if (!wide) {
            problems.push_back(std::string(option) + ": not valid UTF-8");
            return false;
        }
        field = *wide;
        return true;
    };
    auto convert_version = [&](const char* option, const std::string& text, std::u16string& field) {
        if (!convert(option, text, field)) return;
        if (parse_version_quad(field)) {
            field = padded_version(field);
        } else {
            problems.push_back(std::string(option) + " " + text +
                               ": not one to four dotted numbers of 0 to 65535, like 2.1 or 1.2.3.4");
        }
    };
    const std::string stem = base_name(output_name);
    // Three defaults come from the output's name: a name that is no UTF-8
    // is reported once, not once for each of them.
    bool name_reported = false;
    auto convert_or_default = [&](const char* option, const std::string& given, const std::string& fallback,
                                  std::u16string& field) {
        if (!given.empty()) return void(convert(option, given, field));
        auto wide = utf8_to_utf16(fallback);
        if (wide) {
            field = *wide;
        } else if (!name_reported) {
            problems.push_back("the output's name, the default of " + std::string(option) + ": not valid UTF-8");
            name_reported = true;
        }
    };
    convert("--company", input.company_name, out.company_name);
    convert_or_default("--product", input.product_name, stem, out.product_name);
    convert("--app-version", input.version, out.version);
    convert_version("--file-version", input.file_version, out.file_version);
    convert_version("--product-version", input.product_version, out.product_version);
    // Before its own option, FileDescription held the product name, which
    // stays its default so that such launchers read as they always did.
    if (input.description.empty()) {
        out.description = out.product_name;
    } else {
        convert("--description", input.description, out.description);
    }
    convert("--copyright", input.copyright, out.copyright);
    convert_or_default("--original-filename", input.original_filename, output_name, out.original_filename);
    convert_or_default("--internal-name", input.internal_name, stem, out.internal_name);
    convert("--comments", input.comments, out.comments);
    out.execution_level = input.execution_level;
    out.dpi_awareness = input.dpi_awareness;
    return out;
}

}  // namespace vastel::pack
