// The content digest both ways it can be taken: on the processor's SHA
// extensions and through BCrypt. Each must give the standard's digests,
// whatever the length and however the bytes arrive.
#include "payload/content_hash.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "payload/sha256_processor.h"
#include "tests/support/child_process.h"

namespace {

using hash_function = bool (*)(HANDLE, unsigned char*, uint64_t*);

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

class content_hash : public testing::Test {
protected:
    void SetUp() override { root = make_temp_folder(L"vcontenthash_"); }
    void TearDown() override { remove_tree(root); }

    // The digest of a file holding bytes, taken by hash, as hex; "" when it failed.
    std::string digest_of(hash_function hash, const std::string& bytes) {
        std::wstring path = root + L"\\content.bin";
        write_file(path, bytes);
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(file, INVALID_HANDLE_VALUE);
        unsigned char digest[sha256_size] = {};
        uint64_t size = 0;
        bool ok = hash(file, digest, &size);
        CloseHandle(file);
        EXPECT_EQ(size, bytes.size());
        return ok ? hex(digest) : "";
    }

    std::vector<hash_function> ways() {
        std::vector<hash_function> found = {hash_file_content_with_bcrypt, hash_file_content};
        if (processor_has_sha256()) found.push_back(hash_file_content_on_processor);
        return found;
    }

    std::wstring root;
};

TEST_F(content_hash, gives_the_standard_digests_every_way) {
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
    for (hash_function hash : ways()) {
        for (const auto& vector : vectors) {
            EXPECT_EQ(digest_of(hash, vector.bytes), vector.digest) << vector.bytes.size() << " bytes";
        }
    }
}

// Lengths at the padding's edges (55/56 bytes left in the last block) and
// past a read chunk, where the processor's way and BCrypt must agree.
TEST_F(content_hash, the_processor_agrees_with_bcrypt_at_block_and_chunk_edges) {
    if (!processor_has_sha256()) GTEST_SKIP() << "this processor has no SHA extensions";
    for (size_t size : {size_t{1}, size_t{55}, size_t{56}, size_t{63}, size_t{64}, size_t{65}, size_t{119},
                        size_t{120}, size_t{128}, size_t{hash_chunk_size}, size_t{3 * hash_chunk_size + 77}}) {
        std::string bytes = pattern(size);
        std::string expected = digest_of(hash_file_content_with_bcrypt, bytes);
        ASSERT_EQ(expected.size(), 64u);
        EXPECT_EQ(digest_of(hash_file_content_on_processor, bytes), expected) << size << " bytes";
    }
}

TEST(sha256_processor, pieces_of_any_size_give_the_digest_of_the_whole) {
    if (!processor_has_sha256()) GTEST_SKIP() << "this processor has no SHA extensions";
    std::string bytes = pattern(1000);
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    unsigned char whole[sha256_size];
    sha256_run run;
    sha256_begin(run);
    sha256_add(run, data, bytes.size());
    sha256_end(run, whole);
    for (size_t piece : {1, 7, 63, 64, 65, 200}) {
        sha256_begin(run);
        for (size_t at = 0; at < bytes.size(); at += piece) {
            sha256_add(run, data + at, at + piece > bytes.size() ? bytes.size() - at : piece);
        }
        unsigned char digest[sha256_size];
        sha256_end(run, digest);
        EXPECT_EQ(hex(digest), hex(whole)) << "pieces of " << piece;
    }
}

}  // namespace
