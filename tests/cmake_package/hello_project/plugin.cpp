// A main library written against the installed header: reports how it was
// called, so that a start through its launcher shows it ran.
#include <vastel/run_code.h>

#include <windows.h>

#include <string>

int run_code(int argc, wchar_t** argv, const wchar_t* library_path) {
    (void)argv;
    const wchar_t* name = wcsrchr(library_path, L'\\');
    std::wstring text = L"Plugin run_code: " + std::to_wstring(argc) + L" arguments, from " +
                        (name ? name + 1 : library_path) + L"\n";
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    return 0;
}
