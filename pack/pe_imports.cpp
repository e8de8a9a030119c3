#include "pack/pe_imports.h"

#include "pack/little_endian.h"

#include <algorithm>

namespace vastel::pack {

namespace {

constexpr uint16_t machine_amd64 = 0x8664;
constexpr uint16_t optional_magic_pe32_plus = 0x20B;
constexpr size_t section_header_size = 40;
constexpr size_t directories_at = 112;   // in the PE32+ optional header
constexpr int directory_import = 1;
constexpr int directory_delay_import = 13;
constexpr size_t import_descriptor_size = 20;
constexpr size_t import_name_at = 12;
constexpr size_t delay_descriptor_size = 32;
constexpr size_t delay_name_at = 4;
// More descriptors than any real image has: a table without its zero
// terminator is damaged, not endless.
constexpr size_t descriptor_limit = 4096;
constexpr size_t name_limit = 512;

struct section_span {
    uint32_t rva, span, raw_offset, raw_size;
};

struct image_reader {
    const read_range& read;
    std::vector<section_span> sections;

    bool bytes(uint64_t offset, size_t size, std::string& out) const {
        out = read(offset, size);
        return out.size() == size;
    }

    bool offset_of(uint32_t rva, uint64_t& offset) const {
        for (const section_span& s : sections) {
            if (rva >= s.rva && rva - s.rva < s.span) {
                if (rva - s.rva >= s.raw_size) return false;
                offset = uint64_t(s.raw_offset) + (rva - s.rva);
                return true;
            }
        }
        return false;
    }

    bool name_at(uint32_t rva, std::string& name) const {
        uint64_t offset;
        if (!offset_of(rva, offset)) return false;
        name = read(offset, name_limit);
        size_t end = name.find('\0');
        if (end == std::string::npos || end == 0) return false;
        name.resize(end);
        return true;
    }

    // The names of a descriptor table whose entries hold the name's RVA at
    // name_at; ended by a descriptor of all zero bytes.
    std::string table(uint32_t rva, size_t entry_size, size_t name_field, std::vector<std::string>& names) const {
        uint64_t offset;
        if (!offset_of(rva, offset)) return "its import table lies outside every section";
        for (size_t i = 0; i < descriptor_limit; ++i, offset += entry_size) {
            std::string entry;
            if (!bytes(offset, entry_size, entry)) return "its import table is cut short";
            if (entry.find_first_not_of('\0') == std::string::npos) return "";
            std::string name;
            if (!name_at(static_cast<uint32_t>(read_little(entry.data() + name_field, 4)), name)) {
                return "its import table names a DLL outside the file";
            }
            names.push_back(name);
        }
        return "its import table has no end";
    }
};

}  // namespace

std::string read_pe_imports(const read_range& read, pe_import_names& names) {
    names = pe_import_names{};
    std::string dos = read(0, 64);
    if (dos.size() < 64 || dos[0] != 'M' || dos[1] != 'Z') return "";
    uint64_t pe = read_little(dos.data() + 0x3C, 4);
    std::string header = read(pe, 24);
    if (header.size() < 24 || header.compare(0, 4, std::string("PE\0\0", 4)) != 0) return "";
    if (read_little(header.data() + 4, 2) != machine_amd64) return "";
    size_t section_count = static_cast<size_t>(read_little(header.data() + 6, 2));
    size_t optional_size = static_cast<size_t>(read_little(header.data() + 20, 2));
    std::string optional = read(pe + 24, optional_size);
    if (optional.size() < directories_at || optional.size() != optional_size ||
        read_little(optional.data(), 2) != optional_magic_pe32_plus) {
        return "";
    }
    names.x64_image = true;
    image_reader image{read, {}};
    std::string table = read(pe + 24 + optional_size, section_count * section_header_size);
    if (table.size() != section_count * section_header_size) return "its section table is cut short";
    for (size_t i = 0; i < section_count; ++i) {
        const char* s = table.data() + i * section_header_size;
        uint32_t virtual_size = static_cast<uint32_t>(read_little(s + 8, 4));
        uint32_t raw_size = static_cast<uint32_t>(read_little(s + 16, 4));
        image.sections.push_back({static_cast<uint32_t>(read_little(s + 12, 4)),
                                  virtual_size > raw_size ? virtual_size : raw_size,
                                  static_cast<uint32_t>(read_little(s + 20, 4)), raw_size});
    }
    size_t directory_count = static_cast<size_t>(read_little(optional.data() + directories_at - 4, 4));
    directory_count = std::min(directory_count, (optional.size() - directories_at) / 8);
    auto directory_rva = [&](int d) -> uint32_t {
        if (size_t(d) >= directory_count) return 0;
        return static_cast<uint32_t>(read_little(optional.data() + directories_at + 8 * d, 4));
    };
    std::string why;
    if (uint32_t rva = directory_rva(directory_import)) {
        why = image.table(rva, import_descriptor_size, import_name_at, names.imports);
    }
    if (uint32_t rva = directory_rva(directory_delay_import); why.empty() && rva) {
        why = image.table(rva, delay_descriptor_size, delay_name_at, names.delay_imports);
    }
    return why;
}

}  // namespace vastel::pack
