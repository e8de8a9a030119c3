// Launchers written by vastel-pack from the stub templates, read back with
// the tests' own PE reader: every header field the loader, the signing tools
// and CheckSumMappedFile look at, the payload section, packing with no
// toolchain at hand, and templates and launchers that carry a signature.
#include "pack/pe_image.h"
#include "pack_test_support.h"
#include "pe_file.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>

using namespace vastel;

namespace pack_test {
namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Dividing and multiplying works for any alignment but zero, not just powers of two. With 4096,
// 4097 becomes 8192 and 4096 stays 4096. The parameters are 64 bits wide, so that an RVA plus a
// size near 4 GiB does not wrap.
uint64_t align_up(uint64_t value, uint64_t alignment) { return (value + alignment - 1) / alignment * alignment; }

pe_file read_pe(const fs::path& path) {
    pe_file pe;
    // EXPECT and not ASSERT, as a fatal assertion can stand only in a function that returns void.
    // A failed parse is recorded with its path, and the caller goes on with whatever parse_pe left
    // in pe.
    EXPECT_TRUE(parse_pe(read_file(path), pe)) << path;
    return pe;
}

// Cut by raw_size, not virtual_size, so that comparing two sections also compares the padding that
// fills them up to the file alignment.
std::string raw_bytes(const pe_file& pe, const pe_file::section& s) { return pe.bytes.substr(s.raw_offset, s.raw_size); }

// googletest builds a new fixture for every test, so each starts with a scratch folder and an app
// of its own. dir must stay declared before app, whose initializer uses it.
class pe_image : public ::testing::Test {
protected:
    scratch dir;
    fs::path app = dir / "app";
    void SetUp() override { make_app(app); }

    // The level is fixed at 3 because the payload test packs a bare blob with the same level and
    // expects the same bytes. Change it here and it must change there. extra goes after the fixed
    // arguments.
    run_result pack(const fs::path& out, const fs::path& runtime, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-o", out, "--runtime-dir", runtime,
                                         "--level", "3", "-q"};
        args.insert(args.end(), extra.begin(), extra.end());
        return vastel_pack(args);
    }
    // Copies the template under the name launcher-gui.exe, whatever it was called, so that a pack
    // without --console picks it up. copy_file throws if the target exists, so one test must give
    // each call a different name.
    fs::path runtime_with(const std::string& name, const fs::path& gui_template) {
        fs::path runtime = dir / name;
        fs::create_directories(runtime);
        fs::copy_file(gui_template, runtime / "launcher-gui.exe");
        return runtime;
    }
};

// What no packed launcher may get wrong, checked against the template it
// came from.
void expect_exact_headers(const pe_file& packed, const pe_file& from) {
    // The fatal assertions below leave only this helper, not the test that called it. They stand
    // where later lines would otherwise index or dereference something that is not there.
    EXPECT_EQ(packed.timestamp, 0u);
    EXPECT_EQ(packed.file_alignment, 4096u);
    // Equal counts let the loop below walk both section tables with one index.
    ASSERT_EQ(packed.sections.size(), from.sections.size());
    ASSERT_FALSE(packed.sections.empty());
    EXPECT_EQ(packed.sections.back().name, ".vpay") << "the payload section is last";

    // The index of .rsrc in the template divides the table: sections before it must stay as they
    // were, while .rsrc and what follows are laid out anew. With .text, .rdata, .rsrc, .reloc and
    // .vpay it is 2.
    size_t first_new = 0;
    while (first_new < from.sections.size() && from.sections[first_new].name != ".rsrc") ++first_new;
    // Without a .rsrc the search stops at the section count, and this fails.
    ASSERT_LT(first_new, from.sections.size());
    uint64_t initialized = 0;
    for (size_t i = 0; i < packed.sections.size(); ++i) {
        const auto& s = packed.sections[i];
        const auto& t = from.sections[i];
        EXPECT_EQ(s.name, t.name);
        EXPECT_EQ(s.characteristics, t.characteristics) << s.name;
        // 0x40 is the PE flag for initialized data. The sum is taken before the continue below, so
        // that the unmoved sections count too.
        if (s.characteristics & 0x40) initialized += s.raw_size;
        if (i < first_new) {
            EXPECT_TRUE(s.rva == t.rva && s.virtual_size == t.virtual_size && s.raw_offset == t.raw_offset &&
                        s.raw_size == t.raw_size)
                << s.name << " moved";
            EXPECT_EQ(raw_bytes(packed, s), raw_bytes(from, t)) << s.name << " changed";
            continue;
        }
        const auto& before = packed.sections[i - 1];
        // Sections must follow one another in memory with no gap, as the Windows loader demands.
        // With an alignment of 0x1000, a section at 0x3000 of virtual size 0x1234 ends at 0x4234,
        // so the next starts at 0x5000.
        EXPECT_EQ(s.rva, align_up(uint64_t(before.rva) + before.virtual_size, packed.section_alignment)) << s.name;
        // The file holds the whole virtual size, rounded up: 5000 bytes take 8192 on disk.
        EXPECT_EQ(s.raw_size, align_up(s.virtual_size, packed.file_alignment)) << s.name;
        EXPECT_EQ(s.raw_offset % packed.file_alignment, 0u) << s.name;
        // At least, not equal: a gap between two sections in the file is allowed, an overlap is
        // not.
        EXPECT_GE(s.raw_offset, before.raw_offset + uint64_t(before.raw_size)) << s.name;
    }
    const auto& last = packed.sections.back();
    EXPECT_EQ(packed.bytes.size(), last.raw_offset + uint64_t(last.raw_size)) << "nothing after the last section";
    // The image ends where the last section does in memory, rounded up to the section alignment,
    // so this must grow with the payload.
    EXPECT_EQ(packed.size_of_image, align_up(uint64_t(last.rva) + last.virtual_size, packed.section_alignment));
    EXPECT_EQ(packed.size_of_initialized_data, initialized);
    EXPECT_EQ(packed.size_of_headers, from.size_of_headers);

    ASSERT_EQ(packed.directories.size(), 16u);
    const pe_file::section* rsrc = section_named(packed, ".rsrc");
    const pe_file::section* reloc = section_named(packed, ".reloc");
    const pe_file::section* old_reloc = section_named(from, ".reloc");
    ASSERT_TRUE(rsrc && reloc && old_reloc);
    // The indexes are fixed by the PE format: 2 is the resource directory, 4 the certificate table
    // and 5 the base relocations.
    for (size_t d = 0; d < 16; ++d) {
        const auto& got = packed.directories[d];
        const auto& was = from.directories[d];
        if (d == 2) {
            EXPECT_TRUE(got.rva == rsrc->rva && got.size == rsrc->virtual_size) << "resource directory";
        } else if (d == 4) {
            // A signature covers the bytes of the file it was made for, so a template's
            // certificate cannot hold for the launcher and its entry must be cleared.
            EXPECT_TRUE(got.rva == 0 && got.size == 0) << "security directory";
        } else if (d == 5) {
            // .reloc may move when the resources before it grow, so what must stay the same is the
            // table's offset within its section, not its RVA.
            EXPECT_EQ(got.rva - reloc->rva, was.rva - old_reloc->rva) << "base relocations";
            EXPECT_EQ(got.size, was.size);
        } else {
            EXPECT_TRUE(got.rva == was.rva && got.size == was.size) << "directory " << d;
        }
    }
    // Relocation blocks name the pages to patch by RVA. Untouched contents therefore remain right
    // only because the pages they patch do not move; a template where they would is refused, as a
    // later test shows.
    EXPECT_EQ(raw_bytes(packed, *reloc), raw_bytes(from, *old_reloc)) << "the relocations themselves are untouched";
    EXPECT_EQ(packed.checksum, image_checksum(packed.bytes, packed.checksum_offset));
}

TEST_F(pe_image, packed_headers_are_exact) {
    for (const char* kind : {"gui", "console"}) {
        fs::path out = dir / (std::string(kind) + ".exe");
        // Both arms are spelled out as vectors because the conditional operator needs one common
        // type.
        run_result r = pack(out, stub_runtime(), std::string(kind) == "console" ? std::vector<std::string>{"--console"}
                                                                               : std::vector<std::string>{});
        ASSERT_EQ(r.status, 0) << r.err;
        SCOPED_TRACE(kind);
        pe_file from = read_pe(stub_runtime() / ("launcher-" + std::string(kind) + ".exe"));
        ASSERT_NE(section_named(from, ".reloc"), nullptr) << "the stub must show the relocations moving";
        expect_exact_headers(read_pe(out), from);
    }
}

TEST_F(pe_image, templates_hold_a_valid_placeholder_blob) {
    for (const char* kind : {"gui", "console"}) {
        // list is run on the bare template, with no packing before it, so the blob the template
        // was built with must itself pass verification.
        run_result r = vastel_pack({"list", "--verify", stub_runtime() / ("launcher-" + std::string(kind) + ".exe")});
        EXPECT_EQ(r.status, 0) << kind << ": " << r.err;
        // rfind with position 0 can match only at the start of the text, which makes this a test
        // for a prefix.
        EXPECT_EQ(r.out.rfind("0\ttotal: 0 entries, 2 bytes of entry stream in a blob of 29 bytes\n", 0), 0u) << r.out;
    }
}

TEST_F(pe_image, payload_section_holds_the_settings_and_the_blob) {
    std::vector<std::string> settings = {"--company", "Ünïcode Ltd", "--product", "Product 😀", "--app-version",
                                         "2.5 beta", "--file-version", "1.2.3.4", "--product-version", "5.6.7.8"};
    ASSERT_EQ(pack(dir / "app.exe", stub_runtime(), settings).status, 0);
    // The same app, main program and level as in pack(), but written as a bare blob, to compare
    // with the one inside the launcher.
    std::vector<std::string> blob_args = {"pack", app, "--main", "app.dll", "--blob-only", "-o", dir / "app.blob",
                                          "--level", "3", "-q"};
    ASSERT_EQ(vastel_pack(blob_args).status, 0);
    pe_file pe = read_pe(dir / "app.exe");
    payload_header header;
    ASSERT_TRUE(parse_payload_section(pe, header));
    // The UTF-8 arguments come back as UTF-16, in the order company, product, app version, file
    // version, product version.
    EXPECT_EQ(header.settings,
              (std::vector<std::u16string>{u"Ünïcode Ltd", u"Product 😀", u"2.5 beta", u"1.2.3.4", u"5.6.7.8"}));
    EXPECT_EQ(header.blob_offset % 16, 0u);
    EXPECT_EQ(header.flags, 0u) << "the shell's removal, the default";
    // Every launcher carries its plan, a per-run one by default, between
    // the settings and the blob.
    EXPECT_GT(header.plan_length, 0u);
    EXPECT_EQ(header.plan_offset % 8, 0u);
    EXPECT_LE(header.plan_offset + header.plan_length, header.blob_offset);
    const pe_file::section* vpay = section_named(pe, ".vpay");
    // 0x40000000 is the readable flag and 0x40 initialized data; neither the writable nor the
    // executable bit is set.
    EXPECT_EQ(vpay->characteristics, 0x40000040u) << "initialized data, read-only";
    // The blob ends the section: the padding after it in the file counts in raw_size but not in
    // virtual_size.
    EXPECT_EQ(vpay->virtual_size, header.blob_offset + header.blob_length);
    EXPECT_EQ(pe.bytes.substr(vpay->raw_offset + header.blob_offset, header.blob_length), read_file(dir / "app.blob"));
}

TEST_F(pe_image, checksum_agrees_with_an_independent_sum) {
    // The seed is fixed and the standard prescribes mt19937's output, so every run sums the same
    // noise.
    std::mt19937 random(7);
    std::string noise(100001, '\0');
    for (char& c : noise) c = static_cast<char>(random());
    // The checksum field is four bytes long. At 4092 it fills the last two words of 4096 bytes; at
    // 3 it covers bytes 3 to 6, which is half of the word at 2, all of the one at 4 and half of
    // the one at 6.
    const std::vector<std::pair<std::string, size_t>> cases = {
        {std::string(64, '\0'), 0},
        {std::string(4097, '\xFF'), 64},   // every word carries; an odd last byte
        {std::string(4096, '\xFF'), 4092}, // the field as the last word
        {noise, 216},
        {noise.substr(0, 99998), 3},       // a field that straddles words
    };
    for (const auto& [bytes, field] : cases) {
        EXPECT_EQ(vastel::pack::pe_checksum(bytes, field), image_checksum(bytes, field))
            << bytes.size() << " bytes, field at " << field;
    }
    // And on a whole launcher, against the field it carries.
    ASSERT_EQ(pack(dir / "app.exe", stub_runtime()).status, 0);
    pe_file pe = read_pe(dir / "app.exe");
    EXPECT_EQ(vastel::pack::pe_checksum(pe.bytes, pe.checksum_offset), pe.checksum);
}

TEST_F(pe_image, packs_with_no_toolchain_at_hand) {
    // Nothing to run on PATH, and a runtime folder of the two templates
    // alone: no libraries, no toolchain file.
    fs::path runtime = runtime_with("templates", stub_runtime() / "launcher-gui.exe");
    fs::copy_file(stub_runtime() / "launcher-console.exe", runtime / "launcher-console.exe");
    fs::create_directories(dir / "empty-path");
    // PATH names one empty folder, so a tool looked up there by name is not found.
    std::vector<std::string> env = {"PATH=" + (dir / "empty-path").string()};
    for (const char* console : {"", "--console"}) {
        fs::path out = dir / (std::string(console).empty() ? "gui.exe" : "console.exe");
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-o", out, "--runtime-dir", runtime, "-q"};
        // The empty string stands for the GUI launcher: its first character is the terminator, so
        // no option is added.
        if (*console) args.push_back(console);
        run_result r = vastel_pack(args, &env);
        ASSERT_EQ(r.status, 0) << r.err;
        // In the PE header, subsystem 2 is a Windows GUI program and 3 a console one.
        EXPECT_EQ(read_pe(out).subsystem, *console ? 3 : 2);
        EXPECT_EQ(vastel_pack({"list", "--verify", out}, &env).status, 0);
    }
}

TEST_F(pe_image, templates_that_cannot_be_filled_are_refused) {
    const std::vector<std::pair<fs::path, std::string>> cases = {
        {windows_program(), "the launcher template has no "},
        {unordered_template(), "follows a section to be replaced and cannot move"},
        {relocated_template(), "base relocations patch RVA "},
        {app / "README.txt", "not a Windows executable"},
    };
    for (const auto& [bad, why] : cases) {
        // The folder takes its name from the template's stem, so the four stems must differ or the
        // copy would fail.
        fs::path runtime = runtime_with("runtime-" + bad.stem().string(), bad);
        run_result r = pack(dir / "bad.exe", runtime);
        EXPECT_EQ(r.status, 2) << bad;
        // The message must name the file as the packer saw it, the copy in the runtime folder, not
        // the file it was copied from.
        EXPECT_TRUE(contains(r.err, "vastel-pack: " + (runtime / "launcher-gui.exe").string() + ": ")) << r.err;
        EXPECT_TRUE(contains(r.err, why)) << r.err;
        // A refusal must leave no output behind, not even a partial one.
        EXPECT_FALSE(fs::exists(dir / "bad.exe"));
    }
}

TEST_F(pe_image, signatures_never_go_stale) {
    signing_identity id = make_signing_identity(dir / "keys");
    // Every launcher is named app.exe, in a folder of its own, so that they
    // all get the same product name.
    auto launcher = [&](const std::string& folder) {
        fs::create_directories(dir / folder);
        return dir / folder / "app.exe";
    };
    ASSERT_EQ(pack(launcher("plain"), stub_runtime()).status, 0);
    const std::string plain = read_file(launcher("plain"));

    // A signed template: its certificate is dropped, and the launcher is the
    // one the unsigned template gives.
    ASSERT_EQ(sign(id, stub_runtime() / "launcher-gui.exe", dir / "signed-template.exe").status, 0);
    ASSERT_EQ(verify_signature(id, dir / "signed-template.exe").status, 0);
    // Proves that the signed template does carry a certificate; without one, the comparison below
    // would show nothing.
    ASSERT_NE(read_pe(dir / "signed-template.exe").directories[4].rva, 0u);
    ASSERT_EQ(pack(launcher("from-signed"), runtime_with("signed", dir / "signed-template.exe")).status, 0);
    EXPECT_TRUE(read_file(launcher("from-signed")) == plain);
    // The launcher must count as unsigned, not as signed by a signature that no longer fits.
    EXPECT_NE(verify_signature(id, launcher("from-signed")).status, 0);

    // A signed launcher verifies and is listed through its section table,
    // its certificate lying after the last section; packing from it again
    // gives the unsigned launcher back.
    ASSERT_EQ(sign(id, launcher("plain"), launcher("signed")).status, 0);
    run_result verified = verify_signature(id, launcher("signed"));
    EXPECT_EQ(verified.status, 0) << verified.out << verified.err;
    pe_file signed_launcher = read_pe(launcher("signed"));
    const auto& last = signed_launcher.sections.back();
    // Unlike the other directories, the certificate table is given by file offset and not by RVA,
    // so its rva field compares directly with raw offsets.
    EXPECT_GE(signed_launcher.directories[4].rva, last.raw_offset + uint64_t(last.raw_size));
    run_result listed = vastel_pack({"list", "--verify", launcher("signed")});
    EXPECT_EQ(listed.status, 0) << listed.err;
    // The signature must not change a word of the listing.
    EXPECT_EQ(listed.out, vastel_pack({"list", "--verify", launcher("plain")}).out);
    ASSERT_EQ(pack(launcher("repacked"), runtime_with("repack", launcher("signed"))).status, 0);
    EXPECT_TRUE(read_file(launcher("repacked")) == plain);
}

}  // namespace
}  // namespace pack_test
