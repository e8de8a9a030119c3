// Turning a blob into a launcher without any tool but this one: the
// runtime folder holds two finished launcher executables, GUI and console
// subsystem (launcher-gui.exe, launcher-console.exe), whose payload and
// resource sections are placeholders; a launcher is a copy of one of them
// with both sections written anew.
#pragma once

#include "pack/settings.h"

#include <filesystem>
#include <string>
#include <string_view>

namespace vastel::pack {

// Finds the template: in the folder named by the option if given, else by
// VASTEL_PACK_RUNTIME, else <folder of this program>/../lib/vastel. Returns
// "" or what is missing.
std::string find_template(const std::string& runtime_option, bool console, std::filesystem::path& found);

// Checks that the template read from the runtime folder is a PE32+ image of
// the subsystem asked for, console or GUI: Windows gives a console program a
// console window and waits for it, a GUI one neither. Returns "" or what is
// wrong with it.
std::string template_problem(std::string_view template_bytes, bool console);

// The launcher's bytes: the template with the payload section holding the
// settings and the blob and the resource section holding the icon, the
// version resource and the manifest. Returns "" or why the template cannot
// be used.
std::string make_launcher(std::string_view template_bytes, const build_settings& settings, std::string_view icon,
                          std::string_view blob, std::string& out);

}  // namespace vastel::pack
