// The benchmark harness, run under Wine: starts each measured program in
// turn, round after round, and prints one line per run with its wall time,
// exit code and peak memory, followed by what the program wrote.
//
//   harness ROUNDS KIND=COMMAND_LINE...
//
// Each KIND=COMMAND_LINE pair is one program, run once per round; the order
// rotates from round to round so that no program always follows the same
// neighbour. A program of KIND "warmup" runs once before the rounds instead,
// so that the first measured start does not pay for Wine's cold caches.
// KIND@FOLDER=COMMAND_LINE removes FOLDER before each run of the program
// (a cache launcher's folder, for a cold start each time).
//
// Every start comes after a pause of pause_ms: under Wine a process started
// right after another one ended starts in 119 to 160 ms, after a 500 ms
// pause in 24 to 29 ms, so back to back the figures would carry the previous
// program's exit.
// Output lines:
//   run KIND ROUND wall_us=N exit=N peak_pagefile=N peak_working_set=N exit_peak_working_set=N leftover=N
//       started=T ended=T
//   out KIND ROUND TEXT        (each line the program wrote)
// leftover counts onefile_* folders that the run left in %TEMP%; T are
// system times in 100 ns units, which place a program's own probe lines on
// the run's time line. The harness sets VASTEL_BENCH_PROBE so that the
// programs report their counters.
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "bench/remove_folder.h"

namespace {

constexpr DWORD poll_ms = 5;
constexpr DWORD pause_ms = 500;

struct program {
    std::wstring kind;
    std::wstring command_line;
    std::wstring fresh_folder;  // removed before each run; empty: none
};

unsigned long long filetime_units(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

std::wstring temp_folder() {
    wchar_t buffer[MAX_PATH + 1];
    DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
    return std::wstring(buffer, length);
}

int count_run_folders(const std::wstring& temp) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((temp + L"onefile_*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return 0;
    int count = 0;
    do {
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ++count;
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return count;
}

std::string read_all(HANDLE file) {
    std::string text;
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got > 0) text.append(buffer, got);
    return text;
}

bool run_one(const program& p, int round, const std::wstring& temp) {
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    std::wstring out_path = temp + L"vastel_bench_out.txt";
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    HANDLE in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE || in == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "harness: cannot open the output file (error %lu)\n", GetLastError());
        return false;
    }
    if (!p.fresh_folder.empty()) remove_folder(p.fresh_folder);
    int before = count_run_folders(temp);
    Sleep(pause_ms);

    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = out;
    PROCESS_INFORMATION info = {};
    std::vector<wchar_t> command(p.command_line.begin(), p.command_line.end());
    command.push_back(L'\0');

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    FILETIME started, ended;
    GetSystemTimePreciseAsFileTime(&started);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        DWORD error = GetLastError();
        std::fprintf(stderr, "harness: cannot start %ls (error %lu)\n", p.command_line.c_str(), error);
        return false;
    }
    // Wine keeps no counters for a process that has ended (they read back
    // as zero), so they are sampled while it runs: the peak working set is
    // the kernel's own high-water mark, the pagefile figure a running maximum.
    unsigned long long peak_pagefile = 0, peak_working_set = 0;
    while (WaitForSingleObject(info.hProcess, poll_ms) == WAIT_TIMEOUT) {
        PROCESS_MEMORY_COUNTERS memory = {};
        memory.cb = sizeof memory;
        if (!K32GetProcessMemoryInfo(info.hProcess, &memory, sizeof memory)) continue;
        peak_pagefile = std::max<unsigned long long>(peak_pagefile, std::max(memory.PeakPagefileUsage, memory.PagefileUsage));
        peak_working_set = std::max<unsigned long long>(peak_working_set, memory.PeakWorkingSetSize);
    }
    QueryPerformanceCounter(&end);
    GetSystemTimePreciseAsFileTime(&ended);

    DWORD exit_code = 0;
    GetExitCodeProcess(info.hProcess, &exit_code);
    // On Windows the counters of the ended process, read while its handle
    // is held, are the exact figures; exit_peak_working_set shows whether
    // this system keeps them.
    PROCESS_MEMORY_COUNTERS memory = {};
    memory.cb = sizeof memory;
    unsigned long long exit_peak_working_set = 0;
    if (K32GetProcessMemoryInfo(info.hProcess, &memory, sizeof memory)) {
        exit_peak_working_set = memory.PeakWorkingSetSize;
        peak_pagefile = std::max<unsigned long long>(peak_pagefile, memory.PeakPagefileUsage);
        peak_working_set = std::max<unsigned long long>(peak_working_set, memory.PeakWorkingSetSize);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    long long wall_us = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
    int leftover = count_run_folders(temp) - before;

    std::printf("run %ls %d wall_us=%lld exit=%lu peak_pagefile=%llu peak_working_set=%llu exit_peak_working_set=%llu "
                "leftover=%d started=%llu ended=%llu\n",
                p.kind.c_str(), round, wall_us, exit_code, peak_pagefile, peak_working_set, exit_peak_working_set,
                leftover, filetime_units(started), filetime_units(ended));
    std::string text = read_all(out);
    CloseHandle(out);
    CloseHandle(in);
    DeleteFileW(out_path.c_str());
    size_t at = 0;
    while (at < text.size()) {
        size_t stop = text.find('\n', at);
        if (stop == std::string::npos) stop = text.size();
        std::string line = text.substr(at, stop - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::printf("out %ls %d %s\n", p.kind.c_str(), round, line.c_str());
        at = stop + 1;
    }
    std::fflush(stdout);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: harness ROUNDS KIND=COMMAND_LINE...\n");
        return 2;
    }
    int rounds = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
    std::vector<program> programs, warm_ups;
    for (int i = 2; i < argc; ++i) {
        std::wstring pair = argv[i];
        size_t equals = pair.find(L'=');
        if (equals == std::wstring::npos) return 2;
        program p = {pair.substr(0, equals), pair.substr(equals + 1), L""};
        size_t at = p.kind.find(L'@');
        if (at != std::wstring::npos) {
            p.fresh_folder = p.kind.substr(at + 1);
            p.kind.resize(at);
        }
        (p.kind == L"warmup" ? warm_ups : programs).push_back(p);
    }
    SetEnvironmentVariableW(L"VASTEL_BENCH_PROBE", L"1");
    const std::wstring temp = temp_folder();
    for (const program& p : warm_ups)
        if (!run_one(p, -1, temp)) return 1;
    for (int round = 0; round < rounds; ++round) {
        for (size_t k = 0; k < programs.size(); ++k) {
            const program& p = programs[(k + static_cast<size_t>(round)) % programs.size()];
            if (!run_one(p, round, temp)) return 1;
        }
    }
    return 0;
}
