// The example application: a main library that a packed launcher hosts.
//
//   Hello.exe [ARGS...]          greets, lists its arguments, shows the data file
//   Hello.exe --echo [ARGS...]   also reads one line of standard input and echoes it
//   Hello.exe --exit N [ARGS...] returns N as the exit code (decimal or 0x...)
//
// The data file travels in the payload beside the library (data\greeting.txt)
// and is found from library_path, the library's own location in the per-run
// folder.
#include <windows.h>

#include <stdlib.h>
#include <wchar.h>

#include <string>

namespace {

// A console takes UTF-16 as it is; a file or pipe gets UTF-8 bytes.
void write_text(DWORD which, const std::wstring& text) {
    HANDLE handle = GetStdHandle(which);
    DWORD mode = 0, written = 0;
    if (GetConsoleMode(handle, &mode)) {
        WriteConsoleW(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
        return;
    }
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    WriteFile(handle, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

std::wstring folder_of(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

std::wstring read_utf8_file(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"(data file missing: " + path + L")\n";
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(file, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(file);
    int n = MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::wstring text(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, bytes.data(), static_cast<int>(bytes.size()), text.data(), n);
    return text;
}

std::wstring read_line() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    while (ReadFile(input, &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    int n = MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), nullptr, 0);
    std::wstring text(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, line.data(), static_cast<int>(line.size()), text.data(), n);
    return text;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* library_path) {
    bool echo = false;
    int exit_code = 0;
    std::wstring out = L"Hello from a one-file launcher!\n";
    out += L"Arguments (" + std::to_wstring(argc) + L"):\n";
    for (int i = 0; i < argc; ++i) {
        out += L"  [" + std::to_wstring(i) + L"] " + argv[i] + L"\n";
        if (i == 0) continue;
        if (wcscmp(argv[i], L"--echo") == 0) echo = true;
        if (wcscmp(argv[i], L"--exit") == 0 && i + 1 < argc) exit_code = static_cast<int>(wcstoul(argv[i + 1], nullptr, 0));
    }
    out += L"Data file: " + read_utf8_file(folder_of(library_path) + L"\\data\\greeting.txt");
    write_text(STD_OUTPUT_HANDLE, out);
    if (echo) {
        write_text(STD_OUTPUT_HANDLE, L"Type a line: ");
        write_text(STD_OUTPUT_HANDLE, L"\nYou typed: " + read_line() + L"\n");
    }
    write_text(STD_OUTPUT_HANDLE, L"Exit code: " + std::to_wstring(static_cast<unsigned>(exit_code)) + L"\n");
    return exit_code;
}
