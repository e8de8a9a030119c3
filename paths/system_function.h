// Functions of Windows' own DLLs found at run time rather than imported, so
// that a launcher loads a DLL only in the runs that call it. DLLs are loaded
// from the system folder alone: a copy beside the launcher or in the current
// folder must never stand in for the system's.
//
// How a test replaces a system call, by the way the launcher reaches it:
// - The pointer seam: a process-wide pointer the launcher always calls
//   through. Each pointer LATE_BOUND_FUNCTION below defines is one, and so
//   are a few imported ones a test must count or refuse within its own
//   process (create_directory_call, write_file_call, read_file_call,
//   processor_feature_call).
//   A test assigns a stand-in, or swaps it for a scope with scoped_import.
// - The import swap (tests/launcher/import_swap.h): a statically imported
//   function without a pointer (Sleep, CreateProcessW, ...) is replaced in
//   this program's import table. Swapping GetProcAddress is how a test makes
//   late binding meet a system whose DLLs lack an export: the pointer seam
//   would skip the lookup that is under test.
// - The image-base variant (resources/build_settings.h, the _in functions):
//   not a call but the data read from the launcher's own image; each lookup
//   has a form that takes the image base, so a test hands over an image it
//   laid out itself.
#pragma once

#include <windows.h>

namespace vastel {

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

// name from ntdll, which every process has loaded before any code of ours
// runs; nullptr when it lacks the export.
inline FARPROC find_in_loaded_ntdll(const char* name) {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll != nullptr ? GetProcAddress(ntdll, name) : nullptr;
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

// Binds the export name through find at its first call, keeps it, and calls
// it with the arguments; while find gives nothing, returns failure (find sets
// the last error a caller reads). Its signature is taken from the pointer it
// is assigned to, so it is named without Result and Arguments.
template <const char* name, FARPROC (*find)(const char*), auto failure, typename Result, typename... Arguments>
Result WINAPI bind_then_call(Arguments... arguments) {
    using Function = Result(WINAPI*)(Arguments...);
    // Zero before any code runs, so there is no initialisation for the
    // console handler's thread to race with.
    static Function volatile cache;
    Function function = bind_once(cache, name, find);
    if (function == nullptr) return static_cast<Result>(failure);
    return function(arguments...);
}

// Defines seam, the pointer seam of the system function name, declared in a
// header as `extern decltype(&name) seam;`. It starts out at bind_then_call,
// which stays in it after binding. name is the export itself
// (SHFileOperationW), never the A/W macro: it is looked up as spelt.
#define LATE_BOUND_FUNCTION(seam, name, find, failure) \
    constexpr char seam##_export[] = #name;            \
    decltype(seam) seam = bind_then_call<seam##_export, find, failure>

}  // namespace vastel
