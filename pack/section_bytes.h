// The payload section of a launcher as vastel-pack writes and reads it: the
// header, the five settings and the blob, in the layout that
// format/payload_section.h states for the launcher and the packer alike.
#pragma once

#include "pack/settings.h"
#include "format/payload_section.h"

#include <array>
#include <filesystem>
#include <string>
#include <string_view>

namespace vastel::pack {

constexpr std::string_view payload_section_name_text(payload_section_name, 5);

// The section's bytes: header, settings, then the blob at a multiple of 16.
std::string payload_section(const build_settings& settings, std::string_view blob);

// The same section as an assembly source for a build that links its own
// launcher; the blob is pulled in with .incbin by blob_name (UTF-8), a bare
// file name, so the source stays small whatever the payload and holds no
// path of the machine that packed it. GNU as looks for it in the current
// folder and the -I folders, not beside the source.
std::string payload_section_assembly(const std::string& blob_name, const build_settings& settings);

// Where the header of the section's bytes places the blob, once the
// signature, the format version and the bounds are right; false otherwise.
bool blob_in_payload_section(std::string_view section, size_t& offset, size_t& length);

// What else the header names: the flags, the five settings in header order
// and the cache plan (empty: none), which points into section. Returns "" or
// what is damaged.
struct payload_section_fields {
    uint32_t flags = 0;
    std::array<std::u16string, build_setting_count> settings;
    std::string_view plan;
};
std::string read_payload_section(std::string_view section, payload_section_fields& fields);

}  // namespace vastel::pack
