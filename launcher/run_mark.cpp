#include "launcher/run_mark.h"

namespace vastel {

namespace {

HANDLE volatile run_mark;

}  // namespace

void mark_run_folder(const wchar_t* directory) {
    // A handle opened for attributes only takes no part in sharing checks,
    // so the mark asks for the folder's list. Not inheritable: the mark must
    // die with this process, not with the child that the job already binds.
    HANDLE mark = CreateFileW(directory, run_mark_access, run_mark_sharing, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (mark != INVALID_HANDLE_VALUE) run_mark = mark;
}

void release_run_folder() {
    HANDLE mark = InterlockedExchangePointer(&run_mark, nullptr);
    if (mark != nullptr) CloseHandle(mark);
}

bool run_folder_held(const wchar_t* directory) {
    HANDLE folder = CreateFileW(directory, DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (folder != INVALID_HANDLE_VALUE) {
        CloseHandle(folder);
        return false;
    }
    return GetLastError() == ERROR_SHARING_VIOLATION;
}

}  // namespace vastel
