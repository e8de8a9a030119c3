// A reader of PE32+ files for the tests, written apart from the packer so
// that the tests never trust the code they check: sections, subsystem,
// imports, the resource directory and the version resource's layout.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pack_test {

struct pe_file {
    std::string bytes;
    uint16_t subsystem = 0;
    uint32_t timestamp = 0;
    struct section {
        uint32_t rva, virtual_size, raw_offset, raw_size;
    };
    std::vector<section> sections;
    uint32_t import_rva = 0, resource_rva = 0;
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

}  // namespace pack_test
