#include "pack/resource_reader.h"

#include "pack/little_endian.h"

#include <cctype>

namespace vastel::pack {

namespace {

constexpr uint32_t rt_group_icon = 14, rt_version = 16, rt_manifest = 24;
constexpr uint32_t subdirectory_flag = 0x80000000u;
constexpr size_t directory_size = 16, directory_entry_size = 8, data_entry_size = 16;
constexpr uint32_t fixed_signature = 0xFEEF04BD;
constexpr size_t fixed_size = 52;
constexpr size_t group_header_size = 6, group_entry_size = 14;

uint32_t little(std::string_view bytes, size_t at, int width) {
    return static_cast<uint32_t>(read_little(bytes.data() + at, width));
}

bool fits(std::string_view bytes, size_t at, size_t length) { return at <= bytes.size() && length <= bytes.size() - at; }

// The entry of one directory whose ID is id, or the first entry when id is
// nullopt: its offset field, subdirectory flag included.
std::optional<uint32_t> directory_entry(std::string_view section, size_t directory, std::optional<uint32_t> id) {
    if (!fits(section, directory, directory_size)) return std::nullopt;
    size_t named = little(section, directory + 12, 2), ids = little(section, directory + 14, 2);
    size_t first = directory + directory_size;
    if (!fits(section, first, (named + ids) * directory_entry_size)) return std::nullopt;
    // Named entries come first; the launcher's resources are all numbered.
    for (size_t i = named; i < named + ids; ++i) {
        size_t entry = first + i * directory_entry_size;
        if (!id || little(section, entry, 4) == *id) return little(section, entry + 4, 4);
    }
    return std::nullopt;
}

size_t align4(size_t at) { return (at + 3) / 4 * 4; }

// One block of a version resource (see resource_writer.cpp), its place in
// the resource's data.
struct version_block {
    size_t end = 0;
    std::u16string key;
    size_t value_at = 0;
    size_t value_length = 0;   // as stored: bytes for binary values, units for text
    size_t children_at = 0;
};

bool read_version_block(std::string_view data, size_t at, size_t limit, version_block& block) {
    if (at + 6 > limit) return false;
    size_t length = little(data, at, 2);
    if (length < 6 || length > limit - at) return false;
    block = version_block{};
    block.end = at + length;
    block.value_length = little(data, at + 2, 2);
    bool text = little(data, at + 4, 2) == 1;
    size_t i = at + 6;
    for (;;) {
        if (i + 2 > block.end) return false;
        char16_t unit = static_cast<char16_t>(little(data, i, 2));
        i += 2;
        if (unit == 0) break;
        block.key.push_back(unit);
    }
    block.value_at = std::min(align4(i), block.end);
    size_t value_bytes = text ? block.value_length * 2 : block.value_length;
    block.children_at = std::min(align4(block.value_at + value_bytes), block.end);
    return true;
}

// A text value: units up to the first zero or the end of its block.
std::u16string text_value(std::string_view data, const version_block& block) {
    std::u16string text;
    for (size_t i = block.value_at; i + 2 <= block.end; i += 2) {
        char16_t unit = static_cast<char16_t>(little(data, i, 2));
        if (unit == 0) break;
        text.push_back(unit);
    }
    return text;
}

version_quad quad_of(uint32_t most, uint32_t least) {
    return {static_cast<uint16_t>(most >> 16), static_cast<uint16_t>(most & 0xFFFF),
            static_cast<uint16_t>(least >> 16), static_cast<uint16_t>(least & 0xFFFF)};
}

std::string trimmed(std::string_view text) {
    size_t begin = 0, end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
    return std::string(text.substr(begin, end - begin));
}

// Where the start tag of element name begins, or npos: "<name" followed by
// a blank, '>' or '/', so that dpiAware does not find dpiAwareness.
size_t find_start_tag(std::string_view text, std::string_view name) {
    std::string open = "<" + std::string(name);
    for (size_t at = text.find(open); at != std::string_view::npos; at = text.find(open, at + 1)) {
        size_t after = at + open.size();
        if (after < text.size() && (std::isspace(static_cast<unsigned char>(text[after])) || text[after] == '>' ||
                                    text[after] == '/')) {
            return at;
        }
    }
    return std::string_view::npos;
}

std::optional<std::string> attribute(std::string_view text, std::string_view element, std::string_view name) {
    size_t tag = find_start_tag(text, element);
    if (tag == std::string_view::npos) return std::nullopt;
    std::string_view inside = text.substr(tag, text.find('>', tag) - tag);
    for (size_t at = inside.find(name); at != std::string_view::npos; at = inside.find(name, at + 1)) {
        if (!std::isspace(static_cast<unsigned char>(inside[at - 1]))) continue;
        size_t i = at + name.size();
        while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
        if (i >= inside.size() || inside[i] != '=') continue;
        ++i;
        while (i < inside.size() && std::isspace(static_cast<unsigned char>(inside[i]))) ++i;
        if (i >= inside.size() || (inside[i] != '"' && inside[i] != '\'')) continue;
        size_t close = inside.find(inside[i], i + 1);
        if (close == std::string_view::npos) return std::nullopt;
        return trimmed(inside.substr(i + 1, close - i - 1));
    }
    return std::nullopt;
}

std::optional<std::string> element_text(std::string_view text, std::string_view element) {
    size_t tag = find_start_tag(text, element);
    if (tag == std::string_view::npos) return std::nullopt;
    size_t open_end = text.find('>', tag);
    if (open_end == std::string_view::npos || text[open_end - 1] == '/') return std::string();
    size_t close = text.find("</", open_end);
    if (close == std::string_view::npos) return std::nullopt;
    return trimmed(text.substr(open_end + 1, close - open_end - 1));
}

}  // namespace

std::optional<std::string_view> find_resource(std::string_view section, uint32_t section_rva, uint32_t type,
                                              uint32_t id) {
    std::optional<uint32_t> at = directory_entry(section, 0, type);
    if (!at || !(*at & subdirectory_flag)) return std::nullopt;
    at = directory_entry(section, *at & ~subdirectory_flag, id);
    if (!at || !(*at & subdirectory_flag)) return std::nullopt;
    at = directory_entry(section, *at & ~subdirectory_flag, std::nullopt);
    if (!at || (*at & subdirectory_flag) || !fits(section, *at, data_entry_size)) return std::nullopt;
    uint32_t rva = little(section, *at, 4), size = little(section, *at + 4, 4);
    if (rva < section_rva || !fits(section, rva - section_rva, size)) return std::nullopt;
    return section.substr(rva - section_rva, size);
}

bool parse_version_resource(std::string_view data, version_resource_fields& fields) {
    version_block root;
    if (!read_version_block(data, 0, data.size(), root) || root.key != u"VS_VERSION_INFO") return false;
    if (root.value_length < fixed_size || root.value_at + fixed_size > root.end ||
        little(data, root.value_at, 4) != fixed_signature) {
        return false;
    }
    fields.file_version = quad_of(little(data, root.value_at + 8, 4), little(data, root.value_at + 12, 4));
    fields.product_version = quad_of(little(data, root.value_at + 16, 4), little(data, root.value_at + 20, 4));
    for (size_t at = root.children_at; at < root.end;) {
        version_block child;
        if (!read_version_block(data, at, root.end, child)) return false;
        if (child.key == u"StringFileInfo" && child.children_at < child.end) {
            version_block table;
            if (!read_version_block(data, child.children_at, child.end, table)) return false;
            fields.language = table.key;
            for (size_t s = table.children_at; s < table.end;) {
                version_block string;
                if (!read_version_block(data, s, table.end, string)) return false;
                fields.strings.emplace_back(string.key, text_value(data, string));
                s = align4(string.end);
            }
        }
        at = align4(child.end);
    }
    return true;
}

manifest_fields parse_manifest(std::string_view text) {
    manifest_fields fields;
    fields.bytes = text.size();
    fields.execution_level = attribute(text, "requestedExecutionLevel", "level");
    fields.ui_access = attribute(text, "requestedExecutionLevel", "uiAccess");
    fields.dpi_aware = element_text(text, "dpiAware");
    fields.dpi_awareness = element_text(text, "dpiAwareness");
    fields.long_path_aware = element_text(text, "longPathAware");
    return fields;
}

std::string dpi_awareness_word(const manifest_fields& manifest) {
    if (!manifest.dpi_aware && !manifest.dpi_awareness) return "unaware";
    if (manifest.dpi_aware == "true" && !manifest.dpi_awareness) return "system";
    if (manifest.dpi_aware == "true/pm" && manifest.dpi_awareness == "PerMonitorV2, PerMonitor") return "permonitorv2";
    return "";
}

std::string read_resources(const pe_image& image, resource_fields& fields) {
    fields = resource_fields{};
    uint32_t rva = 0, size = 0;
    if (!data_directory(image, directory_resource, rva, size)) return "the image has no resources";
    size_t offset = 0;
    if (!rva_to_offset(image, rva, offset) || offset > image.bytes.size()) {
        return "the resource directory lies outside the file";
    }
    // To the end of the section that holds the directory: data entries may
    // point anywhere in it.
    std::string_view section = image.bytes.substr(offset);
    for (const pe_section& s : image.sections) {
        if (rva >= s.rva && rva - s.rva < s.raw_size) {
            section = section.substr(0, std::min<size_t>(section.size(), s.raw_size - (rva - s.rva)));
        }
    }
    std::string problem;
    if (auto data = find_resource(section, rva, rt_version, 1)) {
        version_resource_fields version;
        if (parse_version_resource(*data, version)) {
            fields.version = version;
        } else {
            problem = "the version resource is damaged";
        }
    }
    if (auto data = find_resource(section, rva, rt_manifest, 1)) fields.manifest = parse_manifest(*data);
    if (auto group = find_resource(section, rva, rt_group_icon, 1)) {
        size_t count = group->size() >= group_header_size ? little(*group, 4, 2) : 0;
        if (!fits(*group, group_header_size, count * group_entry_size)) {
            if (problem.empty()) problem = "the icon group is damaged";
            count = 0;
        }
        for (size_t i = 0; i < count; ++i) {
            size_t entry = group_header_size + i * group_entry_size;
            icon_fields icon;
            // A width or height of 0 stands for 256 pixels.
            icon.width = little(*group, entry, 1) ? little(*group, entry, 1) : 256;
            icon.height = little(*group, entry + 1, 1) ? little(*group, entry + 1, 1) : 256;
            icon.bits = little(*group, entry + 6, 2);
            icon.bytes = little(*group, entry + 8, 4);
            fields.icons.push_back(icon);
        }
    }
    return problem;
}

}  // namespace vastel::pack
