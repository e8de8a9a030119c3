/*
 * Checks the structure of an .ico file and turns build settings into the text of a windres script.
 * The script names the icon and manifest by file, while the version data is written into it, once
 * as numbers and once as strings.
 */
#include "pack/resource_script.h"
#include "pack/little_endian.h"

#include <cstdint>
#include <cstdio>

namespace vastel::pack {

namespace {

constexpr size_t ico_header_size = 6;
constexpr size_t ico_entry_size = 16;

// Checks no bounds; the caller has to establish the size first.
uint32_t little(std::string_view bytes, size_t offset, int width) {
    return static_cast<uint32_t>(read_little(bytes.data() + offset, width));
}

// Every unit as \xHHHH, so no character of a setting can end the string or
// run into the digits of an escape.
std::string wide_literal(const std::u16string& text) {
    std::string out = "L\"";
    for (char16_t unit : text) {
        // A 16-bit unit gives exactly four digits, so the escape takes six characters and a
        // terminator. The letter A becomes \x0041.
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%04x", unsigned(unit));
        out += escape;
    }
    return out + "\"";
}

std::string quad_text(const version_quad& q) {
    return std::to_string(q[0]) + "," + std::to_string(q[1]) + "," + std::to_string(q[2]) + "," +
           std::to_string(q[3]);
}

}  // namespace

std::string icon_problem(std::string_view ico) {
    // The header is a zero word, the type, where 1 means icon, and the image count.
    if (ico.size() < ico_header_size || little(ico, 0, 2) != 0 || little(ico, 2, 2) != 1) {
        return "not an .ico file";
    }
    uint32_t count = little(ico, 4, 2);
    if (count == 0) return "an .ico file without images";
    // The count has 16 bits, so the product stays near 1 MiB at most and cannot overflow.
    if (ico.size() < ico_header_size + count * ico_entry_size) return "a damaged .ico file (cut short)";
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = ico_header_size + i * ico_entry_size;
        // 64 bits keep the sum from wrapping: offset 0xFFFFFFF0 with size 0x20 would come out as
        // 0x10 in 32 bits and pass the check.
        uint64_t size = little(ico, entry + 8, 4);
        uint64_t offset = little(ico, entry + 12, 4);
        if (size == 0 || offset + size > ico.size()) return "a damaged .ico file (an image lies outside it)";
    }
    return "";
}

std::string resource_script(const build_settings& settings, const std::string& icon_file,
                            const std::string& manifest_file) {
    version_quad file_version = *parse_version_quad(settings.file_version);
    version_quad product_version = *parse_version_quad(settings.product_version);
    std::string rc;
    rc += "1 ICON \"" + icon_file + "\"\n";
    rc += "1 24 \"" + manifest_file + "\"\n";
    rc += "1 VERSIONINFO\n";
    rc += "FILEVERSION " + quad_text(file_version) + "\n";
    rc += "PRODUCTVERSION " + quad_text(product_version) + "\n";
    rc += "FILEFLAGSMASK 0x3f\nFILEFLAGS 0x0\n";
    rc += "FILEOS 0x40004\n";  // VOS_NT_WINDOWS32
    rc += "FILETYPE 0x1\n";    // VFT_APP
    rc += "FILESUBTYPE 0x0\n";
    rc += "BEGIN\n  BLOCK \"StringFileInfo\"\n  BEGIN\n";
    // US English, Unicode: the block that Explorer and GetFileVersionInfo
    // look for first.
    rc += "    BLOCK \"040904B0\"\n    BEGIN\n";
    // Holds pointers, so no setting is copied. The product name serves as the file description
    // too.
    const std::pair<const char*, const std::u16string*> strings[] = {
        {"CompanyName", &settings.company_name},
        {"FileDescription", &settings.product_name},
        {"FileVersion", &settings.file_version},
        {"ProductName", &settings.product_name},
        {"ProductVersion", &settings.product_version},
        {"Version", &settings.version},
    };
    for (const auto& [key, value] : strings) {
        rc += std::string("      VALUE \"") + key + "\", " + wide_literal(*value) + "\n";
    }
    rc += "    END\n  END\n";
    // The translation has to match the name of the string block: 040904B0 is language 0x0409
    // followed by code page 0x04B0, which is 1200.
    rc += "  BLOCK \"VarFileInfo\"\n  BEGIN\n    VALUE \"Translation\", 0x409, 1200\n  END\n";
    rc += "END\n";
    return rc;
}

}  // namespace vastel::pack
