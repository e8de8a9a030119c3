// The resources of a launcher as a windres script: icon group 1, the
// application manifest (resource 1 of type 24, the one the loader reads for a
// process) and a version resource whose strings repeat the build settings.
#pragma once

#include "pack/settings.h"

#include <string>
#include <string_view>

namespace vastel::pack {

// The icon and manifest that a launcher gets unless told otherwise.
std::string_view default_icon();
std::string_view launcher_manifest();

// Why the bytes are not an .ico file with at least one image, or "".
std::string icon_problem(std::string_view ico);

// The script, naming the icon and the manifest files as given (plain names
// in windres's working folder). The settings must have passed
// make_build_settings, so both numeric versions parse.
std::string resource_script(const build_settings& settings, const std::string& icon_file,
                            const std::string& manifest_file);

}  // namespace vastel::pack
