#include "pack/output_check.h"

#include "pack/files.h"
#include "pack/utf.h"

#include <optional>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

std::string shown(const fs::path& path) { return bytes_to_display(path_text(path)); }

// Why output may not be written, or "".
std::string output_problem(const fs::path& output, const std::optional<file_identity>& app,
                           const std::vector<named_input>& inputs) {
    std::error_code ec;
    if (kind_of(output, true, ec) == file_kind::folder && !ec) return "the output is a folder";
    if (std::optional<file_identity> self = identity_of(output)) {
        for (const named_input& input : inputs) {
            if (identity_of(input.path) == self) return "the output is " + input.what;
        }
    }
    // The output itself need not exist yet: the folders that would hold it
    // are what tell whether it lands in the application folder.
    if (app) {
        for (const fs::path& folder : enclosing_folders(output)) {
            if (identity_of(folder) == app) return "the output lies inside the application folder";
        }
    }
    return "";
}

}  // namespace

void check_outputs(const std::vector<fs::path>& outputs, const fs::path& app_dir,
                   const std::vector<named_input>& inputs, std::vector<std::string>& problems) {
    std::optional<file_identity> app = identity_of(app_dir);
    for (size_t i = 0; i < outputs.size(); ++i) {
        // Each output is also an input of those after it: two outputs that
        // are one file would leave only the second.
        std::vector<named_input> read = inputs;
        for (size_t j = 0; j < i; ++j) read.push_back({outputs[j], "the same file as " + shown(outputs[j])});
        std::string why = output_problem(outputs[i], app, read);
        if (!why.empty()) problems.push_back(shown(outputs[i]) + ": " + why);
    }
}

}  // namespace vastel::pack
