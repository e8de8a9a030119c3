// Which fatal reports go unseen, decided from the process's own standard
// handles (real files, pipes and the NUL device; a console where one is
// faked), and what the fatal reports hand to a registered dialog.
#include <gtest/gtest.h>
#include <stdio.h>
#include <windows.h>

#include <string>

#include "console/abnormal_stop.h"
#include "console/fatal.h"
#include "console/report_dialog.h"
#include "tests/launcher/import_swap.h"
#include "tests/support/child_process.h"
#include "tests/support/system_text.h"

using namespace vastel;

IMPORT_SLOT(GetConsoleMode);
IMPORT_SLOT(GetConsoleProcessList);

namespace {

// The console of a row: attached to the process, or not, whatever the
// process that runs the test has.
DWORD WINAPI with_console(LPDWORD ids, DWORD) {
    ids[0] = GetCurrentProcessId();
    return 1;
}
DWORD WINAPI without_console(LPDWORD, DWORD) {
    return 0;
}

// A character device that answers as a console does: the NUL device, with
// GetConsoleMode taken over for it alone.
HANDLE fake_console_handle;
BOOL WINAPI console_mode_of_fake(HANDLE handle, LPDWORD mode) {
    if (handle != fake_console_handle) return FALSE;
    *mode = ENABLE_PROCESSED_OUTPUT;
    return TRUE;
}

enum class kind { none, null, nul, console, file, pipe };

const char* name_of(kind k) {
    switch (k) {
    case kind::none: return "invalid";
    case kind::null: return "null";
    case kind::nul: return "NUL";
    case kind::console: return "console";
    case kind::file: return "file";
    default: return "pipe";
    }
}

// One handle of each kind, open for the whole test.
struct handles {
    std::wstring folder = make_temp_folder(L"vreport_");
    HANDLE nul =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE console =
        CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    HANDLE file = CreateFileW((folder + L"\\out").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    HANDLE pipe_read = nullptr, pipe_write = nullptr;
    HANDLE saved_output = GetStdHandle(STD_OUTPUT_HANDLE), saved_error = GetStdHandle(STD_ERROR_HANDLE);
    scoped_import mode{&__imp_GetConsoleMode, reinterpret_cast<void*>(&console_mode_of_fake)};

    handles() {
        CreatePipe(&pipe_read, &pipe_write, nullptr, 0);
        fake_console_handle = console;
    }
    ~handles() {
        SetStdHandle(STD_OUTPUT_HANDLE, saved_output);
        SetStdHandle(STD_ERROR_HANDLE, saved_error);
        for (HANDLE h : {nul, console, file, pipe_read, pipe_write}) CloseHandle(h);
        remove_tree(folder);
    }
    HANDLE of(kind k) const {
        switch (k) {
        case kind::none: return INVALID_HANDLE_VALUE;
        case kind::null: return nullptr;
        case kind::nul: return nul;
        case kind::console: return console;
        case kind::file: return file;
        default: return pipe_write;
        }
    }
};

}  // namespace

TEST(report_dialog, consoles_files_and_pipes_reach_someone_nul_and_nothing_do_not) {
    handles h;
    ASSERT_NE(h.nul, INVALID_HANDLE_VALUE);
    ASSERT_NE(h.file, INVALID_HANDLE_VALUE);
    ASSERT_NE(h.pipe_write, nullptr);
    const struct {
        kind handle;
        bool reaches;
    } rows[] = {{kind::none, false},   {kind::null, false}, {kind::nul, false},
                {kind::console, true}, {kind::file, true},  {kind::pipe, true}};
    for (const auto& r : rows) EXPECT_EQ(stream_reaches_someone(h.of(r.handle)), r.reaches) << name_of(r.handle);
}

// Unseen only with no console at all and with both the report's own stream
// and standard error leading nowhere.
TEST(report_dialog, a_report_goes_unseen_only_where_nothing_can_show_it) {
    handles h;
    const struct {
        bool console;
        kind output, error;
        DWORD stream;
        bool unseen;
    } rows[] = {
        // A double click: no console, no handles, or the NUL device.
        {false, kind::none, kind::none, STD_OUTPUT_HANDLE, true},
        {false, kind::none, kind::none, STD_ERROR_HANDLE, true},
        {false, kind::null, kind::null, STD_ERROR_HANDLE, true},
        {false, kind::nul, kind::nul, STD_OUTPUT_HANDLE, true},
        {false, kind::nul, kind::nul, STD_ERROR_HANDLE, true},
        // A console, even with both streams sent to NUL on purpose.
        {true, kind::none, kind::none, STD_OUTPUT_HANDLE, false},
        {true, kind::nul, kind::nul, STD_ERROR_HANDLE, false},
        {false, kind::console, kind::console, STD_OUTPUT_HANDLE, false},
        // The report's own stream is read by someone.
        {false, kind::file, kind::none, STD_OUTPUT_HANDLE, false},
        {false, kind::pipe, kind::nul, STD_OUTPUT_HANDLE, false},
        // Standard error is redirected: its reader sees the failure.
        {false, kind::none, kind::file, STD_OUTPUT_HANDLE, false},
        {false, kind::nul, kind::pipe, STD_OUTPUT_HANDLE, false},
        {false, kind::none, kind::pipe, STD_ERROR_HANDLE, false},
        // Standard output alone redirected does not carry standard error's
        // report.
        {false, kind::file, kind::none, STD_ERROR_HANDLE, true},
    };
    for (const auto& r : rows) {
        scoped_import list(&__imp_GetConsoleProcessList,
                           reinterpret_cast<void*>(r.console ? &with_console : &without_console));
        SetStdHandle(STD_OUTPUT_HANDLE, h.of(r.output));
        SetStdHandle(STD_ERROR_HANDLE, h.of(r.error));
        bool unseen = report_goes_unseen(r.stream);
        SetStdHandle(STD_OUTPUT_HANDLE, h.saved_output);
        SetStdHandle(STD_ERROR_HANDLE, h.saved_error);
        EXPECT_EQ(unseen, r.unseen) << "console " << r.console << ", out " << name_of(r.output) << ", err "
                                    << name_of(r.error) << ", report on "
                                    << (r.stream == STD_OUTPUT_HANDLE ? "out" : "err");
    }
}

namespace {

// The registered dialog of the cases below: appends each text it is given,
// and a line end, to the file VASTEL_TEST_REPORT names.
void record_dialog(const wchar_t* text) {
    wchar_t path[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"VASTEL_TEST_REPORT", path, MAX_PATH);
    HANDLE file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, 0, nullptr);
    std::string line = narrow(text) + "\n";
    DWORD written = 0;
    WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    CloseHandle(file);
}

// The case's streams stay on the files its starter reads, while the standard
// handles that decide say that nothing would show the report; standard error
// keeps its file where keep_error says so.
void unseen_streams(bool keep_error = false) {
    swap_import(&__imp_GetConsoleProcessList, reinterpret_cast<void*>(&without_console));
    SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
    if (!keep_error) SetStdHandle(STD_ERROR_HANDLE, INVALID_HANDLE_VALUE);
    set_report_dialog(record_dialog);
}

}  // namespace

VASTEL_CASE(dialog_header_message) {
    unseen_streams();
    fatal_missing_header();
}
VASTEL_CASE(dialog_load_dll_error) {
    unseen_streams();
    fatal_os_error("Error, load DLL.", ERROR_FILE_NOT_FOUND);
}
VASTEL_CASE(dialog_open_error) {
    unseen_streams();
    fatal_open_error(L"C:\\t\\caf\u00e9\\\u4e2d.dll");
}
VASTEL_CASE(dialog_expand_error) {
    unseen_streams();
    fatal_expand_error(L"{HOME}");
}
VASTEL_CASE(dialog_abnormal_stop) {
    unseen_streams();
    abnormal_stop();
}
VASTEL_CASE(dialog_seen_on_error_file) {
    unseen_streams(true);
    fatal_decode_error();
}
VASTEL_CASE(dialog_in_cleanup) {
    unseen_streams();
    set_fatal_cleanup([] { fatal_message("Error, inner."); });
    fatal_decode_error();
}

// The dialog gets the report's line once, as written (but whole, where the
// narrow stream had to drop characters), and the process then ends as the
// report says; the abnormal stop and a report somebody sees bring none.
TEST(report_dialog, fatal_reports_hand_an_unseen_line_to_the_dialog_once) {
    const struct {
        const char* name;
        DWORD exit_code;
        std::string dialog;
    } rows[] = {
        {"dialog_header_message", 2, "Error, couldn't find attached data header.\n"},
        {"dialog_load_dll_error", 2, "Error, load DLL. ([Error 2] " + system_text(ERROR_FILE_NOT_FOUND) + ")\n"},
        {"dialog_open_error", 2, "Error, failed to open 'C:\\t\\caf\xc3\xa9\\\xe4\xb8\xad.dll' for writing.\n"},
        {"dialog_expand_error", abnormal_stop_status, "Error, couldn't runtime expand spec '{HOME}'.\n"},
        {"dialog_abnormal_stop", abnormal_stop_status, ""},
        {"dialog_seen_on_error_file", 2, ""},
        {"dialog_in_cleanup", 2, "Error, inner.\n"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.name);
        std::wstring folder = make_temp_folder(L"vdialog_");
        process_options options;
        options.set_env[L"VASTEL_TEST_REPORT"] = folder + L"\\dialog";
        process_result result = run_case(r.name, options);
        EXPECT_EQ(result.exit_code, r.exit_code);
        EXPECT_EQ(read_file(folder + L"\\dialog"), r.dialog);
        remove_tree(folder);
    }
}
