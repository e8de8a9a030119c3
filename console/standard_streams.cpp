#include "console/standard_streams.h"

#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <stdio.h>

namespace vastel {

bool stdout_unusable;
bool stderr_unusable;
bool stdin_unusable;

namespace {

constexpr DWORD output_always_bits = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
constexpr DWORD output_tried_bits = ENABLE_VIRTUAL_TERMINAL_PROCESSING;
constexpr DWORD input_always_bits = ENABLE_PROCESSED_INPUT;
constexpr DWORD input_tried_bits = ENABLE_VIRTUAL_TERMINAL_INPUT;
constexpr DWORD auto_position_bit = 0x100;  // ENABLE_AUTO_POSITION

struct stream_row {
    int stream_index;  // 0 stdin, 1 stdout, 2 stderr
    DWORD standard_handle;
    const char* nul_mode;
    int descriptor_flags;
    DWORD always_bits;
    DWORD tried_bits;
};

constexpr stream_row stdout_row = {1, STD_OUTPUT_HANDLE, "w", _O_TEXT | _O_WRONLY, output_always_bits, output_tried_bits};
constexpr stream_row stderr_row = {2, STD_ERROR_HANDLE, "w", _O_TEXT | _O_WRONLY, output_always_bits, output_tried_bits};
constexpr stream_row stdin_row = {0, STD_INPUT_HANDLE, "r", _O_TEXT | _O_RDONLY, input_always_bits, input_tried_bits};

FILE* stream_of(const stream_row& row) {
    switch (row.stream_index) {
    case 0: return stdin;
    case 1: return stdout;
    default: return stderr;
    }
}

bool handle_is_valid(HANDLE handle) {
    return handle != nullptr && handle != INVALID_HANDLE_VALUE;
}

HANDLE stream_handle(FILE* stream) {
    return reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
}

// Inheritable, so that the child run can be given the console devices.
SECURITY_ATTRIBUTES inheritable_handles() {
    SECURITY_ATTRIBUTES attributes = {};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = nullptr;
    attributes.bInheritHandle = TRUE;
    return attributes;
}

HANDLE open_console_device(const wchar_t* name) {
    SECURITY_ATTRIBUTES attributes = inheritable_handles();
    return CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                       &attributes, OPEN_EXISTING, 0, nullptr);
}

// The C runtime found no usable standard handle for the stream at start-up.
// It goes onto the NUL device first, so that it has a descriptor whatever
// follows, and then onto a duplicate of the standard handle if there is one.
void repair_stream(const stream_row& row) {
    FILE* stream = stream_of(row);
    if (_fileno(stream) >= 0) return;
    freopen("NUL", row.nul_mode, stream);
    HANDLE handle = GetStdHandle(row.standard_handle);
    if (handle_is_valid(handle)) {
        bool moved = false;
        int descriptor = _open_osfhandle(reinterpret_cast<intptr_t>(handle), row.descriptor_flags);
        // The stream's descriptor takes an inheritable duplicate; closing the
        // temporary descriptor also closes the handle GetStdHandle gave. When
        // the duplicate cannot be made, the descriptor keeps the handle open
        // rather than leave the process with a closed standard handle.
        if (descriptor >= 0 && _dup2(descriptor, _fileno(stream)) == 0) {
            _close(descriptor);
            moved = true;
        }
        _setmode(_fileno(stream), _O_U8TEXT);
        update_console_mode(moved ? stream_handle(stream) : handle, row.always_bits, row.tried_bits);
    }
    clearerr(stream);
}

void install_output(const stream_row& row, bool unusable) {
    FILE* stream = stream_of(row);
    if (unusable) {
        HANDLE device = open_console_device(L"CONOUT$");
        _wfreopen(L"CONOUT$", L"wb", stream);
        setvbuf(stream, nullptr, _IONBF, 0);
        _setmode(_fileno(stream), _O_U8TEXT);
        update_console_mode(device, row.always_bits, row.tried_bits);
        update_console_mode(stream_handle(stream), row.always_bits, row.tried_bits);
        SetStdHandle(row.standard_handle, device);
    } else {
        setvbuf(stream, nullptr, _IONBF, 0);
        // A stream without descriptor gives INVALID_HANDLE_VALUE, and that is
        // what the child run is then handed.
        SetStdHandle(row.standard_handle, stream_handle(stream));
    }
}

void install_input() {
    if (!stdin_unusable) {
        SetStdHandle(STD_INPUT_HANDLE, stream_handle(stdin));
        return;
    }
    HANDLE device = open_console_device(L"CONIN$");
    DWORD mode = 0;
    GetConsoleMode(device, &mode);
    // A console in auto-position mode is left as it is, input handle and all.
    if ((mode & auto_position_bit) != 0) return;
    _wfreopen(L"CONIN$", L"rb", stdin);
    _setmode(_fileno(stdin), _O_U8TEXT);
    update_console_mode(device, input_always_bits, input_tried_bits);
    update_console_mode(stream_handle(stdin), input_always_bits, input_tried_bits);
    SetStdHandle(STD_INPUT_HANDLE, device);
}

}  // namespace

void update_console_mode(HANDLE handle, DWORD always_bits, DWORD tried_bits) {
    DWORD mode = 0;
    if (!GetConsoleMode(handle, &mode)) return;
    // Consoles before Windows 10 refuse the virtual terminal bits.
    if (!SetConsoleMode(handle, mode | always_bits | tried_bits)) {
        SetConsoleMode(handle, mode | always_bits);
    }
}

void setup_standard_streams() {
    bool attached = AttachConsole(ATTACH_PARENT_PROCESS) != 0;
    if (attached || handle_is_valid(GetStdHandle(STD_OUTPUT_HANDLE))) {
        repair_stream(stdout_row);
        repair_stream(stderr_row);
        repair_stream(stdin_row);
        stdin_unusable = _fileno(stdin) < 0;
        stdout_unusable = _fileno(stdout) < 0;
        stderr_unusable = _fileno(stderr) < 0;
    }
    install_output(stdout_row, stdout_unusable);
    install_output(stderr_row, stderr_unusable);
    install_input();
}

bool process_has_console() {
    DWORD process_ids[1];
    return GetConsoleProcessList(process_ids, 1) != 0;
}

}  // namespace vastel
