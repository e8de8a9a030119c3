#include "pack/launcher_template.h"

#include "pack/files.h"
#include "pack/section_bytes.h"
#include "pack/pe_image.h"
#include "pack/resource_writer.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

// The variable as a path; on Windows read wide, so a folder with any name
// can be given.
fs::path runtime_variable() {
#ifdef _WIN32
    const wchar_t* value = _wgetenv(L"VASTEL_PACK_RUNTIME");
    return value != nullptr ? fs::path(value) : fs::path();
#else
    const char* value = std::getenv("VASTEL_PACK_RUNTIME");
    return value != nullptr ? fs::path(value) : fs::path();
#endif
}

}  // namespace

std::string find_template(const std::string& runtime_option, bool console, fs::path& found) {
    fs::path dir;
    std::string origin;
    // A variable set to nothing gives an empty path and so counts as unset.
    fs::path variable = runtime_variable();
    // The first source that is given decides alone: a wrong --runtime-dir fails instead of falling
    // back to the variable or the installation.
    if (!runtime_option.empty()) {
        dir = path_from_text(runtime_option);
        origin = "--runtime-dir";
    } else if (!variable.empty()) {
        dir = variable;
        origin = "VASTEL_PACK_RUNTIME";
    } else {
        dir = program_folder() / ".." / "lib" / "vastel";
        origin = "the installation";
    }
    std::error_code ec;
    // ec needs no check, because kind_of returns other whenever it sets it.
    if (kind_of(absolute_path(dir), true, ec) != file_kind::folder) {
        return "launcher runtime folder " + path_text(dir) + " (from " + origin +
               ") not found; name one with --runtime-dir or VASTEL_PACK_RUNTIME";
    }
    // Normalizing folds the ".." away, so /opt/v/bin/../lib/vastel is reported as
    // /opt/v/lib/vastel.
    found = absolute_path(dir).lexically_normal() / (console ? "launcher-console.exe" : "launcher-gui.exe");
    if (kind_of(found, true, ec) != file_kind::file) {
        return path_text(found) + ": missing from the launcher runtime folder";
    }
    return "";
}

std::string template_problem(std::string_view template_bytes, bool console) {
    pe_image image;
    std::string why = read_pe_image(template_bytes, image);
    if (!why.empty()) return why;
    uint32_t wanted = console ? subsystem_windows_console : subsystem_windows_gui;
    if (image.subsystem == wanted) return "";
    auto named = [](uint32_t subsystem) {
        if (subsystem == subsystem_windows_gui) return std::string("the GUI subsystem");
        if (subsystem == subsystem_windows_console) return std::string("the console subsystem");
        return "subsystem " + std::to_string(subsystem);
    };
    return "a launcher template of " + named(image.subsystem) + ", where " +
           (console ? "a --console launcher needs " : "a launcher without --console needs ") + named(wanted);
}

std::string make_launcher(std::string_view template_bytes, const build_settings& settings, std::string_view icon,
                          std::string_view blob, std::string& out) {
    pe_image image;
    std::string why = read_pe_image(template_bytes, image);
    if (!why.empty()) return why;
    const std::string manifest = manifest_for(settings);
    return replace_sections(image,
                            {{".rsrc", [&](uint32_t rva) { return resource_section(settings, icon, manifest, rva); }},
                             {std::string(payload_section_name_text),
                              [&](uint32_t) { return payload_section(settings, blob); }}},
                            out);
}

}  // namespace vastel::pack
