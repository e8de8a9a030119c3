// The packer's file helpers: paths to and from the UTF-8 text the rest of
// pack/ works in, the kinds, children and sizes a folder walk needs,
// whole-file reads, outputs written under a temporary name and renamed into
// place, a temporary work folder, and the program's own folder. On Windows
// every path is wide and a long one goes to the system in its "\\?\" form,
// so non-ASCII names and paths past the classic limit work.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace vastel::pack {

// The separator of the paths shown in reports, the system's own.
#ifdef _WIN32
constexpr char shown_separator = '\\';
#else
constexpr char shown_separator = '/';
#endif

// UTF-8 text (as given on the command line) to a path, and back. On Linux
// the bytes pass unchanged, whatever they are.
std::filesystem::path path_from_text(const std::string& text);
std::string path_text(const std::filesystem::path& path);

// The UTF-16 form of a path, as an entry name needs it: on Windows its own
// units, or nothing if an unpaired surrogate is among them; on Linux its
// bytes read as UTF-8, or nothing if they are not UTF-8.
std::optional<std::u16string> path_units(const std::filesystem::path& path);

// Why path_units gave nothing, for a report.
extern const char* const path_units_problem;

// The path made absolute against the current folder, without the long
// prefix (fs::absolute, which on Windows cannot take a long path).
std::filesystem::path absolute_path(const std::filesystem::path& path);

// The path to hand to the system: on Windows an absolute path too long for
// the classic limit gets the "\\?\" prefix that lifts it; elsewhere, and for
// short paths, the path itself.
std::filesystem::path system_path(const std::filesystem::path& path);

// The same, with the prefix whatever the length.
std::filesystem::path long_form(const std::filesystem::path& path);

// The absolute path with every link resolved, as the system sees the file
// (fs::canonical, which on Windows cannot take a long path): two results
// for one file compare equal component by component. Sets ec on failure.
std::filesystem::path resolved_path(const std::filesystem::path& path, std::error_code& ec);

// What a path names. Links are not followed, so a link shows as link.
enum class file_kind { file, folder, link, other };

// The kind of the file at path; sets ec if it cannot be examined (missing
// included). With follow, a link gives the kind of its target.
file_kind kind_of(const std::filesystem::path& path, bool follow, std::error_code& ec);

// The paths of a folder's children (dir / name), in no particular order;
// sets ec if the folder cannot be listed.
std::vector<std::filesystem::path> folder_children(const std::filesystem::path& dir, std::error_code& ec);

// A file's size in bytes; sets ec if it cannot be read.
uint64_t size_of(const std::filesystem::path& path, std::error_code& ec);

// What tells one file or folder from every other while both exist: on
// Windows the volume serial number and file index, elsewhere the device and
// inode. Two spellings of one file, by case, short name, link or "..",
// give one identity.
struct file_identity {
    uint64_t volume = 0;
    uint64_t index = 0;
    bool operator==(const file_identity& other) const { return volume == other.volume && index == other.index; }
};

// The identity of what path names, links followed; nothing if it cannot be
// examined (missing included).
std::optional<file_identity> identity_of(const std::filesystem::path& path);

// The folders that hold path, innermost first, up to the root, as the system
// reaches them: on Windows the ancestors of the full path, since Windows
// takes ".." by spelling; elsewhere those of the path with every link in its
// existing part resolved, since there ".." leaves the folder a link led to.
std::vector<std::filesystem::path> enclosing_folders(const std::filesystem::path& path);

// Renames from over to, replacing a file there; sets ec on failure. On
// Windows through MoveFileExW itself: std::filesystem asks the C runtime's
// stat first, and msvcrt's stat takes the "?" of a long path for a wildcard
// and finds nothing.
void replace_file(const std::filesystem::path& from, const std::filesystem::path& to, std::error_code& ec);

// Removes the file at path if it can; a failure is not reported.
void remove_file(const std::filesystem::path& path);

struct file_closer {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using file_handle = std::unique_ptr<std::FILE, file_closer>;

// fopen with a path of either width; null with errno set on failure.
file_handle open_file(const std::filesystem::path& path, const char* mode);

// Reads the whole file into bytes; returns "" or why not, naming the file.
std::string read_whole_file(const std::filesystem::path& path, std::string& bytes);

// Writes target through "<target>.vastel-partial", renamed over target only
// when produce returned "" and every byte reached the file, so that a failed
// or interrupted pack never leaves a half-written output under the real name.
// Returns "" or the failure, which names target, never the partial file (a
// failure of produce's is prefixed with target's name when the file's error
// flag shows it was a write); the partial file is removed on failure.
std::string write_through_temporary(const std::filesystem::path& target,
                                    const std::function<std::string(std::FILE*)>& produce);

// The same, for bytes already in memory.
std::string write_whole_file(const std::filesystem::path& target, std::string_view bytes);

// A fresh folder below the system's temporary folder, removed with all its
// contents when the object goes.
// The name of the blob that the packer writes into its temporary folder.
inline constexpr const char* temporary_blob_name = "payload.blob";

struct temporary_folder {
    std::filesystem::path path;
    // What a termination signal removes, where there is one: the folder and
    // the blob that the packer keeps in it.
    int watch_slot = -1;
    int blob_slot = -1;
    temporary_folder() = default;
    temporary_folder(const temporary_folder&) = delete;
    temporary_folder& operator=(const temporary_folder&) = delete;
    ~temporary_folder();
};

// Creates folder.path; returns "" or why not.
std::string make_temporary_folder(temporary_folder& folder);

// The folder that holds this program's executable, or an empty path.
std::filesystem::path program_folder();

}  // namespace vastel::pack
