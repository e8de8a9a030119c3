#include "console/fatal.h"

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "console/report_dialog.h"

namespace vastel {

namespace {

// One line: the longest message, a path of 4095 units and the system text.
constexpr size_t line_capacity = 8192;
wchar_t wide_line[line_capacity];
char narrow_line[line_capacity * 3];
void (*fatal_cleanup)();

// Cleared before the call: a report from inside the cleanup must end the
// process, not start the cleanup over again.
void run_fatal_cleanup() {
    void (*cleanup)() = fatal_cleanup;
    fatal_cleanup = nullptr;
    if (cleanup != nullptr) cleanup();
}

// Streams that setup_standard_streams moved into UTF-8 mode take wide output
// only: narrow puts/fprintf on them writes garbage or nothing. The C runtime
// has no query for the mode, so it is read back by switching to text mode.
// The launcher only ever uses the UTF-8 wide mode, and that is what is put
// back: Wine's _setmode reports a UTF-8 stream as _O_WTEXT, and restoring
// that value would turn the output into UTF-16.
bool stream_is_wide(FILE* stream) {
    int fd = _fileno(stream);
    if (fd < 0) return false;
    int previous = _setmode(fd, _O_TEXT);
    if (previous == -1) return false;
    bool wide = (previous & (_O_U8TEXT | _O_U16TEXT | _O_WTEXT)) != 0;
    _setmode(fd, wide ? _O_U8TEXT : previous);
    return wide;
}

void append_ascii(const char* text) {
    size_t at = wcslen(wide_line);
    for (const char* p = text; *p != 0; ++p) {
        if (at + 2 > line_capacity) abnormal_stop();
        wide_line[at++] = static_cast<unsigned char>(*p);
    }
    wide_line[at] = 0;
}

// Writes wide_line and one line feed. On a narrow stream the line feed goes
// through the stream's own text translation; characters beyond U+00FF, which
// the "C" locale cannot narrow, become '?'. A line that nobody will see is
// then shown in the dialog, whole, before the process ends.
void write_line(FILE* stream) {
    if (stream_is_wide(stream)) {
        fputws(wide_line, stream);
        fputws(L"\n", stream);
    } else {
        size_t i = 0;
        for (; wide_line[i] != 0; ++i) {
            wchar_t c = wide_line[i];
            narrow_line[i] = c <= 0xFF ? static_cast<char>(c) : '?';
        }
        narrow_line[i] = 0;
        fputs(narrow_line, stream);
        fputs("\n", stream);
    }
    fflush(stream);
    show_report_if_unseen(stream == stdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE, wide_line);
}

// One line on standard error: before, the wide path or spec, after.
void write_quoted_path_line(const char* before, const wchar_t* path, const char* after) {
    wide_line[0] = 0;
    append_ascii(before);
    bounded_append(wide_line, line_capacity, path);
    append_ascii(after);
    write_line(stderr);
}

}  // namespace

void set_fatal_cleanup(void (*cleanup)()) { fatal_cleanup = cleanup; }

void system_error_text(unsigned long error_code, char* text, unsigned long capacity) {
    char* message = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
        nullptr, error_code, 1033, reinterpret_cast<char*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) {
        bounded_copy(text, capacity, "unknown error");
        return;
    }
    for (DWORD i = length; i > 0; --i) {
        if (message[i - 1] != '\r' && message[i - 1] != '\n') break;
        message[i - 1] = 0;
    }
    text[0] = 0;
    // A system text longer than the line has room for is cut, not fatal: the
    // report itself must still come out.
    size_t room = capacity - 1;
    size_t n = strlen(message);
    if (n > room) n = room;
    memcpy(text, message, n);
    text[n] = 0;
    // The process ends right after the report; the allocated text is not
    // released.
}

void fatal_message(const char* message) {
    run_fatal_cleanup();
    wide_line[0] = 0;
    append_ascii(message);
    write_line(stdout);
    exit(2);
}

void fatal_os_error(const char* message, unsigned long error_code) {
    static char system_text[2048];
    char code[32];
    run_fatal_cleanup();
    system_error_text(error_code, system_text, sizeof system_text);
    snprintf(code, sizeof code, "%ld", static_cast<long>(static_cast<int>(error_code)));
    wide_line[0] = 0;
    append_ascii(message);
    append_ascii(" ([Error ");
    append_ascii(code);
    append_ascii("] ");
    append_ascii(system_text);
    append_ascii(")");
    write_line(stderr);
    exit(2);
}

void fatal_open_error(const wchar_t* path) {
    run_fatal_cleanup();
    write_quoted_path_line("Error, failed to open '", path, "' for writing.");
    exit(2);
}

void fatal_expand_error(const wchar_t* spec) {
    write_quoted_path_line("Error, couldn't runtime expand spec '", spec, "'.");
    abnormal_stop();
}

void fatal_missing_header() { fatal_message("Error, couldn't find attached data header."); }
void fatal_out_of_memory() { fatal_message("Error, couldn't allocate memory."); }
void fatal_decode_error() { fatal_message("Error, couldn't decode attached data."); }

void fatal_unpack_error() {
    DWORD code = GetLastError();
    fatal_os_error("Error, couldn't unpack file to target path.", code);
}

void fatal_launch_error(unsigned long error_code) {
    fatal_os_error("Error, couldn't launch child", error_code);
}

void fatal_target_exists(const wchar_t* directory) {
    run_fatal_cleanup();
    write_quoted_path_line("Error, per-run directory '", directory, "' already exists.");
    exit(2);
}

}  // namespace vastel
