// A reader of PE32+ files for the tests, written apart from the packer so
// that the tests never trust the code they check: header fields, sections,
// data directories, subsystem, imports, the resource tree, the version
// resource's layout, the payload section and the image checksum.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace pack_test {

struct pe_file {
    std::string bytes;
    uint16_t subsystem = 0;
    uint32_t timestamp = 0;
    uint32_t file_alignment = 0, section_alignment = 0;
    uint32_t size_of_image = 0, size_of_headers = 0, size_of_initialized_data = 0;
    uint32_t checksum = 0;
    size_t checksum_offset = 0;
    struct section {
        uint32_t rva, virtual_size, raw_offset, raw_size;
        std::string name;
        uint32_t characteristics;
    };
    std::vector<section> sections;
    uint32_t import_rva = 0, resource_rva = 0;
    struct directory {
        uint32_t rva, size;
    };
    std::vector<directory> directories;
};

// False if the bytes are not a PE32+ image.
bool parse_pe(const std::string& bytes, pe_file& pe);

// The names of the imported DLLs, in table order.
std::vector<std::string> imported_dlls(const pe_file& pe);

// The IDs of the resources of one type, and the data of one of them (its
// first language).
std::vector<uint32_t> resource_ids(const pe_file& pe, uint32_t type);
std::optional<std::string> resource_data(const pe_file& pe, uint32_t type, uint32_t id);

struct version_info {
    std::array<uint16_t, 4> file_version{}, product_version{};
    uint32_t file_os = 0, file_type = 0;
    std::map<std::string, std::u16string> strings;   // of every string table
    std::vector<std::string> tables;                 // their language keys
};

bool parse_version_info(const std::string& data, version_info& info);

// Every resource as type/ID/language -> data, and the code page that its
// data entry names, for the tree as a whole.
struct resource_key {
    uint32_t type, id, language;
    bool operator<(const resource_key& o) const {
        return std::tie(type, id, language) < std::tie(o.type, o.id, o.language);
    }
};
std::map<resource_key, std::string> all_resources(const pe_file& pe);

// The resource section's bytes (its virtual size), each data entry's RVA
// made an offset from the section's start, so that two images' resource
// sections compare wherever they lie.
std::string relative_resource_section(const pe_file& pe);

// The section of that name, or null.
const pe_file::section* section_named(const pe_file& pe, const std::string& name);

// The payload section's header: the blob's place (from the section's start)
// and the five settings in header order.
struct payload_header {
    uint32_t flags = 0;
    uint64_t blob_offset = 0, blob_length = 0;
    uint64_t plan_offset = 0, plan_length = 0;
    std::vector<std::u16string> settings;
};
bool parse_payload_section(const pe_file& pe, payload_header& header);

// The image checksum, computed here without looking at how the packer does
// it: every 16-bit word added up wide, the carries folded in at the end.
uint32_t image_checksum(const std::string& bytes, size_t checksum_offset);

}  // namespace pack_test
