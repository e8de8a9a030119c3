// The DLLs that the folder's own DLLs and programs import but that neither
// the payload nor Windows supplies where the loader would look, so that a
// launcher that cannot start ("module not found") is caught when packing.
//
// An import of a DLL counts as met by a file of the payload, compared
// without case, at the payload's top or in the main library's folder (the
// launcher puts both on the DLL search path and loads the main library
// with its folder searched for its dependencies), or in the importing
// DLL's own folder (where an application that loads a DLL from a folder of
// its own makes the loader look, by LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR or
// AddDllDirectory). A program's imports count as met only beside it: it
// runs as a process of its own, whose search begins in its folder. Windows'
// own DLLs (pack/system_dlls.h) need no file.
#pragma once

#include "pack/scan.h"

#include <string>
#include <vector>

namespace vastel::pack {

// Reads the import tables of every .dll and .exe among entries (the main
// library first) and appends one report per unmet import, naming the
// importer and the DLL: to problems when strict, else to warnings. A
// delay-loaded DLL is needed only once the application calls into it, and
// its report is always a warning. Files that are no x86-64 image are
// skipped; one whose tables cannot be read gets a warning.
void check_dll_imports(const std::vector<entry>& entries, bool strict, std::vector<std::string>& problems,
                       std::vector<std::string>& warnings);

}  // namespace vastel::pack
