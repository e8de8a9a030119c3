#include "launcher/library_mode.h"

#include <wchar.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "launcher/run_arguments.h"
#include "launcher/run_state.h"
#include "resources/build_settings.h"

namespace vastel {

namespace {

using run_code_entry = int (*)(int argc, wchar_t** argv, const wchar_t* library_path);

wchar_t main_library_folder[main_library_path_capacity];

// An application that loads a DLL it ships by bare name would otherwise miss
// its own copy (the unpacked folders are not on the classic search path) and
// take one planted beside the launcher, in a Downloads folder, instead. Set
// before the main library loads, so that its DllMain obeys the same rule.
void use_safe_dll_search() {
    // A launcher that cannot keep its folder out must not run the
    // application with it in.
    if (!SetDefaultDllDirectories(default_dll_search_flags)) {
        DWORD error = GetLastError();
        fatal_os_error("Error, set DLL search order.", error);
    }
    size_t end = 0;
    for (size_t i = 0; main_library_path[i] != 0; ++i) {
        if (main_library_path[i] == L'\\' || main_library_path[i] == L'/') end = i;
    }
    main_library_folder[0] = 0;
    bounded_append_units(main_library_folder, main_library_path_capacity, main_library_path, end);
    // The cookie is not kept: the directory stays for the process's life.
    if (end > 0 && wcscmp(main_library_folder, target_dir) != 0) AddDllDirectory(main_library_folder);
}

}  // namespace

int run_main_library() {
    // The entry stream began with its end marker: there is nothing to load,
    // and starting anything else would not help.
    if (main_library_path[0] == 0) fatal_message("Error, attached data holds no main library.");

    if (!build_dll_search_classic()) use_safe_dll_search();
    // The cookie is not kept: the directory stays for the process's life.
    AddDllDirectory(target_dir);
    HMODULE library = LoadLibraryExW(main_library_path, nullptr, main_library_search_flags);
    if (library == nullptr) {
        DWORD error = GetLastError();
        fatal_os_error("Error, load DLL.", error);
    }
    FARPROC entry = GetProcAddress(library, "run_code");
    if (entry == nullptr) fatal_message("Error, DLL entry point not found.");
    return reinterpret_cast<run_code_entry>(reinterpret_cast<void*>(entry))(
        run_argument_count, run_arguments, main_library_path);
}

}  // namespace vastel
