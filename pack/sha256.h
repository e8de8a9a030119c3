// SHA-256 (FIPS 180-4), small and portable: vastel-pack is built for Linux
// and for Windows, so it carries its own rather than a host library's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vastel::pack {

using sha256_digest = std::array<uint8_t, 32>;

class sha256 {
public:
    sha256();
    void update(const void* data, size_t size);
    // The digest of everything updated so far; the object is spent afterwards.
    sha256_digest finish();

private:
    void compress(const uint8_t* block);
    std::array<uint32_t, 8> state_;
    std::array<uint8_t, 64> buffer_{};
    size_t buffered_ = 0;
    uint64_t total_bytes_ = 0;
};

sha256_digest sha256_of(std::string_view bytes);

// Lowercase hex of the first count bytes of digest.
std::string hex_prefix(const sha256_digest& digest, size_t count);

}  // namespace vastel::pack
