#include "pack/system_dlls.h"

#include <algorithm>
#include <cctype>
#include <set>

namespace vastel::pack {

namespace {

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

const std::set<std::string>& system_dll_set() {
    static const std::set<std::string> names = [] {
        std::vector<std::string> listed = listed_system_dlls();
        return std::set<std::string>(listed.begin(), listed.end());
    }();
    return names;
}

}  // namespace

std::vector<std::string> listed_system_dlls() {
    std::vector<std::string> names;
    std::string_view text = system_dll_list();
    while (!text.empty()) {
        size_t end = std::min(text.find('\n'), text.size());
        std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line[0] == '#') continue;
        names.emplace_back(line);
    }
    return names;
}

bool is_system_dll(std::string_view name) {
    std::string lower = lower_ascii(name);
    // An API set is a name the loader resolves itself, to whichever system
    // DLL implements it on the running version.
    if (lower.rfind("api-ms-win-", 0) == 0 || lower.rfind("ext-ms-win-", 0) == 0) return true;
    return system_dll_set().count(lower) != 0;
}

}  // namespace vastel::pack
