// The profile and local application data folders read from the registry: the
// same text the shell gives, for each token that uses them, without asking
// the shell; and the shell asked whenever the read cannot give a folder.
#include "paths/user_folders.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <shlobj.h>

#include <string>

#include "paths/path_spec.h"
#include "paths/shell_library.h"

using namespace vastel;

namespace {

constexpr size_t wide_capacity = 4096;

std::wstring shell_folder(int folder) {
    wchar_t path[MAX_PATH];
    if (SHGetFolderPathW(nullptr, folder, nullptr, SHGFP_TYPE_CURRENT, path) != S_OK) return L"<none>";
    std::wstring text = path;
    while (!text.empty() && text.back() == L'\\') text.pop_back();
    return text;
}

int shell_asked;

HRESULT WINAPI counting_folder_path(HWND window, int folder, HANDLE token, DWORD flags, LPWSTR path) {
    ++shell_asked;
    return SHGetFolderPathW(window, folder, token, flags, path);
}

// Points get_folder_path_call at the counting stand-in for the scope.
struct counted_shell {
    decltype(get_folder_path_call) saved = get_folder_path_call;
    counted_shell() {
        shell_asked = 0;
        get_folder_path_call = counting_folder_path;
    }
    ~counted_shell() { get_folder_path_call = saved; }
};

const struct {
    const wchar_t* token;
    int folder;
} folder_tokens[] = {
    {L"{HOME}", CSIDL_PROFILE},
    {L"{CACHE_DIR}", CSIDL_LOCAL_APPDATA},
};

}  // namespace

TEST(read_user_folder, every_token_gets_what_the_shell_gives_without_asking_it) {
    for (const auto& t : folder_tokens) {
        SCOPED_TRACE(testing::Message() << t.token);
        std::wstring expected = shell_folder(t.folder);
        ASSERT_NE(expected, L"<none>");
        wchar_t path[user_folder_capacity];
        ASSERT_TRUE(read_user_folder(t.folder, path));
        EXPECT_EQ(path, expected);

        counted_shell shell;
        wchar_t expanded[wide_capacity];
        ASSERT_TRUE(expand_path_spec(expanded, t.token, wide_capacity));
        EXPECT_EQ(expanded, expected);
        EXPECT_EQ(shell_asked, 0);
    }
}

// What the registry may hold, and what the token and binding may refuse:
// each time the shell is asked, and its answer is the token's value.
namespace {

const wchar_t* stored_value;
LSTATUS stored_status;

LSTATUS WINAPI stored_registry_value(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID data, LPDWORD bytes) {
    if (stored_status != ERROR_SUCCESS) return stored_status;
    DWORD needed = static_cast<DWORD>((wcslen(stored_value) + 1) * sizeof(wchar_t));
    if (needed > *bytes) return ERROR_MORE_DATA;
    memcpy(data, stored_value, needed);
    *bytes = needed;
    return ERROR_SUCCESS;
}

BOOL WINAPI refused_token(HANDLE, DWORD, PHANDLE) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

}  // namespace

TEST(read_user_folder, a_value_that_names_no_folder_leaves_the_answer_to_the_shell) {
    const std::wstring long_value = L"C:\\" + std::wstring(user_folder_capacity, L'x');
    const struct {
        const char* label;
        const wchar_t* value;
        LSTATUS status;
        bool token_refused;
    } rows[] = {
        {"no value", L"", ERROR_FILE_NOT_FOUND, false},
        {"no registry function", L"", ERROR_PROC_NOT_FOUND, false},
        {"an empty value", L"", ERROR_SUCCESS, false},
        {"a value too long", long_value.c_str(), ERROR_SUCCESS, false},
        {"a relative path", L"Users\\root", ERROR_SUCCESS, false},
        {"a folder that does not exist", L"C:\\no such folder\\here", ERROR_SUCCESS, false},
        {"a file, not a folder", L"C:\\windows\\system32\\kernel32.dll", ERROR_SUCCESS, false},
        {"no token", L"C:\\windows", ERROR_SUCCESS, true},
    };
    auto saved_registry = registry_value_call;
    auto saved_token = process_token_call;
    for (const auto& r : rows) {
        stored_value = r.value;
        stored_status = r.status;
        registry_value_call = stored_registry_value;
        process_token_call = r.token_refused ? refused_token : saved_token;
        for (const auto& t : folder_tokens) {
            // Local AppData with no %USERPROFILE% in it needs no token.
            if (r.token_refused && t.folder == CSIDL_LOCAL_APPDATA) continue;
            SCOPED_TRACE(testing::Message() << r.label << ", " << t.token);
            wchar_t path[user_folder_capacity];
            EXPECT_FALSE(read_user_folder(t.folder, path));
            counted_shell shell;
            wchar_t expanded[wide_capacity];
            ASSERT_TRUE(expand_path_spec(expanded, t.token, wide_capacity));
            EXPECT_EQ(expanded, shell_folder(t.folder));
            EXPECT_EQ(shell_asked, 1);
        }
    }
    registry_value_call = saved_registry;
    process_token_call = saved_token;
}

// The profile stands in for %USERPROFILE% in the local application data
// value, as the shell puts it there, even where the variable says otherwise.
TEST(read_user_folder, the_local_folder_is_under_the_profile_whatever_the_variable_says) {
    wchar_t saved[32768];
    DWORD saved_units = GetEnvironmentVariableW(L"USERPROFILE", saved, 32768);
    SetEnvironmentVariableW(L"USERPROFILE", L"C:\\windows");
    std::wstring expected = shell_folder(CSIDL_LOCAL_APPDATA);
    wchar_t local[user_folder_capacity];
    bool read = read_user_folder(CSIDL_LOCAL_APPDATA, local);
    SetEnvironmentVariableW(L"USERPROFILE", saved_units != 0 ? saved : nullptr);
    ASSERT_TRUE(read);
    EXPECT_EQ(local, expected);
}
