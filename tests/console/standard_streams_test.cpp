// setup_standard_streams in fresh processes started with the standard handle
// set-ups a launcher meets, and update_console_mode against consoles that
// accept or refuse the virtual terminal bits.
#include <gtest/gtest.h>
#include <io.h>
#include <stdio.h>
#include <windows.h>

#include <string>
#include <vector>

#include "console/standard_streams.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/pipe_process.h"

using namespace vastel;

IMPORT_SLOT(GetConsoleMode);
IMPORT_SLOT(SetConsoleMode);

namespace {

bool running_under_wine() {
    return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

std::string describe(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) return "invalid";
    if (handle == nullptr) return "null";
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return "console";
    switch (GetFileType(handle)) {
    case FILE_TYPE_CHAR: return "char";  // the NUL device
    case FILE_TYPE_DISK: return "file";
    case FILE_TYPE_PIPE: return "pipe";
    default: return "unknown";
    }
}

// What a case found after setup_standard_streams, one line.
std::string streams_report(const int before_descriptors[3], const HANDLE before_handles[3]) {
    const DWORD ids[3] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    FILE* streams[3] = {stdin, stdout, stderr};
    std::string line;
    for (int i = 0; i < 3; ++i) {
        HANDLE now = GetStdHandle(ids[i]);
        HANDLE behind = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(streams[i])));
        line += i == 0 ? "in=" : i == 1 ? " out=" : " err=";
        line += describe(now);
        if (_fileno(streams[i]) == before_descriptors[i] && now == before_handles[i]) line += ",kept";
        if (_fileno(streams[i]) >= 0 && now == behind) line += ",installed";
    }
    line += " unusable=";
    line += stdin_unusable ? '1' : '0';
    line += stdout_unusable ? '1' : '0';
    line += stderr_unusable ? '1' : '0';
    return line;
}

struct before_setup {
    int descriptors[3] = {_fileno(stdin), _fileno(stdout), _fileno(stderr)};
    HANDLE handles[3] = {GetStdHandle(STD_INPUT_HANDLE), GetStdHandle(STD_OUTPUT_HANDLE),
                         GetStdHandle(STD_ERROR_HANDLE)};
};

// Cases without usable standard streams report into the file named by
// VASTEL_TEST_REPORT.
void write_report(const std::string& line) {
    wchar_t path[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"VASTEL_TEST_REPORT", path, MAX_PATH);
    write_file(path, line);
}

// Starts this program in case mode with the given handles and flags, waits,
// and returns the report.
std::string run_with_handles(const char* name, DWORD flags, bool use_handles, HANDLE output) {
    std::wstring folder = make_temp_folder(L"vstream_");
    std::wstring report = folder + L"\\report";
    SetEnvironmentVariableW(L"VASTEL_TEST_REPORT", report.c_str());
    std::wstring line = quote_argument(self_path()) + L" --case=" + widen(name);
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (use_handles) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
    }
    PROCESS_INFORMATION info{};
    BOOL started = CreateProcessW(self_path().c_str(), buffer.data(), nullptr, nullptr, use_handles, flags, nullptr,
                                  nullptr, &startup, &info);
    SetEnvironmentVariableW(L"VASTEL_TEST_REPORT", nullptr);
    EXPECT_TRUE(started) << GetLastError();
    if (!started) return "";
    WaitForSingleObject(info.hProcess, 60000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    std::string text = read_file(report);
    remove_tree(folder);
    return text;
}

}  // namespace

VASTEL_CASE(redirected) {
    before_setup before;
    setup_standard_streams();
    // No flush: unbuffered streams hand these over at once.
    fputs("early-out", stdout);
    fputs("early-err", stderr);
    while (fgetc(stdin) != EOF) {
    }
    printf("|%s", streams_report(before.descriptors, before.handles).c_str());
    ExitProcess(0);
}

VASTEL_CASE(reported) {
    before_setup before;
    setup_standard_streams();
    write_report(streams_report(before.descriptors, before.handles));
    ExitProcess(0);
}

TEST(setup_standard_streams, redirected_streams_stay_and_output_is_unbuffered) {
    piped_process started = start_piped(quote_argument(self_path()) + L" --case=redirected");
    ASSERT_NE(started.process, nullptr);
    std::string out, err;
    // Both arrive while the case still waits for the end of its input.
    EXPECT_TRUE(read_until(started.output, "early-out", out));
    EXPECT_TRUE(read_until(started.error, "early-err", err));
    process_result r = finish_piped(started);
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(out + r.out,
              "early-out|in=pipe,kept,installed out=pipe,kept,installed err=pipe,kept,installed unusable=000");
    EXPECT_EQ(err + r.err, "early-err");
}

TEST(setup_standard_streams, files_stay_as_they_are) {
    process_result r = run_case("redirected", {});
    EXPECT_EQ(r.exit_code, 0u);
    EXPECT_EQ(r.out, "early-out|in=file,kept,installed out=file,kept,installed err=file,kept,installed unusable=000");
    EXPECT_EQ(r.err, "early-err");
}

TEST(setup_standard_streams, no_console_and_no_handles_installs_invalid_handles) {
    std::string report = run_with_handles("reported", DETACHED_PROCESS, false, nullptr);
    EXPECT_EQ(report, "in=invalid out=invalid err=invalid unusable=000");
}

TEST(setup_standard_streams, standard_output_alone_stays_and_the_others_get_the_nul_device) {
    std::wstring folder = make_temp_folder(L"vstream_out_");
    HANDLE output = open_inheritable(folder + L"\\out", true);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    std::string report = run_with_handles("reported", DETACHED_PROCESS, true, output);
    CloseHandle(output);
    remove_tree(folder);
    if (running_under_wine()) {
        // Wine's msvcrt cannot reopen a stream that has no descriptor
        // (freopen returns NULL), so standard error and input stay without
        // one, and without a console the device fallback finds nothing.
        EXPECT_EQ(report, "in=invalid out=file,kept,installed err=invalid unusable=101");
    } else {
        EXPECT_EQ(report, "in=char,installed out=file,kept,installed err=char,installed unusable=000");
    }
}

// The standard error handle appears only after start-up, as when attaching
// to a console supplies handles the C runtime did not find. The stream must
// end up on that handle, or the handle must stay open: it is still the
// process's to use, and never closed while nothing else holds it.
VASTEL_CASE(late_handle) {
    wchar_t path[MAX_PATH] = L"";
    GetEnvironmentVariableW(L"VASTEL_TEST_REPORT", path, MAX_PATH);
    std::wstring late = std::wstring(path) + L".late";
    HANDLE handle = CreateFileW(late.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    SetStdHandle(STD_ERROR_HANDLE, handle);
    setup_standard_streams();
    DWORD written = 0;
    bool still_open = WriteFile(handle, "x", 1, &written, nullptr) != 0;
    CloseHandle(handle);
    DeleteFileW(late.c_str());
    write_report(_fileno(stderr) >= 0 || still_open ? "usable" : "closed and lost");
    ExitProcess(0);
}

TEST(setup_standard_streams, a_handle_the_stream_cannot_take_over_stays_open) {
    std::wstring folder = make_temp_folder(L"vstream_late_");
    HANDLE output = open_inheritable(folder + L"\\out", true);
    ASSERT_NE(output, INVALID_HANDLE_VALUE);
    EXPECT_EQ(run_with_handles("late_handle", DETACHED_PROCESS, true, output), "usable");
    CloseHandle(output);
    remove_tree(folder);
}

namespace {

struct console_calls {
    bool is_console;
    bool refuses_tried_bits;
    std::vector<DWORD> modes_set;
};
console_calls fake;

BOOL WINAPI fake_get_mode(HANDLE, DWORD* mode) {
    if (!fake.is_console) return FALSE;
    *mode = 0x10;
    return TRUE;
}

BOOL WINAPI fake_set_mode(HANDLE, DWORD mode) {
    fake.modes_set.push_back(mode);
    return !(fake.refuses_tried_bits && (mode & (0x4 | 0x200)) != 0);
}

}  // namespace

TEST(update_console_mode, adds_the_bits_a_console_accepts) {
    const struct {
        const char* label;
        bool is_console;
        bool refuses;
        DWORD always, tried;
        std::vector<DWORD> expected;
    } rows[] = {
        {"not a console", false, false, 0x3, 0x4, {}},
        {"output, accepted", true, false, 0x3, 0x4, {0x17}},
        {"output, virtual terminal refused", true, true, 0x3, 0x4, {0x17, 0x13}},
        {"input, accepted", true, false, 0x1, 0x200, {0x211}},
        {"input, virtual terminal refused", true, true, 0x1, 0x200, {0x211, 0x11}},
    };
    scoped_import get(&__imp_GetConsoleMode, reinterpret_cast<void*>(&fake_get_mode));
    scoped_import set(&__imp_SetConsoleMode, reinterpret_cast<void*>(&fake_set_mode));
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        fake = {r.is_console, r.refuses, {}};
        update_console_mode(reinterpret_cast<HANDLE>(0x1234), r.always, r.tried);
        EXPECT_EQ(fake.modes_set, r.expected);
    }
}
