// The main library of the system tests' launchers. Its first argument picks
// what it does, so that one packed launcher serves every fault scenario:
//   echo CODE ARGS...       reports what the hosted application sees, returns CODE
//   crash                   dies of an access violation inside run_code
//   wait READY [ignore]     creates READY, holding the per-run folder's path
//                           (ASCII paths only), then waits (bounded) for READY.go;
//                           "ignore" first makes the process deaf to Ctrl-C
//   load NAME               loads NAME by plain name, as an application might
//   litter                  leaves in its own folder what a plain delete
//                           loop cannot remove: read-only and hidden files,
//                           a read-only folder
// Output goes through WriteFile on the standard output handle, in UTF-8, so
// that it does not depend on the translation mode of the C runtime's streams.
#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <wchar.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/test_app.h"

namespace {

constexpr DWORD wait_limit_ms = 60000;
constexpr DWORD wait_poll_ms = 10;

uint64_t fnv1a(const std::wstring& path, uint64_t& size) {
    uint64_t hash = 1469598103934665603ull;
    size = 0;
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    static unsigned char chunk[65536];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) {
        for (DWORD i = 0; i < got; ++i) hash = (hash ^ chunk[i]) * 1099511628211ull;
        size += got;
    }
    CloseHandle(file);
    return hash;
}

void list_files(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& lines) {
    WIN32_FIND_DATAW found;
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            list_files(root, child, lines);
        } else {
            uint64_t size = 0;
            uint64_t hash = fnv1a(root + L"\\" + child, size);
            wchar_t line[128];
            swprintf(line, 128, L" %llu %016llx\n", static_cast<unsigned long long>(size),
                     static_cast<unsigned long long>(hash));
            lines.push_back(L"file=" + child + line);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

int echo(int argc, wchar_t** argv, const wchar_t* library_path) {
    std::wstring library = library_path;
    std::wstring report = L"library=" + library + L"\n";
    report += L"parent=" + variable(L"VASTEL_ONEFILE_PARENT") + L"\n";
    report += L"directory=" + variable(L"VASTEL_ONEFILE_DIRECTORY") + L"\n";
    report += L"argv0=" + variable(L"VASTEL_ORIGINAL_ARGV0") + L"\n";
    for (int i = 3; i < argc; ++i) report += L"arg=" + std::wstring(argv[i]) + L"\n";
    std::vector<std::wstring> files;
    list_files(library.substr(0, library.rfind(L'\\')), L"", files);
    std::sort(files.begin(), files.end());
    for (const std::wstring& line : files) report += line;
    write_utf8(STD_OUTPUT_HANDLE, report);
    return argc > 2 ? static_cast<int>(wcstoul(argv[2], nullptr, 0)) : 0;
}

int wait_for_go(int argc, wchar_t** argv, const std::wstring& library_folder) {
    if (argc < 3) return 91;
    if (argc > 3 && wcscmp(argv[3], L"ignore") == 0) SetConsoleCtrlHandler(nullptr, TRUE);
    std::wstring ready = argv[2];
    // Written whole before the marker appears under its name, so that its
    // reader never sees a part.
    std::wstring partial = ready + L".partial";
    HANDLE marker = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    std::string folder(library_folder.begin(), library_folder.end());
    DWORD written = 0;
    WriteFile(marker, folder.data(), static_cast<DWORD>(folder.size()), &written, nullptr);
    CloseHandle(marker);
    MoveFileW(partial.c_str(), ready.c_str());
    std::wstring go = ready + L".go";
    for (DWORD waited = 0; waited < wait_limit_ms; waited += wait_poll_ms) {
        if (GetFileAttributesW(go.c_str()) != INVALID_FILE_ATTRIBUTES) return 0;
        Sleep(wait_poll_ms);
    }
    return 1;
}

using identity_function = const char* (*)();

int load(int argc, wchar_t** argv) {
    if (argc < 3) return 91;
    HMODULE module = LoadLibraryW(argv[2]);
    if (module == nullptr) {
        DWORD error = GetLastError();
        write_utf8(STD_OUTPUT_HANDLE, L"load=failed " + std::to_wstring(error) + L"\n");
        return 0;
    }
    auto identity = reinterpret_cast<identity_function>(reinterpret_cast<void*>(GetProcAddress(module, "vastel_dep_identity")));
    std::string text = identity != nullptr ? identity() : "unknown";
    write_utf8(STD_OUTPUT_HANDLE, L"load=" + std::wstring(text.begin(), text.end()) + L"\n");
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* library_path) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"echo") return echo(argc, argv, library_path);
    if (command == L"crash") {
        *static_cast<volatile int*>(nullptr) = 1;
        return 92;
    }
    if (command == L"wait") {
        std::wstring library = library_path;
        return wait_for_go(argc, argv, library.substr(0, library.rfind(L'\\')));
    }
    if (command == L"load") return load(argc, argv);
    if (command == L"litter") {
        std::wstring folder = library_path;
        folder = folder.substr(0, folder.rfind(L'\\')) + L"\\litter";
        CreateDirectoryW(folder.c_str(), nullptr);
        const struct {
            const wchar_t* name;
            DWORD attributes;
        } files[] = {{L"\\read_only.txt", FILE_ATTRIBUTE_READONLY}, {L"\\hidden.txt", FILE_ATTRIBUTE_HIDDEN}};
        for (const auto& f : files) {
            HANDLE file = CreateFileW((folder + f.name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            CloseHandle(file);
            SetFileAttributesW((folder + f.name).c_str(), f.attributes);
        }
        SetFileAttributesW(folder.c_str(), FILE_ATTRIBUTE_READONLY);
        return 0;
    }
    write_utf8(STD_OUTPUT_HANDLE, L"unknown command\n");
    return 90;
}
