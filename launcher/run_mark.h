// How a run shows that its per-run folder is in use: it holds the folder
// open, sharing read and write but not delete; a parent run from just after
// the folder's creation until its own cleanup, a child run for its whole
// life. Any attempt to open the folder for deletion (the sweep of stale
// folders, launcher/sweep.h) then fails with a sharing violation, and no one
// else can remove or rename it. The system drops the mark when the process
// ends, however it ends.
#pragma once

#include <windows.h>

namespace vastel {

// Main thread: opens the mark on directory (a parent run: right after making
// it).
// A mark that cannot be opened leaves the folder unmarked; the sweep then
// still spares it while this process lives (see launcher/sweep.h).
void mark_run_folder(const wchar_t* directory);

// Closes the mark, once, whichever of the threads that run cleanup_run comes
// first; the folder can be deleted afterwards.
void release_run_folder();

// true when another run holds its mark on directory (the folder cannot be
// opened for deletion: a sharing violation). A run that still lives there
// must keep every file, so its folder is left to a later start's sweep.
bool run_folder_held(const wchar_t* directory);

// The access and sharing of the mark: a read of the folder's list that the
// system checks against later opens, without delete sharing.
constexpr DWORD run_mark_access = FILE_LIST_DIRECTORY;
constexpr DWORD run_mark_sharing = FILE_SHARE_READ | FILE_SHARE_WRITE;

}  // namespace vastel
