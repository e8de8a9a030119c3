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
// would. Every file is made new: one that already stands in staging is a
// failure. Unpacks with the threads set_unpack_threads chose
// (unpack/extract.h): folders are made on this thread in payload order,
// files written on the writers (unpack/writers.h), each of which has ended
// before this returns.
// false: a folder or file could not be made or written (a read-only or full
// disk), for the caller to fall back to a per-run folder; entry_path
// (unpack/extract.h) then names the file of the first failing entry in
// payload order, and nothing after a failure known is handed to a writer.
bool fill_cache_folder(const wchar_t* staging, const cache_plan_info& plan);

// ---- for tests -------------------------------------------------------------
// fill_cache_folder over a payload the caller opened (open_payload_from,
// unpack/payload_reader.h); closes it as fill_cache_folder does.
bool fill_cache_folder_from_open_payload(const wchar_t* staging, const cache_plan_info& plan);

}  // namespace vastel
