// A main library with load-time dependencies that the loader must find in the
// right places: vastel_dep.dll, which its launcher carries beside it, and
// version.dll, a system library that Windows does not protect as a known DLL,
// so that a planted copy would be taken if the search looked beside the
// launcher or in the current folder. It reports which copy of vastel_dep.dll
// the loader bound it to.
#include <windows.h>

#include <string.h>

extern "C" __declspec(dllimport) const char* vastel_dep_identity();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t* library_path) {
    // The call keeps the import of version.dll; what it answers is of no
    // interest.
    DWORD handle = 0;
    GetFileVersionInfoSizeW(library_path, &handle);

    const char* identity = vastel_dep_identity();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "identity=", 9, &written, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), identity, static_cast<DWORD>(strlen(identity)), &written, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, nullptr);
    return 0;
}
