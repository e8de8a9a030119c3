#include "launcher/run_mark.h"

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
