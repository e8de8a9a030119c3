// What a pack may write: an output that would replace one of its own inputs
// (the icon, the launcher template, another output of the same pack), land
// inside the application folder (replacing a file there, the main library
// included, or joining the next pack of that folder) or replace a folder is
// refused before anything is written. Files are compared by identity, so no
// spelling of a path (case, short names, links, "..") gets past.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vastel::pack {

// A file that the pack reads, and what a report calls it ("the icon file").
struct named_input {
    std::filesystem::path path;
    std::string what;
};

// Appends to problems one line per output that may not be written, naming
// it and why. outputs are every file the pack would write; inputs the files
// it reads besides those of app_dir.
void check_outputs(const std::vector<std::filesystem::path>& outputs, const std::filesystem::path& app_dir,
                   const std::vector<named_input>& inputs, std::vector<std::string>& problems);

}  // namespace vastel::pack
