// A PE32+ image as vastel-pack needs it: its headers and section table read
// from the bytes of a finished executable, sections replaced whole with the
// headers kept exact, and the image checksum.
//
// Replacing sections moves nothing that the image refers to by address: a
// replaced section, and every section after it, gets a new place, so the
// sections after the first replaced one must be replaced too or be the base
// relocations, which nothing refers to but their data directory.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace vastel::pack {

struct pe_section {
    std::string name;               // up to 8 bytes, zero padding removed
    uint32_t rva = 0;
    uint32_t virtual_size = 0;
    uint32_t raw_offset = 0;
    uint32_t raw_size = 0;
    uint32_t characteristics = 0;
};

struct pe_image {
    std::string_view bytes;         // the file, owned by the caller
    size_t optional_header = 0;     // file offsets of the optional header
    size_t section_table = 0;       // and of the first section header
    uint32_t file_alignment = 0;
    uint32_t section_alignment = 0;
    uint32_t data_directories = 0;
    uint32_t subsystem = 0;         // the optional header's Subsystem
    std::vector<pe_section> sections;
};

constexpr int directory_resource = 2;
constexpr int directory_security = 4;
constexpr int directory_base_relocation = 5;

constexpr uint32_t subsystem_windows_gui = 2;
constexpr uint32_t subsystem_windows_console = 3;

// Reads the headers of a PE32+ file. Returns "" or what is wrong with it.
std::string read_pe_image(std::string_view bytes, pe_image& image);

// The section of that name, or null.
const pe_section* find_section(const pe_image& image, std::string_view name);

// The file offset of an RVA inside a section's raw data, or false.
bool rva_to_offset(const pe_image& image, uint32_t rva, size_t& offset);

// The RVA and size of data directory index; false when the image has no
// such directory or it is empty.
bool data_directory(const pe_image& image, int index, uint32_t& rva, uint32_t& size);

// New content for one section. It is asked for once its final RVA is known,
// since resource data refers to itself by RVA.
struct section_content {
    std::string name;
    std::function<std::string(uint32_t rva)> build;
};

// Writes into out a copy of the image whose named sections hold the new
// contents: the section table, SizeOfImage, SizeOfInitializedData, the
// resource and base relocation directories and the checksum are set to
// match, the timestamp is zero, the security directory is cleared and
// nothing follows the last section (a template's certificate is dropped).
// Returns "" or why this image cannot be rewritten.
std::string replace_sections(const pe_image& image, const std::vector<section_content>& contents,
                             std::string& out);

// The image checksum as the loader's CheckSumMappedFile computes it: the
// file summed as 16-bit words with the carries folded back in, the checksum
// field itself taken as zero, plus the file's length.
uint32_t pe_checksum(std::string_view file, size_t checksum_field);

// Where the checksum field lies in a file whose headers were read.
size_t checksum_field(const pe_image& image);

}  // namespace vastel::pack
