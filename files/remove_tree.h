// The launcher's own removal of a folder tree: the sweep's way of deleting
// stale per-run folders, the run's own cleanup when the launcher was built
// with "--cleanup walk" (or when its paths are too long for the shell), and
// the emptying of an unused cache folder.
//
// It never leaves the tree. Every entry is opened before it is deleted or
// entered, and only when the system's name for the open handle
// (files/object_name.h) is the folder's own name followed by the entry's
// path does anything happen through that handle. Under Wine a Linux link to
// a file shows as a plain file and every delete through it reaches its
// target, so the name is the one test that tells it apart; on Windows a link,
// junction or mount point is opened as itself and removed as itself, never
// entered. An entry that resolves elsewhere stays, and so does every folder
// above it. A file with more than one name may lose this name, but one that
// is read-only stays: clearing the attribute would change the file under its
// other names too. Read-only entries of the tree lose the attribute before
// they are deleted. Entries that cannot be deleted (a file held open) are
// skipped; the rest goes on. One attempt per call: the caller repeats.
#pragma once

#include <stddef.h>
#include <windows.h>

#include "files/object_name.h"

namespace vastel {

constexpr size_t tree_path_capacity = 4096;

// The state of one removal: the path being worked on, the folder's own name
// as the system gives it, a name being checked, and the search record. It
// lives with the caller (static storage is best: it is large), so that two
// threads can each remove a tree at once.
struct tree_walk {
    wchar_t path[tree_path_capacity];
    wchar_t top_name[object_name_capacity];
    wchar_t seen_name[object_name_capacity];
    size_t top_name_length;
    WIN32_FIND_DATAW found;
    bool (*go_on)();
    bool stopped;
    const wchar_t* keep;   // a name left in place directly in the folder, or null
    const wchar_t* keep_too;  // a second such name, or null
    size_t top_length;     // the folder's own length in path
};

// Deletes everything below folder (a full path without a trailing
// backslash), then folder itself. go_on (may be null) is asked before each
// entry; when it answers false the walk stops where it is and walk.stopped is
// set. true when folder is gone afterwards. A path that does not fit
// tree_path_capacity is skipped, which leaves its folder in place; so is a
// folder whose name cannot be read from the system.
bool remove_tree(tree_walk& walk, const wchar_t* folder, bool (*go_on)());

// Whether handle, opened on folder (a full path without a trailing
// backslash) with FILE_FLAG_OPEN_REPARSE_POINT, lies where folder's text
// says: the system names it as folder's parent followed by folder's last
// component, so it is no link leading elsewhere (as Wine opens a Linux link
// to a folder even with that flag). Uses walk's buffers.
bool opened_in_place(tree_walk& walk, const wchar_t* folder, HANDLE handle);

// Deletes everything below folder but the entries named keep and keep_too
// (compared without case; keep_too may be null) directly in it, by the same
// rules; folder itself stays. true when nothing else is left in it.
bool empty_tree_but(tree_walk& walk, const wchar_t* folder, const wchar_t* keep, const wchar_t* keep_too = nullptr);

}  // namespace vastel
