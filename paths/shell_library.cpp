#include "paths/shell_library.h"

#include "paths/system_function.h"

namespace vastel {

namespace {

// A missing library and a missing export both give null, so one test covers both.
FARPROC find_in_shell(const char* name) {
    HMODULE shell = system_library(L"shell32.dll");
    return shell != nullptr ? GetProcAddress(shell, name) : nullptr;
}

}  // namespace

LATE_BOUND_FUNCTION(shell_file_operation_call, SHFileOperationW, find_in_shell, ERROR_MOD_NOT_FOUND);
LATE_BOUND_FUNCTION(command_line_to_argv_call, CommandLineToArgvW, find_in_shell, nullptr);
LATE_BOUND_FUNCTION(get_folder_path_call, SHGetFolderPathW, find_in_shell, E_FAIL);

}  // namespace vastel
