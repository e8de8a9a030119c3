// The launcher's own removal of a folder tree: the sweep's way of deleting
// stale per-run folders, the run's own cleanup when the launcher was built
// with "--cleanup walk", and the emptying of an unused cache folder.
//
// It never leaves the tree: a link or junction below the folder (anything
// with FILE_ATTRIBUTE_REPARSE_POINT) is removed itself, and what it points to
// is never entered. Read-only files and folders lose the attribute before
// they are deleted. Entries that cannot be deleted (a file held open) are
// skipped; the rest goes on. One attempt per call: the caller repeats.
#pragma once

#include <stddef.h>
#include <windows.h>

constexpr size_t tree_path_capacity = 4096;

// The state of one removal: the path being worked on and the search record.
// It lives with the caller (a stack is fine), so that two threads can each
// remove a tree at once.
struct tree_walk {
    wchar_t path[tree_path_capacity];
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
// tree_path_capacity is skipped, which leaves its folder in place.
bool remove_tree(tree_walk& walk, const wchar_t* folder, bool (*go_on)());

// Deletes everything below folder but the entries named keep and keep_too
// (compared without case; keep_too may be null) directly in it, by the same
// rules; folder itself stays. true when nothing else is left in it.
bool empty_tree_but(tree_walk& walk, const wchar_t* folder, const wchar_t* keep, const wchar_t* keep_too = nullptr);
