#include "pack/pe_image.h"

#include "pack/little_endian.h"

#include <algorithm>
#include <map>

namespace vastel::pack {

namespace {

constexpr uint32_t pe32plus_magic = 0x20B;
constexpr size_t section_header_size = 40;
constexpr uint32_t initialized_data = 0x40;   // IMAGE_SCN_CNT_INITIALIZED_DATA

// The file header's TimeDateStamp, counted back from the optional header,
// and offsets in the PE32+ optional header.
constexpr size_t timestamp_before_optional = 16;
constexpr size_t initialized_data_size_at = 8;
constexpr size_t section_alignment_at = 32;
constexpr size_t file_alignment_at = 36;
constexpr size_t image_size_at = 56;
constexpr size_t headers_size_at = 60;
constexpr size_t checksum_at = 64;
constexpr size_t subsystem_at = 68;
constexpr size_t directory_count_at = 108;
constexpr size_t directories_at = 112;

// These reads check no bounds: the caller must have shown that the bytes at this offset exist.
uint32_t u16(std::string_view b, size_t at) { return static_cast<uint32_t>(read_little(b.data() + at, 2)); }
uint32_t u32(std::string_view b, size_t at) { return static_cast<uint32_t>(read_little(b.data() + at, 4)); }

// Overwrites four bytes in place, low byte first, so the string must already reach at + 4. 0x1234
// is stored as 34 12 00 00.
void put32(std::string& b, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(value >> (8 * i));
}

// Works in 64 bits so that a result past 4 GiB can still be detected by the caller. The alignment
// must not be zero, which read_pe_image ensures. 0x1234 aligned to 0x200 gives 0x1400.
uint64_t align_up(uint64_t value, uint32_t alignment) { return (value + alignment - 1) / alignment * alignment; }

// The memory a section takes: its virtual size, or its raw size for
// linkers that leave the virtual size zero.
uint32_t mapped_size(const pe_section& s) { return s.virtual_size ? s.virtual_size : s.raw_size; }

// Gives an index, not a pointer, so that the same section can be looked up in the old and the new
// layout. The larger of the two sizes counts, so an address in the padded tail of the raw data
// still belongs to its section. An address in no section, such as one in the headers, gives -1.
int section_holding(const pe_image& image, uint32_t rva) {
    for (size_t i = 0; i < image.sections.size(); ++i) {
        const pe_section& s = image.sections[i];
        if (rva >= s.rva && rva - s.rva < std::max(mapped_size(s), s.raw_size)) return static_cast<int>(i);
    }
    return -1;
}

// The first base relocation that patches an address at or above rva, or
// false. Such a relocation would patch the wrong bytes once its section
// moves, and its target would be new content that knows nothing of it.
bool relocation_at_or_above(const pe_image& image, uint32_t rva, uint32_t& found) {
    if (image.data_directories <= directory_base_relocation) return false;
    std::string_view b = image.bytes;
    size_t at_directory = image.optional_header + directories_at + 8 * directory_base_relocation;
    uint32_t table_rva = u32(b, at_directory), table_size = u32(b, at_directory + 4);
    size_t table = 0;
    // rva_to_offset yields an offset inside the file, so the subtraction cannot wrap. A table that
    // is absent or does not fit in the file counts as having no relocations.
    if (table_size == 0 || !rva_to_offset(image, table_rva, table) || b.size() - table < table_size) return false;
    for (size_t block = table; block + 8 <= table + table_size;) {
        uint32_t page = u32(b, block), block_size = u32(b, block + 4);
        // A block size includes its own 8-byte header. A size of zero would keep the loop on the
        // same block forever, and one past the table would read foreign bytes as entries.
        if (block_size < 8 || block + block_size > table + table_size) break;
        // The top four bits of an entry are its type, the low twelve its offset in the page:
        // 0xA010 in the block of page 0x3000 patches 0x3010.
        for (size_t entry = block + 8; entry + 2 <= block + block_size; entry += 2) {
            uint32_t value = u16(b, entry);
            // Type 0 only pads a block to a multiple of four bytes.
            if ((value >> 12) != 0 && page + (value & 0xFFF) >= rva) {
                found = page + (value & 0xFFF);
                return true;
            }
        }
        block += block_size;
    }
    return false;
}

}  // namespace

std::string read_pe_image(std::string_view bytes, pe_image& image) {
    image = pe_image{};
    image.bytes = bytes;
    if (bytes.size() < 0x40 || u16(bytes, 0) != 0x5A4D) return "not a Windows executable (no MZ header)";
    size_t pe = u32(bytes, 0x3C);
    if (pe > bytes.size() || bytes.size() - pe < 24 || u32(bytes, pe) != 0x4550) {
        return "not a Windows executable (no PE header)";
    }
    size_t optional = pe + 24;
    size_t optional_size = u16(bytes, pe + 20);
    if (optional_size < directories_at || bytes.size() - optional < optional_size ||
        u16(bytes, optional) != pe32plus_magic) {
        return "not a 64-bit Windows executable (no PE32+ optional header)";
    }
    image.optional_header = optional;
    image.section_alignment = u32(bytes, optional + section_alignment_at);
    image.file_alignment = u32(bytes, optional + file_alignment_at);
    image.subsystem = u16(bytes, optional + subsystem_at);
    image.data_directories = std::min<uint32_t>(u32(bytes, optional + directory_count_at),
                                                static_cast<uint32_t>((optional_size - directories_at) / 8));
    if (image.file_alignment == 0 || image.section_alignment == 0) return "a PE header without alignments";
    image.section_table = optional + optional_size;
    size_t count = u16(bytes, pe + 6);
    if (bytes.size() - image.section_table < count * section_header_size) return "a section table cut short";
    for (size_t i = 0; i < count; ++i) {
        size_t at = image.section_table + i * section_header_size;
        pe_section s;
        s.name.assign(bytes.data() + at, 8);
        s.name.erase(std::find(s.name.begin(), s.name.end(), '\0'), s.name.end());
        s.virtual_size = u32(bytes, at + 8);
        s.rva = u32(bytes, at + 12);
        s.raw_size = u32(bytes, at + 16);
        s.raw_offset = u32(bytes, at + 20);
        s.characteristics = u32(bytes, at + 36);
        if (s.raw_size != 0 && (s.raw_offset > bytes.size() || bytes.size() - s.raw_offset < s.raw_size)) {
            return "section " + s.name + " lies beyond the end of the file";
        }
        image.sections.push_back(s);
    }
    return "";
}

// The pointer leads into image.sections and is valid while that vector is unchanged. If a name
// occurs twice, the first section wins.
const pe_section* find_section(const pe_image& image, std::string_view name) {
    for (const pe_section& s : image.sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Compares with the raw size, not the virtual one, because memory beyond the raw data has no bytes
// in the file. With a section at RVA 0x2000 and raw offset 0x600, RVA 0x2010 gives 0x610.
bool rva_to_offset(const pe_image& image, uint32_t rva, size_t& offset) {
    for (const pe_section& s : image.sections) {
        if (rva >= s.rva && rva - s.rva < s.raw_size) {
            offset = size_t(s.raw_offset) + (rva - s.rva);
            return true;
        }
    }
    return false;
}

bool data_directory(const pe_image& image, int index, uint32_t& rva, uint32_t& size) {
    if (index < 0 || static_cast<uint32_t>(index) >= image.data_directories) return false;
    size_t at = image.optional_header + directories_at + 8 * static_cast<size_t>(index);
    rva = u32(image.bytes, at);
    size = u32(image.bytes, at + 4);
    return size != 0;
}

size_t checksum_field(const pe_image& image) { return image.optional_header + checksum_at; }

uint32_t pe_checksum(std::string_view file, size_t checksum_field) {
    // Bytes of the checksum field and past the end read as zero, so a file of odd length is summed
    // as if padded by one byte.
    auto byte = [&](size_t at) -> uint32_t {
        bool in_field = at >= checksum_field && at - checksum_field < 4;
        return at < file.size() && !in_field ? static_cast<uint8_t>(file[at]) : 0;
    };
    uint64_t sum = 0;
    for (size_t at = 0; at < file.size(); at += 2) {
        sum += byte(at) | byte(at + 1) << 8;
        // Adds the carry back at the low end: 0xFFFF + 0x0002 = 0x10001 becomes 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint32_t>(sum + file.size());
}

std::string replace_sections(const pe_image& image, const std::vector<section_content>& contents,
                             std::string& out) {
    std::map<std::string, const section_content*> by_name;
    // If two contents share a name, the later one is used.
    for (const section_content& c : contents) by_name[c.name] = &c;
    size_t first = image.sections.size();
    for (const auto& [name, content] : by_name) {
        const pe_section* s = find_section(image, name);
        if (!s) return "the launcher template has no " + name + " section";
        // The lowest index of a replaced section marks where the new layout starts; the order in
        // which contents are given does not matter.
        first = std::min(first, static_cast<size_t>(s - image.sections.data()));
    }
    if (first == image.sections.size()) return "";
    for (size_t i = first; i < image.sections.size(); ++i) {
        const std::string& name = image.sections[i].name;
        if (!by_name.count(name) && name != ".reloc") {
            return "the launcher template's section " + name + " follows a section to be replaced and cannot move";
        }
    }

    uint32_t patched = 0;
    if (relocation_at_or_above(image, image.sections[first].rva, patched)) {
        return "the launcher template's base relocations patch RVA " + std::to_string(patched) +
               ", in or after a section to be replaced";
    }

    const std::string_view in = image.bytes;
    // The kept part ends at the furthest byte of the headers and the kept sections. The maximum is
    // taken because raw data need not lie in the order of the section table.
    size_t file_end = u32(in, image.optional_header + headers_size_at);
    for (size_t i = 0; i < first; ++i) {
        const pe_section& s = image.sections[i];
        if (s.raw_size) file_end = std::max(file_end, size_t(s.raw_offset) + s.raw_size);
    }
    out.assign(in.substr(0, file_end));
    out.resize(align_up(out.size(), image.file_alignment), '\0');

    // Keeps the indices of image.sections, so that old and new places can be compared when the
    // directories are moved.
    std::vector<pe_section> layout = image.sections;
    // The first replaced section follows the memory of the one before it: after a section at
    // 0x1000 of size 0x1234, with alignment 0x1000, comes 0x3000.
    uint64_t next_rva = first == 0 ? layout[0].rva
                                   : align_up(uint64_t(layout[first - 1].rva) + mapped_size(layout[first - 1]),
                                              image.section_alignment);
    for (size_t i = first; i < layout.size(); ++i) {
        pe_section& s = layout[i];
        if (next_rva > UINT32_MAX) return "the launcher would exceed the 4 GiB an image can span";
        s.rva = static_cast<uint32_t>(next_rva);
        auto replaced = by_name.find(s.name);
        if (replaced != by_name.end()) {
            std::string data = replaced->second->build(s.rva);
            // The upper limit leaves room for rounding, so the raw size below still fits in 32
            // bits.
            if (data.empty() || data.size() > UINT32_MAX - image.file_alignment) {
                return "section " + s.name + ": no content or more than an image can hold";
            }
            // The virtual size stays exact while the raw size is rounded: 0x1234 bytes at file
            // alignment 0x200 give 0x1234 and 0x1400.
            s.virtual_size = static_cast<uint32_t>(data.size());
            s.raw_size = static_cast<uint32_t>(align_up(data.size(), image.file_alignment));
            s.raw_offset = s.raw_size ? static_cast<uint32_t>(out.size()) : 0;
            out += data;
        } else {
            // A section that merely moves keeps its bytes and sizes, and only its two positions
            // change.
            const pe_section& original = image.sections[i];
            s.raw_offset = s.raw_size ? static_cast<uint32_t>(out.size()) : 0;
            out += in.substr(original.raw_offset, original.raw_size);
        }
        if (out.size() > UINT32_MAX) return "the launcher would exceed the 4 GiB a PE file can span";
        // Pads with zeros so that the next section's raw offset is again a multiple of the file
        // alignment.
        out.resize(align_up(out.size(), image.file_alignment), '\0');
        next_rva = align_up(uint64_t(s.rva) + mapped_size(s), image.section_alignment);
    }

    for (size_t i = first; i < layout.size(); ++i) {
        size_t at = image.section_table + i * section_header_size;
        put32(out, at + 8, layout[i].virtual_size);
        put32(out, at + 12, layout[i].rva);
        put32(out, at + 16, layout[i].raw_size);
        put32(out, at + 20, layout[i].raw_offset);
    }

    // Directories are read from the input, since their old RVAs make sense only against the old
    // section table.
    for (uint32_t d = 0; d < image.data_directories; ++d) {
        size_t at = image.optional_header + directories_at + 8 * d;
        uint32_t rva = u32(in, at);
        if (d == directory_security) {
            // Its "RVA" is a file offset to the certificate after the last
            // section, which a new image no longer carries.
            put32(out, at, 0);
            put32(out, at + 4, 0);
            continue;
        }
        if (rva == 0) continue;
        int holder = section_holding(image, rva);
        // The comparison is signed so that -1, for an address outside the sections, also counts as
        // unmoved.
        if (holder < static_cast<int>(first)) continue;
        const pe_section& old_section = image.sections[holder];
        const pe_section& new_section = layout[holder];
        // The new resource content starts with its root directory, so the directory entry covers
        // the section from its first byte.
        if (d == directory_resource && by_name.count(old_section.name)) {
            put32(out, at, new_section.rva);
            put32(out, at + 4, new_section.virtual_size);
        } else if (!by_name.count(old_section.name)) {
            // The distance from the section start is kept: 0x5010 in a section moved from 0x5000
            // to 0x7000 becomes 0x7010.
            put32(out, at, rva - old_section.rva + new_section.rva);
        } else {
            return "the launcher template's data directory " + std::to_string(d) + " lies in section " +
                   old_section.name + ", which is replaced";
        }
    }

    uint64_t initialized = 0;
    for (const pe_section& s : layout) {
        if (s.characteristics & initialized_data) initialized += s.raw_size;
    }
    // The image ends at the aligned end of the last section: one at 0x7000 taking 0x1234 bytes
    // gives 0x9000 with alignment 0x1000.
    const pe_section& last = layout.back();
    put32(out, image.optional_header + initialized_data_size_at, static_cast<uint32_t>(initialized));
    put32(out, image.optional_header + image_size_at,
          static_cast<uint32_t>(align_up(uint64_t(last.rva) + mapped_size(last), image.section_alignment)));
    put32(out, image.optional_header - timestamp_before_optional, 0);
    put32(out, checksum_field(image), 0);
    // Has to be the last write, because the sum covers the headers patched above.
    put32(out, checksum_field(image), pe_checksum(out, checksum_field(image)));
    return "";
}

}  // namespace vastel::pack
