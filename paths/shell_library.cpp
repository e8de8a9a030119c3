/*
 * Calls into shell32.dll go through three pointers that start at local forwarders. A forwarder
 * gets the real address by way of its own cache slot, then passes its arguments on. With no
 * address, it returns a failure value.
 */
#include "paths/shell_library.h"

#include "paths/system_function.h"

namespace {

// A missing library and a missing export both give null, so one test covers both.
FARPROC find_in_shell(const char* name) {
    HMODULE shell = system_library(L"shell32.dll");
    return shell != nullptr ? GetProcAddress(shell, name) : nullptr;
}

template <typename Function>
Function bound(Function volatile& cache, const char* name) {
    return bind_once(cache, name, find_in_shell);
}

shell_file_operation_function volatile real_file_operation;
command_line_to_argv_function volatile real_command_line_to_argv;
get_folder_path_function volatile real_get_folder_path;

int WINAPI bind_file_operation(LPSHFILEOPSTRUCTW operation) {
    shell_file_operation_function function = bound(real_file_operation, "SHFileOperationW");
    // SHFileOperationW reports failure as nonzero, which this code is.
    return function != nullptr ? function(operation) : ERROR_MOD_NOT_FOUND;
}

LPWSTR* WINAPI bind_command_line_to_argv(LPCWSTR line, int* count) {
    command_line_to_argv_function function = bound(real_command_line_to_argv, "CommandLineToArgvW");
    return function != nullptr ? function(line, count) : nullptr;
}

HRESULT WINAPI bind_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    get_folder_path_function function = bound(real_get_folder_path, "SHGetFolderPathW");
    // E_FAIL is not S_OK, so append_shell_folder returns false and expanding {HOME} or {CACHE_DIR}
    // fails.
    return function != nullptr ? function(owner, folder, token, flags, path) : E_FAIL;
}

}  // namespace

shell_file_operation_function shell_file_operation_call = bind_file_operation;
command_line_to_argv_function command_line_to_argv_call = bind_command_line_to_argv;
get_folder_path_function get_folder_path_call = bind_get_folder_path;
