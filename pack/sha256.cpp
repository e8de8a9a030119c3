#include "pack/sha256.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "format/sha256_constants.h"

namespace vastel::pack {

namespace {

using sha256_constants::round_constants;

// n must be from 1 to 31, since a shift by 32 is undefined for a 32-bit value.
uint32_t rotate_right(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

}  // namespace

sha256::sha256() {
    std::copy(std::begin(sha256_constants::initial_state), std::end(sha256_constants::initial_state), state_.begin());
}

void sha256::compress(const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i) {
        // Words are read with the high byte first on every host. The casts come before the shifts,
        // as a byte promoted to int could overflow when shifted by 24.
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    }
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 = h + (rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25)) + ((e & f) ^ (~e & g)) +
                      round_constants[i] + w[i];
        uint32_t t2 = (rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    state_[0] += a, state_[1] += b, state_[2] += c, state_[3] += d;
    state_[4] += e, state_[5] += f, state_[6] += g, state_[7] += h;
}

void sha256::update(const void* data, size_t size) {
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    total_bytes_ += size;
    if (buffered_ > 0) {
        size_t take = std::min(size, buffer_.size() - buffered_);
        std::memcpy(buffer_.data() + buffered_, bytes, take);
        buffered_ += take;
        bytes += take;
        size -= take;
        // Still not a full block: 10 bytes held and 20 new ones make 30, and they wait for the
        // next call.
        if (buffered_ < buffer_.size()) return;
        compress(buffer_.data());
        buffered_ = 0;
    }
    for (; size >= 64; bytes += 64, size -= 64) compress(bytes);
    std::memcpy(buffer_.data(), bytes, size);
    buffered_ = size;
}

sha256_digest sha256::finish() {
    // Taken before the padding passes through update, which adds to total_bytes_.
    uint64_t bits = total_bytes_ * 8;
    uint8_t padding[72] = {0x80};
    // Fills up to 56 bytes modulo 64, leaving eight for the bit count. With 3 bytes held, pad is
    // 53 and 3 + 53 + 8 = 64; with 60 held, pad is 60 and the total is 128, two blocks. The
    // largest pad is 64, at 56 held, which is why the array has 72 bytes.
    size_t pad = buffered_ < 56 ? 56 - buffered_ : 120 - buffered_;
    for (int i = 0; i < 8; ++i) padding[pad + i] = uint8_t(bits >> (56 - 8 * i));
    update(padding, pad + 8);
    sha256_digest digest;
    for (int i = 0; i < 8; ++i) {
        for (int j = 0; j < 4; ++j) digest[4 * i + j] = uint8_t(state_[i] >> (24 - 8 * j));
    }
    return digest;
}

sha256_digest sha256_of(std::string_view bytes) {
    sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.finish();
}

std::string hex_prefix(const sha256_digest& digest, size_t count) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // A count above 32 gives the whole digest.
    for (size_t i = 0; i < count && i < digest.size(); ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

}  // namespace vastel::pack
