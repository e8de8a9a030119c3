// The child run's hosting of the main library in its own process.
#pragma once

namespace vastel {

// LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_USER_DIRS |
// LOAD_LIBRARY_SEARCH_SYSTEM32: the library's dependencies come from its own
// folder, target_dir and the system folder, never the current directory.
constexpr unsigned long main_library_search_flags = 0x0D00;

// LOAD_LIBRARY_SEARCH_USER_DIRS | LOAD_LIBRARY_SEARCH_SYSTEM32: the default
// order for the process's own bare-name loads under the safe DLL search, the
// launcher's folder left out.
constexpr unsigned long default_dll_search_flags = 0x0C00;

// Loads main_library_path with target_dir among the DLL directories, calls its
// run_code(argument count, argument vector, main_library_path) and returns
// the result. Unless the launcher was packed for the classic DLL search, the
// main library's folder is a DLL directory too and every later load by bare
// name searches the DLL directories and the system folder alone. A payload
// without an entry, a library that does not load, one without run_code or a
// search order that cannot be set ends the process with exit code 2.
int run_main_library();

}  // namespace vastel
