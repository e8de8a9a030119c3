// vastel-pack run as a program: the blob it writes, read back with libzstd
// alone; list and --verify; reproducibility; the validation report; the
// command-line conventions.
#include "pack_test_support.h"

#include "pack/pack_summary.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <optional>
#include <random>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace vastel;

namespace pack_test {
namespace {

// An empty part is found in any text, at position 0, so a table row whose expected message is ""
// puts no condition on the output.
bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// Reads eight bytes as a little-endian number, from the highest byte down: 2C 01 followed by six
// zero bytes gives 1 << 8 | 0x2C, which is 300. The cast to uint8_t keeps a byte of 0x80 or more
// from being sign-extended over the bits already gathered. There is no length check, so the caller
// must have at + 8 bytes within the string.
uint64_t u64_at(const std::string& b, size_t at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(b[at + i]);
    return v;
}

// One file as the blob stores it. Equality takes both name and content, so comparing two vectors
// of entries also checks their order and number, and std::count can look for one exact file
// without knowing its place.
struct decoded_entry {
    std::string name;   // UTF-8, '\' separated
    std::string content;
    bool operator==(const decoded_entry& o) const { return name == o.name && content == o.content; }
};

// Takes the UTF-16 text as raw bytes, low byte first, so it doesn't depend on the byte order of
// the machine. A single odd byte at the end is ignored. The bytes E9 00 become the unit 0xE9 and
// then, through the two-byte branch, C3 A9.
std::string utf16le_to_utf8(const std::string& units) {
    std::string out;
    for (size_t i = 0; i + 1 < units.size(); i += 2) {
        uint32_t cp = uint8_t(units[i]) | uint8_t(units[i + 1]) << 8;
        // A high surrogate is joined with the unit after it: 3D D8 00 DE is the pair D83D DE00, so
        // 0x10000 + (0x3D << 10) + 0x200 gives 0x1F600. The extra step of two skips the low half,
        // which would otherwise be encoded a second time. The bound on i + 3 keeps the read of
        // that half inside the string.
        if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < units.size()) {
            uint32_t low = uint8_t(units[i + 2]) | uint8_t(units[i + 3]) << 8;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            i += 2;
        }
        if (cp < 0x80) {
            out += char(cp);
        } else if (cp < 0x800) {
            out += char(0xC0 | cp >> 6), out += char(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += char(0xE0 | cp >> 12), out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
        } else {
            out += char(0xF0 | cp >> 18), out += char(0x80 | (cp >> 12 & 0x3F));
            out += char(0x80 | (cp >> 6 & 0x3F)), out += char(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

// The frame decoded by libzstd alone with the launcher's limits; nothing if
// it does not decode. The checksum can be ignored, to see what a damaged
// frame would give.
std::optional<std::string> decode_frame(const std::string& blob, bool ignore_checksum = false) {
    // Fourteen bytes are taken by the three-letter mark, the three zero bytes and the trailer
    // before there is any frame. Checking this first also keeps the size of the rest, blob.size()
    // - 3, from wrapping round.
    if (blob.size() < 3 + 3 + 8) return std::nullopt;
    // The frame's own headers tell where it ends. Only those bytes go to the decoder, so the zero
    // bytes and the trailer behind them are not taken for the start of another frame.
    size_t frame = ZSTD_findFrameCompressedSize(blob.data() + 3, blob.size() - 3);
    if (ZSTD_isError(frame)) return std::nullopt;
    // No window limit is set on the context, so libzstd's default for streaming applies, which
    // refuses a window above 2^27 bytes. The context is freed by hand on both ways out of the loop
    // below.
    ZSTD_DCtx* dctx = ZSTD_createDCtx();
    if (ignore_checksum) ZSTD_DCtx_setParameter(dctx, ZSTD_d_forceIgnoreChecksum, ZSTD_d_ignoreChecksum);
    std::string stream;
    ZSTD_inBuffer in{blob.data() + 3, frame, 0};
    std::vector<char> buffer(1 << 16);
    // ZSTD_decompressStream returns 0 once the frame is decoded and flushed, and a nonzero hint or
    // an error code before that. Starting at 1 gets the loop going.
    size_t rc = 1;
    while (rc != 0) {
        ZSTD_outBuffer out{buffer.data(), buffer.size(), 0};
        rc = ZSTD_decompressStream(dctx, &out, &in);
        // The second condition catches a frame that wants more input when there is none left and
        // nothing more comes out. Without it such a frame would keep the loop turning for good,
        // since no error code is returned for it.
        if (ZSTD_isError(rc) || (rc != 0 && in.pos == in.size && out.pos == 0)) {
            ZSTD_freeDCtx(dctx);
            return std::nullopt;
        }
        stream.append(buffer.data(), out.pos);
    }
    ZSTD_freeDCtx(dctx);
    return stream;
}

// The blob's layout checked, then its entry stream split by the format.
std::vector<decoded_entry> decode_blob(const std::string& blob, std::string* stream_out = nullptr) {
    // The function returns a value, so gtest's ASSERT macros, which return nothing, can't be used
    // here. It records a failure and returns early by hand instead, and callers that index the
    // result check first that it isn't empty.
    if (blob.size() < 3 + 3 + 8) {
        ADD_FAILURE() << "blob of " << blob.size() << " bytes";
        return {};
    }
    EXPECT_EQ(blob.substr(0, 3), "ZUB");
    size_t frame = ZSTD_findFrameCompressedSize(blob.data() + 3, blob.size() - 3);
    // The sizes must add up exactly. A frame of 1000 bytes gives a blob of 3 + 1000 + 3 + 8 =
    // 1014, with the zero bytes at 1003 to 1005 and the trailer at 1006. Anything between the
    // frame and the zero bytes, or a second frame, breaks the sum.
    EXPECT_EQ(blob.size(), 3 + frame + 3 + 8) << "one frame, three zero bytes and the trailer";
    EXPECT_EQ(blob.substr(blob.size() - 11, 3), std::string(3, '\0'));
    // The trailer holds its own offset, which is also the length of everything before it: 1006 in
    // a blob of 1014 bytes.
    EXPECT_EQ(u64_at(blob, blob.size() - 8), blob.size() - 8);
    std::optional<std::string> decoded = decode_frame(blob);
    if (!decoded) {
        ADD_FAILURE() << "the frame does not decode";
        return {};
    }
    const std::string& stream = *decoded;
    // Filled as soon as the frame decodes, before the stream is split, so a caller gets the raw
    // bytes even when the splitting below records a failure.
    if (stream_out) *stream_out = stream;

    std::vector<decoded_entry> entries;
    // The stream is a run of entries, each a UTF-16 name ended by a zero unit, an eight-byte size
    // and the content. For lib\empty.dat that is 26 + 2 + 8 + 0 = 36 bytes. An empty name ends the
    // run, so an entry can't have one.
    size_t at = 0;
    for (;;) {
        // The search for the zero unit moves two bytes at a time from the start of the name, not
        // from the start of the stream: contents of odd length put later names at odd offsets.
        // Looking for any two zero bytes in a row would also stop in the middle of a unit pair
        // such as 61 00 00 01.
        size_t end = at;
        while (end + 1 < stream.size() && (stream[end] || stream[end + 1])) end += 2;
        if (end + 1 >= stream.size()) {
            ADD_FAILURE() << "stream without end marker";
            return entries;
        }
        if (end == at) break;
        decoded_entry e{utf16le_to_utf8(stream.substr(at, end - at)), ""};
        at = end + 2;
        uint64_t size = u64_at(stream, at);
        at += 8;
        e.content = stream.substr(at, size);
        at += size;
        entries.push_back(e);
    }
    // Here at still points to the zero unit that ended the loop, hence the 2 for its own two
    // bytes.
    EXPECT_EQ(at + 2, stream.size()) << "nothing after the end marker";
    return entries;
}

// ZSTD_getFrameHeader returns 0 when the header is complete, a larger number when it needs more
// input and an error code otherwise, so comparing with 0 covers both ways to fail. The header
// starts out zeroed, and a failure leaves the caller with defined values to compare.
ZSTD_frameHeader frame_header(const std::string& blob) {
    ZSTD_frameHeader header{};
    EXPECT_EQ(ZSTD_getFrameHeader(&header, blob.data() + 3, blob.size() - 3), 0u);
    return header;
}

// The entries a pack of the sample folder must give, in the order it must give them: the main
// library first, then the rest by plain character value, where the capital R of README.txt comes
// before the small d and l. The contents are read from disk at the time of the call, so a test
// that changes one of these files before calling compares with the changed content.
std::vector<decoded_entry> app_entries(const fs::path& app) {
    return {
        {"app.dll", read_file(app / "app.dll")},
        {"README.txt", read_file(app / "README.txt")},
        {"données\\é.txt", read_file(app / "données" / "é.txt")},
        {"lib\\a.py", read_file(app / "lib" / "a.py")},
        {"lib\\b.py", read_file(app / "lib" / "b.py")},
        {"lib\\empty.dat", ""},
        {"lib\\pkg\\mod.py", read_file(app / "lib" / "pkg" / "mod.py")},
    };
}

// gtest builds a new fixture for each test, so a test may add, damage or lock files in its
// application folder without the next one seeing it.
class pack_cli : public ::testing::Test {
protected:
    scratch dir;
    // Initialised from dir, so it has to stay declared after it: members are initialised in the
    // order of their declaration.
    fs::path app = dir / "app";
    void SetUp() override { make_app(app); }

    // Packs to a bare blob in the scratch folder and returns its bytes. The extra options go last
    // on the command line. A failed pack is recorded with what the program printed, and the test
    // goes on, because a function that returns a value can't use ASSERT.
    std::string pack_blob(const fs::path& folder, const std::string& out_name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pack", folder, "--main", "app.dll", "-o", dir / out_name, "--blob-only"};
        args.insert(args.end(), extra.begin(), extra.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 0) << r.err;
        return read_file(dir / out_name);
    }
    // Packs the sample folder into a launcher built from the stub runtime. Unlike pack_blob it
    // judges nothing and hands back the whole run, so each caller has to check the status itself.
    run_result pack_exe(const std::string& out_name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-o", dir / out_name,
                                         "--runtime-dir", stub_runtime()};
        args.insert(args.end(), extra.begin(), extra.end());
        return vastel_pack(args);
    }
};

TEST_F(pack_cli, blob_holds_the_folder_main_library_first) {
    std::string blob = pack_blob(app, "app.blob");
    EXPECT_EQ(decode_blob(blob), app_entries(app));
    ZSTD_frameHeader header = frame_header(blob);
    // 2^27 bytes is the largest window libzstd's streaming decoder takes unless told otherwise, so
    // a larger one would need a decoder set up specially. The checksum must be there for a damaged
    // blob to be told from a good one, and a dictionary id of 0 means that the frame names no
    // dictionary it would need.
    EXPECT_LE(header.windowSize, uint64_t(1) << 27);
    EXPECT_EQ(header.checksumFlag, 1u);
    EXPECT_EQ(header.dictID, 0u);
}

TEST_F(pack_cli, compression_options_shape_the_frame) {
    std::string plain = pack_blob(app, "plain.blob", {"--no-checksum", "--window-log", "12", "--level", "3"});
    EXPECT_EQ(decode_blob(plain), app_entries(app));
    ZSTD_frameHeader header = frame_header(plain);
    EXPECT_EQ(header.checksumFlag, 0u);
    // A window log of 12 allows at most 4096 bytes, although the folder holds a file of 100000
    // bytes, so the bound has to come from the option and not from a small content.
    EXPECT_LE(header.windowSize, uint64_t(1) << 12);

    // One value above the 27 that the decoder takes and one below 10, the smallest window log zstd
    // has. Both are errors of the command line, with status 1, and are refused before an output
    // exists.
    for (const char* refused : {"28", "9"}) {
        run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "x.blob", "--blob-only",
                                    "--window-log", refused});
        EXPECT_EQ(r.status, 1) << refused;
        // rfind with position 0 can match only at the very start, so comparing its result with 0
        // asks whether the text begins with the prefix, without searching the rest of it.
        EXPECT_EQ(r.err.rfind("vastel-pack: ", 0), 0u) << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.blob"));
    }
}

// The frame's window is what a start needs in memory: the smallest that
// costs at most 0.5% over the largest unless forced, and a note when a
// repeat farther apart than every smaller window keeps the largest.
TEST_F(pack_cli, the_window_is_the_smallest_within_the_bound) {
    // The seed is fixed and the standard lays down what this generator produces, so the data, and
    // with it the percentage in the expected note, is the same in each run. Random bytes don't
    // compress, which leaves the deliberate repeats as the only thing a larger window can save on.
    std::mt19937_64 random(11);
    auto noise = [&](size_t size) {
        std::string out(size, '\0');
        for (auto& c : out) c = char(random());
        return out;
    };
    constexpr size_t half_mib = size_t(1) << 19;
    // The lengths set the distance of the repeats. In a + b + a the second copy starts 0.5 + 3.5 =
    // 4 MiB after the first, and storing it again adds 0.5 MiB to about 4 MiB, near 12.5%. In c2 +
    // c2 the distance is 2 MiB, and missing the repeat would about double the frame.
    const std::string a = noise(half_mib), b = noise(7 * half_mib), c2 = noise(4 * half_mib);
    struct window_case {
        const char* shape;
        std::string data;
        std::vector<std::string> options;
        uint64_t window;  // 0: the whole content
        std::string note;
    };
    const window_case cases[] = {
        {"3.5 MiB without repeats", b, {}, uint64_t(1) << 20, ""},
        // 4 MiB apart, in a stream of 4.6 MiB with the folder's other
        // files: only the whole content as window finds it.
        {"a repeat 4 MiB later", a + b + a, {}, 0,
         "vastel-pack: note: kept the 4.6 MiB window, so a start needs about that much memory to unpack: a 4 MiB "
         "window made the frame 12.48% larger, more than the 0.5% allowed\n"},
        {"a repeat 2 MiB later", c2 + c2, {}, uint64_t(4) << 20, ""},
        {"forced", b, {"--window-log", "21"}, uint64_t(2) << 20, ""},
    };
    for (const auto& c : cases) {
        write_file(app / "lib" / "big.dat", c.data);
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-o", dir / "w.blob", "--blob-only",
                                         "--level", "3", "--quiet"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        run_result r = vastel_pack(args);
        ASSERT_EQ(r.status, 0) << c.shape << "\n" << r.err;
        std::string blob = read_file(dir / "w.blob");
        ZSTD_frameHeader header = frame_header(blob);
        // A frame that takes its whole content as window reports a window size equal to the
        // content size, so the row with 0 is compared with that. Its exact size depends on the
        // other files in the folder as well.
        EXPECT_EQ(header.windowSize, c.window ? c.window : header.frameContentSize) << c.shape;
        std::vector<decoded_entry> entries = decode_blob(blob);
        EXPECT_EQ(std::count(entries.begin(), entries.end(), decoded_entry{"lib\\big.dat", c.data}), 1) << c.shape;
        // The whole of the error output is compared, so the rows without a note also show that
        // nothing else is printed, and the row with one shows that --quiet doesn't hide it.
        EXPECT_EQ(r.err, c.note) << c.shape;
    }
}

TEST_F(pack_cli, stream_only_writes_the_uncompressed_stream) {
    std::string stream;
    // The pack is run only for its stream, which decode_blob hands out through the pointer.
    // --stream-only must write exactly the bytes that the frame of a normal pack decodes to, the
    // end marker included.
    decode_blob(pack_blob(app, "app.blob"), &stream);
    run_result r = vastel_pack({"pack", app, "--main", "app.dll", "--stream-only", dir / "app.stream"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir / "app.stream"), stream);
}

// A pack ended by a signal while it compresses leaves neither its work
// folder with the partial blob in the temporary folder nor a partial output.
TEST_F(pack_cli, a_pack_ended_by_a_signal_leaves_nothing_behind) {
    // Enough content that is slow to compress for the pack to be caught
    // in the middle, whatever the machine.
    std::mt19937 random(7);
    std::string text;
    // 24 MiB of letters from a to p, drawn at random. Each letter carries four bits, so the text
    // shrinks to about half, yet has no long repeats that the compressor could skip through
    // quickly.
    for (int i = 0; i < (24 << 20); ++i) text.push_back(static_cast<char>('a' + random() % 16));
    write_file(app / "slow.txt", text);
    const fs::path temp = dir / "temp";
    fs::create_directories(temp);
    const fs::path runtime = stub_runtime();
    struct stop_case {
        const char* what;
        std::vector<std::string> args;
    };
    // One case for each way the output is made, each on a single worker, which makes the
    // compression last longer and the moment to catch it wider.
    const stop_case cases[] = {
        {"launcher", {"pack", app, "--main", "app.dll", "-o", dir / "out.exe", "--runtime-dir", runtime, "--threads", "1", "--quiet"}},
        {"blob", {"pack", app, "--main", "app.dll", "-o", dir / "out.blob", "--blob-only", "--threads", "1", "--quiet"}},
    };
    for (const stop_case& c : cases) {
        for (int signal_number : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(signal_number));
            // Built before the fork and kept alive through it, because the child only collects
            // pointers into these strings for execv.
            std::vector<std::string> argv = {vastel_pack_binary()};
            argv.insert(argv.end(), c.args.begin(), c.args.end());
            pid_t pid = fork();
            if (pid == 0) {
                std::vector<char*> args;
                for (auto& a : argv) args.push_back(a.data());
                args.push_back(nullptr);
                // Set in the child alone, so the test process and the packs it starts later keep
                // their own temporary folder. Having one just for this pack lets the test ask
                // afterwards whether it is empty.
                setenv("TMPDIR", temp.c_str(), 1);
                // A signal the test runner ignores would be ignored here too.
                signal(SIGINT, SIG_DFL);
                // execv comes back only if it fails. _exit then ends the child at once, without
                // the destructors and exit handlers it copied from the test process, which could
                // otherwise remove the scratch folder still in use by the parent.
                execv(args[0], args.data());
                _exit(127);
            }
            // The partial blob appears once compression has begun.
            auto partial_exists = [&] {
                // Files come and go meanwhile, so a listing may fail and is retried.
                std::error_code ec;
                // The search covers the whole scratch folder, and so both the temporary folder
                // inside it and the place of the output. The error_code forms of the constructor
                // and of increment report an entry that vanished during the walk through ec, where
                // the plain forms would throw.
                for (fs::recursive_directory_iterator it(dir.path(), ec), end; !ec && it != end; it.increment(ec)) {
                    if (it->path().filename().string().find(".vastel-partial") != std::string::npos) return true;
                }
                return false;
            };
            // Polls every 2 ms for up to 60 seconds. The steady clock isn't moved by changes of
            // the system time. The loop can also end by the deadline, so the state is asked once
            // more below before the signal is sent.
            auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!partial_exists() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_TRUE(partial_exists()) << "the pack never began to write";
            kill(pid, signal_number);
            int status = 0;
            // Waiting also makes sure that the cleanup is over before the folders are looked at.
            // The status must say that the signal ended the process: a pack that cleaned up and
            // then left with an ordinary exit code would fail here, as would one that finished
            // before the signal came.
            waitpid(pid, &status, 0);
            ASSERT_TRUE(WIFSIGNALED(status)) << "the pack ended before the signal reached it";
            EXPECT_EQ(WTERMSIG(status), signal_number);
            // gtest evaluates the streamed message only when the check fails, that is, when the
            // folder has an entry. That is why the iterator can be dereferenced here without a
            // check of its own.
            EXPECT_TRUE(fs::is_empty(temp)) << (*fs::directory_iterator(temp)).path();
            EXPECT_FALSE(partial_exists());
            EXPECT_FALSE(fs::exists(dir / "out.exe"));
            EXPECT_FALSE(fs::exists(dir / "out.blob"));
        }
    }
}

TEST_F(pack_cli, emit_source_includes_the_blob_beside_it) {
    std::string blob = pack_blob(app, "app.blob");
    run_result r = vastel_pack({"pack", app, "--main", "app.dll", "--emit-source", dir / "payload.S",
                                "--company", "Q\"uote\\Co"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The option names the source only. The blob goes beside it under the same name with another
    // extension, and must hold the same bytes as a plain --blob-only pack.
    EXPECT_EQ(read_file(dir / "payload.blob"), blob);
    std::string source = read_file(dir / "payload.S");
    // By its bare name: the source holds no path of the packing machine.
    EXPECT_TRUE(contains(source, "    .incbin \"payload.blob\"\n")) << source;
    // The payload section that the launcher looks for, its header first.
    EXPECT_TRUE(contains(source, "    .section .vpay,\"dr\"\n")) << source;
    EXPECT_TRUE(contains(source, "section_start:\n    .ascii \"VONEFILE\"\n    .long 2, 0\n")) << source;
    // "Q\"uote\\Co" as UTF-16 units, zero-terminated, and its length.
    EXPECT_TRUE(contains(source, "    .long setting_0 - section_start, 9\n")) << source;
    // The text goes into the assembly as numbers, so the quote (34) and the backslash (92) need no
    // escaping there. The length of 9 in the table leaves out the closing zero. The second setting
    // spells payload, the name that the source and the blob share.
    EXPECT_TRUE(contains(source, "setting_0:\n    .short 81, 34, 117, 111, 116, 101, 92, 67, 111, 0\n"));
    EXPECT_TRUE(contains(source, "setting_1:\n    .short 112, 97, 121, 108, 111, 97, 100, 0\n"));
}

// The cleanup method, the DLL search order, the silent failed start and the
// unpack threads travel in the flags of the section's header: the walk 1, the
// classic search 2, no error dialog 4, the threads in bits 8 to 11.
TEST_F(pack_cli, cleanup_method_and_dll_search_are_the_defaults_unless_asked) {
    // The flags are a sum of independent bits, so the rows try them one by one and together: 1 + 2
    // + 4 gives 7, and eight threads with the walk give 8 << 8 | 1 = 2049. Naming a default
    // outright must give the same 0 as leaving the option out.
    const struct {
        std::vector<std::string> option;
        const char* flags;
    } rows[] = {
        {{}, "0"},
        {{"--cleanup", "shell"}, "0"},
        {{"--cleanup", "walk"}, "1"},
        {{"--dll-search", "safe"}, "0"},
        {{"--dll-search", "classic"}, "2"},
        {{"--cleanup", "walk", "--dll-search", "classic"}, "3"},
        {{"--error-dialog", "auto"}, "0"},
        {{"--error-dialog", "never"}, "4"},
        {{"--cleanup", "walk", "--error-dialog", "never", "--dll-search", "classic"}, "7"},
        // The unpack threads as a number in bits 8 to 11.
        {{"--unpack-threads", "1"}, "256"},
        {{"--unpack-threads", "8", "--cleanup", "walk"}, "2049"},
    };
    for (const auto& r : rows) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "--emit-source", dir / "payload.S"};
        args.insert(args.end(), r.option.begin(), r.option.end());
        run_result result = vastel_pack(args);
        ASSERT_EQ(result.status, 0) << result.err;
        // The line break after the number is part of the text looked for. Without it an expected 2
        // would also be found at the beginning of 256 or 2049.
        EXPECT_TRUE(contains(read_file(dir / "payload.S"),
                             std::string("section_start:\n    .ascii \"VONEFILE\"\n    .long 2, ") + r.flags + "\n"))
            << testing::PrintToString(r.option);
    }
}

TEST_F(pack_cli, list_prints_every_entry_of_a_blob_or_launcher) {
    pack_blob(app, "app.blob");
    ASSERT_EQ(pack_exe("app.exe").status, 0);
    // The size of the main library is read from disk, and the others are the known sizes of the
    // sample files. The lines follow the order of the entries in the blob, and the same text must
    // come from a bare blob and from a launcher.
    const std::string expected_lines = std::to_string(fs::file_size(app / "app.dll")) +
                                       "\tapp.dll\n"
                                       "8\tREADME.txt\n"
                                       "7\tdonnées\\é.txt\n"
                                       "11\tlib\\a.py\n"
                                       "11\tlib\\b.py\n"
                                       "0\tlib\\empty.dat\n"
                                       "100000\tlib\\pkg\\mod.py\n";
    for (const char* file : {"app.blob", "app.exe"}) {
        run_result r = vastel_pack({"list", dir / file});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.out.substr(0, expected_lines.size()), expected_lines) << file;
        // The sum of the sizes above; the empty file adds nothing but is still counted among the 7
        // entries. Only the beginning of the last line is compared, so what follows the number of
        // entries is left open.
        uint64_t total = fs::file_size(app / "app.dll") + 8 + 7 + 11 + 11 + 100000;
        EXPECT_EQ(r.out.substr(expected_lines.size()).rfind(std::to_string(total) + "\ttotal: 7 entries", 0), 0u)
            << r.out;
    }
    run_result none = vastel_pack({"list", app / "README.txt"});
    EXPECT_EQ(none.status, 2);
    EXPECT_TRUE(contains(none.err, "vastel-pack: " + (app / "README.txt").native() + ": holds no payload blob"));

    // A payload section of no raw bytes whose offset lies past the file's
    // end, as a crafted file may have: no blob, and said so.
    std::string image = read_file(dir / "app.exe");
    auto u32 = [&](size_t at) { return uint32_t(uint8_t(image[at])) | uint32_t(uint8_t(image[at + 1])) << 8 |
                                       uint32_t(uint8_t(image[at + 2])) << 16 | uint32_t(uint8_t(image[at + 3])) << 24; };
    // Walks the PE headers by hand. The number at 0x3C is the offset of the signature, the upper
    // half of the word at nt + 4 is the number of sections, and the lower half of the word at nt +
    // 20 is the size of the optional header. The section table starts right behind that header, at
    // nt + 24 plus its size, with 40 bytes a section.
    size_t nt = u32(0x3C), sections = u32(nt + 4) >> 16, optional_size = u32(nt + 20) & 0xFFFF;
    bool found = false;
    for (size_t i = 0, at = nt + 24 + optional_size; i < sections; ++i, at += 40) {
        if (image.compare(at, 5, ".vpay") != 0) continue;
        // In a section header the size of the raw data is at offset 16 and its place in the file
        // at offset 20. The first four bytes become zero and the next four 0xF0, so the section
        // claims no bytes at 0xF0F0F0F0, nearly 4 GiB into the file.
        for (size_t b = 0; b < 8; ++b) image[at + 16 + b] = b < 4 ? '\0' : '\xF0';
        found = true;
    }
    // Without this the copy could be written unchanged, and the checks below would then be about a
    // file that isn't the crafted one.
    ASSERT_TRUE(found);
    write_file(dir / "crafted.exe", image);
    run_result crafted = vastel_pack({"list", dir / "crafted.exe"});
    EXPECT_EQ(crafted.status, 2);
    EXPECT_TRUE(contains(crafted.err, "vastel-pack: " + (dir / "crafted.exe").native() + ": holds no payload blob"))
        << crafted.err;
}

TEST_F(pack_cli, verify_catches_a_flipped_byte_in_the_frame) {
    std::string blob = pack_blob(app, "app.blob");
    std::string stream = decode_frame(blob).value_or("");
    run_result good = vastel_pack({"list", "--verify", dir / "app.blob"});
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_TRUE(contains(good.out, "checksum matches"));
    size_t frame = blob.size() - 3 - 3 - 8;
    // Positions all over the frame: header, block headers, content, and the
    // checksum itself. A flip that zstd decodes to the very same stream (an
    // unused bit) changes nothing; every other one, and any in the checksum,
    // must be caught.
    size_t changed = 0;
    // The last byte of the frame belongs to the checksum and is put in by hand, since the steps
    // below may jump over the last four bytes.
    std::vector<size_t> positions = {3 + frame - 1};
    // Starts behind the frame's four-byte magic number and takes about sixty steps: a frame of
    // 6000 bytes gives a step of 100 and the positions 7, 107 and so on to 5907. The step is at
    // least 1, because frame / 60 is 0 for a frame under 60 bytes and the loop would then stand
    // still.
    for (size_t at = 3 + 4; at < 3 + frame; at += std::max<size_t>(1, frame / 60)) positions.push_back(at);
    for (size_t at : positions) {
        std::string damaged = blob;
        damaged[at] ^= 0x10;
        write_file(dir / "damaged.blob", damaged);
        bool in_checksum = at >= 3 + frame - 4;
        // Decoding without the checksum shows what the flip did to the content. A frame that no
        // longer decodes gives no value, which is unequal to the stream and so counts as changed.
        // Flips in the checksum itself must not be skipped this way: ignoring it, they would look
        // harmless.
        if (!in_checksum && decode_frame(damaged, true) == stream) continue;
        ++changed;
        run_result r = vastel_pack({"list", "--verify", dir / "damaged.blob"});
        EXPECT_EQ(r.status, 2) << "flipped byte at " << at << "\n" << r.out;
        EXPECT_TRUE(contains(r.err, "vastel-pack: " + (dir / "damaged.blob").native() + ": ")) << r.err;
    }
    // Guards the test itself. If most flips were skipped as harmless, the loop would pass while
    // checking next to nothing.
    EXPECT_GT(changed, positions.size() / 2);
}

TEST_F(pack_cli, same_input_gives_the_same_bytes) {
    std::string first = pack_blob(app, "1.blob");
    EXPECT_EQ(pack_blob(app, "2.blob"), first);
    EXPECT_EQ(pack_blob(app, "3.blob", {"--threads", "1"}), first);
    EXPECT_EQ(pack_blob(app, "4.blob", {"--threads", "3"}), first);

    // The same files created in the reverse order, so the folder lists them
    // differently, and packed under another locale.
    fs::path copy = dir / "copy";
    std::vector<fs::path> files;
    for (const auto& e : fs::recursive_directory_iterator(app)) {
        if (e.is_regular_file()) files.push_back(fs::relative(e.path(), app));
    }
    // Sorting through the reverse iterators puts the greatest path first, so the copy is created
    // in descending order.
    std::sort(files.rbegin(), files.rend());
    for (const auto& f : files) write_file(copy / f, read_file(app / f));
    // Set in the test process, from which the packer inherits it, and removed again right after
    // the pack. pack_blob records a failure without leaving the test, so the line that removes it
    // is reached in that case too.
    setenv("LC_ALL", "C", 1);
    EXPECT_EQ(pack_blob(copy, "copy.blob"), first);
    unsetenv("LC_ALL");

    // The launchers get the same file name in two folders, so the folder is the only difference
    // between the two commands and must leave no trace in the file.
    fs::create_directories(dir / "one");
    fs::create_directories(dir / "two");
    ASSERT_EQ(pack_exe("one/app.exe").status, 0);
    ASSERT_EQ(pack_exe("two/app.exe").status, 0);
    EXPECT_EQ(read_file(dir / "one" / "app.exe"), read_file(dir / "two" / "app.exe"));
}

// A folder of several compression jobs: the worker count may change how
// they are scheduled, never the frame. Level 3 keeps the runs short; the
// job plan is the default packing's all the same.
TEST_F(pack_cli, many_jobs_give_the_same_bytes_with_any_worker_count) {
    // The first 5 MiB stay zero and compress to almost nothing, while the second half is random
    // letters, so the parts of the stream differ greatly in the work they need and the workers
    // finish at uneven times.
    std::string data(size_t(10) << 20, '\0');
    uint64_t seed = 7;
    for (size_t i = data.size() / 2; i < data.size(); ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The multiplication wraps modulo 2^64, as intended for a generator of this kind. The
        // shift leaves the top four bits and the mask three of them, an index from 0 to 7, taken
        // from the upper part because its low bits repeat after a few steps.
        data[i] = "abcdefgh \n"[seed >> 60 & 7];
    }
    write_file(app / "lib" / "big.dat", data);
    write_file(app / "lib" / "big2.dat", data);
    std::string first = pack_blob(app, "1.blob", {"--level", "3"});
    std::vector<decoded_entry> entries = decode_blob(first);
    EXPECT_EQ(std::count(entries.begin(), entries.end(), decoded_entry{"lib\\big2.dat", data}), 1);
    for (const char* threads : {"1", "2", "5"}) {
        // The run with one worker writes over 1.blob, the file of the first pack. That does no
        // harm to the comparison, since its bytes were read into memory before.
        EXPECT_EQ(pack_blob(app, std::string(threads) + ".blob", {"--level", "3", "--threads", threads}), first)
            << threads << " workers";
    }
}

TEST_F(pack_cli, every_problem_is_reported_at_once_naming_its_file) {
    // Joining an empty name leaves the path with a slash at its end, so the names from the table
    // can be put straight behind it.
    const std::string bad = (app / "").native();
    std::vector<std::pair<std::string, std::string>> expected = {
        {"NUL.txt", "reserved Windows device name"},
        {"lib/com1", "reserved Windows device name"},
        {"LONGNA~1.TXT", "form of a Windows short name"},
        {"a:b", "':'"},
        {"what?", "'?'"},
        {"trail.", "ends with a dot"},
        {"trail ", "ends with a space"},
        {"ctl\x01", "control character"},
        {"bad\xFFutf8", "not valid UTF-8"},
        {"lib/b.py", "same name as"},
        {"LIB", "also a folder's"},
        {"outside", "outside the folder"},
        {"dangling", "cannot be reached"},
        {"folder_link", "not a file"},
        {"pipe", "not a regular file"},
    };
    // Files that Linux can hold but Windows could not unpack. The last two clash only without
    // regard to case: lib/B.PY with the sample's lib/b.py, and the file LIB with the folder lib.
    // They need a file system that tells case apart, or they would hit the existing names.
    for (const char* file : {"NUL.txt", "lib/com1", "LONGNA~1.TXT", "a:b", "what?", "trail.", "trail ", "ctl\x01",
                             "bad\xFFutf8", "lib/B.PY", "LIB"}) {
        write_file(app / file, "x");
    }
    write_file(dir / "outside.txt", "beyond");
    fs::create_symlink(dir / "outside.txt", app / "outside");
    fs::create_symlink(app / "missing", app / "dangling");
    fs::create_symlink(app / "lib", app / "folder_link");
    // Opening a pipe for reading waits until something writes to it, so a packer that opened this
    // one before looking at its type would hang instead of reporting it.
    ASSERT_EQ(mkfifo((app / "pipe").c_str(), 0600), 0);
    // 5 folders of 250 units: more than the 1023 units a name may have.
    fs::path deep = app;
    std::string deep_relative;
    for (int i = 0; i < 5; ++i) {
        deep /= std::string(250, char('a' + i));
        deep_relative += std::string(250, char('a' + i)) + "/";
    }
    write_file(deep / "f", "x");
    // Five folders of 250 letters, five separators and the one letter of the file make 1250 + 5 +
    // 1 = 1256.
    expected.push_back({deep_relative + "f", "name of 1256 UTF-16 units"});

    run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "out.blob", "--blob-only",
                                "--file-version", "1.2.3.4.5"});
    EXPECT_EQ(r.status, 2);
    for (const auto& [file, why] : expected) {
        std::string shown = file;
        if (file == "ctl\x01") shown = "ctl\\u{0001}";
        if (file == "bad\xFFutf8") shown = "bad\\xFFutf8";
        std::string line = "vastel-pack: " + bad + shown + ": ";
        // The reason is looked for between the file's name and the end of the same line, so a
        // message about another file can't stand in for it. The control character and the invalid
        // byte are expected in their escaped forms, as they must not reach the terminal raw.
        size_t at = r.err.find(line);
        ASSERT_NE(at, std::string::npos) << line << "\n" << r.err;
        EXPECT_TRUE(contains(r.err.substr(at, r.err.find('\n', at) - at), why)) << file << "\n" << r.err;
    }
    EXPECT_TRUE(contains(r.err, "vastel-pack: --file-version 1.2.3.4.5: not one to four dotted numbers"));
    // Sixteen files and the wrong version number make 17. The exact count shows that no problem is
    // reported twice and that sound files, such as the rest of the sample folder, aren't among
    // them.
    EXPECT_TRUE(contains(r.err, "vastel-pack: " + std::to_string(expected.size() + 1) + " problems found"));
    EXPECT_FALSE(fs::exists(dir / "out.blob"));
    EXPECT_FALSE(fs::exists(dir / "out.blob.vastel-partial"));
}

TEST_F(pack_cli, main_library_must_be_a_hostable_dll) {
    write_file(app / "notes.txt", "text");
    fs::copy_file(other_library(), app / "other.dll");
    fs::copy_file(windows_program(), app / "program.exe");
    // What was given to --main, and a part of the message it must bring. A name that differs only
    // in case isn't accepted but gets the right spelling as a suggestion, and this comes before
    // any look at the image: lib\a.py is suggested although it is no DLL.
    const std::pair<std::string, std::string> cases[] = {
        {"missing.dll", "app/missing.dll: main library not found among the folder's files\n"},
        {"App.DLL", "app/App.DLL: main library not found among the folder's files; did you mean app.dll?\n"},
        {"LIB/A.PY", "app/LIB/A.PY: main library not found among the folder's files; did you mean lib\\a.py?\n"},
        {"lib/../app.dll", "--main lib/../app.dll: name has a \".\" or \"..\" component"},
        {"/app.dll", "--main /app.dll: name begins with a backslash"},
        {"notes.txt", "app/notes.txt: main library not a Windows executable image"},
        {"other.dll", "app/other.dll: main library does not export run_code"},
        {"program.exe", "app/program.exe: main library not a DLL"},
    };
    for (const auto& [main, message] : cases) {
        run_result r = vastel_pack({"pack", app, "--main", main, "-o", dir / "out.blob", "--blob-only"});
        EXPECT_EQ(r.status, 2) << main;
        EXPECT_TRUE(contains(r.err, message)) << r.err;
    }
    // Here --main is written with a backslash and names a file below the top. It must come out as
    // the first entry although README.txt and app.dll lie above it, so the first place belongs to
    // the library chosen and not to the sort order or to a fixed name.
    write_file(app / "sub" / "core.dll", read_file(main_library()));
    run_result nested = vastel_pack({"pack", app, "--main", "sub\\core.dll", "-o", dir / "nested.blob", "--blob-only"});
    ASSERT_EQ(nested.status, 0) << nested.err;
    std::vector<decoded_entry> entries = decode_blob(read_file(dir / "nested.blob"));
    ASSERT_FALSE(entries.empty());
    EXPECT_EQ(entries[0].name, "sub\\core.dll");
}

// An imported DLL counts as there where the loader would find it: at the
// payload's top, beside the main library or beside the importing DLL, and
// beside a program only; names compare without case.
TEST_F(pack_cli, imports_that_nothing_supplies_are_reported) {
    const std::string absent = ": imports vastel_absent.dll, found neither beside it";
    const std::string delayed = ": delay-loads vastel_delayed.dll, found neither beside it";
    // Each row builds a folder from the files listed and names the warnings expected for it. An
    // empty source path stands for a file that is no image at all, which is how the last row gets
    // a .dll and an .exe without imports to read.
    const struct {
        const char* what;
        std::vector<std::pair<std::string, fs::path>> files;  // name in the folder, source
        std::string main;
        std::vector<std::string> reported;                     // "file: message", as warnings
    } rows[] = {
        {"nothing supplies it", {{"app.dll", needs_absent_library()}}, "app.dll",
         {"app.dll" + absent + " nor among Windows' own DLLs", "app.dll" + delayed + " nor among Windows' own DLLs"}},
        {"at the top", {{"app.dll", needs_absent_library()}, {"vastel_absent.dll", absent_library()}}, "app.dll",
         {"app.dll" + delayed}},
        {"at the top, in another case",
         {{"app.dll", needs_absent_library()}, {"VASTEL_ABSENT.DLL", absent_library()}}, "app.dll", {"app.dll" + delayed}},
        {"main library below, the DLL at the top",
         {{"sub/app.dll", needs_absent_library()}, {"vastel_absent.dll", absent_library()}}, "sub/app.dll",
         {"sub/app.dll" + delayed}},
        {"beside the main library",
         {{"sub/app.dll", main_library()}, {"lib/x.dll", needs_absent_library()}, {"sub/vastel_absent.dll", absent_library()}},
         "sub/app.dll", {"lib/x.dll" + delayed}},
        {"beside the importer",
         {{"app.dll", main_library()}, {"plugins/x.dll", needs_absent_library()}, {"plugins/vastel_absent.dll", absent_library()}},
         "app.dll", {"plugins/x.dll" + delayed}},
        {"in an unrelated folder",
         {{"sub/app.dll", main_library()}, {"lib/x.dll", needs_absent_library()}, {"other/vastel_absent.dll", absent_library()}},
         "sub/app.dll",
         {"lib/x.dll" + absent + ", at the payload's top, beside the main library nor among Windows' own DLLs",
          "lib/x.dll" + delayed}},
        {"a program looks beside itself only",
         {{"app.dll", main_library()}, {"bin/tool.exe", needs_absent_program()}, {"vastel_absent.dll", absent_library()}},
         "app.dll", {"bin/tool.exe" + absent + " nor among Windows' own DLLs"}},
        {"beside the program",
         {{"app.dll", main_library()}, {"bin/tool.exe", needs_absent_program()}, {"bin/vastel_absent.dll", absent_library()}},
         "app.dll", {}},
        {"no image at all", {{"app.dll", main_library()}, {"fake.dll", ""}, {"notes.exe", ""}}, "app.dll", {}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // A new folder for each row, so that a DLL placed by an earlier one can't supply the
        // import of a later one.
        scratch work;
        const fs::path folder = work / "app";
        for (const auto& [name, source] : row.files) {
            write_file(folder / name, source.empty() ? std::string("not an image") : read_file(source));
        }
        run_result r = vastel_pack({"pack", folder, "--main", row.main, "-o", work / "out.blob", "--blob-only", "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string& line : row.reported) {
            size_t at = r.err.find("vastel-pack: warning: " + (folder / "").native() + line);
            EXPECT_NE(at, std::string::npos) << line << "\n" << r.err;
        }
        // The lines are counted because the search above shows only that the expected warnings are
        // there. In the row with the DLL at the top, one line for the delay-loaded DLL means that
        // the supplied one wasn't reported. It also means that a warning takes exactly one line.
        EXPECT_EQ(static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\n')), row.reported.size()) << r.err;
    }

    // --strict refuses what would not load; a delay-loaded DLL is needed
    // only once it is called, and stays a warning.
    write_file(app / "app.dll", read_file(needs_absent_library()));
    run_result strict = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "out.blob", "--blob-only", "--strict"});
    EXPECT_EQ(strict.status, 2);
    // The same message as before, but without the word warning in front, which is what makes it a
    // problem that stops the pack. The count of 1 below shows that the delay-loaded DLL isn't
    // added to it.
    EXPECT_TRUE(contains(strict.err, "vastel-pack: " + (app / "app.dll").native() + absent)) << strict.err;
    EXPECT_TRUE(contains(strict.err, "vastel-pack: warning: " + (app / "app.dll").native() + delayed)) << strict.err;
    EXPECT_TRUE(contains(strict.err, "vastel-pack: 1 problem found; nothing was written")) << strict.err;
    EXPECT_FALSE(fs::exists(dir / "out.blob"));
}

TEST_F(pack_cli, links_inside_are_followed_and_empty_folders_warned) {
    // The target is relative and is resolved from the folder of the link, so this points to
    // app/lib/a.py. The link becomes an entry of its own, with the content of the file it leads
    // to.
    fs::create_symlink("lib/a.py", app / "alias.py");
    fs::create_directories(app / "empty" / "deeper");
    fs::create_directories(app / "lib" / "nothing");
    run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "out.blob", "--blob-only"});
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<decoded_entry> entries = decode_blob(read_file(dir / "out.blob"));
    auto alias = std::find_if(entries.begin(), entries.end(), [](const auto& e) { return e.name == "alias.py"; });
    ASSERT_NE(alias, entries.end());
    EXPECT_EQ(alias->content, read_file(app / "lib" / "a.py"));
    EXPECT_TRUE(contains(r.err, "vastel-pack: warning: " + (app / "empty").native() + ": empty folder"));
    EXPECT_TRUE(contains(r.err, "vastel-pack: warning: " + (app / "lib" / "nothing").native() + ": empty folder"));
    EXPECT_FALSE(contains(r.err, "deeper")) << "one warning for the top of an empty tree";
}

// A folder that cannot be listed is one problem: neither it nor a folder
// above it that holds nothing else is also called empty.
TEST_F(pack_cli, a_folder_that_cannot_be_listed_is_reported_once) {
    write_file(app / "outer" / "locked" / "f", "x");
    fs::create_directories(app / "locked");
    // The second folder lies in one that holds nothing else, which would look empty to a packer
    // that simply skipped what it can't list.
    for (const char* folder : {"locked", "outer/locked"}) fs::permissions(app / folder, fs::perms::none);
    std::vector<std::string> args = {vastel_pack_binary(), "pack", app, "--main", "app.dll",
                                     "-o", dir / "out.blob", "--blob-only"};
    // Root lists any folder whatever its permissions, unless it gives up the
    // capabilities that let it.
    if (geteuid() == 0) args.insert(args.begin(), {"/usr/bin/setpriv", "--bounding-set=-dac_override,-dac_read_search"});
    run_result r = run_program(args);
    // Given back before the first check, so that the scratch folder can be removed even when a
    // check fails.
    for (const char* folder : {"locked", "outer/locked"}) fs::permissions(app / folder, fs::perms::owner_all);
    EXPECT_EQ(r.status, 2) << r.err;
    for (const char* folder : {"locked", "outer/locked"}) {
        EXPECT_TRUE(contains(r.err, "vastel-pack: " + (app / folder).native() + ": cannot list the folder: "))
            << r.err;
    }
    EXPECT_FALSE(contains(r.err, "empty folder")) << r.err;
    EXPECT_TRUE(contains(r.err, "vastel-pack: 2 problems found; nothing was written")) << r.err;
}

// An output that would replace an input or land in the folder being packed
// is refused, whichever spelling names it, and nothing at all is written.
TEST_F(pack_cli, an_output_that_is_an_input_is_refused_before_anything_is_written) {
    const fs::path icon = dir / "icon.ico", runtime = dir / "runtime";
    write_file(icon, tiny_icon(0x7E));
    fs::create_directories(runtime);
    for (const char* name : {"launcher-gui.exe", "launcher-console.exe"}) fs::copy_file(stub_runtime() / name, runtime / name);
    fs::create_symlink(app, dir / "app_link");
    fs::create_symlink(app / "lib" / "pkg", dir / "pkg_link");
    fs::create_symlink(icon, dir / "icon_link.ico");
    // A hard link has no target to resolve: its path is as real as the first one. Only comparing
    // the files themselves, by device and inode, shows that both names stand for the same icon.
    fs::create_hard_link(icon, dir / "icon_hard.ico");
    fs::create_directories(dir / "folder.exe");
    fs::create_directories(dir / "folder.blob");
    // Both outputs of --emit-source twice.S exist already and are one file under two names.
    // Writing the source would therefore write over the blob, or the other way round, though
    // neither is an input.
    write_file(dir / "twice.blob", "an earlier blob");
    fs::create_hard_link(dir / "twice.blob", dir / "twice.S");
    const std::string inside = "the output lies inside the application folder";
    auto exe = [&](const fs::path& out) -> std::vector<std::string> {
        return {"-o", out, "--runtime-dir", runtime, "--icon", icon};
    };
    // The path in the message must be the one given, links and .. included, and not its resolved
    // form. For --emit-source the path named can also be that of the blob, which is derived from
    // the name of the source and isn't on the command line.
    const struct {
        std::vector<std::string> args;
        fs::path refused;
        std::string why;
    } cases[] = {
        {exe(app / "app.dll"), app / "app.dll", inside},
        {exe(app / "README.txt"), app / "README.txt", inside},
        {exe(app / "new.exe"), app / "new.exe", inside},
        {exe(dir / "app_link" / "new.exe"), dir / "app_link" / "new.exe", inside},
        {exe(app / "lib" / ".." / "new.exe"), app / "lib" / ".." / "new.exe", inside},
        // ".." after a link leaves the folder the link leads to, app/lib.
        {exe(dir / "pkg_link" / ".." / "new.exe"), dir / "pkg_link" / ".." / "new.exe", inside},
        {exe(app / "missing" / "new.exe"), app / "missing" / "new.exe", inside},
        {exe(icon), icon, "the output is the icon file"},
        {exe(dir / "icon_link.ico"), dir / "icon_link.ico", "the output is the icon file"},
        {exe(dir / "icon_hard.ico"), dir / "icon_hard.ico", "the output is the icon file"},
        {exe(runtime / "launcher-gui.exe"), runtime / "launcher-gui.exe", "the output is the launcher template"},
        {{"-o", runtime / "launcher-console.exe", "--runtime-dir", runtime, "--console"},
         runtime / "launcher-console.exe", "the output is the launcher template"},
        {exe(dir / "folder.exe"), dir / "folder.exe", "the output is a folder"},
        {exe(app), app, "the output is a folder"},
        {{"-o", app / "out.blob", "--blob-only"}, app / "out.blob", inside},
        {{"--stream-only", app / "out.stream"}, app / "out.stream", inside},
        {{"--emit-source", app / "payload.S"}, app / "payload.S", inside},
        {{"--emit-source", app / "payload.S"}, app / "payload.blob", inside},
        {{"--emit-source", dir / "folder.S"}, dir / "folder.blob", "the output is a folder"},
        {{"--emit-source", dir / "twice.S"}, dir / "twice.blob", "the output is the same file as " + (dir / "twice.S").native()},
    };
    // Taken when all inputs and links are in place and compared after each refused pack, so a
    // partial file, a new folder or a changed input anywhere in the scratch folder is noticed. The
    // one pack that succeeds comes after the loop for that reason.
    const std::map<fs::path, std::string> before = tree_snapshot(dir.path());
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-q"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args) << r.err;
        EXPECT_TRUE(contains(r.err, "vastel-pack: " + c.refused.native() + ": " + c.why + "\n")) << r.err;
        EXPECT_TRUE(contains(r.err, "nothing was written")) << r.err;
        EXPECT_TRUE(tree_snapshot(dir.path()) == before) << testing::PrintToString(c.args) << " wrote something";
    }
    // Spelling alone refuses nothing: a folder whose name begins as the
    // application folder's does is another folder.
    fs::create_directories(dir / "app2");
    run_result beside = vastel_pack({"pack", app, "--main", "app.dll", "-q", "-o", dir / "app2" / "app.dll",
                                     "--runtime-dir", runtime, "--icon", icon});
    EXPECT_EQ(beside.status, 0) << beside.err;
}

// Every way of packing ends with one line saying what it wrote; --quiet
// leaves it out with the progress.
TEST_F(pack_cli, a_pack_says_what_it_wrote_in_one_line) {
    // The size before packing is the sum of the file contents alone, without the names and sizes
    // that the stream adds to them.
    uint64_t content = 0;
    for (const decoded_entry& e : app_entries(app)) content += e.content.size();
    const struct {
        std::vector<std::string> args;
        std::string written;
        fs::path measured;
        const char* after_size;
    } rows[] = {
        {{"-o", dir / "app.exe", "--runtime-dir", stub_runtime()}, dir / "app.exe", dir / "app.exe", ""},
        {{"-o", dir / "app.blob", "--blob-only"}, dir / "app.blob", dir / "app.blob", ""},
        {{"--stream-only", dir / "app.stream"}, dir / "app.stream", dir / "app.stream", " uncompressed"},
        {{"--emit-source", dir / "payload.S"}, (dir / "payload.S").native() + " and payload.blob", dir / "payload.blob", ""},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        run_result r = vastel_pack(args);
        ASSERT_EQ(r.status, 0) << r.err;
        // The three bytes are the arrow → in UTF-8. The text ends before the elapsed time, which
        // differs from run to run, and the check below picks up again at the unit behind it. For
        // --emit-source the size is that of the blob, not of the source text.
        std::string expected = "Wrote " + row.written + ": 7 files, " + vastel::pack::size_text(content) +
                               " \xE2\x86\x92 " + vastel::pack::size_text(fs::file_size(row.measured)) +
                               row.after_size + ", ";
        EXPECT_EQ(r.err.rfind(expected, 0), 0u) << r.err;
        EXPECT_EQ(r.err.substr(r.err.size() - 3), " s\n") << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        // The same command again with --quiet, now over the outputs of the first run, so it also
        // shows that an existing output may be replaced.
        args.push_back("--quiet");
        r = vastel_pack(args);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err, "");
    }
}

// A failure to write an output names the output, never the temporary file
// it is written through.
TEST_F(pack_cli, an_output_that_cannot_be_written_is_named) {
    // The folder is never created, so opening any output in it fails. With --emit-source the error
    // names the blob and not the source that was asked for.
    const fs::path missing = dir / "nodir";
    const struct {
        std::vector<std::string> args;
        fs::path named;
    } rows[] = {
        {{"-o", missing / "x.exe", "--runtime-dir", stub_runtime()}, missing / "x.exe"},
        {{"-o", missing / "x.blob", "--blob-only"}, missing / "x.blob"},
        {{"--stream-only", missing / "x.stream"}, missing / "x.stream"},
        {{"--emit-source", missing / "x.S"}, missing / "x.blob"},
    };
    for (const auto& row : rows) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-q"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vastel-pack: " + row.named.native() + ": cannot be created: No such file or directory\n");
    }
    // A write that fails on the way: the file size limit stops the blob
    // after 2 KiB, and the signal it would raise is ignored.
    for (const char* mode : {"--blob-only", "--stream-only"}) {
        const fs::path out = dir / (std::string("limited") + mode);
        // A signal ignored by the shell stays ignored in the program it executes, so the packer
        // sees a failed write instead of being killed. The limit counts blocks of 512 bytes. With
        // exec the packer takes the place of the shell, and the status is its own. The quotes keep
        // spaces in the paths from splitting them.
        std::string command = "trap '' XFSZ; ulimit -f 4; exec '" + vastel_pack_binary().native() + "' pack '" +
                              app.native() + "' --main app.dll -q " +
                              (std::string(mode) == "--blob-only" ? "--blob-only -o '" : "--stream-only '") +
                              out.native() + "'";
        run_result r = run_program({"/bin/sh", "-c", command});
        EXPECT_EQ(r.status, 2) << mode;
        EXPECT_EQ(r.err, "vastel-pack: " + out.native() + ": cannot be written: File too large\n") << mode;
        EXPECT_FALSE(fs::exists(out.native() + ".vastel-partial"));
    }
}

// "@FILE" stands for FILE's lines, one argument each, as MSVC and gcc read
// them: "\r\n" or "\n", spaces kept, empty lines and a byte order mark
// dropped, and an "@" inside the file left as it stands.
TEST_F(pack_cli, response_files_hold_one_argument_a_line) {
    write_file(dir / "inner.txt", "--quiet\n");
    // The space in the name shows that a line is taken whole as one argument, with no quoting
    // needed in the file.
    const std::string out = (dir / "with space.blob").native();
    const std::string common = "pack\r\n" + app.native() + "\r\n\r\n--main\r\napp.dll\r\n-o\r\n" + out + "\r\n";
    const struct {
        const char* what;
        std::string content;
        std::vector<std::string> after;
        int status;
        std::string err;  // a part of it
    } rows[] = {
        {"CRLF, a blank line, spaces", common + "--blob-only\r\n", {}, 0, ""},
        {"LF, a byte order mark, no last line end", "\xEF\xBB\xBF" + common + "--blob-only", {}, 0, ""},
        {"the command line goes on after it", common, {"--blob-only"}, 0, ""},
        {"an @ inside is an argument", common + "--blob-only\n@" + (dir / "inner.txt").native() + "\n", {}, 1,
         "not expected: @" + (dir / "inner.txt").native()},
        {"not UTF-8", common + "--company\n\xFF\n", {}, 1, "response file " + (dir / "args.txt").native() + ": not valid UTF-8"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Removes the output of the row before, so that the comparison at the end can't pass on an
        // old blob.
        fs::remove(out);
        write_file(dir / "args.txt", row.content);
        std::vector<std::string> args = {"@" + (dir / "args.txt").native()};
        args.insert(args.end(), row.after.begin(), row.after.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_TRUE(contains(r.err, row.err)) << r.err;
        // The blob is read from the path with the space and must hold the same entries as a pack
        // with the arguments given directly, so no argument was lost, split or kept with its
        // carriage return.
        if (row.status == 0) EXPECT_EQ(decode_blob(read_file(out)), app_entries(app));
    }
    run_result missing = vastel_pack({"pack", "@" + (dir / "missing.txt").native()});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.err, "vastel-pack: response file " + (dir / "missing.txt").native() +
                               ": cannot be opened: No such file or directory\n");
}

TEST_F(pack_cli, command_line_conventions) {
    for (const char* flag : {"--version", "-V"}) {
        run_result version = vastel_pack({flag});
        EXPECT_EQ(version.status, 0) << flag;
        EXPECT_EQ(version.out.rfind("vastel-pack ", 0), 0u) << flag;
    }
    run_result short_help = vastel_pack({"-h"});
    EXPECT_EQ(short_help.status, 0);
    EXPECT_TRUE(contains(short_help.out, "@FILE")) << short_help.out;
    for (const char* sub : {"pack", "list", "info"}) {
        run_result help = vastel_pack({sub, "--help"});
        EXPECT_EQ(help.status, 0) << sub;
        EXPECT_TRUE(contains(help.out, sub)) << help.out;
    }
    std::string pack_help = vastel_pack({"pack", "--help"}).out;
    for (const char* option : {"--main", "--dll-search"}) EXPECT_TRUE(contains(pack_help, option)) << pack_help;
    // Commands that are wrong in themselves: no or an unknown subcommand, a missing value or
    // output, two outputs that exclude each other, a value out of range. They end with status 1. A
    // source named payload.blob would collide with the blob written beside it, and the spelling in
    // capitals is refused too.
    const std::vector<std::vector<std::string>> usage_errors = {
        {},
        {"frobnicate"},
        {"pack", app},
        {"pack", app, "--main", "app.dll"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--emit-source", "y.S"},
        {"pack", app, "--main", "app.dll", "--stream-only", "s", "--blob-only"},
        {"pack", app, "--main", "app.dll", "--emit-source", dir / "payload.blob"},
        {"pack", app, "--main", "app.dll", "--emit-source", dir / "payload.BLOB"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--level", "0"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--cleanup", "fast"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--dll-search", "windows"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--dll-search"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--error-dialog", "always"},
        {"list"},
        {"list", "a", "--bogus"},
        {"info"},
        {"info", "a", "--bogus"},
        // Texts of the resources, which a blob or a source to link has none of.
        {"pack", app, "--main", "app.dll", "--emit-source", dir / "p.S", "--description", "d"},
        {"pack", app, "--main", "app.dll", "-o", "x", "--blob-only", "--copyright", "c"},
        {"pack", app, "--main", "app.dll", "--stream-only", "s", "--execution-level", "asInvoker"},
    };
    for (const auto& args : usage_errors) {
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 1) << testing::PrintToString(args) << r.err;
        EXPECT_EQ(r.err.rfind("vastel-pack: ", 0), 0u) << r.err;
    }
    // These commands are well formed, but what they name isn't there. That is status 2, as for any
    // problem with the input, so a script can tell a mistake in its call from one in the files.
    run_result missing = vastel_pack({"pack", dir / "nowhere", "--main", "app.dll", "-o", dir / "x", "--blob-only"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_TRUE(contains(missing.err, "vastel-pack: " + (dir / "nowhere").native() + ": not a folder"));
    run_result no_runtime = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "x.exe", "--runtime-dir",
                                         dir / "no-runtime"});
    EXPECT_EQ(no_runtime.status, 2);
    EXPECT_TRUE(contains(no_runtime.err, "launcher runtime folder")) << no_runtime.err;
}

}  // namespace
}  // namespace pack_test
