// The floor: the least work that a one-file start of the benchmark payload
// needs, done without any of the launcher's code. It decodes the payload
// blob linked into its own read-only data with the launcher's zstd into a
// 128 KiB buffer, writes every entry into a fresh folder under %TEMP% in
// writes of 32,768 bytes, deletes the folder with the shell, and starts one
// trivial child and waits for it.
//
//   baseline CHILD_EXE [--affinity MASK] [--pause-ms N]
//
// MASK limits the process to those processors and N pauses, both before
// anything is timed (bench/unpack.sh runs the floor on two processors).
//
// Prints "floor decode_write_us=N delete_us=N child_us=N first_block_us=N
// files=N bytes=N main_us=N done_us=N" on standard output; first_block_us
// is the time from creating the decoder to the end of its first call,
// main_us and done_us place the start and the end of wmain after the
// process's creation. Any failure prints one line on standard error and
// exits with 1.
#include <windows.h>
#include <shellapi.h>

#include <zstd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

extern "C" const unsigned char bench_blob[];
extern "C" const unsigned char bench_blob_end[];

namespace {

constexpr size_t decode_capacity = 128 * 1024;
constexpr size_t write_capacity = 32768;
constexpr size_t path_capacity = 4096;
constexpr int folder_capacity = 256;

ZSTD_DCtx* decoder;
unsigned char* decoded;
ZSTD_inBuffer input;
size_t decoded_size;
size_t decoded_pos;
bool last_call_filled;
long long first_block_us = -1;
LARGE_INTEGER frequency;
LARGE_INTEGER decode_start;

unsigned char write_chunk[write_capacity];
wchar_t folder[path_capacity];
wchar_t entry_path[path_capacity];
wchar_t made[folder_capacity][path_capacity];
int made_count;

[[noreturn]] void fail(const char* what, DWORD code) {
    std::fprintf(stderr, "baseline: %s (%lu)\n", what, code);
    std::exit(1);
}

long long since_creation_us() {
    FILETIME creation, exit_time, kernel, user, now;
    GetSystemTimePreciseAsFileTime(&now);
    if (!GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user)) return -1;
    auto units = [](const FILETIME& t) { return (static_cast<long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime; };
    return (units(now) - units(creation)) / 10;
}

long long elapsed_us(const LARGE_INTEGER& from) {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return (now.QuadPart - from.QuadPart) * 1000000 / frequency.QuadPart;
}

void read_stream(void* destination, size_t n) {
    unsigned char* to = static_cast<unsigned char*>(destination);
    while (n > 0) {
        if (decoded_pos < decoded_size) {
            size_t k = decoded_size - decoded_pos < n ? decoded_size - decoded_pos : n;
            std::memcpy(to, decoded + decoded_pos, k);
            decoded_pos += k;
            to += k;
            n -= k;
            continue;
        }
        if (input.pos >= input.size && !last_call_filled) fail("the stream ends early", 0);
        ZSTD_outBuffer output = {decoded, decode_capacity, 0};
        size_t r = ZSTD_decompressStream(decoder, &output, &input);
        if (ZSTD_isError(r)) fail(ZSTD_getErrorName(r), 0);
        if (first_block_us < 0) first_block_us = elapsed_us(decode_start);
        last_call_filled = output.pos == decode_capacity;
        decoded_size = output.pos;
        decoded_pos = 0;
    }
}

// Folders are made once each, top down, and remembered.
void make_parents(const wchar_t* path) {
    for (const wchar_t* p = path + std::wcslen(folder) + 1; *p; ++p) {
        if (*p != L'\\') continue;
        size_t length = static_cast<size_t>(p - path);
        bool known = false;
        for (int i = 0; i < made_count && !known; ++i)
            known = std::wcsncmp(made[i], path, length) == 0 && made[i][length] == L'\0';
        if (known) continue;
        if (made_count == folder_capacity) fail("too many folders", 0);
        std::wmemcpy(made[made_count], path, length);
        made[made_count][length] = L'\0';
        if (!CreateDirectoryW(made[made_count], nullptr) && GetLastError() != ERROR_ALREADY_EXISTS)
            fail("cannot create a folder", GetLastError());
        ++made_count;
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const long long main_us = since_creation_us();
    if (argc < 2) fail("usage: baseline CHILD_EXE [--affinity MASK] [--pause-ms N]", 0);
    for (int i = 2; i + 1 < argc; i += 2) {
        if (std::wcscmp(argv[i], L"--affinity") == 0) {
            DWORD_PTR mask = static_cast<DWORD_PTR>(std::wcstoull(argv[i + 1], nullptr, 0));
            if (!SetProcessAffinityMask(GetCurrentProcess(), mask)) fail("cannot set the affinity", GetLastError());
        } else if (std::wcscmp(argv[i], L"--pause-ms") == 0) {
            Sleep(static_cast<DWORD>(_wtoi(argv[i + 1])));
        }
    }
    QueryPerformanceFrequency(&frequency);
    LARGE_INTEGER start;
    QueryPerformanceCounter(&start);

    wchar_t temp[MAX_PATH + 1];
    DWORD temp_length = GetTempPathW(MAX_PATH + 1, temp);
    if (temp_length == 0 || temp_length > MAX_PATH) fail("no temporary folder", GetLastError());
    std::swprintf(folder, path_capacity, L"%lsvastel_floor_%lu_%llu", temp, GetCurrentProcessId(),
                  static_cast<unsigned long long>(start.QuadPart));
    if (!CreateDirectoryW(folder, nullptr)) fail("cannot create the folder", GetLastError());

    const size_t blob_length = static_cast<size_t>(bench_blob_end - bench_blob);
    if (blob_length < 14 || std::memcmp(bench_blob, "ZUB", 3) != 0) fail("the blob has no header", 0);
    QueryPerformanceCounter(&decode_start);
    decoder = ZSTD_createDCtx();
    decoded = static_cast<unsigned char*>(std::malloc(decode_capacity));
    if (!decoder || !decoded) fail("out of memory", 0);
    input = {bench_blob + 3, blob_length - 3, 0};

    unsigned long long files = 0, bytes = 0;
    const size_t folder_length = std::wcslen(folder);
    for (;;) {
        wchar_t* name = entry_path + folder_length + 1;
        std::wmemcpy(entry_path, folder, folder_length);
        entry_path[folder_length] = L'\\';
        size_t units = 0;
        for (;;) {
            unsigned char unit[2];
            read_stream(unit, 2);
            wchar_t c = static_cast<wchar_t>(unit[0] | unit[1] << 8);
            if (folder_length + 1 + units + 1 >= path_capacity) fail("name too long", 0);
            name[units] = c;
            if (c == 0) break;
            ++units;
        }
        if (units == 0) break;
        unsigned char size_bytes[8];
        read_stream(size_bytes, 8);
        unsigned long long size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | size_bytes[i];

        make_parents(entry_path);
        HANDLE file = CreateFileW(entry_path, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, 0, nullptr);
        if (file == INVALID_HANDLE_VALUE) fail("cannot create a file", GetLastError());
        for (unsigned long long left = size; left > 0;) {
            DWORD chunk = static_cast<DWORD>(left < write_capacity ? left : write_capacity);
            read_stream(write_chunk, chunk);
            DWORD written = 0;
            if (!WriteFile(file, write_chunk, chunk, &written, nullptr)) fail("cannot write a file", GetLastError());
            left -= chunk;
        }
        CloseHandle(file);
        ++files;
        bytes += size;
    }
    ZSTD_freeDCtx(decoder);
    std::free(decoded);
    long long decode_write_us = elapsed_us(start);

    LARGE_INTEGER delete_start;
    QueryPerformanceCounter(&delete_start);
    // pFrom is a list of paths ended by an empty one: a second zero unit
    // after the path's own.
    folder[folder_length + 1] = L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = folder;
    operation.pTo = L"";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.lpszProgressTitle = L"";
    int deleted = SHFileOperationW(&operation);
    long long delete_us = elapsed_us(delete_start);
    if (deleted != 0 || GetFileAttributesW(folder) != INVALID_FILE_ATTRIBUTES) fail("the folder is still there", deleted);

    LARGE_INTEGER child_start;
    QueryPerformanceCounter(&child_start);
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION child = {};
    wchar_t command[path_capacity];
    std::swprintf(command, path_capacity, L"\"%ls\"", argv[1]);
    // The child gets no probe variable of its own: the floor's child is the
    // bare process start.
    SetEnvironmentVariableW(L"VASTEL_BENCH_PROBE", nullptr);
    if (!CreateProcessW(nullptr, command, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &child))
        fail("cannot start the child", GetLastError());
    WaitForSingleObject(child.hProcess, INFINITE);
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);
    long long child_us = elapsed_us(child_start);

    std::printf("floor decode_write_us=%lld delete_us=%lld child_us=%lld first_block_us=%lld files=%llu bytes=%llu "
                "main_us=%lld done_us=%lld\n",
                decode_write_us, delete_us, child_us, first_block_us, files, bytes, main_us, since_creation_us());
    return 0;
}
