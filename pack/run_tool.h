// Runs one of the toolchain's programs, with arguments and no shell, and
// collects what it printed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace vastel::pack {

// Runs argv[0] (found on PATH when it names no folder) with the arguments in
// the folder cwd; returns "" on exit status 0, otherwise the failure and what
// the program printed on its standard output and error.
std::string run_tool(const std::vector<std::string>& argv, const std::filesystem::path& cwd);

}  // namespace vastel::pack
