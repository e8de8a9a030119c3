/*
 * Decides whether a file can serve as the main library: an x86-64 PE32+ DLL that exports run_code
 * by name. main_library_problem follows the headers to the export directory and then walks its
 * name table, turning each RVA into a file offset through the section table. The image is raw file
 * bytes, not a loaded module, so reads of its fields go through bounds-checked helpers, and the
 * first one that fails ends the search with a message.
 */
#include "pack/pe_exports.h"
#include "pack/little_endian.h"

#include <cstdint>
#include <cstring>

namespace vastel::pack {

namespace {

constexpr uint16_t machine_amd64 = 0x8664;
constexpr uint16_t characteristic_dll = 0x2000;
constexpr uint16_t optional_magic_pe32_plus = 0x20B;
constexpr size_t section_header_size = 40;
constexpr size_t export_directory_size = 40;
constexpr size_t name_length_limit = 4096;

bool read16(std::string_view image, size_t offset, uint16_t& value) {
    // The offset is compared first so that the subtraction cannot wrap around. A plain offset + 2
    // could overflow for a huge offset.
    if (offset > image.size() || image.size() - offset < 2) return false;
    value = static_cast<uint16_t>(read_little(image.data() + offset, 2));
    return true;
}

bool read32(std::string_view image, size_t offset, uint32_t& value) {
    if (offset > image.size() || image.size() - offset < 4) return false;
    value = static_cast<uint32_t>(read_little(image.data() + offset, 4));
    return true;
}

struct sections {
    size_t table;
    uint16_t count;
};

// Maps an RVA to a file offset through the section table; false when no
// section's raw data holds it.
bool rva_to_offset(std::string_view image, const sections& s, uint32_t rva, size_t& offset) {
    for (uint16_t i = 0; i < s.count; ++i) {
        size_t header = s.table + i * section_header_size;
        uint32_t virtual_size, virtual_address, raw_size, raw_offset;
        if (!read32(image, header + 8, virtual_size) || !read32(image, header + 12, virtual_address) ||
            !read32(image, header + 16, raw_size) || !read32(image, header + 20, raw_offset)) {
            return false;
        }
        // The larger size decides which section owns the RVA, the raw size whether the file holds
        // it. With address 0x2000, virtual size 0x1000 and raw size 0x200, RVA 0x2100 lies 0x100
        // into the raw data, but 0x2300 has no bytes in the file and fails.
        uint32_t span = virtual_size > raw_size ? virtual_size : raw_size;
        if (rva >= virtual_address && rva - virtual_address < span) {
            uint32_t delta = rva - virtual_address;
            if (delta >= raw_size) return false;
            offset = size_t(raw_offset) + delta;
            return offset < image.size();
        }
    }
    return false;
}

}  // namespace

std::string main_library_problem(std::string_view image) {
    uint16_t mz;
    uint32_t pe_offset, signature;
    if (!read16(image, 0, mz) || mz != 0x5A4D || !read32(image, 0x3C, pe_offset) ||
        !read32(image, pe_offset, signature) || signature != 0x00004550) {
        return "not a Windows executable image (no PE header)";
    }
    size_t file_header = size_t(pe_offset) + 4;
    uint16_t machine, section_count, optional_size, characteristics, magic;
    if (!read16(image, file_header, machine) || !read16(image, file_header + 2, section_count) ||
        !read16(image, file_header + 16, optional_size) ||
        !read16(image, file_header + 18, characteristics)) {
        return "truncated PE header";
    }
    if (machine != machine_amd64) return "not an x86-64 image";
    if (!(characteristics & characteristic_dll)) return "not a DLL (an executable program)";
    size_t optional = file_header + 20;
    if (!read16(image, optional, magic) || magic != optional_magic_pe32_plus) {
        return "not a PE32+ image";
    }
    uint32_t directory_count, export_rva, export_size;
    // The directories start at offset 112 and take 8 bytes each, so 120 is the least size that
    // holds the first one, the export directory.
    if (optional_size < 120 || !read32(image, optional + 108, directory_count)) {
        return "truncated PE optional header";
    }
    if (directory_count < 1 || !read32(image, optional + 112, export_rva) ||
        !read32(image, optional + 116, export_size) || export_rva == 0 || export_size == 0) {
        return "exports nothing, so no run_code";
    }
    // The section table follows the optional header, whose stated size is used because it varies
    // with the number of directories.
    sections s{optional + optional_size, section_count};
    size_t directory;
    uint32_t name_count, names_rva;
    if (!rva_to_offset(image, s, export_rva, directory) || image.size() - directory < export_directory_size ||
        !read32(image, directory + 24, name_count) || !read32(image, directory + 32, names_rva)) {
        return "damaged export table";
    }
    size_t names = 0;
    // A library that exports by ordinal only has no names. Its table address is not looked up, and
    // the loop below falls through to the last message.
    if (name_count > 0 && !rva_to_offset(image, s, names_rva, names)) return "damaged export table";
    for (uint32_t i = 0; i < name_count; ++i) {
        uint32_t name_rva;
        size_t name;
        if (!read32(image, names + size_t(i) * 4, name_rva) || !rva_to_offset(image, s, name_rva, name)) {
            return "damaged export table";
        }
        // The terminating zero must lie within these 4096 bytes, which bounds the search in a file
        // without one.
        std::string_view rest = image.substr(name, name_length_limit);
        size_t end = rest.find('\0');
        if (end == std::string_view::npos) return "damaged export table";
        // The whole name must match, so "run_code2" does not count. Entries after a match are not
        // examined.
        if (rest.substr(0, end) == "run_code") return "";
    }
    return "does not export run_code";
}

}  // namespace vastel::pack
