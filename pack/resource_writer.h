// The resource section of a launcher: icon group 1 with its icons (IDs 1 to
// n, from the .ico file), the version resource whose strings repeat the build
// settings, and the application manifest (resource 1 of type 24, the one the
// loader reads for a process), all in language 1033 and laid out as the
// MinGW resource compiler and linker lay them out.
#pragma once

#include "pack/settings.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace vastel::pack {

// The icon and manifest that a launcher gets unless told otherwise.
std::string_view default_icon();
std::string_view launcher_manifest();

// The values that --execution-level and --dpi-aware take; the first of each
// is the default, which leaves launcher_manifest() as it is.
constexpr const char* execution_levels[] = {"asInvoker", "highestAvailable", "requireAdministrator"};
constexpr const char* dpi_awareness_values[] = {"unaware", "system", "permonitorv2"};

// launcher_manifest() with the settings' execution level and DPI awareness.
// The settings must hold values of the lists above.
std::string manifest_for(const build_settings& settings);

// Why the bytes are not an .ico file with at least one image, or "".
std::string icon_problem(std::string_view ico);

// The VS_VERSION_INFO block. The settings must have passed
// make_build_settings, so both numeric versions parse.
std::string version_resource(const build_settings& settings);

// The whole section for a place in the image at rva, which its data entries
// name. The icon must have passed icon_problem.
std::string resource_section(const build_settings& settings, std::string_view ico, std::string_view manifest,
                             uint32_t rva);

}  // namespace vastel::pack
