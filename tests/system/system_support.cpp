/*
 * Starts child processes for the system tests, gathers what they leave behind, and holds helpers
 * for reading their reports and naming their folders. A launch runs in two halves: start_process
 * picks the standard handles and fills a started_process, and finish_process waits on it, closes
 * its handle and collects redirected output. run_launch joins both halves for a caller that has
 * nothing to do while the child runs. A failed start shows as a null process handle, which becomes
 * exit code 0xDEADDEAD.
 */
#include "tests/system/system_support.h"

#include <wchar.h>

#include <cstdlib>

started_process start_process(const std::wstring& command_line, const launch_options& options, std::string* error) {
    started_process started;
    DWORD flags = 0;
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    switch (options.streams) {
    case stream_setup::files: {
        redirect_files files = open_redirect_files(narrow(options.input));
        started.io_folder = files.folder;
        for (int i = 0; i < 3; ++i) handles[i] = files.handles[i];
        break;
    }
    case stream_setup::nul:
        handles[0] = open_inheritable(L"NUL", false);
        handles[1] = open_inheritable(L"NUL", true);
        handles[2] = open_inheritable(L"NUL", true);
        break;
    case stream_setup::invalid:
        handles[0] = handles[1] = handles[2] = INVALID_HANDLE_VALUE;
        break;
    case stream_setup::null:
        // The three null handles are still passed on, unlike the detached setup, which passes no
        // handle array at all.
        break;
    case stream_setup::detached:
        flags |= DETACHED_PROCESS;
        break;
    }
    if (options.detach) flags |= DETACHED_PROCESS;
    if (options.new_console_group) flags |= CREATE_NEW_PROCESS_GROUP;
    PROCESS_INFORMATION info{};
    DWORD start_error = start_child(command_line, options, flags,
                                    options.streams == stream_setup::detached ? nullptr : handles, info);
    // Closed whether or not the start worked. The null and invalid setups hold no real handle, so
    // those values are skipped.
    for (HANDLE h : handles) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (start_error != 0) {
        if (error != nullptr) *error = "CreateProcessW failed with " + std::to_string(start_error);
        return started;
    }
    CloseHandle(info.hThread);
    started.process = info.hProcess;
    started.pid = info.dwProcessId;
    return started;
}

// Clearing the handle after closing it makes a second call return 0xDEADDEAD instead of closing it
// twice. Output is collected only after the wait, and only for the files setup, which alone sets
// io_folder.
process_result finish_process(started_process& started, DWORD timeout_ms) {
    process_result result;
    if (started.process == nullptr) {
        result.exit_code = 0xDEADDEAD;
        return result;
    }
    result.exit_code = wait_for_exit(started.process, timeout_ms);
    CloseHandle(started.process);
    started.process = nullptr;
    if (!started.io_folder.empty()) collect_redirect_files(started.io_folder, result);
    return result;
}

process_result run_launch(const std::wstring& command_line, const launch_options& options, DWORD timeout_ms) {
    std::string error;
    started_process started = start_process(command_line, options, &error);
    if (started.process == nullptr) {
        process_result failed;
        failed.exit_code = 0xDEADDEAD;
        failed.err = error;
        return failed;
    }
    return finish_process(started, timeout_ms);
}

std::wstring self_folder() {
    std::wstring self = self_path();
    return self.substr(0, self.rfind(L'\\'));
}

std::wstring fixture_path(const wchar_t* name) {
    return self_folder() + L"\\fixtures\\" + name;
}

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        // Unsigned subtraction keeps the elapsed time right when the tick count wraps to zero. The
        // last check catches a condition that came true during the final sleep.
        if (GetTickCount() - start > timeout_ms) return condition();
        Sleep(2);
    }
}

std::string system_text(DWORD code) {
    char* message = nullptr;
    DWORD length = FormatMessageA(
        FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
        1033, reinterpret_cast<char*>(&message), 0, nullptr);
    if (length == 0 || message == nullptr) return "unknown error";
    std::string text(message, length);
    // FormatMessageA allocated this buffer, so it is freed once the text is copied.
    LocalFree(message);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::string os_error_line(const std::string& message, DWORD code) {
    // The signed cast prints codes from 0x80000000 up as negative numbers: 0xC0000005 becomes
    // -1073741819.
    return message + " ([Error " + std::to_string(static_cast<long>(static_cast<int>(code))) + "] " +
           system_text(code) + ")\r\n";
}

int soak_factor() {
    const char* value = std::getenv("VASTEL_TEST_SOAK");
    int factor = value != nullptr ? std::atoi(value) : 1;
    // Unset, non-numeric, zero and negative values all give 1, so loops scaled by the factor never
    // become empty.
    return factor > 0 ? factor : 1;
}

// Accepts names such as onefile_1234_567890_Ab-d_FgHiJk: a process ID of one or more digits, six
// digits, then eleven characters. The last part may itself contain underscores, so it is checked
// by position, not by splitting.
bool is_run_folder_name(const std::wstring& name) {
    if (name.rfind(L"onefile_", 0) != 0) return false;
    size_t pid_end = name.find(L'_', 8);
    if (pid_end == std::wstring::npos || pid_end == 8) return false;
    for (size_t i = 8; i < pid_end; ++i) {
        if (!iswdigit(name[i])) return false;
    }
    std::wstring rest = name.substr(pid_end + 1);
    if (rest.size() != 6 + 1 + 11 || rest[6] != L'_') return false;
    for (size_t i = 0; i < 6; ++i) {
        if (!iswdigit(rest[i])) return false;
    }
    for (size_t i = 7; i < rest.size(); ++i) {
        wchar_t c = rest[i];
        bool alphabet = (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z') || (c >= L'0' && c <= L'9') ||
                        c == L'-' || c == L'_';
        if (!alphabet) return false;
    }
    return true;
}

bool is_run_folder_of(const std::wstring& name, DWORD pid) {
    // The underscore after the ID keeps process 12 from matching a folder of process 123.
    return is_run_folder_name(name) && name.rfind(L"onefile_" + std::to_wstring(pid) + L"_", 0) == 0;
}

std::vector<std::string> reported_values(const std::string& out, const std::string& key) {
    std::vector<std::string> found;
    size_t at = 0;
    while (at < out.size()) {
        size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Including the equals sign keeps the key "arg" from matching "argv0=" lines.
        if (line.rfind(key + "=", 0) == 0) found.push_back(line.substr(key.size() + 1));
        at = end + 1;
    }
    return found;
}
