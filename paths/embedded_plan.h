// The cache plan the launcher carries (format/cache_plan_format.h): the
// unpack mode and spec, the {PAYLOAD_ID} text and, in the cache mode, the
// entry list that a cache folder is verified against. The block lives in the
// executable's read-only data; everything here points into it and nothing is
// copied.
#pragma once

#include <stddef.h>
#include <stdint.h>

namespace vastel {

struct cache_plan_info {
    bool cache;                       // cache mode; false: a per-run folder
    bool full;                        // every entry carries its digest (XXH64)
    bool quick;                       // sizes, most of them while the application runs
    const wchar_t* spec;              // the unpack spec; empty: none given
    const wchar_t* payload_id;        // 32 hex units, or empty
    uint32_t entry_count;             // 0 in the per-run mode
    const unsigned char* entries;     // the first entry
    const unsigned char* end;         // just after the last one
};

struct cache_plan_entry {
    const wchar_t* name;              // zero-terminated, '\' separated
    size_t name_units;
    uint64_t size;
    const unsigned char* digest;      // digest_size bytes, or null without full verification
};

// The launcher's own plan, from its payload section, read once and kept for
// the process's life. A launcher without one gets the per-run mode with an
// empty spec and payload id. A plan that breaks its format ends the process
// with "Error, couldn't decode attached data.".
const cache_plan_info& embedded_cache_plan();


// The entry at *cursor (start at plan.entries) into entry, and *cursor moved
// to the next one; false at plan.end. Only for a plan read_cache_plan took.
bool next_plan_entry(const cache_plan_info& plan, const unsigned char** cursor, cache_plan_entry& entry);

// ---- for tests -------------------------------------------------------------
// embedded_cache_plan's reader; tests hand it blocks of their own.

// Reads block (length bytes) into plan; false when the block breaks the
// format anywhere, its entries included. embedded_cache_plan() calls it.
bool read_cache_plan(const unsigned char* block, uint64_t length, cache_plan_info& plan);

}  // namespace vastel
