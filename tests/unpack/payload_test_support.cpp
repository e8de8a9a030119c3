#include "payload_test_support.h"

#include <stdio.h>
#include <stdlib.h>

#include <sddl.h>

#include "tests/support/child_process.h"

std::vector<std::wstring> directory_calls;
std::vector<std::wstring> directory_security;
std::set<std::wstring> fake_existing;
std::set<std::wstring> fake_denied;

std::wstring test_parameter(const wchar_t* name) {
    std::wstring value(32768, L'\0');
    DWORD n = GetEnvironmentVariableW(name, value.data(), static_cast<DWORD>(value.size()));
    value.resize(n < value.size() ? n : 0);
    return value;
}

void case_check(bool ok, const std::string& what) {
    if (ok) return;
    fprintf(stderr, "check failed: %s\n", what.c_str());
    fflush(stderr);
    _exit(1);
}

const std::string case_passed_output = "passed\r\n";

void case_passed() {
    puts("passed");
    fflush(stdout);
    _exit(0);
}

testing::AssertionResult case_passes(const char* name) {
    process_result r = run_case(name);
    if (r.exit_code == 0 && r.out == case_passed_output && r.err.empty()) return testing::AssertionSuccess();
    return testing::AssertionFailure() << "case " << name << ": exit code " << r.exit_code << ", out '" << r.out
                                       << "', err '" << r.err << "'";
}

std::string stdout_report(const char* message) {
    return std::string(message) + "\r\n";
}

std::wstring security_text(const SECURITY_ATTRIBUTES* attributes) {
    if (attributes == nullptr) return L"";
    if (attributes->bInheritHandle) return L"inheritable";
    wchar_t* text = nullptr;
    if (!ConvertSecurityDescriptorToStringSecurityDescriptorW(attributes->lpSecurityDescriptor, SDDL_REVISION_1,
                                                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                                              &text, nullptr)) {
        return L"unreadable";
    }
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring current_user_sid_text() {
    HANDLE token = nullptr;
    OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token);
    alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE];
    DWORD length = 0;
    GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length);
    CloseHandle(token);
    wchar_t* text = nullptr;
    ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, &text);
    std::wstring result = text != nullptr ? text : L"";
    LocalFree(text);
    return result;
}

std::wstring owner_only_text() {
    std::wstring user = current_user_sid_text();
    return L"O:" + user + L"D:P(A;OICI;FA;;;" + user + L")";
}

BOOL WINAPI recording_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES attributes) {
    std::wstring security = security_text(attributes);
    BOOL made = CreateDirectoryW(path, attributes);
    DWORD error = GetLastError();
    directory_calls.push_back(path);
    directory_security.push_back(security);
    SetLastError(error);
    return made;
}

std::vector<std::wstring> directory_calls_below(const std::wstring& prefix) {
    std::vector<std::wstring> below;
    for (const std::wstring& call : directory_calls) {
        if (call.compare(0, prefix.size(), prefix) == 0) below.push_back(call);
    }
    return below;
}

BOOL WINAPI fake_create_directory(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
    std::wstring p = path;
    directory_calls.push_back(p);
    DWORD error = 0;
    size_t cut = p.rfind(L'\\');
    std::wstring parent = cut == std::wstring::npos ? std::wstring() : p.substr(0, cut);
    bool parent_there = fake_existing.count(parent) != 0 || (parent.size() == 2 && parent[1] == L':');
    if (fake_existing.count(p) != 0) {
        error = ERROR_ALREADY_EXISTS;
    } else if (fake_denied.count(p) != 0) {
        error = ERROR_ACCESS_DENIED;
    } else if (!parent_there) {
        error = ERROR_PATH_NOT_FOUND;
    }
    if (error != 0) {
        SetLastError(error);
        return FALSE;
    }
    fake_existing.insert(p);
    return TRUE;
}

DWORD early_thread, late_thread;
bool wait_for_late;

namespace {

volatile LONG late_failed;
HANDLE early_write_file = INVALID_HANDLE_VALUE;
HANDLE late_write_file = INVALID_HANDLE_VALUE;

void before_failing(bool early) {
    if (early) {
        early_thread = GetCurrentThreadId();
        ULONGLONG deadline = GetTickCount64() + 10000;
        while (wait_for_late && InterlockedCompareExchange(&late_failed, 0, 0) == 0 && GetTickCount64() < deadline) {
            Sleep(1);
        }
    } else {
        late_thread = GetCurrentThreadId();
    }
}

void after_failing(bool early) {
    if (!early) InterlockedExchange(&late_failed, 1);
}

}  // namespace

void reset_ordering_failures(bool wait) {
    InterlockedExchange(&late_failed, 0);
    early_thread = 0;
    late_thread = 0;
    early_write_file = INVALID_HANDLE_VALUE;
    late_write_file = INVALID_HANDLE_VALUE;
    wait_for_late = wait;
}

HANDLE WINAPI ordering_create_file(LPCWSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                                   DWORD disposition, DWORD flags, HANDLE model) {
    std::wstring name = path;
    name = name.substr(name.rfind(L'\\') + 1);
    bool early = name.rfind(L"early", 0) == 0;
    bool late = name.rfind(L"late", 0) == 0;
    if ((early || late) && name.find(L"open") != std::wstring::npos) {
        before_failing(early);
        after_failing(early);
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    HANDLE file = CreateFileW(path, access, share, security, disposition, flags, model);
    if ((early || late) && name.find(L"write") != std::wstring::npos) (early ? early_write_file : late_write_file) = file;
    return file;
}

BOOL WINAPI ordering_write_file(HANDLE file, LPCVOID data, DWORD size, LPDWORD written, LPOVERLAPPED overlapped) {
    if (file != INVALID_HANDLE_VALUE && (file == early_write_file || file == late_write_file)) {
        bool early = file == early_write_file;
        // The handle's value comes back for a later file once this one is
        // closed after the failure.
        (early ? early_write_file : late_write_file) = INVALID_HANDLE_VALUE;
        before_failing(early);
        after_failing(early);
        *written = 0;
        SetLastError(ERROR_WRITE_FAULT);
        return FALSE;
    }
    return WriteFile(file, data, size, written, overlapped);
}
