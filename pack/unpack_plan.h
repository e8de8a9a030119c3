// The pack side of the cache plan (format/cache_plan_format.h): the
// choice of unpack folder from the command line, checked before anything is
// written, the {PAYLOAD_ID} of a blob, the content digests and the encoded
// block that the generated source carries.
#pragma once

#include "pack/scan.h"
#include "pack/settings.h"
#include "pack/xxh64.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vastel::pack {

struct unpack_input {
    bool cache = false;          // --cache
    std::string unpack_to;       // --unpack-to SPEC, UTF-8; empty: not given
    std::string cache_verify;    // --cache-verify sizes|quick|full; empty: not given
};

struct unpack_plan {
    bool cache = false;
    bool full = false;
    bool quick = false;
    std::u16string spec;
};

// Decides the plan and appends every problem, each naming its option: an
// unknown token or an unfinished one, a spec that is neither a run folder nor
// usable as a cache (--cache with a run identifier), a verification level
// without a cache, a company or product that the spec puts into the path but that is
// no valid folder name, and entries that take the cache folder's own names.
unpack_plan decide_unpack_plan(const unpack_input& input, const build_settings& settings,
                               const std::vector<entry>& entries, std::vector<std::string>& problems);

// The token names of spec in order, parsed as the launcher parses it: every
// '{' opens a token (dropping one already open), a '}' without an open token
// is text, a token still open at the end is dropped.
std::vector<std::u16string> spec_tokens(std::u16string_view spec);

// True when spec names a run identifier ({PID}, {TIME}, {TIME_US},
// {RANDOM}, any case): a folder of its own for each run.
bool spec_is_per_run(std::u16string_view spec);

// 32 lowercase hex characters: the first 128 bits of the blob's SHA-256.
std::u16string payload_id_of(std::string_view blob);

// The XXH64 of each entry's content, in stream order, taken from the entry
// stream itself as it goes to the compressor: a file that changed between
// two reads could otherwise be described by a digest its packed bytes do not
// have, and every later start would find its folder damaged.
class entry_digester {
public:
    explicit entry_digester(const std::vector<entry>& entries);
    // The next piece of the stream.
    void take(const char* data, size_t size);
    // Whether every entry's content has been taken.
    bool complete() const { return digests_.size() == entries_.size(); }
    const std::vector<uint64_t>& digests() const { return digests_; }

private:
    void finish_entries();

    const std::vector<entry>& entries_;
    std::vector<uint64_t> digests_;
    uint64_t header_left_ = 0;
    uint64_t content_left_ = 0;
    xxh64 hash_;
};

// The encoded block. digests is read only for a plan with full verification,
// and then holds one digest per entry.
std::string encode_cache_plan(const unpack_plan& plan, const std::u16string& payload_id,
                              const std::vector<entry>& entries, const std::vector<uint64_t>& digests);

// The header part of an encoded block, read back: the mode, the level, the
// spec, the payload ID and the entry count. Returns "" or what is damaged.
struct cache_plan_summary {
    bool cache = false;
    bool full = false;
    bool quick = false;
    std::u16string spec;
    std::u16string payload_id;
    uint32_t entries = 0;
};
std::string read_cache_plan(std::string_view block, cache_plan_summary& summary);

}  // namespace vastel::pack
