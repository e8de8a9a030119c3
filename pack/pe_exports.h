// Checks that a file is a library the launcher can host: a PE32+ image for
// x86-64, marked as a DLL, whose export table names `run_code`. The file is
// parsed here with bounds checks on every offset; nothing is loaded.
#pragma once

#include <string>
#include <string_view>

namespace vastel::pack {

// Returns why the bytes are not such a library, or "" if they are.
std::string main_library_problem(std::string_view image);

}  // namespace vastel::pack
