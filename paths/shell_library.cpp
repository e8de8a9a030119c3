#include "paths/shell_library.h"

namespace {

// GetProcAddress gives a FARPROC; the cast through void* keeps the compiler
// from warning about the function type change.
template <typename Function>
Function bound(Function volatile& cache, const char* name) {
    Function function = cache;
    if (function != nullptr) return function;
    HMODULE shell = LoadLibraryExW(L"shell32.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (shell == nullptr) return nullptr;
    function = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(shell, name)));
    // Two threads that bind at once store the same address.
    cache = function;
    return function;
}

shell_file_operation_function volatile real_file_operation;
command_line_to_argv_function volatile real_command_line_to_argv;
get_folder_path_function volatile real_get_folder_path;

int WINAPI bind_file_operation(LPSHFILEOPSTRUCTW operation) {
    shell_file_operation_function function = bound(real_file_operation, "SHFileOperationW");
    return function != nullptr ? function(operation) : ERROR_MOD_NOT_FOUND;
}

LPWSTR* WINAPI bind_command_line_to_argv(LPCWSTR line, int* count) {
    command_line_to_argv_function function = bound(real_command_line_to_argv, "CommandLineToArgvW");
    return function != nullptr ? function(line, count) : nullptr;
}

HRESULT WINAPI bind_get_folder_path(HWND owner, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    get_folder_path_function function = bound(real_get_folder_path, "SHGetFolderPathW");
    return function != nullptr ? function(owner, folder, token, flags, path) : E_FAIL;
}

}  // namespace

shell_file_operation_function shell_file_operation_call = bind_file_operation;
command_line_to_argv_function command_line_to_argv_call = bind_command_line_to_argv;
get_folder_path_function get_folder_path_call = bind_get_folder_path;
