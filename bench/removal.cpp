// The removal of one per-run folder, three ways over the same tree, under
// Wine: the shell's file operation (the default cleanup), the launcher's own
// walk (remove_tree, "--cleanup walk"), and a plain DeleteFileW and
// RemoveDirectoryW loop, the least any removal does.
//
//   removal SOURCE ROUNDS
//
// Each round copies SOURCE (the reference-shaped application) once per
// method into %TEMP% and times each removal, in an order that rotates from
// round to round. Prints "removal METHOD ROUND us=N files=N left=N" per run,
// then "removal median METHOD us=N" and the ratios of the walk and the shell
// to the plain loop. Any failure prints one line on standard error and
// exits with 1.
#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "files/remove_tree.h"

using namespace vastel;

namespace {

LARGE_INTEGER frequency;
tree_walk walk;

[[noreturn]] void fail(const char* what, const std::wstring& path) {
    std::fprintf(stderr, "removal: %s %ls (%lu)\n", what, path.c_str(), GetLastError());
    std::exit(1);
}

int copy_tree(const std::wstring& from, const std::wstring& to) {
    if (!CreateDirectoryW(to.c_str(), nullptr)) fail("cannot create", to);
    int files = 0;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((from + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) fail("cannot list", from);
    do {
        std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            files += copy_tree(from + L"\\" + name, to + L"\\" + name);
        } else {
            if (!CopyFileW((from + L"\\" + name).c_str(), (to + L"\\" + name).c_str(), TRUE)) fail("cannot copy", name);
            ++files;
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return files;
}

void plain_loop(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring path = folder + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                plain_loop(path);
            } else {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(folder.c_str());
}

void shell_delete(const std::wstring& folder) {
    std::wstring list = folder + L'\0';
    SHFILEOPSTRUCTW operation = {};
    operation.wFunc = FO_DELETE;
    operation.pFrom = list.c_str();
    operation.pTo = L"";
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;
    operation.lpszProgressTitle = L"";
    SHFileOperationW(&operation);
}

void walk_delete(const std::wstring& folder) {
    remove_tree(walk, folder.c_str(), nullptr);
}

struct method {
    const char* name;
    void (*remove)(const std::wstring&);
    std::vector<long long> times;
};

long long median(std::vector<long long> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: removal SOURCE ROUNDS\n");
        return 1;
    }
    std::wstring source = argv[1];
    int rounds = _wtoi(argv[2]);
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    QueryPerformanceFrequency(&frequency);
    method methods[] = {{"plain", plain_loop, {}}, {"walk", walk_delete, {}}, {"shell", shell_delete, {}}};
    const int count = 3;
    for (int round = 0; round < rounds; ++round) {
        for (int i = 0; i < count; ++i) {
            method& m = methods[(round + i) % count];
            wchar_t name[96];
            swprintf(name, 96, L"vbench_removal_%lu_%d_%hs", GetCurrentProcessId(), round, m.name);
            std::wstring folder = std::wstring(temp) + name;
            int files = copy_tree(source, folder);
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            m.remove(folder);
            QueryPerformanceCounter(&end);
            long long us = (end.QuadPart - start.QuadPart) * 1000000 / frequency.QuadPart;
            bool left = GetFileAttributesW(folder.c_str()) != INVALID_FILE_ATTRIBUTES;
            std::printf("removal %s %d us=%lld files=%d left=%d\n", m.name, round + 1, us, files, left ? 1 : 0);
            if (left) {
                plain_loop(folder);
                std::fprintf(stderr, "removal: %s left the folder\n", m.name);
                return 1;
            }
            m.times.push_back(us);
        }
    }
    for (const method& m : methods) std::printf("removal median %s us=%lld\n", m.name, median(m.times));
    double plain = static_cast<double>(median(methods[0].times));
    std::printf("removal ratio walk/plain=%.2f shell/plain=%.2f (goal: walk within 1.2)\n",
                median(methods[1].times) / plain, median(methods[2].times) / plain);
    return 0;
}
