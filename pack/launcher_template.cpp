#include "pack/launcher_template.h"

#include "pack/payload_section.h"
#include "pack/pe_image.h"
#include "pack/resource_writer.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

fs::path own_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

}  // namespace

std::string find_template(const std::string& runtime_option, bool console, fs::path& found) {
    fs::path dir;
    std::string origin;
    if (!runtime_option.empty()) {
        dir = runtime_option;
        origin = "--runtime-dir";
    } else if (const char* env = std::getenv("VASTEL_PACK_RUNTIME"); env && *env) {
        dir = env;
        origin = "VASTEL_PACK_RUNTIME";
    } else {
        dir = own_folder() / ".." / "lib" / "vastel";
        origin = "the installation";
    }
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) {
        return "launcher runtime folder " + dir.string() + " (from " + origin +
               ") not found; name one with --runtime-dir or VASTEL_PACK_RUNTIME";
    }
    found = fs::absolute(dir, ec).lexically_normal() / (console ? "launcher-console.exe" : "launcher-gui.exe");
    if (!fs::is_regular_file(found, ec)) return found.string() + ": missing from the launcher runtime folder";
    return "";
}

std::string make_launcher(std::string_view template_bytes, const build_settings& settings, std::string_view icon,
                          std::string_view blob, std::string& out) {
    pe_image image;
    std::string why = read_pe_image(template_bytes, image);
    if (!why.empty()) return why;
    const std::string manifest(launcher_manifest());
    return replace_sections(image,
                            {{".rsrc", [&](uint32_t rva) { return resource_section(settings, icon, manifest, rva); }},
                             {std::string(payload_section_name_text),
                              [&](uint32_t) { return payload_section(settings, blob); }}},
                            out);
}

}  // namespace vastel::pack
