// The cache mode's benchmark, run under Wine: starts of a cache launcher,
// cold (its folder removed first) and warm, against the loader and against
// a per-run launcher's parent up to the child's creation; then, in this
// process, the verification of the published folder by sizes and in full
// against reading its files once.
//
//   cache_bench ROUNDS CACHE_EXE CACHE_PARENT PER_RUN_EXE LOADER_EXE LIBRARY [DEFAULT_EXE]
//   cache_bench tree ROUNDS LABEL SIZES_EXE QUICK_EXE TREE_LOADER_EXE CACHE_PARENT [MANIFEST_LOADER_EXE]
//
// The tree form measures what a warm start costs per planned file: warm
// starts of a launcher verifying by sizes and of one at the quick level
// (the same payload, so the same folder), against the bare loader
// (bench/tree_loader.cpp) loading the main library from that folder, and
// in this process one attribute query per planned file, nothing else: the
// floor that a start's check is compared against. Its kinds are named
// LABEL_warm, LABEL_quick, LABEL_loader, LABEL_attributes (the floor),
// LABEL_sizes and LABEL_search_path (verify_cache_folder at those levels).
// MANIFEST_LOADER_EXE, the bare loader carrying the launcher's manifest,
// adds LABEL_manifest_loader: how much of a start the manifest alone costs.
//
// CACHE_PARENT is the folder in which CACHE_EXE publishes its folder, named
// by the payload id; it is removed before each cold start. DEFAULT_EXE, the
// same payload with the default spec below {CACHE_DIR}, adds warm starts of
// its own ("warm_default"): that spec asks shell32 for the folder.
//
// It is linked with the source vastel-pack emits for CACHE_EXE's payload and
// plan, so that embedded_cache_plan() is that launcher's. Output lines:
//   run KIND ROUND wall_us=N start_us=N phase_us=N committed=N
//   verify KIND ROUND us=N ok=N
// start_us is the probe's figure (process creation to run_code); phase_us is
// what the goal compares: start_us for cold, warm and loader, the parent's
// start to the child's creation for per_run; committed is the probe's
// committed private memory at run_code.
#include <windows.h>
#include <shellapi.h>
#include <winternl.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <string>
#include <vector>

#include "paths/embedded_plan.h"
#include "cache/content_check.h"
#include "cache/verify.h"
#include "bench/remove_folder.h"

using namespace vastel;

namespace {

unsigned long long filetime_units(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

unsigned long long field(const std::string& text, const char* key) {
    size_t at = text.find(key);
    return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + std::strlen(key), nullptr, 10);
}

long long elapsed_us(const LARGE_INTEGER& start) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (now.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
}

// A Wine process started right after another has ended starts 100 ms and
// more slower: each timed start waits this long first.
constexpr DWORD pause_before_start_ms = 500;

// Runs command_line with its output in a file; the probe line it wrote.
bool run(const wchar_t* kind, int round, const std::wstring& command_line) {
    Sleep(pause_before_start_ms);
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    std::wstring out_path = std::wstring(temp) + L"vastel_cache_bench_out.txt";
    SECURITY_ATTRIBUTES inherit = {sizeof inherit, nullptr, TRUE};
    HANDLE out = CreateFileW(out_path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_TEMPORARY, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = nullptr;
    startup.hStdOutput = out;
    startup.hStdError = out;
    std::vector<wchar_t> command(command_line.begin(), command_line.end());
    command.push_back(0);
    PROCESS_INFORMATION info = {};
    FILETIME started;
    LARGE_INTEGER start;
    GetSystemTimePreciseAsFileTime(&started);
    QueryPerformanceCounter(&start);
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::fprintf(stderr, "cache_bench: cannot start %ls (error %lu)\n", command_line.c_str(), GetLastError());
        return false;
    }
    WaitForSingleObject(info.hProcess, INFINITE);
    long long wall_us = elapsed_us(start);
    DWORD exit_code = 1;
    GetExitCodeProcess(info.hProcess, &exit_code);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::string text(1 << 16, '\0');
    SetFilePointer(out, 0, nullptr, FILE_BEGIN);
    DWORD got = 0;
    ReadFile(out, text.data(), static_cast<DWORD>(text.size()), &got, nullptr);
    text.resize(got);
    CloseHandle(out);
    DeleteFileW(out_path.c_str());
    unsigned long long start_us = field(text, "start_us=");
    unsigned long long created = field(text, "created=");
    if (exit_code != 0 || created == 0) {
        std::fprintf(stderr, "cache_bench: %ls exited with %lu and wrote: %s\n", kind, exit_code, text.c_str());
        return false;
    }
    unsigned long long phase_us = wcscmp(kind, L"per_run") == 0 ? (created - filetime_units(started)) / 10 : start_us;
    std::printf("run %ls %d wall_us=%lld start_us=%llu phase_us=%llu committed=%llu\n", kind, round, wall_us, start_us,
                phase_us, field(text, "committed="));
    std::fflush(stdout);
    return true;
}

// What full verification reads, read once on one thread with the same piece
// size and flags: the floor that hashing is compared against.
bool read_files_once(const std::wstring& folder, const cache_plan_info& plan) {
    static std::vector<unsigned char> chunk(content_read_piece_size);
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    bool ok = true;
    while (next_plan_entry(plan, &cursor, entry)) {
        std::wstring path = folder + L"\\" + entry.name;
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_SEQUENTIAL_SCAN | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return false;
        unsigned long long total = 0;
        DWORD got = 0;
        while (ReadFile(file, chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr) && got > 0) {
            total += got;
            if (got < chunk.size()) break;
        }
        CloseHandle(file);
        ok = ok && total == entry.size;
    }
    return ok;
}

// What verification by sizes cannot do without: one GetFileAttributesExW
// per entry, nothing else. Under Wine that call alone costs about 8 us.
bool query_attributes_once(const std::wstring& folder, const cache_plan_info& plan) {
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    bool ok = true;
    while (next_plan_entry(plan, &cursor, entry)) {
        std::wstring path = folder + L"\\" + entry.name;
        WIN32_FILE_ATTRIBUTE_DATA data;
        ok = GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) && ok;
    }
    return ok;
}

using query_attributes_function = NTSTATUS(NTAPI*)(POBJECT_ATTRIBUTES, PFILE_NETWORK_OPEN_INFORMATION);

// One NtQueryFullAttributesFile per planned file, the cheapest attribute
// query there is, on paths made beforehand: the floor of a check by sizes.
bool query_each_planned_file(const std::wstring& folder, const cache_plan_info& plan, long long* us) {
    auto query = reinterpret_cast<query_attributes_function>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryFullAttributesFile")));
    std::vector<std::wstring> paths;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    while (next_plan_entry(plan, &cursor, entry)) paths.push_back(L"\\??\\" + folder + L"\\" + entry.name);
    std::vector<UNICODE_STRING> names(paths.size());
    for (size_t i = 0; i < paths.size(); ++i) {
        names[i].Buffer = paths[i].data();
        names[i].Length = static_cast<USHORT>(paths[i].size() * sizeof(wchar_t));
        names[i].MaximumLength = static_cast<USHORT>(names[i].Length + sizeof(wchar_t));
    }
    bool ok = query != nullptr;
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);
    for (size_t i = 0; ok && i < names.size(); ++i) {
        OBJECT_ATTRIBUTES object;
        InitializeObjectAttributes(&object, &names[i], OBJ_CASE_INSENSITIVE, nullptr, nullptr);
        FILE_NETWORK_OPEN_INFORMATION information;
        ok = query(&object, &information) >= 0;
    }
    *us = elapsed_us(start);
    return ok;
}

// The tree form (see the top of the file).
int tree_main(int argc, wchar_t** argv) {
    if (argc < 8) {
        std::fprintf(stderr, "usage: cache_bench tree ROUNDS LABEL SIZES_EXE QUICK_EXE TREE_LOADER_EXE CACHE_PARENT"
                             " [MANIFEST_LOADER_EXE]\n");
        return 2;
    }
    int rounds = static_cast<int>(std::wcstol(argv[2], nullptr, 10));
    std::wstring label = argv[3];
    const cache_plan_info& plan = embedded_cache_plan();
    std::wstring parent = argv[7];
    std::wstring folder = parent + L"\\" + plan.payload_id;
    const unsigned char* cursor = plan.entries;
    cache_plan_entry main;
    if (!next_plan_entry(plan, &cursor, main)) return 2;
    struct start_kind {
        std::wstring kind, command;
    };
    const std::wstring loader_arguments = L" \"" + folder + L"\\" + main.name + L"\" \"" + folder + L"\"";
    std::vector<start_kind> starts = {
        {label + L"_warm", L"\"" + std::wstring(argv[4]) + L"\""},
        {label + L"_quick", L"\"" + std::wstring(argv[5]) + L"\""},
        {label + L"_loader", L"\"" + std::wstring(argv[6]) + L"\"" + loader_arguments},
    };
    // The same loader carrying the launcher's manifest: what a host of the
    // application pays at its start before any code of its own runs.
    if (argc > 8) starts.push_back({label + L"_manifest_loader", L"\"" + std::wstring(argv[8]) + L"\"" + loader_arguments});
    SetEnvironmentVariableW(L"VASTEL_BENCH_PROBE", L"1");
    remove_folder(parent);
    // The first start publishes the folder; then each program once, for
    // Wine's caches.
    if (!run(L"warmup", -1, starts[0].command)) return 1;
    for (const auto& start : starts) {
        if (!run(L"warmup", -1, start.command)) return 1;
    }
    const std::string narrow_label(label.begin(), label.end());
    for (int round = 0; round < rounds; ++round) {
        // Each kind takes each place in the order in turn.
        for (size_t i = 0; i < starts.size(); ++i) {
            const auto& start = starts[(round + i) % starts.size()];
            if (!run(start.kind.c_str(), round, start.command)) return 1;
        }
        long long us = 0;
        bool ok = query_each_planned_file(folder, plan, &us);
        std::printf("verify %s_attributes %d us=%lld ok=%d\n", narrow_label.c_str(), round, us, ok ? 1 : 0);
        const struct {
            const char* kind;
            verify_level level;
        } levels[] = {{"sizes", verify_by_sizes}, {"search_path", verify_search_path_by_sizes}};
        for (const auto& level : levels) {
            LARGE_INTEGER start;
            QueryPerformanceCounter(&start);
            ok = verify_cache_folder(folder.c_str(), plan, level.level);
            std::printf("verify %s_%s %d us=%lld ok=%d\n", narrow_label.c_str(), level.kind, round, elapsed_us(start),
                        ok ? 1 : 0);
        }
        std::fflush(stdout);
    }
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && wcscmp(argv[1], L"tree") == 0) return tree_main(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: cache_bench ROUNDS CACHE_EXE CACHE_PARENT PER_RUN_EXE LOADER_EXE LIBRARY\n");
        return 2;
    }
    int rounds = static_cast<int>(std::wcstol(argv[1], nullptr, 10));
    std::wstring cache_exe = L"\"" + std::wstring(argv[2]) + L"\"";
    std::wstring parent = argv[3];
    std::wstring folder = parent + L"\\" + embedded_cache_plan().payload_id;
    std::wstring per_run = L"\"" + std::wstring(argv[4]) + L"\"";
    std::wstring loader = L"\"" + std::wstring(argv[5]) + L"\" \"" + argv[6] + L"\"";
    std::wstring default_exe = argc > 7 ? L"\"" + std::wstring(argv[7]) + L"\"" : L"";
    SetEnvironmentVariableW(L"VASTEL_BENCH_PROBE", L"1");
    // Wine's caches warm up on the first start of each program.
    remove_folder(parent);
    if (!run(L"warmup", -1, cache_exe) || !run(L"warmup", -1, per_run) || !run(L"warmup", -1, loader)) return 1;
    // Cold and per-run starts write and delete the whole payload; warm and
    // loader starts come in rounds of their own, so that neither of them
    // runs while the system is still writing back what the other pair left.
    // Within each pair the order alternates.
    for (int round = 0; round < rounds; ++round) {
        remove_folder(parent);
        bool ok = round % 2 == 0 ? run(L"cold", round, cache_exe) && run(L"per_run", round, per_run)
                                 : run(L"per_run", round, per_run) && run(L"cold", round, cache_exe);
        if (!ok) return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        bool ok = round % 2 == 0 ? run(L"warm", round, cache_exe) && run(L"loader", round, loader)
                                 : run(L"loader", round, loader) && run(L"warm", round, cache_exe);
        if (!ok) return 1;
    }
    if (!default_exe.empty()) {
        if (!run(L"warmup", -1, default_exe)) return 1;
        for (int round = 0; round < rounds; ++round) {
            if (!run(L"warm_default", round, default_exe)) return 1;
        }
    }

    const cache_plan_info& plan = embedded_cache_plan();
    for (int round = 0; round < rounds; ++round) {
        struct {
            const char* kind;
            int level;
        } checks[] = {{"sizes", 0}, {"attributes_once", 3}, {"full", 1}, {"read_once", 2}};
        for (const auto& check : checks) {
            LARGE_INTEGER start;
            QueryPerformanceCounter(&start);
            bool ok = check.level == 3   ? query_attributes_once(folder, plan)
                      : check.level == 2 ? read_files_once(folder, plan)
                                         : verify_cache_folder(folder.c_str(), plan,
                                                               check.level == 1 ? verify_in_full : verify_by_sizes);
            std::printf("verify %s %d us=%lld ok=%d\n", check.kind, round, elapsed_us(start), ok ? 1 : 0);
        }
    }
    return 0;
}
