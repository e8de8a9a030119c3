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
