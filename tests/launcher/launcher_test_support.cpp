#include "tests/launcher/launcher_test_support.h"

#include <stdint.h>
#include <wchar.h>

#include <vector>

#include "console/bounded_copy.h"
#include "launcher/run_state.h"

using namespace vastel;

// A process that has only just been created cannot yet be asked for its
// module names; a case that must be asked signals an inherited event first.
PROCESS_INFORMATION start_case(const char* name, const std::wstring& program, bool wait_until_ready) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE ready = CreateEventW(&inherit, TRUE, FALSE, nullptr);
    wchar_t value[32];
    // An inherited handle has the same value in the child, so its number in hexadecimal (0x1a4 as
    // "1a4") is all signal_ready needs.
    swprintf(value, 32, L"%llx", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(ready)));
    SetEnvironmentVariableW(L"VASTEL_TEST_READY", value);
    std::wstring line = quote_argument(program) + L" --case=" + widen(name);
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(program.c_str(), buffer.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        process = {};
    } else if (wait_until_ready) {
        // The process handle ends the wait early if the case exits without signalling. After 60
        // seconds the process is returned all the same.
        HANDLE either[] = {ready, process.hProcess};
        WaitForMultipleObjects(2, either, FALSE, 60000);
    }
    SetEnvironmentVariableW(L"VASTEL_TEST_READY", nullptr);
    CloseHandle(ready);
    return process;
}

void signal_ready() {
    wchar_t value[32] = L"";
    if (GetEnvironmentVariableW(L"VASTEL_TEST_READY", value, 32) == 0) return;
    SetEvent(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(wcstoull(value, nullptr, 16))));
}

void stop_case(PROCESS_INFORMATION& process) {
    if (process.hProcess == nullptr) return;
    TerminateProcess(process.hProcess, 0);
    // Termination completes asynchronously; after this wait the program's file can be deleted.
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    // Cleared handles make a second call return at once.
    process = {};
}

void use_target_dir(const std::wstring& path) {
    bounded_copy(target_dir, target_dir_capacity, path.c_str());
    cleanup_pending = true;
}

bool directory_exists(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}
