#include "paths/embedded_plan.h"

#include <string.h>

#include "console/fatal.h"
#include "resources/build_settings.h"
#include "format/cache_plan_format.h"

namespace vastel {

static_assert(sizeof(wchar_t) == 2, "the plan's texts are UTF-16 code units");

namespace {

namespace format = cache_plan_format;

const wchar_t no_text[] = L"";
cache_plan_info embedded;
bool embedded_read;

uint64_t read_little(const unsigned char* bytes, int width) {
    uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

// A text of units code units and its zero at *at, inside [*at, end).
bool take_text(const unsigned char** at, const unsigned char* end, size_t units, const wchar_t** text) {
    size_t bytes = 2 * (units + 1);
    if (static_cast<size_t>(end - *at) < bytes) return false;
    if (read_little(*at + 2 * units, 2) != 0) return false;
    *text = reinterpret_cast<const wchar_t*>(*at);
    *at += bytes;
    return true;
}

bool take_entry(const cache_plan_info& plan, const unsigned char** at, cache_plan_entry& entry) {
    if (plan.end - *at < 2) return false;
    entry.name_units = static_cast<size_t>(read_little(*at, 2));
    *at += 2;
    if (entry.name_units == 0 || !take_text(at, plan.end, entry.name_units, &entry.name)) return false;
    size_t tail = 8 + (plan.full ? format::digest_size : 0);
    if (static_cast<size_t>(plan.end - *at) < tail) return false;
    entry.size = read_little(*at, 8);
    entry.digest = plan.full ? *at + 8 : nullptr;
    *at += tail;
    return true;
}

}  // namespace

bool read_cache_plan(const unsigned char* block, uint64_t length, cache_plan_info& plan) {
    plan = cache_plan_info{false, false, false, no_text, no_text, 0, nullptr, nullptr};
    if (length == 0) return true;
    if (length < format::header_size || memcmp(block, format::magic, sizeof format::magic) != 0) return false;
    uint8_t mode = block[format::mode_offset];
    uint8_t verify = block[format::verify_offset];
    if (mode > format::mode_cache || verify > format::verify_quick) return false;
    plan.cache = mode == format::mode_cache;
    plan.full = verify == format::verify_full;
    plan.quick = verify == format::verify_quick;
    // The one digest this launcher can check, and no kind without digests.
    uint64_t digest_kind = read_little(block + format::digest_kind_offset, 2);
    if (digest_kind != (plan.full ? format::digest_xxh64 : format::digest_none)) return false;
    size_t spec_units = static_cast<size_t>(read_little(block + format::spec_units_offset, 2));
    size_t id_units = static_cast<size_t>(read_little(block + format::id_units_offset, 2));
    if (id_units != 0 && id_units != format::payload_id_units) return false;
    plan.entry_count = static_cast<uint32_t>(read_little(block + format::entry_count_offset, 4));
    plan.end = block + length;
    const unsigned char* at = block + format::header_size;
    if (!take_text(&at, plan.end, spec_units, &plan.spec) || !take_text(&at, plan.end, id_units, &plan.payload_id)) {
        return false;
    }
    // A cache needs a spec, an id to recognise its folders by and at least
    // the main library to load.
    if (plan.cache && (spec_units == 0 || id_units == 0 || plan.entry_count == 0)) return false;
    plan.entries = at;
    cache_plan_entry entry;
    for (uint32_t i = 0; i < plan.entry_count; ++i) {
        if (!take_entry(plan, &at, entry)) return false;
    }
    return at == plan.end;
}

const cache_plan_info& embedded_cache_plan() {
    if (!embedded_read) {
        uint64_t length = 0;
        const unsigned char* block = cache_plan_bytes(&length);
        if (!read_cache_plan(block, length, embedded)) fatal_decode_error();
        embedded_read = true;
    }
    return embedded;
}

bool next_plan_entry(const cache_plan_info& plan, const unsigned char** cursor, cache_plan_entry& entry) {
    if (*cursor >= plan.end) return false;
    return take_entry(plan, cursor, entry);
}

}  // namespace vastel
