/*
 * Builds plan blocks byte by byte and checks how they are read back. block_builder starts from a
 * plan that must be accepted, so a test changes one thing and knows what a refusal is about.
 * read_cache_plan judges the whole block first and fills a cache_plan_info; next_plan_entry then
 * walks the entries with a cursor that the caller holds. The last test asks for the plan of the
 * running program itself and expands a path spec with it.
 */
#include "paths/embedded_plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "paths/path_spec.h"
#include "format/cache_plan_format.h"
#include "tests/support/plan_bytes.h"

using namespace vastel;

namespace {

namespace format = cache_plan_format;

// A block as format/cache_plan_format.h lays it out; each field can be
// given wrong on purpose.
struct block_builder {
    uint8_t mode = format::mode_cache;
    uint8_t verify = format::verify_full;
    std::wstring spec = L"{TEMP}\\c\\{PAYLOAD_ID}";
    std::wstring id = std::wstring(32, L'a');
    struct item {
        std::wstring name;
        uint64_t size;
    };
    std::vector<item> entries = {{L"app.dll", 5}, {L"data\\x.txt", 0}};
    // Added to the count in the header while the entries written stay the same: with two entries,
    // 1 claims a third that has no bytes, and -1 leaves the second as unclaimed bytes.
    int count_delta = 0;
    int digest_kind = -1;  // -1: the kind the level asks for

    std::vector<unsigned char> build() const {
        std::vector<unsigned char> b(format::magic, format::magic + 4);
        auto little = [&](uint64_t v, int width) { put_little(b, v, width); };
        auto text = [&](const std::wstring& t) { put_text(b, t); };
        b.push_back(mode);
        b.push_back(verify);
        little(spec.size(), 2);
        little(id.size(), 2);
        // Only the full level carries digests, so the kind in the header has to agree with the
        // level unless a test overrides it.
        int kind = verify == format::verify_full ? format::digest_xxh64 : format::digest_none;
        little(digest_kind >= 0 ? digest_kind : kind, 2);
        // A delta of -1 wraps in the unsigned sum and still gives the right result, 2 - 1 = 1.
        little(entries.size() + count_delta, 4);
        text(spec);
        text(id);
        for (const item& e : entries) {
            little(e.name.size(), 2);
            text(e.name);
            little(e.size, 8);
            // Each digest is the low byte of the entry's size repeated, so app.dll with size 5
            // gets all fives and a test can tell whose digest it was handed.
            if (verify == format::verify_full) b.insert(b.end(), format::digest_size, static_cast<unsigned char>(e.size));
        }
        return b;
    }
};

TEST(cache_plan, reads_a_well_formed_block) {
    std::vector<unsigned char> block = block_builder().build();
    cache_plan_info plan;
    ASSERT_TRUE(read_cache_plan(block.data(), block.size(), plan));
    EXPECT_TRUE(plan.cache);
    EXPECT_TRUE(plan.full);
    EXPECT_FALSE(plan.quick);
    EXPECT_STREQ(plan.spec, L"{TEMP}\\c\\{PAYLOAD_ID}");
    EXPECT_EQ(std::wstring(plan.payload_id), std::wstring(32, L'a'));
    // Each call moves the cursor on by one entry, so the checks must follow the order in which the
    // builder wrote them.
    const unsigned char* cursor = plan.entries;
    cache_plan_entry entry;
    ASSERT_TRUE(next_plan_entry(plan, &cursor, entry));
    EXPECT_STREQ(entry.name, L"app.dll");
    EXPECT_EQ(entry.name_units, 7u);
    EXPECT_EQ(entry.size, 5u);
    ASSERT_NE(entry.digest, nullptr);
    // The last byte is checked because a digest pointer that is off by even one byte would run
    // into the next entry.
    EXPECT_EQ(entry.digest[format::digest_size - 1], 5);
    ASSERT_TRUE(next_plan_entry(plan, &cursor, entry));
    EXPECT_STREQ(entry.name, L"data\\x.txt");
    EXPECT_FALSE(next_plan_entry(plan, &cursor, entry));

    block_builder quick;
    quick.verify = format::verify_quick;
    block = quick.build();
    // The same plan object is filled again, so this also shows that full and the other flags of
    // the earlier read do not linger.
    ASSERT_TRUE(read_cache_plan(block.data(), block.size(), plan));
    EXPECT_TRUE(plan.quick);
    EXPECT_FALSE(plan.full);
    cursor = plan.entries;
    ASSERT_TRUE(next_plan_entry(plan, &cursor, entry));
    EXPECT_EQ(entry.digest, nullptr);
}

TEST(cache_plan, refuses_every_broken_field) {
    struct broken {
        const char* label;
        // Lambdas that capture nothing convert to this plain function pointer; one that captures
        // would not compile here.
        void (*damage)(block_builder&);
        size_t cut;  // bytes taken off the end
    };
    const broken cases[] = {
        {"mode out of range", [](block_builder& b) { b.mode = 2; }, 0},
        {"level out of range", [](block_builder& b) { b.verify = 3; }, 0},
        // What the field held when the digests were SHA-256.
        {"full plan of another digest", [](block_builder& b) { b.digest_kind = format::digest_none; }, 0},
        {"unknown digest", [](block_builder& b) { b.digest_kind = 2; }, 0},
        {"digest named without digests",
         [](block_builder& b) {
             // The builder writes digests by level, not by kind, so this block names a digest in
             // its header but has none in its entries.
             b.verify = format::verify_quick;
             b.digest_kind = format::digest_xxh64;
         },
         0},
        {"id of the wrong length", [](block_builder& b) { b.id = L"abc"; }, 0},
        {"cache without id", [](block_builder& b) { b.id.clear(); }, 0},
        {"cache without spec", [](block_builder& b) { b.spec.clear(); }, 0},
        {"cache without entries", [](block_builder& b) { b.entries.clear(); }, 0},
        {"empty entry name", [](block_builder& b) { b.entries[1].name.clear(); }, 0},
        {"count above the entries", [](block_builder& b) { b.count_delta = 1; }, 0},
        {"bytes after the last entry", [](block_builder& b) { b.count_delta = -1; }, 0},
        {"cut in the last digest", [](block_builder&) {}, 1},
        {"cut in the header", [](block_builder&) {}, 0},
    };
    for (const broken& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh builder for each case keeps one case's damage out of the next.
        block_builder builder;
        c.damage(builder);
        std::vector<unsigned char> block = builder.build();
        // The header case is picked by its label, so renaming it there alone would make it pass
        // the whole, valid block and fail. The other cases lose only their cut: 1 takes the final
        // byte of the last digest.
        size_t length = std::string(c.label) == "cut in the header" ? format::header_size - 1 : block.size() - c.cut;
        cache_plan_info plan;
        EXPECT_FALSE(read_cache_plan(block.data(), length, plan));
    }
    std::vector<unsigned char> block = block_builder().build();
    // The rest of the block is valid, so only the changed first byte can cause the refusal.
    block[0] = 'X';
    cache_plan_info plan;
    EXPECT_FALSE(read_cache_plan(block.data(), block.size(), plan)) << "magic";
}

// No block is the per-run mode with nothing given; a per-run plan needs no
// id and no entries.
TEST(cache_plan, absent_or_per_run_plans) {
    cache_plan_info plan;
    ASSERT_TRUE(read_cache_plan(nullptr, 0, plan));
    EXPECT_FALSE(plan.cache);
    // EXPECT_STREQ tells null from empty, so an absent block must still yield real empty strings.
    EXPECT_STREQ(plan.spec, L"");
    EXPECT_STREQ(plan.payload_id, L"");
    block_builder per_run;
    per_run.mode = format::mode_per_run;
    per_run.verify = format::verify_sizes;
    per_run.id.clear();
    per_run.entries.clear();
    std::vector<unsigned char> block = per_run.build();
    ASSERT_TRUE(read_cache_plan(block.data(), block.size(), plan));
    EXPECT_FALSE(plan.cache);
    EXPECT_EQ(plan.entry_count, 0u);
}

// The test programs carry no plan: the per-run mode with no spec of its own
// (the default one applies) and no payload id, so {PAYLOAD_ID} fails like an
// unknown name.
TEST(cache_plan, payload_id_token_needs_an_id) {
    const cache_plan_info& plan = embedded_cache_plan();
    EXPECT_FALSE(plan.cache);
    EXPECT_STREQ(plan.spec, L"");
    wchar_t output[256];
    // The expansion fails, yet what came before the token has already been written and stays in
    // the output, terminated.
    EXPECT_FALSE(expand_path_spec(output, L"x\\{PAYLOAD_ID}", 256));
    EXPECT_STREQ(output, L"x\\");
}

}  // namespace
