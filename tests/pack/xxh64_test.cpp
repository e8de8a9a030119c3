// The packer's XXH64, the digest of full verification, against the
// algorithm's published values, whole and fed in pieces that cut across its
// 32-byte stripes: a seed or a byte order that is off would make every
// launcher find its folder damaged.
#include "pack/xxh64.h"

#include <gtest/gtest.h>

#include <string>

using namespace vastel;

namespace {

using vastel::pack::xxh64;
using vastel::pack::xxh64_of;

struct vector_case {
    std::string message;
    uint64_t seed;
    uint64_t digest;
};

const vector_case vectors[] = {
    {"", 0, 0xEF46DB3751D8E999ull},
    {"a", 0, 0xD24EC4F1A98C6E5Bull},
    {"abc", 0, 0x44BC2CF5AD770999ull},
};

TEST(xxh64, published_values_whole_and_in_pieces) {
    for (const vector_case& v : vectors) {
        EXPECT_EQ(xxh64_of(v.message, v.seed), v.digest) << v.message;
    }
    std::string long_message;
    for (int i = 0; i < 1000; ++i) long_message += static_cast<char>(i * 7 + i / 13);
    const uint64_t whole = xxh64_of(long_message, 0);
    for (size_t piece : {1u, 7u, 31u, 32u, 33u, 999u}) {
        xxh64 hash(0);
        for (size_t at = 0; at < long_message.size(); at += piece) {
            hash.update(long_message.data() + at, std::min(piece, long_message.size() - at));
        }
        EXPECT_EQ(hash.digest(), whole) << "piece " << piece;
    }
}

}  // namespace
