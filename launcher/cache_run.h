// The start of a launcher built for the cache mode: find a verified cache
// folder, or publish one, and host the main library from it in this process.
//
// The folder's name comes from the plan's spec; when that folder fails
// verification a fresh copy goes under the same name with "~1", "~2", ...
// appended (cache_name_count names in all). A start tries the names in order,
// claims each that exists (cache/cache_folder.h), verifies it against the
// plan and uses the first that passes. Names that failed are removed once
// nobody has them claimed; a failed folder is never changed in place.
//
// With none usable, the start unpacks into a new owner-only folder beside the
// final name ("<name>.new-<random>"), writes the completion record last and
// publishes it under the first free name with a rename that never replaces.
// A start that loses that race uses the winner's folder if it verifies and
// removes its own copy; otherwise it tries the next free name. Then, on a
// warm start as after a publication, unfinished folders of crashed starts
// (named "<name>.new-" and a random text's shape, and older than ten minutes:
// a younger one may be between its hold's close and its rename) and, where
// the spec's last component is {PAYLOAD_ID} alone, the sibling folders of
// other payloads (older versions of the same company and product) are
// removed when nobody uses them.
//
// Whatever its name, only a folder that holds one of a cache folder's own
// files is ever removed (cache/cache_folder.h): a folder of other files
// that the spec happens to name, or a user's "<name>.new-notes" beside it,
// stays whole. A link or junction in a folder's place is never used nor
// entered.
#pragma once

namespace vastel {

constexpr int cache_name_count = 10;

// true: a verified folder was found or published and the main library ran
// from it; *exit_code is run_code's result. false: the cache location cannot
// be used (not expandable, not creatable, not writable, every name taken by
// a failing folder that is in use); nothing was left behind and the payload is closed, so
// the caller goes on as a per-run start. A damaged payload, a library that
// does not load and every other failure a per-run start reports end the
// process the same way here.
bool run_from_cache(int* exit_code);

}  // namespace vastel
