// The POSIX half of the packer's file helpers (pack/files.h): paths are
// bytes, std::filesystem does the work, and the temporary folder is watched
// by the signal cleanup (pack/leftovers.h).
#include "pack/files.h"

#include "pack/leftovers.h"
#include "pack/utf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include <sys/stat.h>

namespace fs = std::filesystem;

namespace vastel::pack {

fs::path path_from_text(const std::string& text) { return fs::path(text); }

std::string path_text(const fs::path& path) { return path.native(); }

std::optional<std::u16string> path_units(const fs::path& path) { return utf8_to_utf16(path.native()); }

const char* const path_units_problem = "name is not valid UTF-8, so it has no UTF-16 form";

fs::path system_path(const fs::path& path) { return path; }

fs::path absolute_path(const fs::path& path) { return fs::absolute(path); }

fs::path long_form(const fs::path& path) { return path; }

fs::path resolved_path(const fs::path& path, std::error_code& ec) { return fs::canonical(path, ec); }

file_kind kind_of(const fs::path& path, bool follow, std::error_code& ec) {
    fs::file_status status = follow ? fs::status(path, ec) : fs::symlink_status(path, ec);
    if (!ec && !fs::exists(status)) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    if (ec) return file_kind::other;
    if (fs::is_symlink(status)) return file_kind::link;
    if (fs::is_directory(status)) return file_kind::folder;
    return fs::is_regular_file(status) ? file_kind::file : file_kind::other;
}

std::vector<fs::path> folder_children(const fs::path& dir, std::error_code& ec) {
    std::vector<fs::path> children;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    return children;
}

uint64_t size_of(const fs::path& path, std::error_code& ec) { return fs::file_size(path, ec); }

std::optional<file_identity> identity_of(const fs::path& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return std::nullopt;
    return file_identity{static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

std::vector<fs::path> enclosing_folders(const fs::path& path) {
    std::vector<fs::path> folders;
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path), ec);
    if (ec) resolved = fs::absolute(path).lexically_normal();
    for (fs::path folder = resolved; folder.has_relative_path();) {
        folder = folder.parent_path();
        folders.push_back(folder);
    }
    return folders;
}

void replace_file(const fs::path& from, const fs::path& to, std::error_code& ec) { fs::rename(from, to, ec); }

void remove_file(const fs::path& path) {
    std::error_code ec;
    fs::remove(path, ec);
}

file_handle open_file(const fs::path& path, const char* mode) { return file_handle(std::fopen(path.c_str(), mode)); }

fs::path program_folder() {
    std::error_code ec;
    fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? fs::path() : self.parent_path();
}

temporary_folder::~temporary_folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
    unwatch_leftover(blob_slot);
    unwatch_leftover(watch_slot);
}

std::string make_temporary_folder(temporary_folder& folder) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vastel-pack-XXXXXX";
    if (!mkdtemp(pattern.data())) return "cannot create a temporary folder: " + std::string(std::strerror(errno));
    folder.path = pattern;
    folder.watch_slot = watch_leftover(folder.path, true);
    folder.blob_slot = watch_leftover(folder.path / temporary_blob_name, false);
    return "";
}

}  // namespace vastel::pack
