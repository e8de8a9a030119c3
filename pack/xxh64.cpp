#include "pack/xxh64.h"

// zstd's copy names its functions with zstd's prefix, which keeps them apart
// from any other xxHash a process may hold.
#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

namespace vastel::pack {

struct xxh64::state {
    XXH64_state_t hash;
};

xxh64::xxh64(uint64_t seed) : state_(std::make_unique<state>()) { XXH64_reset(&state_->hash, seed); }
xxh64::~xxh64() = default;
xxh64::xxh64(xxh64&&) noexcept = default;
xxh64& xxh64::operator=(xxh64&&) noexcept = default;

void xxh64::update(const void* data, size_t size) { XXH64_update(&state_->hash, data, size); }

uint64_t xxh64::digest() const { return XXH64_digest(&state_->hash); }

uint64_t xxh64_of(std::string_view bytes, uint64_t seed) { return XXH64(bytes.data(), bytes.size(), seed); }

}  // namespace vastel::pack
