// The life of a cache folder on disk: its creation beside its final name,
// its completion record, its publication, the in-use claim every running
// instance holds on it, and its removal once nobody uses it.
//
// The in-use protocol. Every cache folder has the file in_use_name at its
// top. An instance that is to run from a folder first claims it: it opens
// that file OPEN_EXISTING with read and write sharing but without delete
// sharing, and only then verifies the folder, and holds the handle until
// the process ends. A remover opens the same file with DELETE access, no
// sharing at all and delete-on-close (creating it if it is missing). The two
// opens exclude each other, so exactly one of them wins:
//   - the claim first: the remover's open fails with a sharing violation
//     and it leaves the folder alone;
//   - the remover first: every claim fails from then on (a sharing violation
//     while the remover holds the file, file not found once it is gone), so
//     no start begins to use a folder on its way out; the remover then
//     deletes everything else, closes the file (which deletes it) and
//     removes the empty folder.
// Removal never follows a link or junction: a reparse point is removed as
// itself, never entered.
//
// Main thread only (drop_completion_record aside); paths are full paths
// without a trailing backslash, at most cache_path_capacity - 1 units with
// any name appended.
#pragma once

#include <stddef.h>
#include <windows.h>

#include "format/cache_plan_format.h"

namespace vastel {

constexpr size_t cache_path_capacity = 4096;

// The cache folder's own files at its top (format/cache_plan_format.h).
constexpr const wchar_t* completion_record_name = cache_plan_format::completion_record_name<wchar_t>.text;
constexpr const wchar_t* in_use_name = cache_plan_format::in_use_name<wchar_t>.text;
// The record holds the payload id, UTF-16 without a zero.
constexpr size_t completion_record_units = cache_plan_format::payload_id_units;

// Makes every missing folder above path (not path itself), each owner-only
// (files/owner_only.h); true when the parent of path is there afterwards.
bool create_owner_only_parents(const wchar_t* path);

// Makes staging as a new owner-only folder and the in-use file in it, held
// until end_staging, so that a sweep of unfinished folders leaves this one
// alone while it is filled. false: the folder or the file cannot be made
// (a folder made without its file is removed again).
bool begin_staging(const wchar_t* staging);

// Writes the completion record, payload_id (completion_record_units units),
// into staging; false when it cannot be written whole.
bool write_completion_record(const wchar_t* staging, const wchar_t* payload_id);

// Closes the staging hold: Windows renames no folder while a file below it
// is open.
void end_staging();

// Deletes folder's completion record: a folder found damaged while an
// instance runs from it, which no later start may use; the next one
// publishes a fresh copy under another name, and the folder is removed once
// nobody uses it (it keeps its in-use file, by which a removal knows it).
// path is the caller's buffer of cache_path_capacity units; any thread.
// false when the record stays.
bool drop_completion_record(const wchar_t* folder, wchar_t* path);

// Claims folder for this process's life: the in-use handle, not
// inheritable, or INVALID_HANDLE_VALUE when the folder is not to be used
// (no in-use file, or a remover holds it).
HANDLE claim_cache_folder(const wchar_t* folder);

// Removes folder if nobody has claimed it, this user made it
// (made_by_current_user, files/owner_only.h) and it holds one of the files
// every cache folder has at its top (the in-use file, from a staging
// folder's first moment on, or the completion record); true when it is gone
// afterwards. Any other folder stays whole, whatever its name.
// Files that cannot be deleted stay; the folder then stays too, with its
// completion record (deleted last), so that a later removal knows it and
// finishes it, and without its in-use file, so that no start claims it; a
// folder without a record (a staging copy) keeps its in-use file instead.
bool remove_unused_cache_folder(const wchar_t* folder);

}  // namespace vastel
