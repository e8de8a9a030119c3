// The payload reader: the magic, the decoder's rules on frames, and requests
// of every size served exactly across refills of the decode buffer.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "unpack/payload_reader.h"
#include "tests/unpack/payload_test_support.h"
#include "tests/support/blob_builder.h"
#include "tests/support/child_process.h"

using namespace vastel;

namespace {

const std::string garbage_blob = "ZUB this is no zstd frame at all";

// Opens the blob named by PAYLOAD_TEST_BLOB (its first PAYLOAD_TEST_LENGTH
// bytes, when given), as mapped or, with PAYLOAD_TEST_FILE set, read from
// that file, reads the bytes of PAYLOAD_TEST_EXPECT in one request, compares
// them and says so on standard output, then asks for PAYLOAD_TEST_MORE
// further bytes.
VASTEL_CASE(read_stream) {
    static std::string blob = read_file(test_parameter(L"PAYLOAD_TEST_BLOB"));
    std::string expected = read_file(test_parameter(L"PAYLOAD_TEST_EXPECT"));
    uint64_t more = _wtoi64(test_parameter(L"PAYLOAD_TEST_MORE").c_str());
    std::wstring length = test_parameter(L"PAYLOAD_TEST_LENGTH");
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(blob.data());
    uint64_t size = length.empty() ? blob.size() : _wtoi64(length.c_str());
    if (test_parameter(L"PAYLOAD_TEST_FILE").empty()) {
        open_payload_from(bytes, size);
    } else {
        HANDLE file = CreateFileW(test_parameter(L"PAYLOAD_TEST_BLOB").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        case_check(file != INVALID_HANDLE_VALUE, "the blob's file opens");
        open_payload_from_file(bytes, size, file, 0);
    }
    std::string got(expected.size(), '\0');
    read_payload(got.data(), got.size());
    case_check(got == expected, "the bytes before the point of failure");
    puts("delivered");
    fflush(stdout);
    std::string rest(more, '\0');
    read_payload(rest.data(), rest.size());
    case_passed();
}

VASTEL_CASE(zero_read_on_garbage) {
    open_payload_from(reinterpret_cast<const unsigned char*>(garbage_blob.data()), garbage_blob.size());
    read_payload(nullptr, 0);
    read_payload(nullptr, 0);
    case_passed();
}

process_result read_in_child(const std::string& blob, const std::string& expected, uint64_t more,
                             const std::wstring& length = L"", bool from_file = false) {
    std::wstring folder = make_temp_folder(L"vreader_");
    write_file(folder + L"\\blob", blob);
    write_file(folder + L"\\expect", expected);
    process_options options;
    options.set_env[L"PAYLOAD_TEST_BLOB"] = folder + L"\\blob";
    options.set_env[L"PAYLOAD_TEST_EXPECT"] = folder + L"\\expect";
    options.set_env[L"PAYLOAD_TEST_MORE"] = std::to_wstring(more);
    if (!length.empty()) options.set_env[L"PAYLOAD_TEST_LENGTH"] = length;
    if (from_file) options.set_env[L"PAYLOAD_TEST_FILE"] = L"1";
    process_result r = run_case("read_stream", options);
    remove_tree(folder);
    return r;
}

std::string small_stream() {
    return entry_stream({{L"main.dll", pattern_bytes(1000)}, {L"lib\\a.txt", "abc"}});
}

std::string frame_with(const std::string& content, int window_log, checksum_kind checksum = checksum_kind::none) {
    raw_frame_options options;
    options.window_log = window_log;
    options.checksum = checksum;
    return raw_frame(content, options);
}

}  // namespace

TEST(payload_reader, reads_the_embedded_blob) {
    // A child run's reader takes the mapping; one for the whole stream, the
    // executable's file.
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole stream" : "first name");
        if (whole) {
            open_whole_payload();
        } else {
            open_payload();
        }
        EXPECT_EQ(payload_read_from_file(), whole);
        uint16_t unit = 0xFFFF;
        read_payload(&unit, sizeof unit);
        EXPECT_EQ(unit, 0) << "the test blob holds the end marker alone";
        close_payload();
        EXPECT_FALSE(payload_read_from_file());
    }
}

TEST(payload_reader, magic_mismatch_is_the_header_message) {
    const std::string frame = raw_frame(small_stream());
    struct magic_case {
        const char* label;
        std::string blob;
        std::wstring length;
    } cases[] = {
        {"third byte differs", "ZUC" + frame, L""},
        {"first byte differs", "zUB" + frame, L""},
        {"blob shorter than the magic", "ZUB" + frame, L"2"},
    };
    for (const magic_case& c : cases) {
        SCOPED_TRACE(c.label);
        process_result r = read_in_child(c.blob, "", 1, c.length);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, stdout_report("Error, couldn't find attached data header."));
        EXPECT_EQ(r.err, "");
    }
}

TEST(payload_reader, frame_rules_decide_between_stream_and_decode_message) {
    const std::string stream = small_stream();
    const std::string unended = entry_stream({{L"main.dll", pattern_bytes(1000)}}, false);
    const std::string big = entry_stream({{L"big.bin", pattern_bytes(300000)}});
    const std::string big_frame = frame_with(big, 17);
    // The frame header, two whole blocks of 131072 bytes with their 3-byte
    // headers, and 1000 bytes of the third block. Cut at the end of the
    // second block, the input is used up while the decoder still holds that
    // block: the request that filled the buffer must go on to get it.
    const size_t two_blocks = 6 + 2 * (3 + 131072);
    raw_frame_options with_dictionary;
    with_dictionary.dictionary_id = 7;

    struct frame_case {
        const char* label;
        std::string blob;
        std::string good;  // delivered before any failure
        uint64_t more;     // asked for afterwards
        bool refused;
    } cases[] = {
        {"window of 2^27", launcher_blob(frame_with(stream, 27)), stream, 0, false},
        {"window of 2^28", launcher_blob(frame_with(stream, 28)), "", 1, true},
        {"checksum matches", launcher_blob(frame_with(stream, 20, checksum_kind::matching)), stream, 0, false},
        {"checksum differs", launcher_blob(frame_with(stream, 20, checksum_kind::wrong)), "", 1, true},
        {"dictionary named", launcher_blob(raw_frame(stream, with_dictionary)), "", 1, true},
        {"trailer changed", launcher_blob(raw_frame(stream), trailer_kind::changed), stream, 0, false},
        {"trailer absent", launcher_blob(raw_frame(stream), trailer_kind::absent), stream, 0, false},
        {"no frame after the magic", garbage_blob, "", 1, true},
        {"frame cut inside a block", launcher_blob(big_frame.substr(0, two_blocks + 3 + 1000), trailer_kind::absent),
         big.substr(0, 2 * 131072),
         big.size() - 2 * 131072, true},
        {"frame cut after a block", launcher_blob(big_frame.substr(0, two_blocks), trailer_kind::absent),
         big.substr(0, 2 * 131072),
         big.size() - 2 * 131072, true},
        {"end marker missing, trailer follows", launcher_blob(raw_frame(unended)), unended, 2, true},
        {"end marker missing, nothing follows", launcher_blob(raw_frame(unended), trailer_kind::absent), unended, 2,
         true},
    };
    // The same answer whether the frame is read where it is mapped or from
    // the file.
    for (bool from_file : {false, true}) {
        for (const frame_case& c : cases) {
            SCOPED_TRACE(std::string(c.label) + (from_file ? ", from the file" : ", mapped"));
            process_result r = read_in_child(c.blob, c.good, c.more, L"", from_file);
            EXPECT_EQ(r.exit_code, c.refused ? 2u : 0u);
            EXPECT_EQ(r.out, stdout_report("delivered") + (c.refused ? stdout_report("Error, couldn't decode attached data.")
                                                                     : case_passed_output));
            EXPECT_EQ(r.err, "");
        }
    }
}

TEST(payload_reader, zero_byte_read_makes_no_decoder_call) {
    // The same blob fails at its first real read (previous test).
    EXPECT_TRUE(case_passes("zero_read_on_garbage"));
}

TEST(payload_reader, requests_come_out_exact_across_refills) {
    const std::string content = pattern_bytes(300000, 5);
    const std::string blob = launcher_blob(frame_with(content, 17));
    const uint64_t rest = ~uint64_t{0};
    struct read_case {
        const char* label;
        std::vector<uint64_t> sizes;  // rest: whatever is left
    } cases[] = {
        {"a 32768-byte request straddles the refill", {114688, 32768, rest}},
        {"a request ends at the last valid byte", {131072, 1, rest}},
        {"zero bytes first, then more than the buffer", {0, rest}},
        {"odd sizes with zero reads between", {3, 65536, 0, 2, 131071, 0, 7, rest}},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.label);
        open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
        std::string got;
        for (uint64_t size : c.sizes) {
            uint64_t n = size == rest ? content.size() - got.size() : size;
            std::string piece(n, '\0');
            read_payload(piece.data(), n);
            got += piece;
        }
        close_payload();
        EXPECT_TRUE(got == content) << "bytes lost, repeated or reordered";
    }
}

TEST(payload_reader, two_byte_requests_walk_the_whole_stream) {
    const std::string content = pattern_bytes(2 * 131072 + 10, 9);
    const std::string blob = launcher_blob(frame_with(content, 17));
    open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    std::string got(content.size(), '\0');
    for (size_t at = 0; at < got.size(); at += 2) read_payload(&got[at], 2);
    close_payload();
    EXPECT_TRUE(got == content);
}

namespace {

struct released_range {
    uintptr_t start;
    uintptr_t end;
    uint64_t asked;  // stream bytes asked for by the end of the request it came in
};
std::vector<released_range> released;
uint64_t asked_so_far;

BOOL WINAPI recording_virtual_unlock(LPVOID start, SIZE_T length) {
    uintptr_t at = reinterpret_cast<uintptr_t>(start);
    released.push_back({at, at + length, asked_so_far});
    SetLastError(ERROR_NOT_LOCKED);
    return FALSE;
}

}  // namespace

// The frame's consumed pages leave the working set as the decoder moves on:
// whole pages inside the blob, in order and without gaps, never a page the
// decoder has still to read, in steps, and by the reader's close every
// page the decoder went past. Stored blocks keep the decoder's input in step
// with its output, so that the bytes handed out tell how far it has read.
TEST(payload_reader, consumed_pages_leave_the_working_set) {
    const uintptr_t page = 4096;
    struct release_case {
        const char* label;
        size_t content_size;
        uint64_t request;       // bytes per read_payload call
        bool read_everything;   // else the first request only, as a child run does
    } cases[] = {
        {"a frame of several steps, in large requests", 9 * 1048576 + 12345, 1048576, true},
        {"the same in requests smaller than a page", 9 * 1048576 + 12345, 1000, true},
        {"closed after the first request", 9 * 1048576 + 12345, 300000, false},
        {"a frame within one step", 100000, 4096, true},
    };
    for (const release_case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string content = pattern_bytes(c.content_size, 3);
        const std::string frame = frame_with(content, 20);
        const std::string blob = launcher_blob(frame);
        const uintptr_t blob_start = reinterpret_cast<uintptr_t>(blob.data());
        const uintptr_t frame_end = blob_start + 3 + frame.size();
        released.clear();
        asked_so_far = 0;
        virtual_unlock_call = recording_virtual_unlock;
        open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
        std::string got;
        do {
            std::string piece(std::min<uint64_t>(c.request, content.size() - got.size()), '\0');
            asked_so_far = got.size() + piece.size();
            read_payload(piece.data(), piece.size());
            got += piece;
        } while (c.read_everything && got.size() < content.size());
        close_payload();
        virtual_unlock_call = VirtualUnlock;
        EXPECT_TRUE(content.compare(0, got.size(), got) == 0);

        uintptr_t expected_start = (blob_start + page - 1) & ~(page - 1);
        for (size_t i = 0; i < released.size(); ++i) {
            const released_range& r = released[i];
            EXPECT_EQ(r.start, expected_start) << "range " << i;
            EXPECT_EQ(r.start % page, 0u) << "range " << i;
            EXPECT_EQ(r.end % page, 0u) << "range " << i;
            EXPECT_GT(r.end, r.start) << "range " << i;
            EXPECT_LE(r.end, frame_end) << "range " << i;
            // Consumed: beyond the bytes asked for, the decoder has read at
            // most one refill of the decode buffer and one block (128 KiB
            // at most) that it holds in its own buffer, plus block headers.
            const uint64_t block_max = 131072;
            EXPECT_LE(r.end, blob_start + 3 + r.asked + decode_buffer_size + block_max + page) << "range " << i;
            if (i + 1 < released.size()) EXPECT_GE(r.end - r.start, payload_release_step) << "range " << i;
            expected_start = r.end;
        }
        // By the close, every whole page the decoder has gone past.
        uintptr_t consumed_at_least = blob_start + 3 + got.size();
        uintptr_t covered = released.empty() ? (blob_start + page - 1) & ~(page - 1) : released.back().end;
        EXPECT_GE(covered, consumed_at_least & ~(page - 1));
        if (c.read_everything) {
            EXPECT_EQ(covered, frame_end & ~(page - 1));
        }
        if (c.content_size > 2 * payload_release_step && c.read_everything) {
            EXPECT_GT(released.size(), 2u) << "released in steps, not all at the close";
        }
    }
}

namespace {

int reads_seen;
int read_failing_at;  // the read that fails, from 1; 0 none
bool read_short;      // that read delivers less instead of failing

BOOL WINAPI failing_read(HANDLE file, LPVOID buffer, DWORD size, LPDWORD got, LPOVERLAPPED position) {
    if (++reads_seen != read_failing_at) return ReadFile(file, buffer, size, got, position);
    if (!read_short) {
        SetLastError(ERROR_IO_DEVICE);
        return FALSE;
    }
    return ReadFile(file, buffer, size / 2, got, position);
}

}  // namespace

// From the file, the frame's pages in memory are never read: the blob's
// pages after the magic's are made inaccessible, and the stream still comes
// out whole. A read that fails or comes short hands the rest to the
// mapping, from exactly where the file left off.
TEST(payload_reader, a_frame_read_from_the_file_leaves_its_pages_alone) {
    const std::string content = pattern_bytes(3 * payload_input_chunk_size + 54321, 11);
    const std::string frame = frame_with(content, 20);
    ASSERT_GT(frame.size(), 3 * payload_input_chunk_size) << "the frame spans several reads";
    const std::string blob = launcher_blob(frame);
    // The file holds other bytes before the blob, as an executable does.
    const std::string file_bytes = std::string(8192 + 17, 'P') + blob;
    std::wstring folder = make_temp_folder(L"vreader_");
    const std::wstring path = folder + L"\image.bin";
    write_file(path, file_bytes);

    const size_t page = 4096;
    const size_t reserved = (blob.size() + 2 * page) & ~(page - 1);
    struct read_case {
        const char* label;
        int failing_at;
        bool short_read;
        bool mapping_read;  // the rest must come from the mapping
    } cases[] = {
        {"every read succeeds", 0, false, false},
        {"the first read fails", 1, false, true},
        {"the third read fails", 3, false, true},
        {"the second read comes short", 2, true, true},
    };
    for (const read_case& c : cases) {
        SCOPED_TRACE(c.label);
        unsigned char* memory =
            static_cast<unsigned char*>(VirtualAlloc(nullptr, reserved, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        ASSERT_NE(memory, nullptr);
        // The magic ends the first page, so that all of the frame lies in
        // the pages after it.
        unsigned char* mapped = memory + page - 3;
        memcpy(mapped, blob.data(), blob.size());
        DWORD old_protection = 0;
        if (!c.mapping_read) ASSERT_TRUE(VirtualProtect(memory + page, reserved - page, PAGE_NOACCESS, &old_protection));
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(file, INVALID_HANDLE_VALUE);
        reads_seen = 0;
        read_failing_at = c.failing_at;
        read_short = c.short_read;
        read_file_call = failing_read;
        open_payload_from_file(mapped, blob.size(), file, file_bytes.size() - blob.size());
        EXPECT_TRUE(payload_read_from_file());
        std::string got(content.size(), '\0');
        read_payload(got.data(), got.size());
        EXPECT_EQ(payload_read_from_file(), !c.mapping_read) << "a failed read lets the file go";
        close_payload();
        read_file_call = ReadFile;
        EXPECT_TRUE(got == content) << "bytes lost, repeated or reordered";
        VirtualFree(memory, 0, MEM_RELEASE);
    }
    // The reader closed the file each time: the folder goes.
    EXPECT_TRUE(DeleteFileW(path.c_str()));
    remove_tree(folder);
}
