// The entry loop: files, pieces, directories, the first entry, the child run,
// the per-run folder that must be new, and every way extraction ends early.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "console/bounded_copy.h"
#include "console/fatal.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/name_clash.h"
#include "unpack/payload_reader.h"
#include "unpack/writers.h"
#include "tests/unpack/payload_test_support.h"
#include "tests/support/blob_builder.h"
#include "tests/support/child_process.h"
#include "tests/support/system_text.h"

using namespace vastel;

namespace {

// Writes come from the writer threads when there are writers.
SRWLOCK seam_lock = SRWLOCK_INIT;
std::vector<DWORD> write_sizes;

BOOL WINAPI recording_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    AcquireSRWLockExclusive(&seam_lock);
    write_sizes.push_back(size);
    ReleaseSRWLockExclusive(&seam_lock);
    return WriteFile(file, data, size, written, overlapped);
}

// The unpack threads a test runs with: the one-thread loop, and a decoder
// with as many writers as there can be (so that idle writers are always at
// hand, whatever is blocked).
constexpr unsigned thread_counts[] = {1, payload_unpack_threads_max};

bool report_threads;

BOOL WINAPI failing_write_file(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(ERROR_WRITE_FAULT);
    return FALSE;
}

BOOL WINAPI handle_full_write_file(HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) {
    *written = 0;
    SetLastError(ERROR_HANDLE_DISK_FULL);
    return FALSE;
}

// Space running out inside a write: success with a short count, and a last
// error left over from some earlier call.
BOOL WINAPI short_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    BOOL ok = WriteFile(file, data, size - 1, written, overlapped);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return ok;
}

// The owner-only creation refused, as a name still being deleted or a file
// system that takes no security descriptor refuses it, while a plain
// creation of the same folder goes through.
BOOL WINAPI refusing_owner_only_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    if (attributes == nullptr) return recording_create_directory(path, attributes);
    directory_calls.push_back(path);
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

// Space gone: the per-run folder itself cannot be made (full_run_folder), or
// the folders below it cannot (full_below).
BOOL WINAPI full_run_folder(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    if (attributes == nullptr) return recording_create_directory(path, attributes);
    directory_calls.push_back(path);
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
}

// A level whose parent is missing fails for that, as the system's call does.
BOOL WINAPI full_below(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    if (attributes != nullptr) return recording_create_directory(path, attributes);
    directory_calls.push_back(path);
    std::wstring parent(path);
    parent.resize(parent.rfind(L'\\'));
    SetLastError(GetFileAttributesW(parent.c_str()) == INVALID_FILE_ATTRIBUTES ? ERROR_PATH_NOT_FOUND : ERROR_DISK_FULL);
    return FALSE;
}

void use_seams() {
    directory_calls.clear();
    write_sizes.clear();
    create_directory_call = recording_create_directory;
    write_file_call = recording_write_file;
}

void open_blob(const std::string& blob) {
    open_payload_from(reinterpret_cast<const unsigned char*>(blob.data()), blob.size());
}

constexpr size_t path_capacity = 4096;
wchar_t run_folder[path_capacity];
wchar_t main_library_path[path_capacity];

// The run's part of the launch sequence: a parent run makes its folder first.
// A failed unpack tells on standard output whether space ran out and, where
// the file was made, whether it is closed again (so that it can be deleted),
// before the report.
void extract_into(const std::wstring& folder, bool child_run) {
    bounded_copy(run_folder, path_capacity, folder.c_str());
    if (!child_run) create_run_directory(run_folder);
    if (extract_payload(run_folder, child_run, main_library_path, path_capacity)) return;
    printf("space=%d\n", unpack_failed_for_space() ? 1 : 0);
    DWORD attributes = GetFileAttributesW(entry_path);
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
        printf("deletable=%d\n", DeleteFileW(entry_path) ? 1 : 0);
    }
    if (report_threads) printf("threads_differ=%d\n", early_thread != 0 && late_thread != 0 && early_thread != late_thread ? 1 : 0);
    fflush(stdout);
    report_unpack_failure();
}

// A parent or child run (PAYLOAD_TEST_CHILD) over the blob in the file
// PAYLOAD_TEST_BLOB into the folder PAYLOAD_TEST_TARGET, with the write seam
// PAYLOAD_TEST_WRITE ("fail", "short", "handle_full", or recording) and the
// directory seam PAYLOAD_TEST_DIRECTORY ("refuse_owner_only",
// "full_run_folder", "full_below", or recording). Reports the main library's
// path and how often each seam was called.
VASTEL_CASE(extract_blob) {
    static std::string blob = read_file(test_parameter(L"PAYLOAD_TEST_BLOB"));
    use_seams();
    std::wstring write = test_parameter(L"PAYLOAD_TEST_WRITE");
    if (write == L"fail") write_file_call = failing_write_file;
    if (write == L"short") write_file_call = short_write_file;
    if (write == L"handle_full") write_file_call = handle_full_write_file;
    std::wstring directory = test_parameter(L"PAYLOAD_TEST_DIRECTORY");
    if (directory == L"refuse_owner_only") create_directory_call = refusing_owner_only_directory;
    if (directory == L"full_run_folder") create_directory_call = full_run_folder;
    if (directory == L"full_below") create_directory_call = full_below;
    set_unpack_threads(static_cast<unsigned>(_wtoi(test_parameter(L"PAYLOAD_TEST_THREADS").c_str())));
    if (test_parameter(L"PAYLOAD_TEST_CREATE") == L"ordering") {
        create_file_call = ordering_create_file;
        write_file_call = ordering_write_file;
        wait_for_late = test_parameter(L"PAYLOAD_TEST_THREADS") != L"1";
        report_threads = true;
    }
    open_blob(blob);
    extract_into(test_parameter(L"PAYLOAD_TEST_TARGET"), test_parameter(L"PAYLOAD_TEST_CHILD") == L"1");
    printf("main_library_path=%s\n", narrow(main_library_path).c_str());
    printf("directory_calls=%u\n", static_cast<unsigned>(directory_calls.size()));
    printf("writes=%u\n", static_cast<unsigned>(write_sizes.size()));
    fflush(stdout);
    _exit(0);
}

std::string run_report(const std::wstring& main_library, size_t directory_calls, size_t writes) {
    return "main_library_path=" + narrow(main_library) + "\r\ndirectory_calls=" +
           std::to_string(directory_calls) + "\r\nwrites=" + std::to_string(writes) + "\r\n";
}

// A child run with a target_dir of PAYLOAD_TEST_TARGET_LENGTH units and one
// entry whose name has PAYLOAD_TEST_NAME_LENGTH units; a path that fits must
// come back whole as main_library_path.
VASTEL_CASE(path_capacity) {
    size_t target_length = _wtoi(test_parameter(L"PAYLOAD_TEST_TARGET_LENGTH").c_str());
    size_t name_length = _wtoi(test_parameter(L"PAYLOAD_TEST_NAME_LENGTH").c_str());
    std::wstring target = L"C:\\" + std::wstring(target_length - 3, L't');
    std::wstring name(name_length, L'n');
    static std::string blob = blob_of({{name, "x"}});
    open_blob(blob);
    extract_into(target, true);
    case_check(main_library_path == target + L"\\" + name, "the whole path is the main library's");
    case_passed();
}

VASTEL_CASE(embedded_end_marker_only) {
    use_seams();
    open_payload();
    extract_into(test_parameter(L"PAYLOAD_TEST_TARGET"), false);
    case_check(main_library_path[0] == 0, "no entry, no main library");
    case_check(write_sizes.empty(), "nothing written");
    case_passed();
}

class extraction : public testing::Test {
protected:
    void SetUp() override {
        folder = make_temp_folder(L"vextract_");
        target = folder + L"\\run";
    }
    void TearDown() override {
        create_directory_call = CreateDirectoryW;
        write_file_call = WriteFile;
        set_unpack_threads(0);
        remove_tree(folder);
    }

    // A parent run in this process into a fresh target below folder, with
    // threads unpack threads.
    void extract_here(const std::string& blob, const std::wstring& run_name = L"run", unsigned threads = 1) {
        target = folder + L"\\" + run_name;
        use_seams();
        set_unpack_threads(threads);
        open_blob(blob);
        extract_into(target, false);
    }

    process_result extract_in_child(const std::string& blob, bool child_run = false, const wchar_t* write = L"",
                                    const wchar_t* directory = L"", unsigned threads = 1,
                                    const wchar_t* create = L"") {
        write_file(folder + L"\\blob", blob);
        process_options options;
        options.set_env[L"PAYLOAD_TEST_BLOB"] = folder + L"\\blob";
        options.set_env[L"PAYLOAD_TEST_TARGET"] = target;
        options.set_env[L"PAYLOAD_TEST_CHILD"] = child_run ? L"1" : L"0";
        options.set_env[L"PAYLOAD_TEST_WRITE"] = write;
        options.set_env[L"PAYLOAD_TEST_DIRECTORY"] = directory;
        options.set_env[L"PAYLOAD_TEST_THREADS"] = std::to_wstring(threads);
        options.set_env[L"PAYLOAD_TEST_CREATE"] = create;
        return run_case("extract_blob", options);
    }

    std::wstring folder;
    std::wstring target;
};

}  // namespace

TEST_F(extraction, content_goes_out_in_pieces_of_32768_bytes) {
    struct size_case {
        size_t size;
        std::vector<DWORD> writes;
    } cases[] = {
        {0, {}},
        {1, {1}},
        {32768, {32768}},
        {32769, {32768, 1}},
        {100000, {32768, 32768, 32768, 1696}},
    };
    int n = 0;
    for (unsigned threads : thread_counts)
    for (const size_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size << " bytes, threads " << threads);
        const std::string content = pattern_bytes(c.size, 11);
        extract_here(blob_of({{L"a\\f.bin", content}, {L"next.txt", "x"}}), L"run" + std::to_wstring(++n), threads);
        EXPECT_TRUE(read_file(target + L"\\a\\f.bin") == content);
        EXPECT_TRUE(path_exists(target + L"\\a\\f.bin"));
        EXPECT_EQ(read_file(target + L"\\next.txt"), "x") << "the next name follows the content directly";
        std::vector<DWORD> expected = c.writes;
        expected.push_back(1);
        EXPECT_EQ(write_sizes, expected);
    }
}

// With writers, the later file of a name (as Windows compares names) must
// still be the one that stays, and a file that a later folder's name takes
// must still be made first.
TEST_F(extraction, repeated_name_replaces_the_earlier_file) {
    const std::string large = pattern_bytes(3 * writer_slot_size, 5);
    int n = 0;
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(threads);
        std::wstring run = L"t" + std::to_wstring(threads) + L"_";
        extract_here(blob_of({{L"f", pattern_bytes(100)}, {L"f", "short"}}), run + L"shorter", threads);
        EXPECT_EQ(read_file(target + L"\\f"), "short");
        extract_here(blob_of({{L"f", pattern_bytes(100)}, {L"f", ""}}), run + L"empty", threads);
        EXPECT_TRUE(path_exists(target + L"\\f"));
        EXPECT_EQ(read_file(target + L"\\f"), "");
        // A large file in flight, then the same name in another case, with
        // trailing dots, and through '/'.
        extract_here(blob_of({{L"main.dll", "m"}, {L"sub\\F.bin", large}, {L"SUB/f.BIN. ", "last"}}),
                     run + L"case" + std::to_wstring(++n), threads);
        EXPECT_EQ(read_file(target + L"\\sub\\f.bin"), "last");
    }
}

TEST_F(extraction, names_in_flight_clash_as_windows_compares_them) {
    const struct {
        const wchar_t* a;
        const wchar_t* b;
        bool clash;
    } rows[] = {
        {L"f", L"f", true},
        {L"lib\\Mod.py", L"LIB/mod.PY", true},
        {L"x", L"x. .", true},
        {L"d", L"d\\f", true},                 // a folder where a file is in flight
        {L"\u00e9.txt", L"\u00c9.txt", true},  // any other letters may be one
        {L"f", L"g", false},
        {L"lib\\a.py", L"lib\\b.py", false},
        {L"a.b", L"a", false},
        {L"d\\f", L"d", false},                // a folder made already: the loop's own outcome
        {L"long~name.txt", L"other", false},
    };
    for (const auto& r : rows) {
        forget_names_in_flight();
        bool remembered = remember_name_in_flight(r.a);
        EXPECT_EQ(remembered && !name_may_clash(r.b), !r.clash) << narrow(r.a) << " then " << narrow(r.b);
    }
    forget_names_in_flight();
}

TEST_F(extraction, each_new_directory_costs_one_call) {
    extract_here(blob_of({{L"main.dll", "m"}, {L"sub\\a", "1"}, {L"sub\\b", "2"}, {L"sub\\deeper\\c", "3"}}));
    const std::wstring sub = target + L"\\sub";
    EXPECT_EQ(directory_calls_below(folder), (std::vector<std::wstring>{folder, target, sub, sub + L"\\deeper"}));
    EXPECT_EQ(read_file(sub + L"\\deeper\\c"), "3");
}

TEST_F(extraction, first_entry_becomes_the_main_library) {
    process_result r = extract_in_child(blob_of({{L"main.dll", "M"}, {L"x\\y.txt", "Y"}}));
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, run_report(target + L"\\main.dll", 3, 2));
    EXPECT_EQ(read_file(target + L"\\main.dll"), "M");
    EXPECT_EQ(read_file(target + L"\\x\\y.txt"), "Y");
}

TEST_F(extraction, child_run_reads_one_name_and_touches_no_file) {
    // The size field announces content that the stream does not hold: a run
    // that read past the name would fail.
    std::string stream = entry_stream({{L"main.dll", ""}}, false);
    stream.replace(stream.size() - 8, 8, std::string("\0\0\0\0\0\1\0\0", 8));
    process_result r = extract_in_child(launcher_blob(raw_frame(stream)), true);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, run_report(target + L"\\main.dll", 0, 0));
    EXPECT_FALSE(path_exists(target));
}

TEST_F(extraction, stream_of_the_end_marker_alone_writes_nothing) {
    process_options options;
    options.set_env[L"PAYLOAD_TEST_TARGET"] = target;
    process_result r = run_case("embedded_end_marker_only", options);
    EXPECT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.out, case_passed_output);
    // The parent run made its per-run folder, and left it empty.
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((target + L"\\*").c_str(), &found);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    int entries = 0;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") ++entries;
    } while (FindNextFileW(h, &found));
    FindClose(h);
    EXPECT_EQ(entries, 0);
}

TEST_F(extraction, existing_per_run_folder_is_refused) {
    const std::string blob = blob_of({{L"main.dll", "M"}, {L"keep.txt", "overwritten"}});
    for (bool as_directory : {true, false}) {
        SCOPED_TRACE(as_directory ? "a directory" : "a file");
        if (as_directory) {
            ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
            write_file(target + L"\\keep.txt", "mine");
        } else {
            remove_tree(target);
            write_file(target, "mine");
        }
        process_result r = extract_in_child(blob);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error, per-run directory '" + narrow(target) + "' already exists.\r\n");
        EXPECT_EQ(read_file(as_directory ? target + L"\\keep.txt" : target), "mine");
        EXPECT_FALSE(path_exists(target + L"\\main.dll"));
    }
}

// Each failure comes back to the caller with its file closed, says whether
// space ran out, and is reported as the entry loop always reported it.
TEST_F(extraction, failures_end_the_run_with_their_report) {
    const std::string unpack = "Error, couldn't unpack file to target path. ([Error ";
    const std::string written_and_closed = "\r\ndeletable=1\r\n";
    struct failure_case {
        const char* label;
        std::string blob;
        const wchar_t* write;
        const wchar_t* directory;
        std::string out;
        std::string err;
        bool folder_made;
    } cases[] = {
        {"a directory stands at the file's path", blob_of({{L"d\\f", "x"}, {L"d", "y"}}), L"", L"", "space=0\r\n",
         "Error, failed to open '" + narrow(target) + "\\d' for writing.\r\n", true},
        {"the write fails", blob_of({{L"main.dll", "M"}}), L"fail", L"", "space=0" + written_and_closed,
         unpack + "29] " + system_text(ERROR_WRITE_FAULT) + ")\r\n", true},
        {"the write comes up short", blob_of({{L"main.dll", "M"}}), L"short", L"", "space=1" + written_and_closed,
         unpack + "112] " + system_text(ERROR_DISK_FULL) + ")\r\n", true},
        {"the write finds the disk full", blob_of({{L"main.dll", "M"}}), L"handle_full", L"",
         "space=1" + written_and_closed, unpack + "39] " + system_text(ERROR_HANDLE_DISK_FULL) + ")\r\n", true},
        // The folder is never made some other way, without its list, nor
        // taken over should someone else make it in the meantime.
        {"the per-run folder cannot be made owner-only", blob_of({{L"main.dll", "M"}, {L"sub\\f", "x"}}), L"",
         L"refuse_owner_only", "space=0\r\n",
         "Error, failed to open '" + narrow(target) + "\\main.dll' for writing.\r\n", false},
        {"no space for the per-run folder", blob_of({{L"main.dll", "M"}}), L"", L"full_run_folder", "space=1\r\n",
         "Error, failed to open '" + narrow(target) + "\\main.dll' for writing.\r\n", false},
        // The open then fails with "path not found", which must not hide
        // why the folder is missing.
        {"no space for a folder below it", blob_of({{L"main.dll", "M"}, {L"sub\\deeper\\f", "x"}}), L"",
         L"full_below", "space=1\r\n",
         "Error, failed to open '" + narrow(target) + "\\sub\\deeper\\f' for writing.\r\n", true},
    };
    for (unsigned threads : thread_counts)
    for (const failure_case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.label << ", threads " << threads);
        remove_tree(target);
        process_result r = extract_in_child(c.blob, false, c.write, c.directory, threads);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(path_exists(target), c.folder_made);
    }
}

// Writers may meet failures in any order; the report is always that of the
// first failing entry in payload order, as the one-thread loop gives it. Here
// the later failure happens first, on another writer, and every file is
// large enough to travel alone.
TEST_F(extraction, the_first_failing_entry_in_payload_order_is_reported) {
    const std::string content = pattern_bytes(writer_slot_size / 2 + 1, 3);
    const std::string open_early = "Error, failed to open '" + narrow(target) + "\\early_open' for writing.\r\n";
    const std::string write_fault =
        "Error, couldn't unpack file to target path. ([Error 29] " + system_text(ERROR_WRITE_FAULT) + ")\r\n";
    const struct {
        const wchar_t* early;
        const wchar_t* late;
        std::string err;
    } rows[] = {
        {L"early_open", L"late_open", open_early},
        {L"early_write", L"late_open", write_fault},
        {L"early_open", L"late_write", open_early},
    };
    for (const auto& row : rows)
    for (unsigned threads : thread_counts) {
        SCOPED_TRACE(testing::Message() << narrow(row.early) << " then " << narrow(row.late) << ", threads " << threads);
        remove_tree(target);
        std::string blob = blob_of({{L"main.dll", "M"}, {L"a", content}, {row.early, content}, {L"b", content},
                                    {L"c", content}, {row.late, content}, {L"d", content}});
        process_result r = extract_in_child(blob, false, L"", L"", threads, L"ordering");
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.err, row.err);
        // One thread fails at the first and never reaches the second.
        EXPECT_NE(r.out.find(threads == 1 ? "threads_differ=0" : "threads_differ=1"), std::string::npos) << r.out;
        EXPECT_EQ(read_file(target + L"\\a"), content);
    }
}

TEST_F(extraction, names_that_would_leave_the_folder_or_open_a_device_are_refused) {
    // Each hostile name comes second, after a harmless entry, and aims at a
    // file beside the per-run folder.
    const wchar_t* hostile[] = {
        L"..\\escaped", L"sub\\..\\..\\escaped", L"../escaped", L"sub/../../escaped",
        L"\\escaped", L"/escaped", L"C:escaped", L"sub\\\\x", L"sub\\", L".\\x",
        L"... \\x", L".. \\escaped", L"x:stream",
        // Device names, which CreateFileW opens as the device: in any case,
        // with an extension or blanks before it, in any component.
        L"CON", L"nul", L"Prn.txt", L"sub\\aux", L"AUX .log", L"com1", L"LPT9.tar.gz", L"COM0",
        L"sub\\conin$", L"CONOUT$.x", L"lpt\u00b9", L"NUL\\x",
        // Short names' forms, which may open another entry's file or folder.
        L"LONGNA~1.TXT", L"sub\\progra~1\\x",
    };
    for (const wchar_t* name : hostile) {
        SCOPED_TRACE(narrow(name));
        remove_tree(target);
        for (bool child_run : {false, true}) {
            // In a child run the hostile name is the first, the main library.
            std::string blob = child_run ? blob_of({{name, "evil"}}) : blob_of({{L"main.dll", "M"}, {name, "evil"}});
            process_result r = extract_in_child(blob, child_run);
            EXPECT_EQ(r.exit_code, 2u);
            EXPECT_EQ(r.out, stdout_report("Error, couldn't decode attached data."));
            EXPECT_EQ(r.err, "");
            EXPECT_FALSE(path_exists(folder + L"\\escaped"));
            remove_tree(target);
        }
    }
    // Dots inside names and components are ordinary characters, and names
    // that only begin like a device, or hold a '~' no short name ends in,
    // are ordinary names.
    process_result r = extract_in_child(blob_of({{L"main.dll", "M"}, {L"a..b\\..c\\.d", "ok"},
                                                 {L"console\\null.txt", "a"}, {L"com10", "b"}, {L"xcon", "c"},
                                                 {L"lpt", "d"}, {L"a~b.txt", "e"}}));
    EXPECT_EQ(r.exit_code, 0u) << r.out << r.err;
    EXPECT_EQ(read_file(target + L"\\a..b\\..c\\.d"), "ok");
    EXPECT_EQ(read_file(target + L"\\console\\null.txt"), "a");
    EXPECT_EQ(read_file(target + L"\\com10"), "b");
    EXPECT_EQ(read_file(target + L"\\a~b.txt"), "e");
}

TEST(extraction_limits, name_and_path_capacity) {
    struct capacity_case {
        const char* label;
        size_t target_length;
        size_t name_length;
        DWORD exit_code;
        std::string out;
    } cases[] = {
        {"name of 1023 units", 20, 1023, 0, case_passed_output},
        {"name of 1024 units", 20, 1024, 2, stdout_report("Error, couldn't decode attached data.")},
        {"path of 4095 units", 4095 - 1 - 1023, 1023, 0, case_passed_output},
        {"path of 4096 units", 4096 - 1 - 1023, 1023, abnormal_stop_status, ""},
        {"path of 4095 units, short name", 4095 - 1 - 8, 8, 0, case_passed_output},
        {"path of 4096 units, short name", 4096 - 1 - 8, 8, abnormal_stop_status, ""},
    };
    for (const capacity_case& c : cases) {
        SCOPED_TRACE(c.label);
        process_options options;
        options.set_env[L"PAYLOAD_TEST_TARGET_LENGTH"] = std::to_wstring(c.target_length);
        options.set_env[L"PAYLOAD_TEST_NAME_LENGTH"] = std::to_wstring(c.name_length);
        process_result r = run_case("path_capacity", options);
        EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
    }
}
