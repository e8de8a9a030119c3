#include "pack/info.h"

#include "pack/pe_image.h"
#include "pack/section_bytes.h"
#include "format/unpack_spec.h"

#include <zstd.h>

#include <algorithm>

namespace vastel::pack {

std::string read_payload_fields(std::string_view file, payload_fields& fields) {
    fields = payload_fields{};
    fields.file_bytes = file.size();
    if (!locate_blob(file, fields.where)) return no_blob_found;
    pe_image image;
    if (read_pe_image(file, image).empty()) {
        launcher_fields launcher;
        launcher.subsystem = image.subsystem;
        // locate_blob found the section and its header sound.
        const pe_section* section = find_section(image, payload_section_name_text);
        std::string_view bytes = file.substr(section->raw_offset, std::min(section->raw_size, section->virtual_size));
        payload_section_fields payload;
        std::string why = read_payload_section(bytes, payload);
        if (!why.empty()) return why;
        launcher.flags = payload.flags;
        launcher.settings = payload.settings;
        launcher.has_plan = !payload.plan.empty();
        if (launcher.has_plan) {
            why = read_cache_plan(payload.plan, launcher.plan);
            if (!why.empty()) return why;
        } else {
            // As the launcher starts without a plan.
            const auto& spec = default_per_run_spec<char16_t>.text;
            launcher.plan.spec = std::u16string(spec, std::char_traits<char16_t>::length(spec));
        }
        launcher.resource_problem = read_resources(image, launcher.resources);
        fields.launcher = launcher;
    }

    std::string_view blob = file.substr(fields.where.offset, fields.where.length);
    fields.payload_id = payload_id_of(blob);
    ZSTD_frameHeader header;
    if (ZSTD_getFrameHeader(&header, blob.data() + payload_magic_length, fields.where.frame_size) != 0) {
        return "the frame header is damaged";
    }
    fields.window_bytes = header.windowSize;
    if (header.frameContentSize != ZSTD_CONTENTSIZE_UNKNOWN) fields.content_bytes = header.frameContentSize;
    fields.checksummed = header.checksumFlag != 0;
    return walk_blob(file, fields.where, false, [&](const listed_entry& e) {
        if (fields.summary.entries == 0) fields.main_library = e.name;
        fields.largest_entry = std::max(fields.largest_entry, e.size);
    }, fields.summary);
}

}  // namespace vastel::pack
