#include "pack/files.h"

#include "pack/utf.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <atomic>
#include <csignal>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

#ifdef _WIN32
// The classic limit counts the terminating zero; a path of this length or
// more needs the long form.
constexpr size_t classic_path_units = 260;
#endif

std::string error_text(int error) { return std::strerror(error); }

}  // namespace

#ifdef _WIN32

fs::path path_from_text(const std::string& text) {
    // Text that is not UTF-8 cannot have come from the wide command line;
    // it still gets a path, byte for unit, so that the error that follows
    // names something.
    if (auto wide = utf8_to_utf16(text)) return fs::path(std::wstring(wide->begin(), wide->end()));
    return fs::path(std::wstring(text.begin(), text.end()));
}

std::string path_text(const fs::path& path) {
    const std::wstring& wide = path.native();
    return utf16_to_display(std::u16string_view(reinterpret_cast<const char16_t*>(wide.data()), wide.size()));
}

std::optional<std::u16string> path_units(const fs::path& path) {
    // Windows keeps unpaired surrogates in names; they are refused, as the
    // Linux tool refuses bytes that are not UTF-8, so that every entry name
    // has a faithful UTF-8 form for reports and lists.
    const std::wstring& wide = path.native();
    std::u16string units(wide.begin(), wide.end());
    if (!utf16_to_utf8(units)) return std::nullopt;
    return units;
}

const char* const path_units_problem = "name holds an unpaired surrogate, so it has no UTF-8 form";

fs::path system_path(const fs::path& path) {
    // 12 units short of the limit: CreateDirectoryW leaves room for an 8.3
    // name below the folder it makes.
    if (path.native().size() < classic_path_units - 12) return path;
    return long_form(path);
}

fs::path absolute_path(const fs::path& path) {
    // GetFullPathNameW rather than fs::absolute, which fails on a path past
    // the classic limit; it also resolves "." and ".." and turns '/' into
    // '\', as the long form, taken literally, needs.
    std::wstring full(512, L'\0');
    for (;;) {
        DWORD needed = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
        if (needed == 0) return path;
        if (needed < full.size()) {
            full.resize(needed);
            return fs::path(full);
        }
        full.resize(needed);
    }
}

fs::path long_form(const fs::path& path) {
    if (path.native().rfind(L"\\\\?\\", 0) == 0) return path;
    std::wstring full = absolute_path(path).native();
    if (full.rfind(L"\\\\", 0) == 0) return fs::path(L"\\\\?\\UNC\\" + full.substr(2));
    return fs::path(L"\\\\?\\" + full);
}

fs::path resolved_path(const fs::path& path, std::error_code& ec) {
    ec.clear();
    // No access is asked for, so a file open elsewhere without sharing still
    // resolves; backup semantics let a folder be opened at all.
    HANDLE handle = CreateFileW(long_form(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        ec.assign(static_cast<int>(GetLastError()), std::system_category());
        return fs::path();
    }
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD needed = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), 0);
        DWORD error = GetLastError();
        if (needed == 0) {
            CloseHandle(handle);
            ec.assign(static_cast<int>(error), std::system_category());
            return fs::path();
        }
        // Too small a buffer gives the size needed, zero included.
        if (needed < buffer.size()) {
            buffer.resize(needed);
            CloseHandle(handle);
            return fs::path(buffer);
        }
        buffer.resize(needed);
    }
}

namespace {

std::error_code last_error() { return std::error_code(static_cast<int>(GetLastError()), std::system_category()); }

}  // namespace

// These go to the Win32 calls themselves: the C runtime's stat and opendir,
// which std::filesystem uses here, cannot take a path past the classic
// limit, even in its long form.
file_kind kind_of(const fs::path& path, bool follow, std::error_code& ec) {
    ec.clear();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(long_form(path).c_str(), GetFileExInfoStandard, &data)) {
        ec = last_error();
        return file_kind::other;
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        if (!follow) return file_kind::link;
        fs::path target = resolved_path(path, ec);
        if (ec) return file_kind::other;
        return kind_of(target, false, ec);
    }
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return file_kind::folder;
    return file_kind::file;
}

std::vector<fs::path> folder_children(const fs::path& dir, std::error_code& ec) {
    ec.clear();
    std::vector<fs::path> children;
    WIN32_FIND_DATAW found;
    std::wstring pattern = long_form(dir).native() + L"\\*";
    HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        ec = last_error();
        return children;
    }
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") children.push_back(dir / name);
    } while (FindNextFileW(search, &found));
    DWORD error = GetLastError();
    FindClose(search);
    if (error != ERROR_NO_MORE_FILES) ec.assign(static_cast<int>(error), std::system_category());
    return children;
}

uint64_t size_of(const fs::path& path, std::error_code& ec) {
    ec.clear();
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(long_form(path).c_str(), GetFileExInfoStandard, &data)) {
        ec = last_error();
        return 0;
    }
    return (uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

std::optional<file_identity> identity_of(const fs::path& path) {
    // No access asked for, as in resolved_path; backup semantics open a folder.
    HANDLE handle = CreateFileW(long_form(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION information;
    bool got = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!got) return std::nullopt;
    return file_identity{information.dwVolumeSerialNumber,
                         (uint64_t(information.nFileIndexHigh) << 32) | information.nFileIndexLow};
}

std::vector<fs::path> enclosing_folders(const fs::path& path) {
    std::vector<fs::path> folders;
    for (fs::path folder = absolute_path(path); folder.has_relative_path();) {
        folder = folder.parent_path();
        folders.push_back(folder);
    }
    return folders;
}

void replace_file(const fs::path& from, const fs::path& to, std::error_code& ec) {
    ec.clear();
    if (!MoveFileExW(system_path(from).c_str(), system_path(to).c_str(), MOVEFILE_REPLACE_EXISTING)) ec = last_error();
}

void remove_file(const fs::path& path) { DeleteFileW(system_path(path).c_str()); }

file_handle open_file(const fs::path& path, const char* mode) {
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return file_handle(_wfopen(system_path(path).c_str(), wide_mode.c_str()));
}

fs::path program_folder() {
    // The path can exceed MAX_PATH, so the buffer grows until it fits:
    // a truncated name comes back with the buffer's full length.
    std::wstring buffer(512, L'\0');
    for (;;) {
        DWORD got = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (got == 0) return fs::path();
        if (got < buffer.size()) {
            buffer.resize(got);
            return fs::path(buffer).parent_path();
        }
        if (buffer.size() >= 32768) return fs::path();
        buffer.resize(buffer.size() * 2);
    }
}

#else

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

#endif

namespace {

#ifndef _WIN32
// What a termination signal must not leave behind: the partial files and the
// work folder that are being written. The handler reads only what a slot
// holds once its flag is set, and calls nothing but unlink and rmdir.
constexpr int leftover_slots = 4;
struct leftover {
    char path[4096];
    // Lock-free, so the handler may read it on whichever thread the signal
    // reaches, after the path that the flag publishes.
    std::atomic<bool> armed;
    bool folder;
};
leftover leftovers[leftover_slots];
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void remove_leftovers_and_stop(int signal_number) {
    // Files first, so that the folder that holds them is empty.
    for (leftover& l : leftovers) {
        if (l.armed.load(std::memory_order_acquire) && !l.folder) unlink(l.path);
    }
    for (leftover& l : leftovers) {
        if (l.armed.load(std::memory_order_acquire) && l.folder) rmdir(l.path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

// The slot now watching path, or -1 when none is free or the path is too
// long to copy; such a leftover is then only removed by the ordinary path.
int watch_leftover(const fs::path& path, bool folder) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            struct sigaction previous {};
            sigaction(signal_number, nullptr, &previous);
            // A signal the caller chose to ignore stays ignored.
            if (previous.sa_handler == SIG_IGN) continue;
            action.sa_handler = remove_leftovers_and_stop;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    const std::string& text = path.native();
    if (text.size() >= sizeof leftovers[0].path) return -1;
    for (int i = 0; i < leftover_slots; ++i) {
        if (leftovers[i].armed.load(std::memory_order_relaxed)) continue;
        std::memcpy(leftovers[i].path, text.c_str(), text.size() + 1);
        leftovers[i].folder = folder;
        leftovers[i].armed.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void unwatch_leftover(int slot) {
    if (slot >= 0) leftovers[slot].armed.store(false, std::memory_order_release);
}
#else
// Not on Windows: the C runtime opens these files without delete sharing,
// so a console handler could not remove them while they are being written.
int watch_leftover(const fs::path&, bool) { return -1; }
void unwatch_leftover(int) {}
#endif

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
    if (!out) {
        unwatch_leftover(slot);
        return path_text(temporary) + ": cannot be created: " + error_text(errno);
    }
    std::string failure = produce(out.get());
    if (failure.empty() && std::fclose(out.release()) != 0) {
        failure = path_text(temporary) + ": cannot be written: " + error_text(errno);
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
        return path_text(target) + ": cannot be written: " + error_text(errno);
    });
}

#ifdef _WIN32

namespace {

// What the packer put below its own temporary folder; a link is removed as
// what it is and never followed.
void remove_tree(const fs::path& dir) {
    std::error_code ec;
    for (const fs::path& child : folder_children(dir, ec)) {
        file_kind kind = kind_of(child, false, ec);
        if (ec) continue;
        if (kind == file_kind::folder) {
            remove_tree(child);
        } else if (!DeleteFileW(long_form(child).c_str())) {
            RemoveDirectoryW(long_form(child).c_str());
        }
    }
    RemoveDirectoryW(long_form(dir).c_str());
}

}  // namespace

// Through the Win32 calls: std::filesystem's removal asks msvcrt's stat and
// opendir first, which cannot take a path past the classic limit, and with
// a %TEMP% near that limit the work folder's path is past it.
temporary_folder::~temporary_folder() {
    if (!path.empty()) remove_tree(path);
}

#else

temporary_folder::~temporary_folder() {
    std::error_code ec;
    if (!path.empty()) fs::remove_all(path, ec);
    unwatch_leftover(blob_slot);
    unwatch_leftover(watch_slot);
}

#endif

std::string make_temporary_folder(temporary_folder& folder) {
#ifdef _WIN32
    // No mkdtemp here: a random name is tried until a creation succeeds,
    // which also refuses a name someone else made first.
    std::error_code ec;
    fs::path base = fs::temp_directory_path(ec);
    if (ec) return "cannot find the temporary folder: " + ec.message();
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        wchar_t name[32];
        swprintf(name, 32, L"vastel-pack-%08x", static_cast<unsigned>(random()));
        fs::path candidate = base / name;
        if (CreateDirectoryW(system_path(candidate).c_str(), nullptr)) {
            folder.path = candidate;
            return "";
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS) {
            return "cannot create a temporary folder in " + path_text(base) + ": error " + std::to_string(error);
        }
    }
    return "cannot create a temporary folder in " + path_text(base) + ": every name tried exists";
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/vastel-pack-XXXXXX";
    if (!mkdtemp(pattern.data())) return "cannot create a temporary folder: " + error_text(errno);
    folder.path = pattern;
    folder.watch_slot = watch_leftover(folder.path, true);
    folder.blob_slot = watch_leftover(folder.path / temporary_blob_name, false);
    return "";
#endif
}

}  // namespace vastel::pack
