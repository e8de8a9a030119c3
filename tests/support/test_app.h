// Test support for the test applications (the main libraries that packed
// launchers host) and for cases that act like one. Header only: the
// applications are DLLs that link nothing of the test support.
#pragma once

#include <windows.h>

#include <string>

// Writes text in UTF-8 to standard handle which (STD_OUTPUT_HANDLE or
// STD_ERROR_HANDLE) with WriteFile, byte for byte whatever the translation
// mode of the C runtime's streams.
inline void write_utf8(DWORD which, const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string bytes(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), bytes.data(), n, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

// The value of environment variable name, or "<unset>" when it is missing or
// longer than a variable can be.
inline std::wstring variable(const wchar_t* name) {
    constexpr DWORD variable_capacity = 32768;
    std::wstring value(variable_capacity, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), variable_capacity);
    if (n == 0 || n >= variable_capacity) return L"<unset>";
    value.resize(n);
    return value;
}

// Starts command_line (program may be null, as for CreateProcessW) on this
// process's own three standard handles, so that what it writes and its exit
// code can stand for ours. On success info holds both handles, the caller's
// to close; on failure GetLastError() tells why.
inline bool start_on_own_streams(const wchar_t* program, std::wstring& command_line, PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    return CreateProcessW(program, command_line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                          &info) != FALSE;
}
