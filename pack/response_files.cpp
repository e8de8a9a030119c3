#include "pack/response_files.h"

#include "pack/files.h"
#include "pack/utf.h"

namespace vastel::pack {

std::string expand_response_files(std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (i == 0 || argument.empty() || argument[0] != '@') {
            expanded.push_back(argument);
            continue;
        }
        std::string name = argument.substr(1);
        std::string bytes;
        std::string why = read_whole_file(path_from_text(name), bytes);
        if (!why.empty()) return "response file " + why;
        // The arguments are UTF-8 inside the packer, as the wide command
        // line of Windows gives them; a file must be so too.
        if (!utf8_to_utf16(bytes)) return "response file " + bytes_to_display(name) + ": not valid UTF-8";
        if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
        size_t start = 0;
        while (start < bytes.size()) {
            size_t end = bytes.find('\n', start);
            if (end == std::string::npos) end = bytes.size();
            std::string line = bytes.substr(start, end - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (!line.empty()) expanded.push_back(line);
            start = end + 1;
        }
    }
    arguments = std::move(expanded);
    return "";
}

}  // namespace vastel::pack
