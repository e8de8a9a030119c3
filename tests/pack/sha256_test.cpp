// The packer's SHA-256 against the FIPS 180-2 example vectors, whole and fed
// in pieces that cut across the 64-byte blocks and the padding.
#include "pack/sha256.h"

#include <gtest/gtest.h>

#include <string>

using namespace vastel;

namespace {

using vastel::pack::hex_prefix;
using vastel::pack::sha256;
using vastel::pack::sha256_of;

std::string hex(const vastel::pack::sha256_digest& d) { return hex_prefix(d, d.size()); }

struct vector_case {
    std::string message;
    const char* digest;
};

const vector_case vectors[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(sha256, fips_vectors_whole) {
    for (const vector_case& v : vectors) EXPECT_EQ(hex(sha256_of(v.message)), v.digest) << v.message.size();
}

TEST(sha256, fips_vectors_in_pieces) {
    for (size_t piece : {1u, 3u, 55u, 56u, 63u, 64u, 65u, 4099u}) {
        for (const vector_case& v : vectors) {
            sha256 hash;
            for (size_t at = 0; at < v.message.size(); at += piece) {
                hash.update(v.message.data() + at, std::min(piece, v.message.size() - at));
            }
            EXPECT_EQ(hex(hash.finish()), v.digest) << "piece " << piece << ", length " << v.message.size();
        }
    }
}

// Lengths around the padding boundary, where the length field needs a block
// of its own: the one-shot and the byte-by-byte digests agree.
TEST(sha256, padding_boundaries) {
    for (size_t length = 50; length <= 130; ++length) {
        std::string message(length, 'x');
        sha256 hash;
        for (char c : message) hash.update(&c, 1);
        EXPECT_EQ(hex(hash.finish()), hex(sha256_of(message))) << length;
    }
    EXPECT_EQ(hex(sha256_of(std::string(64, 'a'))),
              "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb");
}

}  // namespace
