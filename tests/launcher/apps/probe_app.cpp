// The main library of the end-to-end tests. Its first argument picks what it
// does, so that one packed launcher serves every case:
//   echo                     reports its arguments and what the launcher gave it
//   exit CODE                returns CODE (decimal, or 0x hexadecimal)
//   stdin                    echoes one line of standard input
//   sleep READY              writes its library path to READY, ignores Ctrl-C,
//                            then sleeps; is expected to be terminated
//   relaunch NAME VALUE      starts its own executable again with NAME=VALUE
//                            ("{parent}" in VALUE stands for VASTEL_ONEFILE_PARENT)
//                            and the arguments "exit 5", returns its exit code
//   restart DIR              starts its own executable again with "copy DIR"
//                            (the copy inherits VASTEL_ONEFILE_PARENT: a child
//                            run in the same folder), returns 0 once the copy
//                            runs; the copy writes its library path to
//                            DIR\started, waits until this start's parent run
//                            has ended, then writes what data\note.txt holds
//                            (or "<missing>") to DIR\note
// Output goes through WriteFile in UTF-8, byte for byte.
#include <windows.h>
#include <tlhelp32.h>

#include <stdlib.h>
#include <wchar.h>

#include <string>

#include "tests/support/test_app.h"

namespace {

DWORD parent_process_id() {
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more; more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == GetCurrentProcessId()) parent = entry.th32ParentProcessID;
    }
    CloseHandle(snapshot);
    return parent;
}

int echo(int argc, wchar_t** argv, const wchar_t* library_path) {
    std::wstring report;
    for (int i = 0; i < argc; ++i) report += L"arg=" + std::wstring(argv[i]) + L"\n";
    report += L"library=" + std::wstring(library_path) + L"\n";
    report += L"directory=" + variable(L"VASTEL_ONEFILE_DIRECTORY") + L"\n";
    report += L"argv0=" + variable(L"VASTEL_ORIGINAL_ARGV0") + L"\n";
    report += L"parent=" + variable(L"VASTEL_ONEFILE_PARENT") + L"\n";
    report += L"parent_pid=" + std::to_wstring(parent_process_id()) + L"\n";
    report += L"start=" + variable(L"VASTEL_ONEFILE_START") + L"\n";
    write_utf8(STD_OUTPUT_HANDLE, report);
    return 0;
}

int echo_line() {
    std::string line;
    char c = 0;
    DWORD got = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &c, 1, &got, nullptr) && got == 1 && c != '\n') line += c;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    DWORD written = 0;
    std::string out = "got:" + line + "\n";
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), out.data(), static_cast<DWORD>(out.size()), &written, nullptr);
    return 0;
}

int sleep_until_terminated(const wchar_t* ready, const wchar_t* library_path) {
    SetConsoleCtrlHandler(nullptr, TRUE);
    std::wstring temporary = std::wstring(ready) + L".tmp";
    HANDLE file = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, library_path, static_cast<DWORD>(wcslen(library_path) * sizeof(wchar_t)), &written, nullptr);
    CloseHandle(file);
    MoveFileW(temporary.c_str(), ready);
    Sleep(60000);
    return 5;
}

int relaunch(const wchar_t* name, std::wstring value) {
    size_t at = value.find(L"{parent}");
    if (at != std::wstring::npos) value.replace(at, 8, variable(L"VASTEL_ONEFILE_PARENT"));
    SetEnvironmentVariableW(name, value.c_str());
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(program) + L"\" exit 5";
    PROCESS_INFORMATION process{};
    if (!start_on_own_streams(program, line, process)) {
        return 0x7E57;
    }
    WaitForSingleObject(process.hProcess, 60000);
    DWORD code = 0x7E58;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return static_cast<int>(code);
}

// Written whole under another name first, so that a reader polling for
// path never sees a part.
void publish(const std::wstring& path, const std::string& bytes) {
    std::wstring partial = path + L".partial";
    HANDLE file = CreateFileW(partial.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    CloseHandle(file);
    MoveFileW(partial.c_str(), path.c_str());
}

constexpr DWORD restart_bound_ms = 60000;

int restart(const std::wstring& folder) {
    wchar_t program[MAX_PATH];
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(program) + L"\" copy \"" + folder + L"\"";
    PROCESS_INFORMATION process{};
    if (!start_on_own_streams(program, line, process)) return 0x7E57;
    std::wstring started = folder + L"\\started";
    for (DWORD waited = 0; GetFileAttributesW(started.c_str()) == INVALID_FILE_ATTRIBUTES; waited += 10) {
        if (waited > restart_bound_ms || WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) return 0x7E58;
    }
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return 0;
}

int run_as_copy(const std::wstring& folder, const wchar_t* library_path) {
    std::wstring library = library_path;
    publish(folder + L"\\started", std::string(library.begin(), library.end()));
    DWORD parent_id = wcstoul(variable(L"VASTEL_ONEFILE_PARENT").c_str(), nullptr, 10);
    HANDLE parent = OpenProcess(SYNCHRONIZE, FALSE, parent_id);
    if (parent != nullptr) {
        WaitForSingleObject(parent, restart_bound_ms);
        CloseHandle(parent);
    }
    std::wstring note = library.substr(0, library.rfind(L'\\')) + L"\\data\\note.txt";
    HANDLE file = CreateFileW(note.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    std::string content = "<missing>";
    if (file != INVALID_HANDLE_VALUE) {
        char buffer[4096];
        DWORD got = 0;
        content = ReadFile(file, buffer, sizeof buffer, &got, nullptr) ? std::string(buffer, got) : "<unreadable>";
        CloseHandle(file);
    }
    publish(folder + L"\\note", content);
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* library_path) {
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (command == L"echo") return echo(argc, argv, library_path);
    if (command == L"exit" && argc > 2) return static_cast<int>(wcstoul(argv[2], nullptr, 0));
    if (command == L"stdin") return echo_line();
    if (command == L"sleep" && argc > 2) return sleep_until_terminated(argv[2], library_path);
    if (command == L"relaunch" && argc > 3) return relaunch(argv[2], argv[3]);
    if (command == L"restart" && argc > 2) return restart(argv[2]);
    if (command == L"copy" && argc > 2) return run_as_copy(argv[2], library_path);
    write_utf8(STD_ERROR_HANDLE, L"probe: unknown command\n");
    return 0x7E55;
}
