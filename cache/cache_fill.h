// Filling a new cache folder from the payload, entry by entry against the
// plan the launcher carries.
#pragma once

#include "paths/embedded_plan.h"

namespace vastel {

// Opens the payload, writes every entry of the entry stream below staging (a
// full path without a trailing backslash, made by begin_staging) and closes
// the payload again, whatever the outcome. The stream must hold exactly the
// plan's entries, in its order, with its names and sizes, and names that
// entry_name_is_safe accepts: anything else, or a damaged stream, ends the
// process with "Error, couldn't decode attached data.", as a per-run start
// would. false: a folder or file could not be made or written (a read-only
// or full disk), for the caller to fall back to a per-run folder.
bool fill_cache_folder(const wchar_t* staging, const cache_plan_info& plan);

}  // namespace vastel
