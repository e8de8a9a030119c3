// Filling a cache folder from the payload against its plan: the files come
// out byte for byte alike on one thread and on the writers, whose writes are
// theirs alone; a failure of any kind returns false with entry_path naming
// the first failing entry in payload order, whatever order the writers met
// them in, and with every file closed; a file already in the staging folder
// is never replaced; a stream that breaks the plan still ends the process.
#include "cache/cache_fill.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <set>
#include <string>
#include <vector>

#include "format/cache_plan_format.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "unpack/writers.h"
#include "tests/support/blob_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/plan_bytes.h"
#include "tests/unpack/payload_test_support.h"

using namespace vastel;

namespace {

namespace format = cache_plan_format;

// The one-thread loop, and a decoder with as many writers as there can be.
constexpr unsigned thread_counts[] = {1, payload_unpack_threads_max};

// A plan by sizes of entries, in their order.
std::vector<unsigned char> sizes_plan(const std::vector<test_entry>& entries) {
    std::vector<unsigned char> b(format::magic, format::magic + 4);
    const std::wstring spec = L"{TEMP}\\c\\{PAYLOAD_ID}";
    const std::wstring payload_id(format::payload_id_units, L'a');
    b.push_back(format::mode_cache);
    b.push_back(format::verify_sizes);
    put_little(b, spec.size(), 2);
    put_little(b, payload_id.size(), 2);
    put_little(b, format::digest_none, 2);
    put_little(b, entries.size(), 4);
    put_text(b, spec);
    put_text(b, payload_id);
    for (const test_entry& e : entries) {
        put_little(b, e.name.size(), 2);
        put_text(b, e.name);
        put_little(b, e.content.size(), 8);
    }
    return b;
}

// The threads that wrote, seen at the write seam, which writers call too.
SRWLOCK seam_lock = SRWLOCK_INIT;
std::set<DWORD> writing_threads;

BOOL WINAPI noting_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    AcquireSRWLockExclusive(&seam_lock);
    writing_threads.insert(GetCurrentThreadId());
    ReleaseSRWLockExclusive(&seam_lock);
    return WriteFile(file, data, size, written, overlapped);
}

// Refuses every folder named "locked", as a folder the user may not write.
BOOL WINAPI refusing_locked_folder(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    std::wstring p = path;
    if (p.size() > 7 && p.compare(p.size() - 7, 7, L"\\locked") == 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    return CreateDirectoryW(path, attributes);
}

// Plan and payload kept for the fill: the plan's fields point into its block,
// and the reader reads the blob where it lies.
std::vector<unsigned char> plan_block;
cache_plan_info plan;
std::string blob;

// Fills staging (a folder that exists) with threads unpack threads from a
// stream of stream_entries, against a plan of plan_entries.
bool fill(const std::wstring& staging, const std::vector<test_entry>& plan_entries,
          const std::vector<test_entry>& stream_entries, unsigned threads) {
    plan_block = sizes_plan(plan_entries);
    if (!read_cache_plan(plan_block.data(), plan_block.size(), plan)) {
        ADD_FAILURE() << "the test's plan is refused";
        return false;
    }
    blob = blob_of(stream_entries);
    set_unpack_threads(threads);
    open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
    return fill_cache_folder_from_open_payload(staging.c_str(), plan);
}

// How the stream breaks the plan (FILL_TEST_BREAK: "name", "size" or "end",
// an entry more than planned), filled with FILL_TEST_THREADS threads below
// FILL_TEST_STAGING. Large files before the break keep writers busy.
VASTEL_CASE(fill_against_a_broken_stream) {
    std::wstring how = test_parameter(L"FILL_TEST_BREAK");
    const std::string large = pattern_bytes(3 * writer_slot_size, 7);
    std::vector<test_entry> planned = {{L"app.dll", large}, {L"a\\b.bin", large}, {L"c.txt", "c"}};
    std::vector<test_entry> streamed = planned;
    if (how == L"name") streamed[2].name = L"C.txt";
    if (how == L"size") streamed[2].content = "cc";
    if (how == L"end") streamed.push_back({L"d.txt", "d"});
    bool filled = fill(test_parameter(L"FILL_TEST_STAGING"), planned, streamed,
                       static_cast<unsigned>(_wtoi(test_parameter(L"FILL_TEST_THREADS").c_str())));
    printf("filled=%d\n", filled ? 1 : 0);
    fflush(stdout);
    _exit(0);
}

class cache_fill : public testing::Test {
protected:
    void SetUp() override { root = make_temp_folder(L"vfill_"); }
    void TearDown() override {
        create_file_call = CreateFileW;
        write_file_call = WriteFile;
        create_directory_call = CreateDirectoryW;
        set_unpack_threads(0);
        remove_tree(root);
    }

    // A fresh staging folder below root, as begin_staging leaves it.
    std::wstring make_staging(const std::wstring& name) {
        std::wstring staging = root + L"\\" + name;
        EXPECT_TRUE(CreateDirectoryW(staging.c_str(), nullptr));
        return staging;
    }

    // Every file below staging deleted, each of which is only possible once
    // its handle is closed (the fill opens its files without sharing).
    void expect_every_file_closed(const std::wstring& staging) {
        for (const std::wstring& path : list_tree(staging)) {
            if (path.back() == L'\\') continue;
            EXPECT_TRUE(DeleteFileW((staging + L"\\" + path).c_str())) << narrow(path) << " is still open";
        }
    }

    std::wstring root;
};

}  // namespace

TEST_F(cache_fill, files_are_the_same_on_one_thread_and_on_writers) {
    std::vector<test_entry> entries = {
        {L"app.dll", pattern_bytes(1000, 1)},
        {L"empty.txt", ""},
        {L"sub\\one_piece.bin", pattern_bytes(entry_write_piece_size, 2)},
        {L"sub\\slot.bin", pattern_bytes(writer_slot_size, 3)},
        {L"sub\\deeper\\large.bin", pattern_bytes(3 * writer_slot_size + 17, 4)},
        {L"A~B.TXT", "a tilde, as no short name ends"},
    };
    // More small files than a slot carries.
    for (int i = 0; i < 3 * static_cast<int>(writer_files_per_slot); ++i) {
        entries.push_back({L"many\\f" + std::to_wstring(i) + L".txt", pattern_bytes(i * 37, 10 + i)});
    }
    std::set<std::wstring> expected = {L"many\\", L"sub\\", L"sub\\deeper\\"};
    for (const test_entry& e : entries) expected.insert(e.name);
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(threads);
        std::wstring staging = make_staging(L"t" + std::to_wstring(threads));
        writing_threads.clear();
        write_file_call = noting_write_file;
        ASSERT_TRUE(fill(staging, entries, entries, threads));
        std::vector<std::wstring> found = list_tree(staging);
        EXPECT_EQ(std::set<std::wstring>(found.begin(), found.end()), expected);
        for (const test_entry& e : entries) {
            EXPECT_TRUE(read_file(staging + L"\\" + e.name) == e.content) << narrow(e.name);
        }
        if (threads == 1) {
            EXPECT_EQ(writing_threads, std::set<DWORD>{GetCurrentThreadId()});
        } else {
            EXPECT_FALSE(writing_threads.empty());
            EXPECT_EQ(writing_threads.count(GetCurrentThreadId()), 0u) << "the writers write every file";
        }
        expect_every_file_closed(staging);
    }
}

// The later failure in payload order happens first, on another writer; every
// file is large enough to travel alone.
TEST_F(cache_fill, the_first_failing_entry_in_payload_order_decides) {
    const std::string content = pattern_bytes(writer_slot_size / 2 + 1, 3);
    const struct {
        const wchar_t* early;
        const wchar_t* late;
    } rows[] = {{L"early_open", L"late_write"}, {L"early_write", L"late_open"}, {L"early_open", L"late_open"}};
    int n = 0;
    for (const auto& row : rows)
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(testing::Message() << narrow(row.early) << " then " << narrow(row.late) << ", threads " << threads);
        std::wstring staging = make_staging(L"f" + std::to_wstring(++n));
        std::vector<test_entry> entries = {{L"app.dll", "M"}, {L"a", content}, {row.early, content}, {L"b", content},
                                           {L"c", content}, {row.late, content}, {L"d", content}};
        reset_ordering_failures(threads != 1);
        create_file_call = ordering_create_file;
        write_file_call = ordering_write_file;
        EXPECT_FALSE(fill(staging, entries, entries, threads));
        EXPECT_EQ(narrow(entry_path), narrow(staging + L"\\" + row.early));
        if (threads == 1) {
            EXPECT_EQ(late_thread, 0u) << "one thread stops at the first failure";
        } else {
            EXPECT_TRUE(early_thread != 0 && late_thread != 0 && early_thread != late_thread);
        }
        EXPECT_TRUE(read_file(staging + L"\\a") == content);
        expect_every_file_closed(staging);
    }
}

TEST_F(cache_fill, a_folder_that_cannot_be_made_fails_the_fill) {
    int n = 0;
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(threads);
        std::wstring staging = make_staging(L"d" + std::to_wstring(++n));
        std::vector<test_entry> entries = {{L"app.dll", "M"}, {L"open\\a", "a"}, {L"locked\\b", "b"},
                                           {L"open\\c", "c"}};
        create_directory_call = refusing_locked_folder;
        EXPECT_FALSE(fill(staging, entries, entries, threads));
        EXPECT_EQ(narrow(entry_path), narrow(staging + L"\\locked\\b"));
        EXPECT_EQ(read_file(staging + L"\\open\\a"), "a");
        expect_every_file_closed(staging);
    }
}

// A file in the staging folder was not made by this fill: it is neither
// replaced nor taken as the planned one.
TEST_F(cache_fill, a_file_already_in_staging_fails_and_stays) {
    const std::string content = pattern_bytes(writer_slot_size / 2 + 1, 5);
    int n = 0;
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(threads);
        std::wstring staging = make_staging(L"e" + std::to_wstring(++n));
        write_file(staging + L"\\b", "mine");
        std::vector<test_entry> entries = {{L"app.dll", "M"}, {L"a", content}, {L"b", content}, {L"c", content}};
        EXPECT_FALSE(fill(staging, entries, entries, threads));
        EXPECT_EQ(narrow(entry_path), narrow(staging + L"\\b"));
        EXPECT_TRUE(read_file(staging + L"\\b") == "mine") << "replaced";
        expect_every_file_closed(staging);
    }
}

TEST_F(cache_fill, a_stream_that_breaks_the_plan_ends_the_process) {
    for (const wchar_t* how : {L"name", L"size", L"end"})
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(testing::Message() << narrow(how) << ", threads " << threads);
        std::wstring staging = make_staging(std::wstring(how) + std::to_wstring(threads));
        process_options options;
        options.set_env[L"FILL_TEST_BREAK"] = how;
        options.set_env[L"FILL_TEST_THREADS"] = std::to_wstring(threads);
        options.set_env[L"FILL_TEST_STAGING"] = staging;
        process_result r = run_case("fill_against_a_broken_stream", options);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, stdout_report("Error, couldn't decode attached data."));
        EXPECT_EQ(r.err, "");
    }
}
