// The cache plan on the pack side: which folder the options choose and what
// they refuse, the digests of the entries, and the block a launcher carries,
// read back from --emit-source output and held against the blob and files.
#include "pack/unpack_plan.h"

#include "pack/blob_reader.h"
#include "pack/scan.h"
#include "pack/sha256.h"
#include "pack/xxh64.h"
#include "pack_test_support.h"
#include "format/cache_plan_format.h"
#include "format/unpack_spec.h"

#include <gtest/gtest.h>
#include <zstd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

using namespace vastel;

namespace pack_test {
namespace {

using namespace vastel::pack;
namespace format = cache_plan_format;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct decision_case {
    const char* label;
    unpack_input input;
    bool cache;
    int level;  // the verify byte
    std::u16string spec;
    const char* problem;  // a part of the one problem expected, or "" for none
};

TEST(cache_plan_decision, options_choose_the_folder_or_are_refused) {
    const std::u16string per_run = default_per_run_spec<char16_t>.text;
    const std::u16string cache = default_cache_spec<char16_t>.text;
    const int sizes = format::verify_sizes, full = format::verify_full, quick = format::verify_quick;
    const decision_case cases[] = {
        {"nothing given", {}, false, sizes, per_run, ""},
        {"--cache", {true, "", ""}, true, sizes, cache, ""},
        {"--cache full", {true, "", "full"}, true, full, cache, ""},
        {"--cache sizes", {true, "", "sizes"}, true, sizes, cache, ""},
        {"--cache quick", {true, "", "quick"}, true, quick, cache, ""},
        {"spec without run id is a cache", {false, "{TEMP}\\c\\{PAYLOAD_ID}", "full"}, true, full,
         u"{TEMP}\\c\\{PAYLOAD_ID}", ""},
        {"spec with {PID} is per-run", {false, "{TEMP}\\r_{PID}", ""}, false, sizes, u"{TEMP}\\r_{PID}", ""},
        {"run ids in any case", {false, "{TEMP}\\r_{random}", ""}, false, sizes, u"{TEMP}\\r_{random}", ""},
        {"{TIME} is a run id", {false, "{TEMP}\\{Time}", ""}, false, sizes, u"{TEMP}\\{Time}", ""},
        {"{TIME_US} is a run id", {false, "{TEMP}\\{TIME_US}", ""}, false, sizes, u"{TEMP}\\{TIME_US}", ""},
        {"--cache with a run id", {true, "{TEMP}\\x_{PID}", ""}, false, sizes, u"{TEMP}\\x_{PID}", "run identifier"},
        {"unknown token", {false, "{TEMP}\\{NOPE}", ""}, true, sizes, u"{TEMP}\\{NOPE}", "unknown token {NOPE}"},
        {"empty token", {false, "{TEMP}\\{}", ""}, true, sizes, u"{TEMP}\\{}", "unknown token {}"},
        {"unclosed token", {false, "{TEMP}\\{PID", ""}, true, sizes, u"{TEMP}\\{PID", "never closed"},
        {"full without a cache", {false, "", "full"}, false, sizes, per_run, "full: needs a cache"},
        {"quick without a cache", {false, "", "quick"}, false, sizes, per_run, "quick: needs a cache"},
        {"full with a per-run spec", {false, "{TEMP}\\{RANDOM}", "full"}, false, sizes, u"{TEMP}\\{RANDOM}",
         "needs a cache"},
        {"unknown level", {true, "", "fast"}, true, sizes, cache, "must be sizes, quick or full"},
        // The folder must not depend on where the program is started from.
        {"a drive's root", {false, "D:\\c\\{PAYLOAD_ID}", ""}, true, sizes, u"D:\\c\\{PAYLOAD_ID}", ""},
        {"a drive's root, forward slash", {false, "d:/c", ""}, true, sizes, u"d:/c", ""},
        {"a UNC root", {false, "\\\\server\\share\\r_{PID}", ""}, false, sizes, u"\\\\server\\share\\r_{PID}", ""},
        {"a folder token in any case", {false, "{home}\\c", ""}, true, sizes, u"{home}\\c", ""},
        {"the program's folder", {false, "{PROGRAM_DIR}\\c", ""}, true, sizes, u"{PROGRAM_DIR}\\c", ""},
        {"the local app data", {false, "{CACHE_DIR}\\c", ""}, true, sizes, u"{CACHE_DIR}\\c", ""},
        {"relative", {false, "cache\\{PAYLOAD_ID}", ""}, true, sizes, u"", "a relative path"},
        {"relative to a drive's current folder", {false, "C:cache", ""}, true, sizes, u"", "a relative path"},
        {"the current drive's root", {false, "\\cache", ""}, true, sizes, u"", "a relative path"},
        {"a token that is no folder first", {false, "{COMPANY}\\c", ""}, true, sizes, u"", "a relative path"},
        {"a run identifier first", {false, "{PID}", ""}, true, sizes, u"", "a relative path"},
    };
    build_settings settings{u"Acme", u"Tool", u"1.0", u"1.0.0.0", u"1.0.0.0"};
    for (const decision_case& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> problems;
        unpack_plan plan = decide_unpack_plan(c.input, settings, {}, problems);
        if (*c.problem) {
            ASSERT_EQ(problems.size(), 1u);
            EXPECT_TRUE(contains(problems[0], c.problem)) << problems[0];
            continue;
        }
        EXPECT_TRUE(problems.empty()) << problems[0];
        EXPECT_EQ(plan.cache, c.cache);
        EXPECT_EQ(plan.full, c.level == full);
        EXPECT_EQ(plan.quick, c.level == quick);
        EXPECT_TRUE(plan.spec == c.spec);
    }
}

// The settings a cache spec puts into the path must make folder names, and
// no entry may take the cache folder's own file names; a per-run start puts
// neither there.
TEST(cache_plan_decision, path_settings_and_reserved_names) {
    std::vector<std::string> problems;
    build_settings bad{u"Acme: Inc", u"Tool/2", u"1.0", u"1.0.0.0", u"1.0.0.0"};
    decide_unpack_plan({true, "", ""}, bad, {}, problems);
    ASSERT_EQ(problems.size(), 2u);
    EXPECT_TRUE(contains(problems[0], "--company Acme: Inc")) << problems[0];
    EXPECT_TRUE(contains(problems[1], "--product Tool/2")) << problems[1];

    problems.clear();
    decide_unpack_plan({true, "{TEMP}\\{PAYLOAD_ID}", ""}, bad, {}, problems);
    EXPECT_TRUE(problems.empty()) << "settings the spec does not name";

    std::vector<entry> entries = {{u"app.dll", {}, 1, "app.dll"}, {u".ONEFILE_In_Use", {}, 1, ".ONEFILE_In_Use"},
                                  {u"sub\\.onefile_complete", {}, 1, "sub/.onefile_complete"}};
    build_settings good{u"", u"Tool", u"1.0", u"1.0.0.0", u"1.0.0.0"};
    problems.clear();
    decide_unpack_plan({true, "", ""}, good, entries, problems);
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_TRUE(contains(problems[0], ".ONEFILE_In_Use: the cache folder keeps")) << problems[0];
    problems.clear();
    decide_unpack_plan({}, good, entries, problems);
    EXPECT_TRUE(problems.empty());
}

// A little reader of the block as format/cache_plan_format.h states it.
struct read_entry {
    std::u16string name;
    uint64_t size;
    uint64_t digest;
};
struct read_plan {
    int mode, verify, digest_kind;
    std::u16string spec, id;
    std::vector<read_entry> entries;
};

uint64_t little(const std::string& b, size_t at, int width) {
    uint64_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

std::optional<read_plan> read_block(const std::string& b) {
    if (b.size() < format::header_size || b.compare(0, 4, "VOCP") != 0) return std::nullopt;
    read_plan p;
    p.mode = uint8_t(b[4]);
    p.verify = uint8_t(b[5]);
    p.digest_kind = int(little(b, 10, 2));
    size_t at = format::header_size;
    auto text = [&](size_t units) {
        std::u16string t;
        for (size_t i = 0; i < units; ++i) t.push_back(char16_t(little(b, at + 2 * i, 2)));
        at += 2 * units + 2;
        return t;
    };
    p.spec = text(little(b, 6, 2));
    p.id = text(little(b, 8, 2));
    for (uint64_t i = 0, n = little(b, 12, 4); i < n; ++i) {
        read_entry e;
        size_t units = little(b, at, 2);
        at += 2;
        e.name = text(units);
        e.size = little(b, at, 8);
        at += 8;
        e.digest = 0;
        if (p.verify == format::verify_full) {
            e.digest = little(b, at, 8);
            at += 8;
        }
        p.entries.push_back(e);
    }
    if (at != b.size()) return std::nullopt;
    return p;
}

// The bytes of the cache plan in a generated payload section.
std::string plan_bytes(const std::string& source) {
    size_t begin = source.find("\nplan:\n");
    size_t end = source.find("\nplan_end:");
    if (begin == std::string::npos || end == std::string::npos) return "";
    std::istringstream lines(source.substr(begin, end - begin));
    std::string line, bytes;
    while (std::getline(lines, line)) {
        if (line.rfind("    .byte ", 0) != 0) continue;
        std::istringstream values(line.substr(10));
        for (std::string v; std::getline(values, v, ',');) bytes.push_back(char(std::stoi(v)));
    }
    return bytes;
}

class cache_plan_source : public testing::Test {
protected:
    void SetUp() override { make_app(app); }
    read_plan emit(const std::vector<std::string>& extra) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "--emit-source", dir / "payload.S",
                                         "--level", "3", "--quiet"};
        args.insert(args.end(), extra.begin(), extra.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 0) << r.err;
        std::optional<read_plan> plan = read_block(plan_bytes(read_file(dir / "payload.S")));
        EXPECT_TRUE(plan.has_value());
        return plan.value_or(read_plan{});
    }
    scratch dir;
    fs::path app = dir / "app";
};

TEST_F(cache_plan_source, full_plan_names_the_blob_and_every_entry_with_its_digest) {
    read_plan plan = emit({"--cache", "--cache-verify", "full", "--company", "Acme", "--product", "Tool"});
    EXPECT_EQ(plan.mode, format::mode_cache);
    EXPECT_EQ(plan.verify, format::verify_full);
    EXPECT_EQ(plan.digest_kind, format::digest_xxh64);
    EXPECT_TRUE(plan.spec == default_cache_spec<char16_t>.text);
    std::string id = hex_prefix(sha256_of(read_file(dir / "payload.blob")), 16);
    EXPECT_TRUE(plan.id == std::u16string(id.begin(), id.end()));

    scan_result scan = scan_app_folder(app, "app.dll");
    ASSERT_EQ(plan.entries.size(), scan.entries.size());
    for (size_t i = 0; i < scan.entries.size(); ++i) {
        const entry& e = scan.entries[i];
        SCOPED_TRACE(e.shown);
        EXPECT_TRUE(plan.entries[i].name == e.name);
        EXPECT_EQ(plan.entries[i].size, e.size);
        EXPECT_EQ(plan.entries[i].digest, xxh64_of(read_file(e.source), 0));
    }
}

// The entries of a blob's stream, decoded: each entry's name and content.
std::vector<std::pair<std::u16string, std::string>> blob_entries(const std::string& file) {
    std::vector<std::pair<std::u16string, std::string>> entries;
    blob_location where{};
    if (!locate_blob(file, where)) return entries;
    std::string stream;
    std::unique_ptr<ZSTD_DCtx, size_t (*)(ZSTD_DCtx*)> dctx(ZSTD_createDCtx(), ZSTD_freeDCtx);
    ZSTD_inBuffer in{file.data() + where.offset + payload_magic_length, where.frame_size, 0};
    std::string piece(ZSTD_DStreamOutSize(), '\0');
    while (in.pos < in.size) {
        ZSTD_outBuffer out{piece.data(), piece.size(), 0};
        if (ZSTD_isError(ZSTD_decompressStream(dctx.get(), &out, &in))) return {};
        stream.append(piece.data(), out.pos);
    }
    for (size_t at = 0; at + 2 <= stream.size();) {
        std::u16string name;
        for (; at + 2 <= stream.size() && little(stream, at, 2) != 0; at += 2) name.push_back(char16_t(little(stream, at, 2)));
        at += 2;
        if (name.empty() || at + 8 > stream.size()) break;
        uint64_t size = little(stream, at, 8);
        at += 8;
        entries.emplace_back(name, stream.substr(at, size));
        at += size;
    }
    return entries;
}

// The digests describe the bytes that were packed, even for a file that is
// rewritten at the same size while the packer reads it: a digest taken from
// a read of its own would describe other content, and every later start
// would find its cache folder damaged.
TEST_F(cache_plan_source, digests_describe_the_packed_bytes_of_a_changing_file) {
    fs::path changing = app / "changing.bin";
    const size_t size = size_t(8) << 20;
    write_file(changing, std::string(size, 'a'));
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        std::string chunk(size_t(1) << 20, 'a');
        for (char c = 'b'; !stop; c = c == 'z' ? 'a' : char(c + 1)) {
            std::fill(chunk.begin(), chunk.end(), c);
            std::FILE* f = std::fopen(changing.c_str(), "r+b");
            if (f == nullptr) continue;
            for (size_t at = 0; at < size && !stop; at += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
            std::fclose(f);
        }
    });
    read_plan plan = emit({"--cache", "--cache-verify", "full", "--company", "Acme", "--product", "Tool"});
    stop = true;
    writer.join();

    std::vector<std::pair<std::u16string, std::string>> packed = blob_entries(read_file(dir / "payload.blob"));
    ASSERT_EQ(packed.size(), plan.entries.size());
    bool seen = false;
    for (size_t i = 0; i < packed.size(); ++i) {
        EXPECT_TRUE(plan.entries[i].name == packed[i].first);
        EXPECT_EQ(plan.entries[i].digest, xxh64_of(packed[i].second, 0)) << i;
        seen = seen || packed[i].first == u"changing.bin";
    }
    EXPECT_TRUE(seen);
}

// The per-run default carries no entries; a custom per-run spec is kept as
// given. The payload id is there either way, for {PAYLOAD_ID} in a spec.
TEST_F(cache_plan_source, per_run_plans_carry_the_spec_alone) {
    for (const char* spec : {"", "{TEMP}\\run_{PAYLOAD_ID}_{RANDOM}"}) {
        read_plan plan = emit(*spec ? std::vector<std::string>{"--unpack-to", spec} : std::vector<std::string>{});
        EXPECT_EQ(plan.mode, format::mode_per_run) << spec;
        EXPECT_EQ(plan.verify, format::verify_sizes);
        EXPECT_EQ(plan.digest_kind, format::digest_none);
        std::u16string expected = *spec ? u"{TEMP}\\run_{PAYLOAD_ID}_{RANDOM}" : std::u16string(default_per_run_spec<char16_t>.text);
        EXPECT_TRUE(plan.spec == expected) << spec;
        EXPECT_EQ(plan.id.size(), 32u);
        EXPECT_TRUE(plan.entries.empty());
    }
}

// The sizes levels carry sizes and no digest, and name none.
TEST_F(cache_plan_source, sizes_and_quick_plans_carry_no_digests) {
    for (const char* level : {"sizes", "quick"}) {
        SCOPED_TRACE(level);
        read_plan plan = emit({"--cache", "--cache-verify", level, "--company", "Acme", "--product", "Tool"});
        EXPECT_EQ(plan.verify, std::string(level) == "quick" ? format::verify_quick : format::verify_sizes);
        EXPECT_EQ(plan.digest_kind, format::digest_none);
        scan_result scan = scan_app_folder(app, "app.dll");
        ASSERT_EQ(plan.entries.size(), scan.entries.size());
        for (size_t i = 0; i < scan.entries.size(); ++i) EXPECT_EQ(plan.entries[i].size, scan.entries[i].size);
    }
}

TEST_F(cache_plan_source, refused_options_write_nothing) {
    const std::vector<std::vector<std::string>> refused = {
        {"--cache", "--unpack-to", "{TEMP}\\x_{PID}"},
        {"--unpack-to", "{TEMP}\\{UNKNOWN}"},
        {"--cache-verify", "full"},
    };
    for (const auto& extra : refused) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "--emit-source", dir / "refused.S"};
        args.insert(args.end(), extra.begin(), extra.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 2) << extra[0];
        EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "refused.S"));
    }
    run_result r = vastel_pack({"pack", app, "--main", "app.dll", "--blob-only", "-o", dir / "x.blob", "--cache"});
    EXPECT_EQ(r.status, 1) << "a bare blob carries no plan";
}

}  // namespace
}  // namespace pack_test
