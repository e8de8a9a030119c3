/*
 * Runs a program with its standard streams on three pipes. start_piped keeps one end of each pipe,
 * finish_piped feeds the input, drains both outputs and closes the handles, and run_piped does
 * both in turn. Between the two, read_until can watch output as it arrives; the bytes it takes no
 * longer reach finish_piped's result.
 */
#include "tests/launcher/pipe_process.h"

#include <thread>

namespace {

// The program's end of a pipe is inheritable, ours is not.
bool make_pipe(HANDLE& ours, HANDLE& theirs, bool they_read) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    ours = they_read ? write_end : read_end;
    theirs = they_read ? read_end : write_end;
    // CreatePipe made both ends inheritable. A child holding the write end of its own input would
    // never see that input end.
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

void close_handle(HANDLE& handle) {
    if (handle != nullptr) CloseHandle(handle);
    handle = nullptr;
}

}  // namespace

piped_process start_piped(const std::wstring& command_line, const process_options& options, DWORD creation_flags) {
    piped_process started;
    HANDLE their_in = nullptr, their_out = nullptr, their_err = nullptr;
    if (!make_pipe(started.input, their_in, true) || !make_pipe(started.output, their_out, false) ||
        !make_pipe(started.error, their_err, false)) {
        return started;
    }
    const HANDLE theirs[3] = {their_in, their_out, their_err};
    PROCESS_INFORMATION info{};
    if (start_child(command_line, options, creation_flags, theirs, info) == 0) {
        CloseHandle(info.hThread);
        started.process = info.hProcess;
        started.process_id = info.dwProcessId;
    }
    // While a write end stays open here, reading the program's output never reaches its end.
    for (HANDLE h : theirs) CloseHandle(h);
    return started;
}

bool read_until(HANDLE pipe, const std::string& marker, std::string& received, DWORD bound_ms) {
    DWORD waited = 0;
    // The search covers all of received, so a marker split between two reads is found, and one
    // already there returns true without reading.
    while (received.find(marker) == std::string::npos) {
        DWORD available = 0;
        // ReadFile would block on an empty pipe; peeking first keeps the bound. Only sleeps count
        // towards it: 60000 ms allows 6000 empty polls.
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return false;
        if (available == 0) {
            if (waited >= bound_ms) return false;
            Sleep(10);
            waited += 10;
            continue;
        }
        std::string chunk(available, '\0');
        DWORD got = 0;
        if (!ReadFile(pipe, chunk.data(), available, &got, nullptr)) return false;
        received.append(chunk.data(), got);
    }
    return true;
}

process_result finish_piped(piped_process& started, const std::string& input, DWORD timeout_ms) {
    process_result result;
    if (started.process == nullptr) {
        result.exit_code = 0xDEADDEAD;
        close_handle(started.input);
        close_handle(started.output);
        close_handle(started.error);
        return result;
    }
    // Both readers run before the input is written: otherwise the program could block on a full
    // output pipe while this side blocks on its input.
    std::thread out_reader([&] { result.out = read_to_end(started.output); });
    std::thread err_reader([&] { result.err = read_to_end(started.error); });
    DWORD written = 0;
    if (!input.empty()) WriteFile(started.input, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    // Closed before the wait, since a program that reads its input to the end would not exit until
    // then.
    close_handle(started.input);
    result.exit_code = wait_for_exit(started.process, timeout_ms);
    // The threads use result and the pipe handles, so both must end before the handles are closed.
    out_reader.join();
    err_reader.join();
    close_handle(started.process);
    close_handle(started.output);
    close_handle(started.error);
    return result;
}

process_result run_piped(const std::wstring& command_line, const process_options& options) {
    piped_process started = start_piped(command_line, options);
    return finish_piped(started, "", options.timeout_ms);
}
