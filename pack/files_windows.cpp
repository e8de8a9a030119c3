// The Windows half of the packer's file helpers (pack/files.h): wide paths,
// their long "\\?\" form, and the Win32 calls that take it where the C
// runtime's own cannot.
#include "pack/files.h"

#include "pack/utf.h"

#include <cstring>
#include <random>
#include <system_error>

#include <windows.h>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

// The classic limit counts the terminating zero; a path of this length or
// more needs the long form.
constexpr size_t classic_path_units = 260;

}  // namespace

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

std::string make_temporary_folder(temporary_folder& folder) {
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
}

}  // namespace vastel::pack
