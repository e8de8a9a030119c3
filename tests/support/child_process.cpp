#include "tests/support/child_process.h"

#include <shellapi.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

std::map<std::string, case_function>& cases() {
    static std::map<std::string, case_function> registry;
    return registry;
}

HANDLE open_for_child(const std::wstring& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

std::vector<wchar_t> build_environment(const process_options& options) {
    std::map<std::wstring, std::wstring> vars;
    wchar_t* block = GetEnvironmentStringsW();
    for (wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        std::wstring entry = p;
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        std::wstring name = entry.substr(0, eq);
        if (!options.unset_env_prefix.empty() &&
            _wcsnicmp(name.c_str(), options.unset_env_prefix.c_str(), options.unset_env_prefix.size()) == 0)
            continue;
        vars[name] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (auto& [name, value] : options.set_env) {
        for (auto it = vars.begin(); it != vars.end();) {
            it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
        }
        vars[name] = value;
    }
    std::vector<wchar_t> out;
    for (auto& [name, value] : vars) {
        std::wstring entry = name + L"=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

}  // namespace

std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n);
    return out;
}

std::string read_file(const std::wstring& path) {
    std::string bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(h, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    CloseHandle(h);
    return bytes;
}

void write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot write %ls\n", path.c_str());
        abort();
    }
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
}

bool path_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring self_path() {
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), (DWORD)buffer.size());
    return std::wstring(buffer.data(), n);
}

std::wstring quote_argument(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

std::wstring make_temp_folder(const wchar_t* prefix) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    static unsigned counter = 0;
    for (;;) {
        wchar_t name[64];
        swprintf(name, 64, L"%ls%lu_%u_%u", prefix, GetCurrentProcessId(), GetTickCount(), ++counter);
        std::wstring path = std::wstring(temp) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    }
}

void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                DeleteFileW(child.c_str());
            }
        } while (FindNextFileW(h, &found));
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

process_result run_process(const std::wstring& command_line, const process_options& options) {
    std::wstring folder = make_temp_folder(L"vtest_io_");
    std::wstring in_path = folder + L"\\in", out_path = folder + L"\\out", err_path = folder + L"\\err";
    write_file(in_path, options.input);
    HANDLE in = open_for_child(in_path, false), out = open_for_child(out_path, true),
           err = open_for_child(err_path, true);

    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    std::vector<wchar_t> environment = build_environment(options);
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    process_result result;
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                                  CREATE_UNICODE_ENVIRONMENT, environment.data(),
                                  options.current_directory.empty() ? nullptr : options.current_directory.c_str(),
                                  &startup, &info);
    CloseHandle(in);
    CloseHandle(out);
    CloseHandle(err);
    if (!started) {
        result.exit_code = 0xDEADDEAD;
        result.err = "CreateProcessW failed: " + std::to_string(GetLastError());
        remove_tree(folder);
        return result;
    }
    CloseHandle(info.hThread);
    if (WaitForSingleObject(info.hProcess, options.timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(info.hProcess, 0xDEAD);
        WaitForSingleObject(info.hProcess, INFINITE);
    }
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hProcess);
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    remove_tree(folder);
    return result;
}

void register_case(const char* name, case_function function) {
    cases()[name] = function;
}

void run_case_if_requested() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg.rfind(L"--case=", 0) != 0) continue;
        std::string name = narrow(arg.substr(7));
        auto it = cases().find(name);
        if (it == cases().end()) {
            fprintf(stderr, "unknown case %s\n", name.c_str());
            exit(99);
        }
        it->second();
        exit(0);
    }
}

process_result run_case(const char* name, const process_options& options, const std::wstring& extra_arguments) {
    std::wstring line = quote_argument(self_path()) + L" --case=" + widen(name);
    if (!extra_arguments.empty()) line += L" " + extra_arguments;
    return run_process(line, options);
}
