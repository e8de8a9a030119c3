// Lines that a case (this test program run again as a child) hands back to
// the test that started it, on standard output as UTF-8, one per line.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

// Written with WriteFile so the C runtime's text mode adds no carriage return.
inline void report_lines(const std::vector<std::wstring>& lines) {
    std::string text;
    for (const std::wstring& line : lines) text += narrow(line) + "\n";
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

inline std::vector<std::wstring> reported_lines(const process_result& result) {
    std::vector<std::wstring> lines;
    size_t start = 0;
    for (size_t end; (end = result.out.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(widen(result.out.substr(start, end - start)));
    }
    return lines;
}
