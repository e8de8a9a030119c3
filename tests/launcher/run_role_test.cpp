// decide_run_role: which values of VASTEL_ONEFILE_PARENT make a child run.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "launcher/run_role.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/support/system_text.h"

using namespace vastel;

namespace {

// Sets (or with null removes) the variable, decides, and checks that the
// decision left the variable as it was.
bool decide_with(const wchar_t* value) {
    SetEnvironmentVariableW(L"VASTEL_ONEFILE_PARENT", value);
    bool child = decide_run_role();
    wchar_t after[64] = L"<unset>";
    GetEnvironmentVariableW(L"VASTEL_ONEFILE_PARENT", after, 64);
    EXPECT_EQ(std::wstring(after), value ? std::wstring(value) : std::wstring(L"<unset>"));
    SetEnvironmentVariableW(L"VASTEL_ONEFILE_PARENT", nullptr);
    return child;
}

std::wstring decimal(DWORD value) {
    return std::to_wstring(value);
}

std::wstring copy_of_self(const std::wstring& folder, const wchar_t* name) {
    std::wstring path = folder + L"\\" + name;
    EXPECT_TRUE(CopyFileW(self_path().c_str(), path.c_str(), FALSE)) << GetLastError();
    return path;
}

}  // namespace

VASTEL_CASE(idle) {
    signal_ready();
    Sleep(120000);
}
VASTEL_CASE(quick_exit) { ExitProcess(0); }

TEST(decide_run_role, values_naming_no_live_copy_make_a_parent_run) {
    const struct {
        const char* label;
        const wchar_t* value;
    } rows[] = {
        {"missing", nullptr},
        {"empty", L""},
        {"blank only", L"  "},
        {"trailing text", L"32abc"},
        {"trailing blank", L"32 "},
        {"hexadecimal", L"0x20"},
        {"beyond a 32-bit long", L"99999999999"},
        {"below a 32-bit long", L"-99999999999"},
        {"no such process", L"4000000"},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_FALSE(decide_with(r.value));
    }
}

TEST(decide_run_role, a_process_is_never_its_own_parent) {
    EXPECT_FALSE(decide_with(decimal(GetCurrentProcessId()).c_str()));
}

TEST(decide_run_role, a_live_copy_of_the_same_executable_makes_a_child_run) {
    PROCESS_INFORMATION copy = start_case("idle", self_path(), true);
    ASSERT_NE(copy.hProcess, nullptr);
    const std::wstring pid = decimal(copy.dwProcessId);
    const struct {
        const char* label;
        std::wstring value;
        bool child;
    } rows[] = {
        {"plain", pid, true},
        // wcstol takes leading white space and a sign.
        {"leading plus", L"+" + pid, true},
        {"leading blank", L" " + pid, true},
        {"leading tab and blank", L"\t " + pid, true},
        {"leading zeros", L"000" + pid, true},
        {"digits after the ID", pid + L"0", false},
        {"text after the ID", pid + L"x", false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        EXPECT_EQ(decide_with(r.value.c_str()), r.child);
    }
    stop_case(copy);
}

TEST(decide_run_role, an_ended_copy_makes_a_parent_run) {
    PROCESS_INFORMATION copy = start_case("quick_exit");
    ASSERT_NE(copy.hProcess, nullptr);
    // The handle stays open, so the ID is not reused meanwhile.
    WaitForSingleObject(copy.hProcess, INFINITE);
    EXPECT_FALSE(decide_with(decimal(copy.dwProcessId).c_str()));
    stop_case(copy);
}

TEST(decide_run_role, the_same_bytes_at_another_path_make_a_parent_run) {
    std::wstring folder = make_temp_folder(L"vrole_other_");
    PROCESS_INFORMATION other = start_case("idle", copy_of_self(folder, L"other.exe"), true);
    ASSERT_NE(other.hProcess, nullptr);
    EXPECT_FALSE(decide_with(decimal(other.dwProcessId).c_str()));
    stop_case(other);
    remove_tree(folder);
}

// Both paths are compared in full: a parent path cut short would never match,
// and each child would start a parent run, and another child, without end.
// Wine cannot start a program deeper than MAX_PATH, so a fresh process is
// given a deep copy of itself as both module names, its own and its parent's;
// the stand-ins cut the name at the caller's capacity as the system does.
namespace {

std::wstring deep_program;

DWORD copy_cut(const std::wstring& name, wchar_t* buffer, DWORD size) {
    if (size == 0) return 0;
    DWORD n = static_cast<DWORD>(name.size()) < size ? static_cast<DWORD>(name.size()) : size - 1;
    wmemcpy(buffer, name.c_str(), n);
    buffer[n] = 0;
    return n;
}

DWORD WINAPI deep_module_name(HMODULE module, wchar_t* buffer, DWORD size) {
    return module == nullptr ? copy_cut(deep_program, buffer, size) : 0;
}

DWORD WINAPI deep_module_name_of(HANDLE, HMODULE, wchar_t* buffer, DWORD size) {
    return copy_cut(deep_program, buffer, size);
}

// The image name query cuts nothing: a name that does not fit fails.
BOOL WINAPI deep_image_name(HANDLE, DWORD, wchar_t* buffer, DWORD* size) {
    if (deep_program.size() >= *size) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    *size = copy_cut(deep_program, buffer, *size);
    return TRUE;
}

}  // namespace

IMPORT_SLOT(GetModuleFileNameW);
IMPORT_SLOT(K32GetModuleFileNameExW);
IMPORT_SLOT(QueryFullProcessImageNameW);

VASTEL_CASE(decide_deep) {
    wchar_t program[4200];
    GetEnvironmentVariableW(L"VASTEL_TEST_DEEP", program, 4200);
    deep_program = program;
    scoped_import own(&__imp_GetModuleFileNameW, reinterpret_cast<void*>(&deep_module_name));
    scoped_import parents(&__imp_K32GetModuleFileNameExW, reinterpret_cast<void*>(&deep_module_name_of));
    scoped_import images(&__imp_QueryFullProcessImageNameW, reinterpret_cast<void*>(&deep_image_name));
    printf("%s\n", decide_run_role() ? "child" : "parent");
    fflush(stdout);
    ExitProcess(0);
}

TEST(decide_run_role, a_copy_deeper_than_2048_units_is_recognised) {
    std::wstring folder = make_temp_folder(L"vrole_deep_");
    std::wstring deep = folder;
    while (deep.size() < 2200) {
        deep += L"\\" + std::wstring(200, L'd');
        ASSERT_TRUE(CreateDirectoryW((L"\\\\?\\" + deep).c_str(), nullptr)) << GetLastError();
    }
    std::wstring program = copy_of_self(L"\\\\?\\" + deep, L"deep.exe").substr(4);
    PROCESS_INFORMATION parent = start_case("idle", self_path(), true);
    ASSERT_NE(parent.hProcess, nullptr);

    process_options options;
    options.set_env[L"VASTEL_TEST_DEEP"] = program;
    options.set_env[L"VASTEL_ONEFILE_PARENT"] = decimal(parent.dwProcessId);
    process_result r = run_case("decide_deep", options);
    EXPECT_EQ(r.out, "child\r\n") << r.err;

    stop_case(parent);
    DeleteFileW((L"\\\\?\\" + program).c_str());
    while (deep.size() > folder.size()) {
        RemoveDirectoryW((L"\\\\?\\" + deep).c_str());
        deep.erase(deep.rfind(L'\\'));
    }
    remove_tree(folder);
}

// Started through a symbolic link, the copy's module name is the link's path,
// not this program's: only the resolved forms show that it runs the same file.
TEST(decide_run_role, a_live_copy_started_through_a_link_makes_a_child_run) {
    std::wstring self = self_path();
    std::wstring link = self.substr(0, self.rfind(L'\\')) + L"\\role_link\\launcher link.exe";
    ASSERT_NE(GetFileAttributesW(link.c_str()), INVALID_FILE_ATTRIBUTES) << "the build makes the link";
    PROCESS_INFORMATION copy = start_case("idle", link, true);
    ASSERT_NE(copy.hProcess, nullptr);
    EXPECT_TRUE(decide_with(decimal(copy.dwProcessId).c_str()));
    stop_case(copy);
}

IMPORT_SLOT(OpenProcess);

// Under a restricted token the parent can be opened for the limited query
// alone. Wine refuses nothing, so the refusals are stand-ins for the calls.
namespace {

using open_process_function = HANDLE(WINAPI*)(DWORD, BOOL, DWORD);
open_process_function real_open_process;
DWORD refused_rights;

HANDLE WINAPI refusing_open_process(DWORD rights, BOOL inherit, DWORD id) {
    if ((rights & refused_rights) != 0) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return real_open_process(rights, inherit, id);
}

int module_name_reads;

DWORD WINAPI refused_module_name(HANDLE, HMODULE, wchar_t*, DWORD) {
    ++module_name_reads;
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
}

BOOL WINAPI refused_image_name(HANDLE, DWORD, wchar_t*, DWORD*) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
}

struct refusals {
    scoped_import open;
    refusals(DWORD rights)
        : open(&__imp_OpenProcess, reinterpret_cast<void*>(&refusing_open_process)) {
        real_open_process = reinterpret_cast<open_process_function>(open.original);
        refused_rights = rights;
    }
};

}  // namespace

TEST(decide_run_role, a_parent_that_refuses_one_query_is_read_with_the_other) {
    PROCESS_INFORMATION copy = start_case("idle", self_path(), true);
    ASSERT_NE(copy.hProcess, nullptr);
    {
        SCOPED_TRACE("OpenProcess refuses PROCESS_VM_READ");
        refusals refused(PROCESS_VM_READ);
        EXPECT_TRUE(decide_with(decimal(copy.dwProcessId).c_str()));
    }
    {
        // The memory is not read at all where the image name can be had.
        SCOPED_TRACE("K32GetModuleFileNameExW refuses");
        scoped_import module_name(&__imp_K32GetModuleFileNameExW, reinterpret_cast<void*>(&refused_module_name));
        module_name_reads = 0;
        EXPECT_TRUE(decide_with(decimal(copy.dwProcessId).c_str()));
        EXPECT_EQ(module_name_reads, 0);
    }
    {
        SCOPED_TRACE("OpenProcess refuses PROCESS_QUERY_LIMITED_INFORMATION");
        refusals refused(PROCESS_QUERY_LIMITED_INFORMATION);
        EXPECT_TRUE(decide_with(decimal(copy.dwProcessId).c_str()));
    }
    {
        SCOPED_TRACE("QueryFullProcessImageNameW refuses");
        scoped_import image_name(&__imp_QueryFullProcessImageNameW, reinterpret_cast<void*>(&refused_image_name));
        EXPECT_TRUE(decide_with(decimal(copy.dwProcessId).c_str()));
    }
    {
        SCOPED_TRACE("both queries refuse, the marker names another process");
        refusals refused(PROCESS_VM_READ | PROCESS_QUERY_LIMITED_INFORMATION);
        EXPECT_FALSE(decide_with(decimal(copy.dwProcessId).c_str()));
    }
    stop_case(copy);
}

// The case's creator is the test program, whose ID the marker carries: a
// parent run here would start a child that meets the same refusal.
VASTEL_CASE(decide_unreadable_creator) {
    std::wstring how = argument_value(L"--refuse=");
    refusals refused(PROCESS_VM_READ | (how == L"open" ? PROCESS_QUERY_LIMITED_INFORMATION : 0));
    scoped_import image_name(&__imp_QueryFullProcessImageNameW,
                             how == L"query" ? reinterpret_cast<void*>(&refused_image_name)
                                             : __imp_QueryFullProcessImageNameW);
    printf("%s\n", decide_run_role() ? "child" : "parent");
    fflush(stdout);
    ExitProcess(0);
}

TEST(decide_run_role, an_unreadable_creator_named_by_the_marker_ends_the_start) {
    process_options options;
    options.set_env[L"VASTEL_ONEFILE_PARENT"] = decimal(GetCurrentProcessId());
    const std::string expected = std::string(unreadable_parent_message) + " ([Error 5] " + system_text(5) + ")\r\n";
    for (const wchar_t* how : {L"open", L"query"}) {
        SCOPED_TRACE(narrow(how));
        process_result r = run_case("decide_unreadable_creator", options, std::wstring(L"--refuse=") + how);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, expected);
    }
}
