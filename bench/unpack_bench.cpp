// The launcher's own decode+write, as a parent run does it, timed against
// the floor (bench/baseline.cpp) of the same blob: the per-run folder made,
// the payload decoded and every file written with the launcher's code, with
// THREADS as --unpack-threads gives them (1 the single loop, 0 the count
// chosen from the processors).
//
//   unpack_bench BLOB THREADS [--affinity MASK] [--pause-ms N]
//
// BLOB is a payload blob file, mapped rather than read so that its pages
// come in during the decode as a launcher's own image does. MASK limits the
// process to those processors before anything is timed, N pauses first so
// that the previous program's work settles. Prints "unpack threads=N
// decode_write_us=N" (threads as set), then removes the folder untimed. Any
// failure prints one line on standard error and exits with 1.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "files/remove_tree.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"

using namespace vastel;

namespace {

constexpr size_t path_capacity = 4096;
wchar_t folder[path_capacity];
wchar_t library[path_capacity];
tree_walk walk;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "unpack_bench: %s (%lu)\n", what, GetLastError());
    std::exit(1);
}

const unsigned char* map_blob(const wchar_t* path, uint64_t* length) {
    HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) fail("cannot open the blob");
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size)) fail("cannot size the blob");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) fail("cannot map the blob");
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    if (view == nullptr) fail("cannot map the blob");
    *length = static_cast<uint64_t>(size.QuadPart);
    return static_cast<const unsigned char*>(view);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: unpack_bench BLOB THREADS [--affinity MASK] [--pause-ms N]\n");
        return 1;
    }
    unsigned threads = static_cast<unsigned>(_wtoi(argv[2]));
    for (int i = 3; i + 1 < argc; i += 2) {
        if (std::wcscmp(argv[i], L"--affinity") == 0) {
            DWORD_PTR mask = static_cast<DWORD_PTR>(std::wcstoull(argv[i + 1], nullptr, 0));
            if (!SetProcessAffinityMask(GetCurrentProcess(), mask)) fail("cannot set the affinity");
        } else if (std::wcscmp(argv[i], L"--pause-ms") == 0) {
            Sleep(static_cast<DWORD>(_wtoi(argv[i + 1])));
        }
    }
    uint64_t length = 0;
    const unsigned char* blob = map_blob(argv[1], &length);

    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    wchar_t temp[MAX_PATH + 1];
    DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
    if (temp_length == 0 || temp_length > MAX_PATH) fail("no temporary folder");
    std::swprintf(folder, path_capacity, L"%lsvastel_unpack_%lu_%llu", temp, GetCurrentProcessId(),
                  static_cast<unsigned long long>(start.QuadPart));

    set_unpack_threads(threads);
    open_payload_from(blob, length);
    if (!create_run_directory(folder)) fail("cannot create the folder");
    if (!extract_payload(folder, false, library, path_capacity)) report_unpack_failure();
    QueryPerformanceCounter(&end);
    long long us = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;

    remove_tree(walk, folder, nullptr);
    if (GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) fail("the folder is still there");
    std::printf("unpack threads=%u decode_write_us=%lld\n", threads, us);
    return 0;
}
