// The bare loader of the cache bench's file-count runs: one process that
// loads the main library the way a warm cache start does (the same search
// settings, the cache folder added to the DLL search path, the same
// LoadLibraryExW flags) and calls run_code, with nothing before it: no
// plan, no verification, no shell32.
//   tree_loader LIBRARY FOLDER
#include <windows.h>

#include "launcher/library_mode.h"

using namespace vastel;

using run_code_function = int (*)(int, wchar_t**, const wchar_t*);

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    SetDllDirectoryW(L"");
    SetDefaultDllDirectories(default_dll_search_flags);
    AddDllDirectory(argv[2]);
    HMODULE library = LoadLibraryExW(argv[1], nullptr, main_library_search_flags);
    if (!library) return 3;
    auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
    if (!run_code) return 4;
    return run_code(argc, argv, argv[1]);
}
