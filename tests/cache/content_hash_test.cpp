// The content digest both ways it can be taken: on the processor's SHA
// extensions and through BCrypt. Each must give the standard's digests,
// whatever the length and however the bytes arrive.
#include "cache/content_hash.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::string hex(const unsigned char* digest) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < sha256_size; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

// Bytes that repeat only every 251, so no block looks like its neighbour.
std::string pattern(size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 251) % 251);
    return bytes;
}

// The digest of bytes handed over in pieces of piece bytes, as hex; "" when
// the engine failed.
std::string digest_of(content_hash_engine engine, const std::string& bytes, size_t piece) {
    content_hash_run run;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    bool ok = content_hash_begin(run, engine);
    for (size_t at = 0; ok && at < bytes.size(); at += piece) {
        ok = content_hash_add(run, data + at, at + piece > bytes.size() ? bytes.size() - at : piece);
    }
    unsigned char digest[sha256_size];
    if (!ok) {
        content_hash_abandon(run);
        return "";
    }
    return content_hash_end(run, digest) ? hex(digest) : "";
}

std::vector<content_hash_engine> engines() {
    std::vector<content_hash_engine> found = {hash_with_bcrypt};
    if (processor_has_sha256()) found.push_back(hash_on_processor);
    return found;
}

TEST(content_hash, gives_the_standard_digests_with_every_engine) {
    struct {
        std::string bytes;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (content_hash_engine engine : engines()) {
        for (const auto& vector : vectors) {
            EXPECT_EQ(digest_of(engine, vector.bytes, 65536), vector.digest)
                << vector.bytes.size() << " bytes, engine " << engine;
        }
    }
}

// Lengths at the padding's edges (55/56 bytes left in the last block), in
// pieces that split blocks anywhere: the processor must agree with BCrypt.
TEST(content_hash, the_processor_agrees_with_bcrypt_at_block_edges_and_in_any_pieces) {
    if (!processor_has_sha256()) GTEST_SKIP() << "this processor has no SHA extensions";
    for (size_t size : {1, 55, 56, 63, 64, 65, 119, 120, 128, 1000, 300000}) {
        std::string bytes = pattern(size);
        std::string expected = digest_of(hash_with_bcrypt, bytes, bytes.size());
        ASSERT_EQ(expected.size(), 64u);
        for (size_t piece : {1, 7, 63, 64, 65, 200, 1 << 20}) {
            EXPECT_EQ(digest_of(hash_on_processor, bytes, piece), expected) << size << " bytes in pieces of " << piece;
        }
    }
}

TEST(content_hash, prefers_the_processor_where_it_has_the_extensions) {
    EXPECT_EQ(preferred_content_hash_engine(), processor_has_sha256() ? hash_on_processor : hash_with_bcrypt);
    EXPECT_TRUE(content_hash_ready(preferred_content_hash_engine()));
}

}  // namespace
