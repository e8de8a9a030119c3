// Hostile payload bytes against the payload reader and the entry loop, each
// case in a fresh child process that unpacks one blob below a sandbox. Every
// case must end in one of the launcher's own ways (a clean unpack, or exit code 2
// with the decode or open report), within a time bound, without touching
// anything outside its target folder and without reading past the blob.
#include <gtest/gtest.h>

#include <windows.h>

#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "console/bounded_copy.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "tests/support/blob_builder.h"
#include "tests/system/system_support.h"

using namespace vastel;

namespace {

const std::string decode_report = "Error, couldn't decode attached data.\r\n";
constexpr DWORD case_timeout_ms = 30000;

}  // namespace

// Unpacks the blob in --blob= below --target= as a parent run would. The blob
// ends exactly at a page that cannot be read, so reading past it crashes.
VASTEL_CASE(extract_blob) {
    std::string blob = read_file(argument_value(L"--blob="));
    SYSTEM_INFO system;
    GetSystemInfo(&system);
    size_t page = system.dwPageSize;
    size_t pages = (blob.size() + page - 1) / page + 1;
    auto* region = static_cast<unsigned char*>(VirtualAlloc(nullptr, pages * page, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD previous = 0;
    VirtualProtect(region + (pages - 1) * page, page, PAGE_NOACCESS, &previous);
    unsigned char* start = region + (pages - 1) * page - blob.size();
    memcpy(start, blob.data(), blob.size());

    static wchar_t target[4096], library[4096];
    bounded_copy(target, 4096, argument_value(L"--target=").c_str());
    open_payload_from(start, blob.size());
    create_run_directory(target);
    if (!extract_payload(target, false, library, 4096)) report_unpack_failure();
    exit(0);
}

namespace {

using entry_list = std::vector<test_entry>;

// Deterministic bytes: the same seed gives the same cases on every run.
struct sequence {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    size_t below(size_t n) { return n == 0 ? 0 : static_cast<size_t>(next() % n); }
};

std::string noise(size_t size, uint64_t seed) {
    sequence s{seed};
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(s.next());
    return bytes;
}

std::string prose(size_t size, uint64_t seed) {
    static const char* words[] = {"payload ", "entry ", "frame ", "window ", "stream ", "launcher ", "\n", "data "};
    sequence s{seed};
    std::string text;
    while (text.size() < size) text += words[s.below(8)];
    text.resize(size);
    return text;
}

// Seed folders. The first spans several decoder calls (more than 128 KiB of
// stream) and mixes raw, compressed and empty content.
entry_list varied_entries() {
    return {{L"app.dll", noise(6000, 1)},
            {L"data\\notes.txt", prose(700, 2)},
            {L"data\\deep\\big.bin", prose(300000, 3)},
            {L"empty.dat", ""},
            {L"data\\deep\\tail.bin", noise(33000, 4)}};
}

entry_list many_small_entries() {
    entry_list entries{{L"main.dll", noise(1500, 5)}};
    for (int folder = 0; folder < 8; ++folder) {
        for (int file = 0; file < 8; ++file) {
            entries.push_back({L"f" + std::to_wstring(folder) + L"\\sub\\file" + std::to_wstring(file) + L".txt",
                               prose(40 + 37 * file, 100 + folder * 8 + file)});
        }
    }
    return entries;
}

enum class expect {
    decode_error,  // exit 2, the decode report on standard output, nothing on standard error
    exact,         // exit 0 and exactly the given files with their contents
    safe,          // any of the launcher's ends: a clean unpack, the decode report or the open report
};

struct outcome {
    DWORD exit_code = 0;
    std::string out, err;
    std::vector<std::wstring> escaped;   // anything that appeared outside the target folder
    std::map<std::wstring, std::string> files;  // what the target folder holds, by relative path
    std::wstring target;
};

std::map<std::wstring, std::string> read_files(const std::wstring& root) {
    std::map<std::wstring, std::string> files;
    for (const std::wstring& path : list_tree(root)) {
        if (path.back() != L'\\') files[path] = read_file(root + L"\\" + path);
    }
    return files;
}

// The target is four levels below the sandbox, and each level may hold only
// the next, so a name that climbs out by one to four levels is caught.
outcome run_blob(const std::string& blob) {
    outcome result;
    std::wstring sandbox = make_temp_folder(L"vsys_payload_");
    std::wstring levels[3] = {sandbox + L"\\a", sandbox + L"\\a\\b", sandbox + L"\\a\\b\\c"};
    for (int i = 0; i < 3; ++i) CreateDirectoryW(levels[i].c_str(), nullptr);
    result.target = levels[2] + L"\\run";
    write_file(sandbox + L"\\blob.bin", blob);

    launch_options options;
    // The case needs no console, and a console-less start is cheaper under Wine.
    options.detach = true;
    std::wstring line = quote_argument(self_path()) + L" --case=extract_blob " +
                        quote_argument(L"--blob=" + sandbox + L"\\blob.bin") + L" " +
                        quote_argument(L"--target=" + result.target);
    process_result run = run_launch(line, options, case_timeout_ms);
    result.exit_code = run.exit_code;
    result.out = run.out;
    result.err = run.err;

    const std::pair<std::wstring, std::vector<std::wstring>> allowed[] = {
        {sandbox, {L"a", L"blob.bin"}}, {levels[0], {L"b"}}, {levels[1], {L"c"}}, {levels[2], {L"run"}}};
    for (const auto& [folder, names] : allowed) {
        for (const std::wstring& name : list_names(folder)) {
            bool expected = false;
            for (const std::wstring& n : names) expected = expected || n == name;
            if (!expected) result.escaped.push_back(folder + L"\\" + name);
        }
    }
    result.files = read_files(result.target);
    remove_tree(sandbox);
    return result;
}

std::map<std::wstring, std::string> as_files(const entry_list& entries) {
    std::map<std::wstring, std::string> files;
    for (const auto& [name, content] : entries) files[name] = content;
    return files;
}

// Why the outcome breaks the expectation, or "" when it keeps it.
std::string judge(const outcome& o, expect expectation, const entry_list& entries) {
    if (!o.escaped.empty()) return "wrote outside its folder: " + narrow(o.escaped.front());
    bool decoded_error = o.exit_code == 2 && o.out == decode_report && o.err.empty();
    bool clean = o.exit_code == 0 && o.out.empty() && o.err.empty();
    std::string open_prefix = "Error, failed to open '" + narrow(o.target) + "\\";
    std::string open_suffix = "' for writing.\r\n";
    bool open_error = o.exit_code == 2 && o.out.empty() && o.err.rfind(open_prefix, 0) == 0 &&
                      o.err.size() > open_suffix.size() &&
                      o.err.compare(o.err.size() - open_suffix.size(), open_suffix.size(), open_suffix) == 0 &&
                      o.err.find('\n') == o.err.size() - 1;
    char code[16];
    snprintf(code, sizeof code, "0x%08lX", o.exit_code);
    std::string seen = std::string("exit code ") + code + ", out '" + o.out + "', err '" + o.err + "'";
    switch (expectation) {
    case expect::decode_error:
        return decoded_error ? "" : "expected the decode report; " + seen;
    case expect::exact:
        if (!clean) return "expected a clean unpack; " + seen;
        return o.files == as_files(entries) ? "" : "unpacked files differ from the entries";
    case expect::safe:
        return decoded_error || clean || open_error ? "" : "not one of the launcher's ends; " + seen;
    }
    return "?";
}

struct hostile_case {
    std::string label;
    std::string blob;
    expect expectation;
    entry_list entries;  // for expect::exact, and for clean unpacks of checksummed frames
    bool checked = false;  // a clean unpack must then give exactly entries
};

// Runs every case, a few at a time, and reports each broken expectation.
void run_cases(const std::vector<hostile_case>& cases) {
    std::vector<std::string> failures(cases.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (int w = 0; w < 8; ++w) {
        workers.emplace_back([&] {
            for (size_t i = next++; i < cases.size(); i = next++) {
                const hostile_case& c = cases[i];
                outcome o = run_blob(c.blob);
                std::string why = judge(o, c.expectation, c.entries);
                if (why.empty() && c.checked && o.exit_code == 0) why = judge(o, expect::exact, c.entries);
                failures[i] = why;
            }
        });
    }
    for (std::thread& worker : workers) worker.join();
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(failures[i], "") << cases[i].label;
    }
}

// The header bytes of a frame: the frame header descriptor follows the
// 4-byte magic; without the single-segment flag a window descriptor follows.
constexpr size_t descriptor_offset = 4;
constexpr size_t window_offset = 5;

std::string with_window(std::string frame, unsigned char window_descriptor) {
    frame[window_offset] = static_cast<char>(window_descriptor);
    return frame;
}

// The same frame with a one-byte dictionary ID in its header, for a
// dictionary that the decoder was never given.
std::string with_dictionary_id(std::string frame) {
    frame[descriptor_offset] = static_cast<char>(frame[descriptor_offset] | 0x01);
    frame.insert(window_offset + 1, 1, '\x2A');
    return frame;
}

struct seed_frame {
    const char* name;
    entry_list entries;
    compressed_frame_options options;
};

std::vector<seed_frame> seed_frames() {
    return {{"varied, checksummed", varied_entries(), {3, true, true}},
            {"varied, no checksum", varied_entries(), {3, false, false}},
            {"many small, no checksum", many_small_entries(), {19, false, true}}};
}

}  // namespace

TEST(hostile_payload, seed_frames_unpack_exactly) {
    std::vector<hostile_case> cases;
    for (const seed_frame& seed : seed_frames()) {
        cases.push_back({seed.name, launcher_blob(compressed_frame(entry_stream(seed.entries), seed.options)), expect::exact,
                         seed.entries});
    }
    run_cases(cases);
}

// One flipped bit at offsets spread over each seed frame, the header bytes
// all included. Checksummed frames must never unpack altered content.
TEST(hostile_payload, bit_flips_end_in_one_of_the_launchers_ways) {
    std::vector<hostile_case> cases;
    for (const seed_frame& seed : seed_frames()) {
        std::string frame = compressed_frame(entry_stream(seed.entries), seed.options);
        sequence s{0x5EED0000u + frame.size()};
        size_t count = 24 * soak_factor();
        for (size_t k = 0; k < count; ++k) {
            size_t offset = k < 16 ? k : s.below(frame.size());
            int bit = static_cast<int>(s.below(8));
            std::string mutated = frame;
            mutated[offset] = static_cast<char>(mutated[offset] ^ (1 << bit));
            cases.push_back({std::string(seed.name) + ": bit " + std::to_string(bit) + " of byte " +
                                 std::to_string(offset) + " of " + std::to_string(frame.size()),
                             launcher_blob(mutated), expect::safe, seed.entries, seed.options.checksum});
        }
    }
    run_cases(cases);
}

// A frame cut short, with the blob's length cut to match: the decode report,
// unless only the content checksum is missing, which the reader never needs.
TEST(hostile_payload, truncated_frames_report_decode_error) {
    std::vector<hostile_case> cases;
    for (const seed_frame& seed : seed_frames()) {
        std::string frame = compressed_frame(entry_stream(seed.entries), seed.options);
        size_t checksum = seed.options.checksum ? 4 : 0;
        sequence s{0x7A11u + frame.size()};
        std::vector<size_t> lengths = {0, 1, 3, 4, 5, 6, 9, frame.size() - checksum - 1, frame.size() - checksum - 2};
        size_t count = 8 * soak_factor();
        for (size_t k = 0; k < count; ++k) lengths.push_back(s.below(frame.size() - checksum));
        if (checksum > 0) lengths.push_back(frame.size() - 1);
        for (size_t length : lengths) {
            bool whole_content = length >= frame.size() - checksum;
            cases.push_back({std::string(seed.name) + ": cut to " + std::to_string(length) + " of " +
                                 std::to_string(frame.size()),
                             launcher_blob(frame.substr(0, length), trailer_kind::absent),
                             whole_content ? expect::exact : expect::decode_error, seed.entries});
        }
    }
    run_cases(cases);
}

TEST(hostile_payload, frame_header_limits) {
    entry_list entries = varied_entries();
    std::string frame = compressed_frame(entry_stream(entries), {3, false, false});
    ASSERT_EQ(frame[descriptor_offset] & 0x20, 0) << "the seed frame must carry a window descriptor";
    std::string checked = compressed_frame(entry_stream(entries), {3, true, true});
    std::string bad_checksum = checked;
    bad_checksum.back() = static_cast<char>(bad_checksum.back() ^ 0x10);
    run_cases({
        {"window of exactly 2^27", launcher_blob(with_window(frame, 0x88)), expect::exact, entries},
        {"window of 2^27 + 2^24", launcher_blob(with_window(frame, 0x89)), expect::decode_error, {}},
        {"window of 2^28", launcher_blob(with_window(frame, 0x90)), expect::decode_error, {}},
        {"window of 2^41", launcher_blob(with_window(frame, 0xF8)), expect::decode_error, {}},
        {"content checksum mismatch", launcher_blob(bad_checksum), expect::decode_error, {}},
        {"dictionary named in the header", launcher_blob(with_dictionary_id(frame)), expect::decode_error, {}},
        {"magic only, no frame", launcher_blob("", trailer_kind::absent), expect::decode_error, {}},
        {"a frame of zeros", launcher_blob(std::string(64, '\0')), expect::decode_error, {}},
    });
}

// Damage inside the entry stream itself, in frames that are sound.
TEST(hostile_payload, malformed_entry_streams) {
    entry_list entries = {{L"app.dll", noise(3000, 9)}, {L"data\\x.txt", prose(200, 10)}};
    std::string complete = entry_stream(entries);
    std::string unended = entry_stream(entries, false);

    std::wstring long_name;  // 1023 units: five components of 200, then 18
    for (int i = 0; i < 5; ++i) long_name += std::wstring(200, static_cast<wchar_t>(L'k' + i)) + L"\\";
    long_name += std::wstring(18, L'z');
    entry_list longest = {{L"app.dll", "main"}, {long_name, "at the longest name"}};

    std::string name_1024 = entry_stream({{L"app.dll", "main"}}, false);
    append_entry(name_1024, std::wstring(1024, L'n'), "never written", 13);
    append_end_marker(name_1024);

    std::string endless_name = entry_stream({{L"app.dll", "main"}}, false);
    append_units(endless_name, std::wstring(5000, L'q'));

    auto oversized = [](uint64_t size) {
        std::string stream = entry_stream({{L"app.dll", "main"}}, false);
        append_entry(stream, L"big.bin", "only these few bytes", size);
        append_end_marker(stream);
        return stream;
    };
    compressed_frame_options checked{3, true, true};
    run_cases({
        {"end marker missing, checksummed", launcher_blob(compressed_frame(unended, checked), trailer_kind::absent), expect::decode_error, {}},
        {"end marker missing, trailer after the frame", launcher_blob(compressed_frame(unended, checked)), expect::decode_error, {}},
        {"end marker only", launcher_blob(compressed_frame(entry_stream({}), checked)), expect::exact, {}},
        {"name of 1023 units", launcher_blob(compressed_frame(entry_stream(longest), checked)), expect::exact, longest},
        {"name of 1024 units", launcher_blob(compressed_frame(name_1024, checked)), expect::decode_error, {}},
        {"name of 5000 units, stream ends inside", launcher_blob(compressed_frame(endless_name, checked)), expect::decode_error, {}},
        {"size 2^40 beyond the stream", launcher_blob(compressed_frame(oversized(uint64_t(1) << 40), checked)), expect::decode_error, {}},
        {"size 2^64 - 1 beyond the stream", launcher_blob(compressed_frame(oversized(~uint64_t(0)), checked)), expect::decode_error, {}},
        {"size one past the stream", launcher_blob(compressed_frame(oversized(20 + 2 + 1), checked)), expect::decode_error, {}},
        {"bytes after the end marker", launcher_blob(compressed_frame(complete + "not an entry", checked)), expect::exact, entries},
    });
}

// Names that climb out of the target folder, or name a drive or a device
// path. The format forbids them and vastel-pack never writes them; a blob
// that carries them anyway must not place a byte outside the target.
TEST(hostile_payload, names_never_leave_the_target_folder) {
    const wchar_t* names[] = {
        L"..\\escape.txt",          L"..\\..\\escape.txt",        L"data\\..\\..\\escape.txt",
        L"a\\..\\..\\..\\..\\..\\escape.txt", L"../escape.txt",   L"data/../../escape.txt",
        L"\\..\\escape.txt",        L"..",                        L"C:\\escape.txt",
        L"\\\\?\\C:\\escape.txt",   L"data\\..\\..\\..\\..\\escape.txt",
    };
    std::vector<hostile_case> cases;
    for (const wchar_t* name : names) {
        entry_list entries = {{L"app.dll", "main"}, {name, "hostile content"}};
        cases.push_back({"name " + narrow(name), launcher_blob(compressed_frame(entry_stream(entries), {3, true, true})),
                         expect::safe, {}});
    }
    run_cases(cases);
}
