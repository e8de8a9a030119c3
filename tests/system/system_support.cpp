#include "tests/system/system_support.h"

#include <wchar.h>

#include <algorithm>
#include <cstdlib>

namespace {

volatile LONG io_folder_counter;

std::vector<wchar_t> environment_block(const launch_options& options) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        std::wstring name = entry.substr(0, eq);
        if (_wcsnicmp(name.c_str(), L"VASTEL_", 7) == 0) continue;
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

HANDLE open_inheritable(const std::wstring& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::wstring fresh_io_folder() {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    for (;;) {
        wchar_t name[80];
        swprintf(name, 80, L"vsys_io_%lu_%ld", GetCurrentProcessId(), InterlockedIncrement(&io_folder_counter));
        std::wstring path = std::wstring(temp) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    }
}

}  // namespace

started_process start_process(const std::wstring& command_line, const launch_options& options, std::string* error) {
    started_process started;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    DWORD flags = CREATE_UNICODE_ENVIRONMENT;
    HANDLE handles[3] = {nullptr, nullptr, nullptr};
    switch (options.streams) {
    case stream_setup::files: {
        started.io_folder = fresh_io_folder();
        write_file(started.io_folder + L"\\in", narrow(options.input));
        handles[0] = open_inheritable(started.io_folder + L"\\in", false);
        handles[1] = open_inheritable(started.io_folder + L"\\out", true);
        handles[2] = open_inheritable(started.io_folder + L"\\err", true);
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
        break;
    case stream_setup::detached:
        flags |= DETACHED_PROCESS;
        break;
    }
    if (options.detach) flags |= DETACHED_PROCESS;
    if (options.new_console_group) flags |= CREATE_NEW_PROCESS_GROUP;
    if (options.streams != stream_setup::detached) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = handles[0];
        startup.hStdOutput = handles[1];
        startup.hStdError = handles[2];
    }
    std::vector<wchar_t> environment = environment_block(options);
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    PROCESS_INFORMATION info{};
    BOOL ok = CreateProcessW(nullptr, line.data(), nullptr, nullptr, options.streams != stream_setup::detached, flags,
                             environment.data(),
                             options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                             &startup, &info);
    DWORD start_error = GetLastError();
    for (HANDLE h : handles) {
        if (h != nullptr && h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
    if (!ok) {
        if (error != nullptr) *error = "CreateProcessW failed with " + std::to_string(start_error);
        return started;
    }
    CloseHandle(info.hThread);
    started.process = info.hProcess;
    started.pid = info.dwProcessId;
    return started;
}

process_result finish_process(started_process& started, DWORD timeout_ms) {
    process_result result;
    if (started.process == nullptr) {
        result.exit_code = 0xDEADDEAD;
        return result;
    }
    if (WaitForSingleObject(started.process, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(started.process, 0xDEAD);
        WaitForSingleObject(started.process, INFINITE);
    }
    GetExitCodeProcess(started.process, &result.exit_code);
    CloseHandle(started.process);
    started.process = nullptr;
    if (!started.io_folder.empty()) {
        result.out = read_file(started.io_folder + L"\\out");
        result.err = read_file(started.io_folder + L"\\err");
        remove_tree(started.io_folder);
    }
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

std::vector<std::wstring> list_names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

void collect_tree(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& out) {
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    for (const std::wstring& name : list_names(folder)) {
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        DWORD attributes = GetFileAttributesW((root + L"\\" + child).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            out.push_back(child + L"\\");
            collect_tree(root, child, out);
        } else {
            out.push_back(child);
        }
    }
}

}  // namespace

std::vector<std::wstring> list_tree(const std::wstring& root) {
    std::vector<std::wstring> out;
    collect_tree(root, L"", out);
    std::sort(out.begin(), out.end());
    return out;
}

bool wait_until(const std::function<bool()>& condition, DWORD timeout_ms) {
    DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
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
    LocalFree(message);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    return text;
}

std::string os_error_line(const std::string& message, DWORD code) {
    return message + " ([Error " + std::to_string(static_cast<long>(static_cast<int>(code))) + "] " +
           system_text(code) + ")\r\n";
}

int soak_factor() {
    const char* value = std::getenv("VASTEL_TEST_SOAK");
    int factor = value != nullptr ? std::atoi(value) : 1;
    return factor > 0 ? factor : 1;
}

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
    return is_run_folder_name(name) && name.rfind(L"onefile_" + std::to_wstring(pid) + L"_", 0) == 0;
}
