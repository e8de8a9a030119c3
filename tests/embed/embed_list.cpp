// A program linked the way a launcher is (GUI subsystem, wide entry, static)
// whose own wmain reads the payload embedded by vastel-pack through the
// payload reader. It prints SIZE<TAB>NAME per entry in UTF-8 and, given a
// folder, writes each entry's content below it, so that a test can compare
// both with the folder that was packed. With --settings it prints the five
// build-time settings instead, one UTF-8 line each.
#include "format/payload_format.h"
#include "unpack/payload_reader.h"
#include "resources/build_settings.h"

#include <windows.h>

#include <stdio.h>

using namespace vastel;

namespace {

constexpr int name_capacity = entry_name_capacity;
constexpr int path_capacity = entry_path_capacity;
constexpr DWORD chunk_size = 65536;

wchar_t entry_name[name_capacity];
wchar_t entry_path[path_capacity];
char chunk[chunk_size];

void write_stdout(const char* bytes, DWORD length) {
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes, length, &written, nullptr);
}

int fail(const char* what, DWORD error) {
    char line[256];
    int length = snprintf(line, sizeof line, "embed_list: %s (error %lu)\n", what, static_cast<unsigned long>(error));
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    return 1;
}

void print_entry(unsigned long long size) {
    char line[16 + 4 * name_capacity];
    int length = snprintf(line, sizeof line, "%llu\t", size);
    length += WideCharToMultiByte(CP_UTF8, 0, entry_name, -1, line + length, static_cast<int>(sizeof line) - length - 2,
                                  nullptr, nullptr) - 1;
    line[length++] = '\n';
    write_stdout(line, static_cast<DWORD>(length));
}

// Creates every folder above the file at entry_path, from the top down.
void create_folders(size_t base_length) {
    for (size_t i = base_length + 1; entry_path[i] != 0; ++i) {
        if (entry_path[i] != L'\\') continue;
        entry_path[i] = 0;
        CreateDirectoryW(entry_path, nullptr);  // an existing folder is fine
        entry_path[i] = L'\\';
    }
}

void print_settings() {
    for (int which = 0; which < build_setting_count; ++which) {
        char line[4 * name_capacity];
        int length = WideCharToMultiByte(CP_UTF8, 0, build_setting_text(static_cast<build_setting>(which)), -1, line,
                                         static_cast<int>(sizeof line) - 1, nullptr, nullptr);
        line[length - 1] = '\n';
        write_stdout(line, static_cast<DWORD>(length));
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc > 1 && wcscmp(argv[1], L"--settings") == 0) {
        print_settings();
        return 0;
    }
    const wchar_t* out_dir = argc > 1 ? argv[1] : nullptr;
    open_payload();
    for (;;) {
        int units = 0;
        for (;;) {
            if (units == name_capacity) return fail("entry name too long", 0);
            read_payload(&entry_name[units], 2);
            if (entry_name[units] == 0) break;
            ++units;
        }
        if (units == 0) break;
        unsigned char size_bytes[8];
        read_payload(size_bytes, 8);
        unsigned long long size = 0;
        for (int i = 7; i >= 0; --i) size = size << 8 | size_bytes[i];
        print_entry(size);

        HANDLE file = INVALID_HANDLE_VALUE;
        if (out_dir) {
            int length = swprintf(entry_path, path_capacity, L"%ls\\%ls", out_dir, entry_name);
            if (length < 0) return fail("path too long", 0);
            create_folders(wcslen(out_dir));
            file = CreateFileW(entry_path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return fail("cannot create an entry's file", GetLastError());
        }
        while (size > 0) {
            DWORD step = size < chunk_size ? static_cast<DWORD>(size) : chunk_size;
            read_payload(chunk, step);
            DWORD written = 0;
            if (file != INVALID_HANDLE_VALUE && (!WriteFile(file, chunk, step, &written, nullptr) || written != step)) {
                return fail("cannot write an entry's file", GetLastError());
            }
            size -= step;
        }
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
    close_payload();
    return 0;
}
