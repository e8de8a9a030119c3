#include "launcher/library_mode.h"

#include <windows.h>

#include "console/fatal.h"
#include "launcher/run_arguments.h"
#include "launcher/run_state.h"

namespace {

using run_code_entry = int (*)(int argc, wchar_t** argv, const wchar_t* library_path);

}  // namespace

int run_main_library() {
    // The entry stream began with its end marker: there is nothing to load,
    // and starting anything else would not help.
    if (main_library_path[0] == 0) fatal_message("Error, attached data holds no main library.");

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
