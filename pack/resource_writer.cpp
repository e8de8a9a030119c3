#include "pack/resource_writer.h"

#include "pack/little_endian.h"

#include <utility>
#include <vector>

namespace vastel::pack {

namespace {

constexpr size_t ico_header_size = 6;
constexpr size_t ico_entry_size = 16;
constexpr uint32_t rt_icon = 3, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;
constexpr uint32_t language_en_us = 1033;
constexpr uint32_t subdirectory_flag = 0x80000000u;
constexpr size_t directory_size = 16, directory_entry_size = 8, data_entry_size = 16;
// Each resource's data starts at a multiple of 8, as the linker places it.
constexpr size_t data_alignment = 8;

uint32_t little(std::string_view bytes, size_t offset, int width) {
    return static_cast<uint32_t>(read_little(bytes.data() + offset, width));
}

void pad_to(std::string& out, size_t alignment) { out.resize((out.size() + alignment - 1) / alignment * alignment, '\0'); }

// Adds the terminating zero as well: "AB" becomes 41 00 42 00 00 00.
void append_utf16(std::string& out, std::u16string_view text) {
    for (char16_t unit : text) append_little(out, unit, 2);
    append_little(out, 0, 2);
}

// One block of the version resource: length, value length, type, key, the
// value and the children, each on a 4-byte boundary. The length stops at the
// end of the last child, without padding after it.
std::string version_block(std::u16string_view key, uint16_t type, uint16_t value_length, std::string_view value,
                          const std::vector<std::string>& children) {
    // Reserves the three header words, since the length is known only at the end. Padding is
    // counted from the start of the block, which works for nested blocks because a parent places
    // each child on a 4-byte boundary. For the key "Version" and the text "1.0", 6 + 16 bytes are
    // padded to 24, and 8 bytes of text make 32.
    std::string block(6, '\0');
    append_utf16(block, key);
    pad_to(block, 4);
    block += value;
    for (const std::string& child : children) {
        pad_to(block, 4);
        block += child;
    }
    block[0] = static_cast<char>(block.size() & 0xFF);
    block[1] = static_cast<char>(block.size() >> 8);
    block[2] = static_cast<char>(value_length & 0xFF);
    block[3] = static_cast<char>(value_length >> 8);
    // The types used are 0 for binary and 1 for text, so the high byte can stay zero.
    block[4] = static_cast<char>(type);
    return block;
}

// For text the value length counts UTF-16 units with the terminator, not bytes: "1.0" gives 4.
// Binary values are counted in bytes.
std::string version_string(std::u16string_view key, const std::u16string& text) {
    std::string value;
    append_utf16(value, text);
    return version_block(key, 1, static_cast<uint16_t>(text.size() + 1), value, {});
}

struct resource {
    uint32_t type, id;
    std::string data;
};

}  // namespace

std::string icon_problem(std::string_view ico) {
    if (ico.size() < ico_header_size || little(ico, 0, 2) != 0 || little(ico, 2, 2) != 1) {
        return "not an .ico file";
    }
    uint32_t count = little(ico, 4, 2);
    if (count == 0) return "an .ico file without images";
    if (ico.size() < ico_header_size + count * ico_entry_size) return "a damaged .ico file (cut short)";
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = ico_header_size + i * ico_entry_size;
        // Read into 64 bits so that the sum of two large 32-bit fields cannot wrap and look small.
        uint64_t size = little(ico, entry + 8, 4);
        uint64_t offset = little(ico, entry + 12, 4);
        if (size == 0 || offset + size > ico.size()) return "a damaged .ico file (an image lies outside it)";
    }
    return "";
}

std::string version_resource(const build_settings& settings) {
    version_quad file_version = *parse_version_quad(settings.file_version);
    version_quad product_version = *parse_version_quad(settings.product_version);
    std::string fixed;
    append_little(fixed, 0xFEEF04BD, 4);
    append_little(fixed, 0x00010000, 4);
    append_little(fixed, uint32_t(file_version[0]) << 16 | file_version[1], 4);
    append_little(fixed, uint32_t(file_version[2]) << 16 | file_version[3], 4);
    append_little(fixed, uint32_t(product_version[0]) << 16 | product_version[1], 4);
    append_little(fixed, uint32_t(product_version[2]) << 16 | product_version[3], 4);
    append_little(fixed, 0x3F, 4);       // every flag is meaningful
    append_little(fixed, 0, 4);          // and none is set
    append_little(fixed, 0x40004, 4);    // VOS_NT_WINDOWS32
    append_little(fixed, 1, 4);          // VFT_APP
    append_little(fixed, 0, 4);          // no subtype
    append_little(fixed, 0, 8);          // no file date
    // US English, Unicode: the table that Explorer and GetFileVersionInfo
    // look for first.
    // Explorer's fields, then "Version", which no Windows tool shows but
    // which launchers have always carried. A copyright or comment that was
    // not given is left out rather than shown empty.
    std::vector<std::string> strings;
    auto add = [&](std::u16string_view key, const std::u16string& text, bool always) {
        if (always || !text.empty()) strings.push_back(version_string(key, text));
    };
    add(u"Comments", settings.comments, false);
    add(u"CompanyName", settings.company_name, true);
    add(u"FileDescription", settings.description, true);
    add(u"FileVersion", settings.file_version, true);
    add(u"InternalName", settings.internal_name, true);
    add(u"LegalCopyright", settings.copyright, false);
    add(u"OriginalFilename", settings.original_filename, true);
    add(u"ProductName", settings.product_name, true);
    add(u"ProductVersion", settings.product_version, true);
    add(u"Version", settings.version, true);
    std::string table = version_block(u"040904B0", 1, 0, "", strings);
    std::string translation;
    append_little(translation, 0x0409, 2);
    append_little(translation, 1200, 2);
    return version_block(u"VS_VERSION_INFO", 0, static_cast<uint16_t>(fixed.size()), fixed,
                         {version_block(u"StringFileInfo", 1, 0, "", {table}),
                          version_block(u"VarFileInfo", 1, 0, "",
                                        {version_block(u"Translation", 0, 4, translation, {})})});
}

std::string manifest_for(const build_settings& settings) {
    std::string manifest(launcher_manifest());
    const std::string level = "level=\"asInvoker\"";
    size_t at = manifest.find(level);
    if (at != std::string::npos) manifest.replace(at, level.size(), "level=\"" + settings.execution_level + "\"");
    // dpiAware for Windows before 10 1607 ("true/pm" there is per-monitor
    // awareness of the first kind), dpiAwareness for later ones, which take
    // the first value of the list that they know: Windows 10 1607 knows no
    // PerMonitorV2 and falls back to PerMonitor.
    std::string dpi;
    const std::string indent = "      ";
    if (settings.dpi_awareness == "system") {
        dpi = indent + "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true</dpiAware>\n";
    } else if (settings.dpi_awareness == "permonitorv2") {
        dpi = indent + "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm</dpiAware>\n" +
              indent + "<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                       "PerMonitorV2, PerMonitor</dpiAwareness>\n";
    }
    const std::string settings_open = "<windowsSettings>\n";
    at = manifest.find(settings_open);
    if (!dpi.empty() && at != std::string::npos) manifest.insert(at + settings_open.size(), dpi);
    return manifest;
}

std::string resource_section(const build_settings& settings, std::string_view ico, std::string_view manifest,
                             uint32_t rva) {
    // In ascending type and ID order, which the loader's lookup relies on.
    std::vector<resource> resources;
    uint32_t count = little(ico, 4, 2);
    std::string group;
    // The group starts with the same three words as an .ico file: zero, type 1 and the image
    // count.
    append_little(group, 0, 2);
    append_little(group, 1, 2);
    append_little(group, count, 2);
    for (uint32_t i = 0; i < count; ++i) {
        size_t entry = ico_header_size + i * ico_entry_size;
        // Images get the IDs 1, 2 and so on in file order, and the group entry below refers to its
        // image by the same number.
        resources.push_back({rt_icon, i + 1, std::string(ico.substr(little(ico, entry + 12, 4),
                                                                     little(ico, entry + 8, 4)))});
        // Width to size as in the file; the file offset becomes the ID.
        group.append(ico.substr(entry, 12));
        // With this 2-byte ID in place of the 4-byte file offset, a group entry has 14 bytes, not
        // the 16 of an .ico entry.
        append_little(group, i + 1, 2);
    }
    resources.push_back({rt_group_icon, 1, group});
    resources.push_back({rt_version, 1, version_resource(settings)});
    resources.push_back({rt_manifest, 1, std::string(manifest)});

    // Collects neighbours of equal type, so it depends on resources being sorted by type. With two
    // images the groups are 3: {0, 1}, 14: {2}, 16: {3} and 24: {4}.
    std::vector<std::pair<uint32_t, std::vector<size_t>>> types;
    for (size_t i = 0; i < resources.size(); ++i) {
        if (types.empty() || types.back().first != resources[i].type) types.push_back({resources[i].type, {}});
        types.back().second.push_back(i);
    }

    // Every directory first (the root, then each type's directory followed
    // by the language directories of its IDs), then the data entries, then
    // the data.
    size_t directories = directory_size + directory_entry_size * types.size();
    for (const auto& [type, members] : types) {
        directories += directory_size + directory_entry_size * members.size();
        directories += members.size() * (directory_size + directory_entry_size);
    }
    // With two images the root takes 16 + 4 * 8 = 48 bytes, the icon type 16 + 2 * 8 + 2 * 24 = 80
    // and each of the other three 48, so the entries start at 272 and the data at 272 + 5 * 16 =
    // 352. These sizes are multiples of 8, so the first resource is aligned without padding.
    size_t entries_at = directories;
    size_t data_at = entries_at + data_entry_size * resources.size();

    auto directory_header = [](std::string& out, size_t ids) {
        append_little(out, 0, 4);   // characteristics
        append_little(out, 0, 4);   // no time stamp
        append_little(out, 0, 4);   // version 0.0
        append_little(out, 0, 2);   // no named entries
        append_little(out, ids, 2);
    };
    std::string out;
    directory_header(out, types.size());
    // Runs ahead of the output to where each type's directory will begin: 48, 128, 176 and 224 in
    // the example of two images.
    size_t next_directory = directory_size + directory_entry_size * types.size();
    for (const auto& [type, members] : types) {
        append_little(out, type, 4);
        // The high bit says that the offset leads to another directory and not to a data entry.
        // Offsets in the tree count from the start of the section.
        append_little(out, subdirectory_flag | next_directory, 4);
        next_directory += directory_size + directory_entry_size * members.size() +
                          members.size() * (directory_size + directory_entry_size);
    }
    size_t type_directory = directory_size + directory_entry_size * types.size();
    for (const auto& [type, members] : types) {
        directory_header(out, members.size());
        // A type's language directories follow its list of IDs, 24 bytes apart: for the icon type
        // at 48 they start at 80 and 104.
        size_t language_directory = type_directory + directory_size + directory_entry_size * members.size();
        for (size_t i = 0; i < members.size(); ++i) {
            append_little(out, resources[members[i]].id, 4);
            append_little(out, subdirectory_flag | (language_directory + i * (directory_size + directory_entry_size)),
                          4);
        }
        for (size_t i = 0; i < members.size(); ++i) {
            directory_header(out, 1);
            append_little(out, language_en_us, 4);
            // Without the high bit the offset leads to a data entry. Entries are in the order of
            // resources, so index 2 lies at 272 + 2 * 16 = 304.
            append_little(out, entries_at + data_entry_size * members[i], 4);
        }
        type_directory = language_directory + members.size() * (directory_size + directory_entry_size);
    }
    size_t data_offset = data_at;
    for (const resource& r : resources) {
        // Unlike the tree's offsets this is an RVA, which is why the section's address must be
        // known beforehand: data at 352 in a section at 0x7000 gives 0x7160.
        append_little(out, rva + data_offset, 4);
        append_little(out, r.data.size(), 4);
        append_little(out, 0, 4);   // code page
        append_little(out, 0, 4);
        // Must round just as pad_to does below, or later entries would point beside their data. A
        // resource of 13 bytes at 352 puts the next one at 368.
        data_offset = (data_offset + r.data.size() + data_alignment - 1) / data_alignment * data_alignment;
    }
    // Same order as the data entries above, whose addresses assume it.
    for (const resource& r : resources) {
        out += r.data;
        pad_to(out, data_alignment);
    }
    return out;
}

}  // namespace vastel::pack
