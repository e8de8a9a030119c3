// A main library with a load-time dependency, vastel_dep.dll, that its
// launcher carries beside it. It reports which copy of the dependency the
// loader bound it to.
#include <windows.h>

#include <string.h>

extern "C" __declspec(dllimport) const char* vastel_dep_identity();

extern "C" __declspec(dllexport) int run_code(int, wchar_t**, const wchar_t*) {
    const char* identity = vastel_dep_identity();
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "identity=", 9, &written, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), identity, static_cast<DWORD>(strlen(identity)), &written, nullptr);
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), "\n", 1, &written, nullptr);
    return 0;
}
