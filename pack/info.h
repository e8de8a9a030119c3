// What `vastel-pack info` shows of a launcher or a bare blob, read from the
// file alone: the image's subsystem, the payload section's flags, settings
// and cache plan, the blob's frame header and entries, and the resources.
#pragma once

#include "pack/blob_reader.h"
#include "pack/resource_reader.h"
#include "pack/unpack_plan.h"
#include "format/payload_section.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vastel::pack {

// The parts that only a launcher has.
struct launcher_fields {
    uint32_t subsystem = 0;
    uint32_t flags = 0;                          // payload_flag_*
    std::array<std::u16string, build_setting_count> settings;
    cache_plan_summary plan;                     // the launcher's default without one
    bool has_plan = false;
    resource_fields resources;
    std::string resource_problem;                // "" or what is damaged there
};

struct payload_fields {
    uint64_t file_bytes = 0;
    blob_location where{};
    uint64_t window_bytes = 0;                   // the decoder's window
    std::optional<uint64_t> content_bytes;       // as the frame header states it
    bool checksummed = false;
    std::u16string payload_id;                   // of the blob itself
    walk_summary summary;
    std::u16string main_library;                 // the first entry
    uint64_t largest_entry = 0;
    std::optional<launcher_fields> launcher;     // nullopt for a bare blob
};

// Reads everything from the bytes of file. Returns "" or why the file is
// neither a launcher nor a blob, or is damaged where it must not be.
std::string read_payload_fields(std::string_view file, payload_fields& fields);

}  // namespace vastel::pack
