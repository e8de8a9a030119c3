/*
 * Picks PE32+ images apart in memory: headers, sections, imports, resources and the payload
 * section. parse_pe runs first, because it copies the bytes and fills the section table and
 * directory addresses that the other pe_file readers rely on. The import and resource readers turn
 * addresses into file positions through file_offset. parse_version_info works on the bare bytes of
 * a version resource, such as resource_data returns, and image_checksum on raw file bytes with the
 * field offset parse_pe recorded. Numbers past the end of the data read as zero.
 */
#include "pe_file.h"

namespace pack_test {

namespace {

// Little-endian, with zero for a value that does not fit in the buffer.
uint32_t u16(const std::string& b, size_t at) {
    return at + 2 <= b.size() ? uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 : 0;
}
// Each half is checked by itself, so a value cut after two bytes keeps its low half.
uint32_t u32(const std::string& b, size_t at) { return u16(b, at) | u16(b, at + 2) << 16; }

// Only addresses backed by file data have an offset. For a section at 0x1000 with virtual size
// 0x300, raw size 0x200 and raw offset 0x400, address 0x1010 gives 0x410, while 0x1250 lies in the
// zero-filled tail and gives nothing.
std::optional<size_t> file_offset(const pe_file& pe, uint32_t rva) {
    for (const auto& s : pe.sections) {
        if (rva >= s.rva && rva < s.rva + std::max(s.virtual_size, s.raw_size) && rva - s.rva < s.raw_size) {
            return size_t(s.raw_offset) + (rva - s.rva);
        }
    }
    return std::nullopt;
}

// The resource directory entry with this ID in the directory at offset
// dir (relative to the resource section); returns its target offset.
std::optional<uint32_t> resource_child(const pe_file& pe, size_t base, uint32_t dir, uint32_t id) {
    // Named entries come before numbered ones, so the search starts after them. The returned
    // target keeps its top bit, which marks a subdirectory; callers test and mask it.
    uint32_t named = u16(pe.bytes, base + dir + 12), ids = u16(pe.bytes, base + dir + 14);
    for (uint32_t i = named; i < named + ids; ++i) {
        size_t entry = base + dir + 16 + 8 * i;
        if (u32(pe.bytes, entry) == id) return u32(pe.bytes, entry + 4);
    }
    return std::nullopt;
}

// Stops at the first NUL or at end, which is exclusive, so unterminated text is cut at the
// boundary.
std::u16string wide_at(const std::string& b, size_t at, size_t end) {
    std::u16string s;
    for (; at + 2 <= end; at += 2) {
        char16_t c = static_cast<char16_t>(u16(b, at));
        if (c == 0) break;
        s.push_back(c);
    }
    return s;
}

size_t align4(size_t v) { return (v + 3) & ~size_t(3); }

// One block of a version resource. Its positions are offsets into the whole buffer, not into the
// block.
struct node {
    size_t start, end, value;
    uint32_t value_length, type;
    std::u16string key;
    size_t children;
};

// Three 16-bit fields, length, value length and type, precede the key. Refusing lengths below 6
// also guarantees that the loops stepping from block to block move forward. For a block at 0 with
// an 11-unit key, the key and its NUL end at 6 + 24 = 30, so the value starts at 32.
bool read_node(const std::string& b, size_t at, size_t limit, node& n) {
    uint32_t length = u16(b, at);
    if (length < 6 || at + length > limit) return false;
    n.start = at;
    n.end = at + length;
    n.value_length = u16(b, at + 2);
    n.type = u16(b, at + 4);
    n.key = wide_at(b, at + 6, n.end);
    n.value = align4(at + 6 + 2 * (n.key.size() + 1));
    // Text blocks (type 1) count their value in 16-bit units, binary ones in bytes.
    size_t value_bytes = n.type == 1 ? 2 * n.value_length : n.value_length;
    n.children = align4(n.value + value_bytes);
    return true;
}

// Keeps the low byte of each unit, which suits the ASCII keys compared here.
std::string narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }

}  // namespace

// Appends to directories and sections, so pe should be fresh. A false return can leave it partly
// filled.
bool parse_pe(const std::string& bytes, pe_file& pe) {
    pe.bytes = bytes;
    if (u16(bytes, 0) != 0x5A4D) return false;
    size_t header = u32(bytes, 0x3C);
    if (u32(bytes, header) != 0x4550) return false;
    size_t file_header = header + 4;
    uint32_t count = u16(bytes, file_header + 2);
    pe.timestamp = u32(bytes, file_header + 4);
    size_t optional = file_header + 20;
    // 0x20B marks PE32+; the field offsets below hold for that layout only.
    if (u16(bytes, optional) != 0x20B) return false;
    pe.subsystem = static_cast<uint16_t>(u16(bytes, optional + 68));
    pe.size_of_initialized_data = u32(bytes, optional + 8);
    pe.section_alignment = u32(bytes, optional + 32);
    pe.file_alignment = u32(bytes, optional + 36);
    pe.size_of_image = u32(bytes, optional + 56);
    pe.size_of_headers = u32(bytes, optional + 60);
    pe.checksum_offset = optional + 64;
    pe.checksum = u32(bytes, optional + 64);
    for (uint32_t d = 0; d < u32(bytes, optional + 108) && d < 16; ++d) {
        pe.directories.push_back({u32(bytes, optional + 112 + 8 * d), u32(bytes, optional + 116 + 8 * d)});
    }
    // Directories 1 and 2, the imports and the resources, at 8 bytes each.
    pe.import_rva = u32(bytes, optional + 112 + 8);
    pe.resource_rva = u32(bytes, optional + 112 + 16);
    // The section table follows the optional header, whose size is taken from the file header
    // rather than assumed.
    size_t table = optional + u16(bytes, file_header + 16);
    for (uint32_t i = 0; i < count; ++i) {
        size_t s = table + 40 * i;
        std::string name = bytes.substr(s, 8);
        // Short names are padded with NULs. An eight-character name has none, so find returns npos
        // and the whole name stays.
        name = name.substr(0, name.find('\0'));
        // The values follow the member order of section, not their order in the table, where the
        // virtual size precedes the address.
        pe.sections.push_back({u32(bytes, s + 12), u32(bytes, s + 8), u32(bytes, s + 20), u32(bytes, s + 16), name,
                               u32(bytes, s + 36)});
    }
    return true;
}

std::vector<std::string> imported_dlls(const pe_file& pe) {
    std::vector<std::string> dlls;
    auto at = file_offset(pe, pe.import_rva);
    // Without a mapped import table the walk starts at the end of the file and finds nothing.
    // Otherwise it goes through 20-byte descriptors up to one with a zero name address.
    for (size_t d = at.value_or(pe.bytes.size()); d + 20 <= pe.bytes.size(); d += 20) {
        uint32_t name_rva = u32(pe.bytes, d + 12);
        if (name_rva == 0) break;
        auto name = file_offset(pe, name_rva);
        if (!name) break;
        dlls.emplace_back(pe.bytes.c_str() + *name);
    }
    return dlls;
}

std::vector<uint32_t> resource_ids(const pe_file& pe, uint32_t type) {
    std::vector<uint32_t> ids;
    auto base = file_offset(pe, pe.resource_rva);
    if (!base) return ids;
    auto type_dir = resource_child(pe, *base, 0, type);
    if (!type_dir || !(*type_dir & 0x80000000u)) return ids;
    uint32_t dir = *type_dir & 0x7FFFFFFFu;
    uint32_t named = u16(pe.bytes, *base + dir + 12), count = u16(pe.bytes, *base + dir + 14);
    // Lists numbered entries only; entries with a name are skipped.
    for (uint32_t i = named; i < named + count; ++i) ids.push_back(u32(pe.bytes, *base + dir + 16 + 8 * i));
    return ids;
}

// Descends from type to ID to language and takes the first language entry, whichever language it
// is. Both upper levels must point to subdirectories and the last to a data entry.
std::optional<std::string> resource_data(const pe_file& pe, uint32_t type, uint32_t id) {
    auto base = file_offset(pe, pe.resource_rva);
    if (!base) return std::nullopt;
    auto type_dir = resource_child(pe, *base, 0, type);
    if (!type_dir || !(*type_dir & 0x80000000u)) return std::nullopt;
    auto name_dir = resource_child(pe, *base, *type_dir & 0x7FFFFFFFu, id);
    if (!name_dir || !(*name_dir & 0x80000000u)) return std::nullopt;
    size_t language_dir = *base + (*name_dir & 0x7FFFFFFFu);
    if (u16(pe.bytes, language_dir + 12) + u16(pe.bytes, language_dir + 14) == 0) return std::nullopt;
    uint32_t data_entry = u32(pe.bytes, language_dir + 16 + 4);
    if (data_entry & 0x80000000u) return std::nullopt;
    uint32_t data_rva = u32(pe.bytes, *base + data_entry), size = u32(pe.bytes, *base + data_entry + 4);
    // Directory targets are relative to the resource base, but a data entry stores an image
    // address, so it needs file_offset. Data running past the file gives nullopt rather than a
    // shortened string.
    auto data = file_offset(pe, data_rva);
    if (!data || *data + size > pe.bytes.size()) return std::nullopt;
    return pe.bytes.substr(*data, size);
}

bool parse_version_info(const std::string& b, version_info& info) {
    node root;
    // The root's value must be the 52-byte fixed version structure; the signature test below
    // confirms it.
    if (!read_node(b, 0, b.size(), root) || narrow(root.key) != "VS_VERSION_INFO" || root.value_length != 52) {
        return false;
    }
    if (u32(b, root.value) != 0xFEEF04BD) return false;
    uint32_t file_ms = u32(b, root.value + 8), file_ls = u32(b, root.value + 12);
    uint32_t product_ms = u32(b, root.value + 16), product_ls = u32(b, root.value + 20);
    info.file_version = {uint16_t(file_ms >> 16), uint16_t(file_ms), uint16_t(file_ls >> 16), uint16_t(file_ls)};
    info.product_version = {uint16_t(product_ms >> 16), uint16_t(product_ms), uint16_t(product_ls >> 16),
                            uint16_t(product_ls)};
    info.file_os = u32(b, root.value + 32);
    info.file_type = u32(b, root.value + 36);
    // Walks StringFileInfo, its tables and their strings; other children are stepped over. A
    // malformed block returns false, with whatever was read before it still in info.
    for (size_t at = root.children; at < root.end;) {
        node child;
        if (!read_node(b, at, root.end, child)) return false;
        if (narrow(child.key) == "StringFileInfo") {
            for (size_t t = child.children; t < child.end;) {
                node table;
                if (!read_node(b, t, child.end, table)) return false;
                info.tables.push_back(narrow(table.key));
                for (size_t s = table.children; s < table.end;) {
                    node str;
                    if (!read_node(b, s, table.end, str)) return false;
                    // With a zero value length, the bytes left in the block are not taken for
                    // text.
                    info.strings[narrow(str.key)] = str.value_length ? wide_at(b, str.value, str.end) : u"";
                    // A block's length leaves out the padding after it, so the next one starts at
                    // the following multiple of four.
                    s = align4(str.end);
                }
                t = align4(table.end);
            }
        }
        at = align4(child.end);
    }
    return true;
}

std::map<resource_key, std::string> all_resources(const pe_file& pe) {
    std::map<resource_key, std::string> found;
    auto base = file_offset(pe, pe.resource_rva);
    if (!base) return found;
    // Takes named and numbered entries alike, unlike resource_ids; a named entry's key is its raw
    // name word.
    auto children = [&](uint32_t dir) {
        std::vector<std::pair<uint32_t, uint32_t>> list;
        uint32_t count = u16(pe.bytes, *base + dir + 12) + u16(pe.bytes, *base + dir + 14);
        for (uint32_t i = 0; i < count; ++i) {
            size_t entry = *base + dir + 16 + 8 * i;
            list.push_back({u32(pe.bytes, entry), u32(pe.bytes, entry + 4)});
        }
        return list;
    };
    for (auto [type, type_dir] : children(0)) {
        for (auto [id, id_dir] : children(type_dir & 0x7FFFFFFFu)) {
            for (auto [language, leaf] : children(id_dir & 0x7FFFFFFFu)) {
                uint32_t rva = u32(pe.bytes, *base + leaf), size = u32(pe.bytes, *base + leaf + 4);
                auto data = file_offset(pe, rva);
                // A resource whose address has no file data stays in the map with a marker, so a
                // comparison still sees it.
                std::string bytes = data ? pe.bytes.substr(*data, size) : "<outside the image>";
                // The code page goes with the data, so a difference shows.
                found[{type, id, language}] = bytes + "|code page " + std::to_string(u32(pe.bytes, *base + leaf + 8));
            }
        }
    }
    return found;
}

// Makes resource sections comparable between images that load them at different addresses: a data
// entry of 0x50A0 in a section at 0x5000 becomes 0xA0. Returns an empty string unless the resource
// directory starts its section.
std::string relative_resource_section(const pe_file& pe) {
    const pe_file::section* rsrc = nullptr;
    for (const auto& s : pe.sections) {
        if (pe.resource_rva >= s.rva && pe.resource_rva - s.rva < s.virtual_size) rsrc = &s;
    }
    if (!rsrc || pe.resource_rva != rsrc->rva) return "";
    // The smaller size drops file-alignment padding when the raw data is longer than the section's
    // content.
    std::string out = pe.bytes.substr(rsrc->raw_offset, std::min(rsrc->virtual_size, rsrc->raw_size));
    // Depth first through the three levels; the leaves are data entries.
    std::vector<std::pair<uint32_t, int>> pending = {{0, 0}};
    while (!pending.empty()) {
        auto [dir, depth] = pending.back();
        pending.pop_back();
        uint32_t count = u16(out, dir + 12) + u16(out, dir + 14);
        for (uint32_t i = 0; i < count; ++i) {
            uint32_t target = u32(out, dir + 16 + 8 * i + 4);
            if (target & 0x80000000u) {
                // The depth limit also ends the walk if a directory points back to an earlier one.
                if (depth < 2) pending.push_back({target & 0x7FFFFFFFu, depth + 1});
                continue;
            }
            uint32_t relative = u32(out, target) - rsrc->rva;
            for (int b = 0; b < 4; ++b) out[target + b] = char(relative >> (8 * b));
        }
    }
    return out;
}

// Returns the first match as a pointer into pe.sections, valid only while that vector is
// unchanged.
const pe_file::section* section_named(const pe_file& pe, const std::string& name) {
    for (const auto& s : pe.sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

bool parse_payload_section(const pe_file& pe, payload_header& header) {
    const pe_file::section* s = section_named(pe, ".vpay");
    // 88 bytes is the fixed header's size: its last field starts at 84 and takes four.
    if (!s || s->raw_offset + size_t(s->raw_size) > pe.bytes.size() || s->virtual_size < 88) return false;
    const size_t at = s->raw_offset;
    if (pe.bytes.compare(at, 8, "VONEFILE") != 0 || u32(pe.bytes, at + 8) != 2) return false;
    header.flags = u32(pe.bytes, at + 12);
    header.blob_offset = u32(pe.bytes, at + 16) | uint64_t(u32(pe.bytes, at + 20)) << 32;
    header.blob_length = u32(pe.bytes, at + 24) | uint64_t(u32(pe.bytes, at + 28)) << 32;
    header.plan_offset = u32(pe.bytes, at + 72) | uint64_t(u32(pe.bytes, at + 76)) << 32;
    header.plan_length = u32(pe.bytes, at + 80) | uint64_t(u32(pe.bytes, at + 84)) << 32;
    header.settings.clear();
    // Five offset and length pairs start at 32 and end at 72, where the plan offset begins.
    // Offsets count from the section start, lengths in 16-bit units. The text must end after
    // exactly that many units, so an embedded NUL or a missing terminator before further text
    // fails.
    for (int i = 0; i < 5; ++i) {
        uint32_t offset = u32(pe.bytes, at + 32 + 8 * i), units = u32(pe.bytes, at + 36 + 8 * i);
        std::u16string text = wide_at(pe.bytes, at + offset, at + s->virtual_size);
        if (text.size() != units) return false;
        header.settings.push_back(text);
    }
    return true;
}

uint32_t image_checksum(const std::string& bytes, size_t checksum_offset) {
    std::string copy = bytes;
    // The checksum field counts as zero, since it cannot cover its own value.
    for (size_t i = 0; i < 4; ++i) copy[checksum_offset + i] = 0;
    if (copy.size() % 2) copy.push_back('\0');
    uint64_t wide = 0;
    // Sums 16-bit words, then folds the carries back until the sum fits: 0x2FFFF becomes 0x10001,
    // then 2.
    for (size_t at = 0; at < copy.size(); at += 2) wide += u16(copy, at);
    while (wide >> 16) wide = (wide & 0xFFFF) + (wide >> 16);
    // Adds the original length, not that of the copy padded to an even size.
    return static_cast<uint32_t>(wide + bytes.size());
}

}  // namespace pack_test
