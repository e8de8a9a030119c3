// Windows' own DLLs, which an application imports without shipping them:
// the names of pack/system_dlls.txt (embedded at build time) and the API
// sets, every name beginning "api-ms-win-" or "ext-ms-win-". Names compare
// ignoring ASCII case, as the loader compares them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vastel::pack {

// Whether name (a bare file name, as an import table spells it) is one.
bool is_system_dll(std::string_view name);

// The listed names in the order of the list, for tests of the list itself.
std::vector<std::string> listed_system_dlls();

// The list's text, as embedded.
std::string_view system_dll_list();

}  // namespace vastel::pack
