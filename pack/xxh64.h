// XXH64, the digest a cache plan carries for full verification
// (format/cache_plan_format.h), from the copy of xxHash in zstd's source:
// the one the launcher's zstd library holds, so that both sides hash with
// the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace vastel::pack {

class xxh64 {
public:
    explicit xxh64(uint64_t seed);
    ~xxh64();
    xxh64(xxh64&&) noexcept;
    xxh64& operator=(xxh64&&) noexcept;
    void update(const void* data, size_t size);
    // The digest of everything updated so far; updating may go on.
    uint64_t digest() const;

private:
    struct state;
    std::unique_ptr<state> state_;
};

uint64_t xxh64_of(std::string_view bytes, uint64_t seed);

}  // namespace vastel::pack
