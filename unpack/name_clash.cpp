#include "unpack/name_clash.h"

#include <stdint.h>
#include <string.h>

namespace vastel {

namespace {

constexpr int table_size = 2 * names_in_flight_capacity;

// Keys of the names in flight, 0 for a free place; open addressing.
uint32_t keys[table_size];
int key_count;

bool is_separator(wchar_t c) { return c == L'\\' || c == L'/'; }

// FNV-1a over the units as compared; never 0, the free place.
uint32_t mix(uint32_t hash, uint32_t unit) { return (hash ^ unit) * 16777619u; }
uint32_t finish(uint32_t hash) { return hash != 0 ? hash : 1; }

int place_of(uint32_t key) {
    int at = static_cast<int>(key % table_size);
    while (keys[at] != 0 && keys[at] != key) at = (at + 1) % table_size;
    return at;
}

bool is_known(uint32_t key) { return keys[place_of(key)] == key; }

// Walks name component by component and calls found with the key of each
// folder above the file and, last, of the file itself. Returns false, without
// calling found again, as soon as found does.
template <typename on_key>
bool walk_keys(const wchar_t* name, on_key found) {
    uint32_t hash = 2166136261u;
    unsigned pending_trail = 0;
    for (const wchar_t* p = name;; ++p) {
        if (*p == 0 || is_separator(*p)) {
            if (!found(finish(hash))) return false;
            if (*p == 0) return true;
            hash = mix(hash, L'\\');
            pending_trail = 0;
            continue;
        }
        if (*p == L'.' || *p == L' ') {
            ++pending_trail;
            continue;
        }
        // Dots and blanks followed by something else stay part of the name.
        for (; pending_trail > 0; --pending_trail) hash = mix(hash, p[-static_cast<int>(pending_trail)]);
        uint32_t unit = *p;
        if (unit >= L'a' && unit <= L'z') unit -= L'a' - L'A';
        if (unit > 0x7F) unit = 0x80;
        hash = mix(hash, unit);
    }
}

}  // namespace

bool name_may_clash(const wchar_t* name) {
    return !walk_keys(name, [](uint32_t key) { return !is_known(key); });
}

bool remember_name_in_flight(const wchar_t* name) {
    if (key_count >= names_in_flight_capacity) return false;
    uint32_t file_key = 0;
    walk_keys(name, [&file_key](uint32_t key) {
        file_key = key;
        return true;
    });
    int at = place_of(file_key);
    if (keys[at] == 0) {
        keys[at] = file_key;
        ++key_count;
    }
    return true;
}

void forget_names_in_flight() {
    if (key_count == 0) return;
    memset(keys, 0, sizeof keys);
    key_count = 0;
}

}  // namespace vastel
