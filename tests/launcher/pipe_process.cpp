#include "tests/launcher/pipe_process.h"

#include <map>
#include <thread>
#include <vector>

namespace {

std::vector<wchar_t> environment_block(const process_options& options) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        std::wstring name = entry.substr(0, eq);
        const std::wstring& drop = options.unset_env_prefix;
        if (!drop.empty() && _wcsnicmp(name.c_str(), drop.c_str(), drop.size()) == 0) continue;
        vars[name] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : options.set_env) {
        for (auto it = vars.begin(); it != vars.end();) {
            it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
        }
        vars[name] = value;
    }
    std::vector<wchar_t> out;
    for (const auto& [name, value] : vars) {
        std::wstring entry = name + L"=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

// The program's end of a pipe is inheritable, ours is not.
bool make_pipe(HANDLE& ours, HANDLE& theirs, bool they_read) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) return false;
    ours = they_read ? write_end : read_end;
    theirs = they_read ? read_end : write_end;
    SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0);
    return true;
}

std::string drain(HANDLE pipe) {
    std::string bytes;
    char chunk[4096];
    DWORD got = 0;
    while (ReadFile(pipe, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    return bytes;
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
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = their_in;
    startup.hStdOutput = their_out;
    startup.hStdError = their_err;
    std::vector<wchar_t> environment = environment_block(options);
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    PROCESS_INFORMATION info{};
    if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_UNICODE_ENVIRONMENT | creation_flags,
                       environment.data(),
                       options.current_directory.empty() ? nullptr : options.current_directory.c_str(), &startup,
                       &info)) {
        CloseHandle(info.hThread);
        started.process = info.hProcess;
        started.process_id = info.dwProcessId;
    }
    CloseHandle(their_in);
    CloseHandle(their_out);
    CloseHandle(their_err);
    return started;
}

bool read_until(HANDLE pipe, const std::string& marker, std::string& received, DWORD bound_ms) {
    DWORD waited = 0;
    while (received.find(marker) == std::string::npos) {
        DWORD available = 0;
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
    std::thread out_reader([&] { result.out = drain(started.output); });
    std::thread err_reader([&] { result.err = drain(started.error); });
    DWORD written = 0;
    if (!input.empty()) WriteFile(started.input, input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    close_handle(started.input);
    if (WaitForSingleObject(started.process, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(started.process, 0xDEAD);
        WaitForSingleObject(started.process, INFINITE);
    }
    GetExitCodeProcess(started.process, &result.exit_code);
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
