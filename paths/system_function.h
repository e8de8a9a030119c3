// Functions of Windows' own DLLs found at run time rather than imported, so
// that a launcher loads a DLL only in the runs that call it. DLLs are loaded
// from the system folder alone: a copy beside the launcher or in the current
// folder must never stand in for the system's.
#pragma once

#include <windows.h>

// name from module as a Function; nullptr when module is null or lacks it.
template <typename Function>
Function function_in(HMODULE module, const char* name) {
    if (module == nullptr) return nullptr;
    // The cast through void* keeps the compiler from warning about the
    // change of function type.
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The system's DLL name (L"user32.dll"), loaded from the system folder; null
// when it cannot be.
inline HMODULE system_library(const wchar_t* name) {
    return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// The function kept in cache, found by find(name) at the first call that
// finds it. Two threads that bind at once store the same address.
template <typename Function>
Function bind_once(Function volatile& cache, const char* name, FARPROC (*find)(const char*)) {
    Function function = cache;
    if (function != nullptr) return function;
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(find(name)));
    cache = function;
    return function;
}
