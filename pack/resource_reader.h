// Reading a launcher's resources back, for `vastel-pack info`: the version
// resource's numbers and strings, the manifest's choices and the icon group,
// from the resource directory of any PE32+ image, not only of one that
// resource_writer made. Damage is reported, never trusted: every offset and
// length is checked against the bytes.
#pragma once

#include "pack/pe_image.h"
#include "pack/settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vastel::pack {

struct version_resource_fields {
    version_quad file_version{}, product_version{};
    // The first string table's key ("040904B0") and its strings in order.
    std::u16string language;
    std::vector<std::pair<std::u16string, std::u16string>> strings;
};

// What the manifest asks for; an element or attribute that is not there is
// nullopt. The texts are the manifest's own, with surrounding blanks removed.
struct manifest_fields {
    std::optional<std::string> execution_level, ui_access, dpi_aware, dpi_awareness, long_path_aware;
    size_t bytes = 0;
};

struct icon_fields {
    uint32_t width = 0, height = 0, bits = 0, bytes = 0;
};

struct resource_fields {
    std::optional<version_resource_fields> version;   // resource 1 of type 16
    std::optional<manifest_fields> manifest;          // resource 1 of type 24
    std::vector<icon_fields> icons;                   // of group 1 (type 14)
};

// Reads the three from the image's resource directory. Returns "" or what is
// damaged; what was read before the damage stays in fields.
std::string read_resources(const pe_image& image, resource_fields& fields);

// The data of the first language of resource id of type, from the bytes of a
// resource section whose first byte has the RVA section_rva; nullopt when it
// is not there or its entries leave the bytes.
std::optional<std::string_view> find_resource(std::string_view section, uint32_t section_rva, uint32_t type,
                                              uint32_t id);

// Parses a VS_VERSION_INFO block; false when it is damaged.
bool parse_version_resource(std::string_view data, version_resource_fields& fields);

// Picks the manifest's choices out of its text.
manifest_fields parse_manifest(std::string_view text);

// The --dpi-aware word that gives these manifest values, or "" for a
// combination that vastel-pack does not write.
std::string dpi_awareness_word(const manifest_fields& manifest);

}  // namespace vastel::pack
