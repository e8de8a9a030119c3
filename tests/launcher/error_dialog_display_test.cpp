// The failed start's message box on packed launchers: which launchers may
// show it (read from their mapped images, as the launcher reads its own),
// and, on a display, the box itself, found, read and closed by this harness
// the way a user would close it.
#include <gtest/gtest.h>
#include <stdint.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/error_dialog.h"
#include "tests/support/child_process.h"
#include "tests/support/packed_file.h"

using namespace vastel;

namespace {

std::wstring beside_this_program(const std::wstring& name) {
    std::wstring self = self_path();
    return self.substr(0, self.rfind(L'\\') + 1) + name;
}

bool packed_launchers_built() {
    return path_exists(beside_this_program(L"no_entry.exe"));
}

// A copy of the packed launcher source, as name in folder, whose payload
// section lost its signature: the launcher finds neither its payload nor its
// settings, and its parent run fails.
std::wstring make_damaged_copy(const wchar_t* source, const std::wstring& folder, const wchar_t* name) {
    std::string bytes = read_file(beside_this_program(source));
    size_t section = payload_section_in_file(bytes);
    if (section == std::string::npos || section + 8 > bytes.size() || bytes.compare(section, 8, "VONEFILE") != 0) {
        return L"";
    }
    bytes[section] = 'X';
    std::wstring path = folder + L"\\" + name;
    write_file(path, bytes);
    return path;
}

}  // namespace

// The packer's flag and the template's subsystem, as the launcher reads them
// from its own image: only a GUI launcher not packed with --error-dialog
// never shows the box, and one whose section is damaged does.
TEST(error_dialog, gui_launchers_show_it_unless_packed_never) {
    if (!packed_launchers_built()) GTEST_SKIP() << "built without vastel-pack";
    std::wstring folder = make_temp_folder(L"vdialog_image_");
    std::wstring damaged = make_damaged_copy(L"no_entry.exe", folder, L"damaged.exe");
    std::wstring damaged_console = make_damaged_copy(L"no_entry_console.exe", folder, L"damaged_console.exe");
    ASSERT_FALSE(damaged.empty());
    ASSERT_FALSE(damaged_console.empty());
    const struct {
        std::wstring path;
        bool allowed;
    } rows[] = {
        {beside_this_program(L"no_entry.exe"), true},
        {damaged, true},
        {beside_this_program(L"no_entry_quiet.exe"), false},
        {beside_this_program(L"no_entry_console.exe"), false},
        {damaged_console, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(narrow(r.path));
        HMODULE mapped = LoadLibraryExW(r.path.c_str(), nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE);
        ASSERT_NE(mapped, nullptr) << GetLastError();
        // The low bits of such a module mark how it was mapped.
        auto base = reinterpret_cast<const unsigned char*>(reinterpret_cast<uintptr_t>(mapped) & ~uintptr_t(3));
        EXPECT_EQ(error_dialog_allowed_in(base), r.allowed);
        FreeLibrary(mapped);
    }
    remove_tree(folder);
}

namespace {

constexpr DWORD box_bound_ms = 60000;

bool display_required() {
    return GetEnvironmentVariableW(L"VASTEL_TEST_REQUIRE_DISPLAY", nullptr, 0) != 0;
}
bool display_present() {
    return GetEnvironmentVariableW(L"DISPLAY", nullptr, 0) != 0;
}

HWND find_box(const std::wstring& title) {
    return FindWindowW(L"#32770", title.c_str());
}

// The texts of the box's static controls that have one: the message (the
// icon's control has none).
std::vector<std::wstring> box_texts(HWND box) {
    std::vector<std::wstring> texts;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM found) -> BOOL {
            wchar_t name[32] = L"";
            GetClassNameW(child, name, 32);
            wchar_t text[1024] = L"";
            if (lstrcmpiW(name, L"Static") == 0 && GetWindowTextW(child, text, 1024) > 0) {
                reinterpret_cast<std::vector<std::wstring>*>(found)->push_back(text);
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&texts));
    return texts;
}

// Presses the box's button, as a click would.
void close_box(HWND box) {
    HWND button = GetDlgItem(box, IDOK);
    if (button != nullptr) SendMessageW(button, BM_CLICK, 0, 0);
}

struct start_result {
    int boxes = 0;             // boxes that appeared, each closed
    std::wstring first_text;   // what the first one said
    DWORD exit_code = 0xDEAD;  // 0xDEAD: still running after the bound
};

// Starts command_line with handles (null: DETACHED_PROCESS and no standard
// handles at all) and watches for boxes titled title until the process has
// ended: each is read and closed. A box holds the process, so a start that
// shows none ends on its own within the bound.
start_result start_and_watch(const std::wstring& command_line, const HANDLE* handles, const std::wstring& title) {
    start_result result;
    child_environment environment;
    PROCESS_INFORMATION info{};
    DWORD error = start_child(command_line, environment, handles == nullptr ? DETACHED_PROCESS : 0, handles, info);
    EXPECT_EQ(error, 0u);
    if (error != 0) return result;
    CloseHandle(info.hThread);
    DWORD start = GetTickCount();
    while (WaitForSingleObject(info.hProcess, 20) == WAIT_TIMEOUT) {
        if (GetTickCount() - start > box_bound_ms) {
            TerminateProcess(info.hProcess, 0xDEAD);
            WaitForSingleObject(info.hProcess, INFINITE);
            break;
        }
        HWND box = find_box(title);
        if (box == nullptr) continue;
        std::vector<std::wstring> texts = box_texts(box);
        if (result.boxes++ == 0) {
            EXPECT_EQ(texts.size(), 1u);
            if (!texts.empty()) result.first_text = texts[0];
        }
        close_box(box);
        // The same box until it has gone is not a second one.
        for (DWORD waited = 0; IsWindow(box) && waited < box_bound_ms; waited += 20) Sleep(20);
    }
    GetExitCodeProcess(info.hProcess, &result.exit_code);
    CloseHandle(info.hProcess);
    return result;
}

}  // namespace

// A double-clicked launcher has neither a console nor standard handles.
// Where its start fails, the report comes up once in a box titled with the
// product (the file name, without a readable section), and the process ends
// with the report's code once the box is closed; from the child run's
// failure too, whose parent only passes the code on. The launcher packed
// never, the console launcher and a start whose standard error goes to a
// file show none.
TEST(error_dialog_display, a_failed_start_nobody_sees_shows_its_report_once) {
    if (!packed_launchers_built()) GTEST_SKIP() << "built without vastel-pack";
    if (!display_present() && !display_required()) GTEST_SKIP() << "no display";
    std::wstring folder = make_temp_folder(L"vdialog_");
    std::wstring damaged = make_damaged_copy(L"no_entry.exe", folder, L"damaged.exe");
    std::wstring damaged_console = make_damaged_copy(L"no_entry_console.exe", folder, L"damaged_console.exe");
    ASSERT_FALSE(damaged.empty());
    ASSERT_FALSE(damaged_console.empty());
    HANDLE nul[3] = {open_inheritable(L"NUL", false), open_inheritable(L"NUL", true), open_inheritable(L"NUL", true)};
    HANDLE error_file[3] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE, open_inheritable(folder + L"\\err", true)};
    const struct {
        const char* label;
        std::wstring program;
        const HANDLE* handles;
        std::wstring title;
        std::wstring text;  // empty: no box
    } rows[] = {
        {"the child run's failure, detached", beside_this_program(L"no_entry.exe"), nullptr, L"no_entry",
         L"Error, DLL entry point not found."},
        {"the parent run's failure, streams on NUL", damaged, nul, L"damaged.exe",
         L"Error, couldn't find attached data header."},
        {"packed never", beside_this_program(L"no_entry_quiet.exe"), nullptr, L"no_entry_quiet", L""},
        // Its own failure: the child run of a console launcher started
        // without one gets a console of its own.
        {"the console launcher", damaged_console, nullptr, L"damaged_console.exe", L""},
        {"standard error on a file", beside_this_program(L"no_entry.exe"), error_file, L"no_entry", L""},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        start_result seen = start_and_watch(quote_argument(r.program), r.handles, r.title);
        EXPECT_EQ(seen.exit_code, 2u);
        EXPECT_EQ(seen.boxes, r.text.empty() ? 0 : 1);
        EXPECT_EQ(narrow(seen.first_text), narrow(r.text));
    }
    for (HANDLE h : nul) CloseHandle(h);
    CloseHandle(error_file[2]);
    remove_tree(folder);
}
