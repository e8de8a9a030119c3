// The dependency of the hijack tests, built twice: the genuine copy that a
// launcher carries, and a planted copy (VASTEL_DEP_PLANTED) that leaves a
// "<its own path>.loaded" marker the moment any process maps it. The planted
// copy is also placed under the names of system libraries.
#include <windows.h>

#include <wchar.h>

#ifdef VASTEL_DEP_PLANTED
constexpr const char* identity = "planted";
#else
constexpr const char* identity = "genuine";
#endif

extern "C" __declspec(dllexport) const char* vastel_dep_identity() {
    return identity;
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
#ifdef VASTEL_DEP_PLANTED
    if (reason == DLL_PROCESS_ATTACH) {
        wchar_t marker[MAX_PATH + 16];
        DWORD n = GetModuleFileNameW(instance, marker, MAX_PATH);
        if (n > 0 && n < MAX_PATH) {
            wcscpy(marker + n, L".loaded");
            CloseHandle(CreateFileW(marker, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
        }
    }
#else
    (void)instance;
    (void)reason;
#endif
    return TRUE;
}
