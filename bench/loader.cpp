// Loads the main library directly and calls run_code: what an application
// has committed when it is entered without any launcher in between.
//   loader LIBRARY
#include <windows.h>

using run_code_function = int (*)(int, wchar_t**, const wchar_t*);

int wmain(int argc, wchar_t** argv) {
    if (argc < 2) return 2;
    HMODULE library = LoadLibraryExW(argv[1], nullptr, LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library) return 3;
    // FARPROC has no arguments; the cast goes through void* to say that the
    // real signature is known.
    auto run_code = reinterpret_cast<run_code_function>(reinterpret_cast<void*>(GetProcAddress(library, "run_code")));
    if (!run_code) return 4;
    return run_code(argc, argv, argv[1]);
}
