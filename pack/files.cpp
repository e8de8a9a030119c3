// The part of pack/files.h that is the same everywhere: whole files read,
// and outputs written under a temporary name, built on the platform's
// open, rename and remove (pack/files_windows.cpp, pack/files_posix.cpp).
#include "pack/files.h"

#include "pack/leftovers.h"

#include <cerrno>
#include <cstring>
#include <system_error>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

std::string read_whole_file(const fs::path& path, std::string& bytes) {
    file_handle in = open_file(path, "rb");
    if (!in) return path_text(path) + ": cannot be opened: " + error_text(errno);
    bytes.clear();
    char buffer[1 << 16];
    for (;;) {
        size_t got = std::fread(buffer, 1, sizeof buffer, in.get());
        bytes.append(buffer, got);
        if (got < sizeof buffer) break;
    }
    if (std::ferror(in.get())) return path_text(path) + ": cannot be read: " + error_text(errno);
    return "";
}

std::string write_through_temporary(const fs::path& target, const std::function<std::string(std::FILE*)>& produce) {
    fs::path temporary = target;
    temporary += ".vastel-partial";
    int slot = watch_leftover(temporary, false);
    file_handle out = open_file(temporary, "wb");
    // The temporary name is the packer's own business: every report names
    // the output the user asked for.
    if (!out) {
        unwatch_leftover(slot);
        return path_text(target) + ": cannot be created: " + error_text(errno);
    }
    std::string failure = produce(out.get());
    // A producer that failed to write cannot know the name it writes to.
    if (!failure.empty() && std::ferror(out.get())) failure = path_text(target) + ": " + failure;
    if (failure.empty() && std::fclose(out.release()) != 0) {
        failure = path_text(target) + ": cannot be written: " + error_text(errno);
    }
    out.reset();
    if (failure.empty()) {
        std::error_code ec;
        replace_file(temporary, target, ec);
        if (ec) failure = path_text(target) + ": cannot be written: " + ec.message();
    }
    if (!failure.empty()) remove_file(temporary);
    unwatch_leftover(slot);
    return failure;
}

std::string write_whole_file(const fs::path& target, std::string_view bytes) {
    return write_through_temporary(target, [&](std::FILE* out) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size()) return std::string();
        return "cannot be written: " + error_text(errno);
    });
}

}  // namespace vastel::pack
