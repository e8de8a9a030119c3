// The failed start's message box: shown only where a user can see it, with
// the report's text, the product's name and one button. The session and
// the window station are answered by stand-ins, and so is the box.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "launcher/error_dialog.h"
#include "tests/launcher/import_swap.h"

using namespace vastel;

IMPORT_SLOT(ProcessIdToSessionId);

namespace {

struct session_answers {
    BOOL session_known;
    DWORD session;
    bool has_station;
    BOOL flags_known;
    DWORD flags;
};
session_answers answers;

HWINSTA const fake_station = reinterpret_cast<HWINSTA>(0x5A0);
std::vector<int> asked_indexes;

struct shown_box {
    HWND owner;
    std::wstring text, title;
    UINT type;
};
std::vector<shown_box> shown;

BOOL WINAPI fake_session(DWORD process_id, DWORD* session) {
    if (process_id != GetCurrentProcessId()) return FALSE;
    *session = answers.session;
    return answers.session_known;
}

HWINSTA WINAPI fake_window_station() {
    return answers.has_station ? fake_station : nullptr;
}

BOOL WINAPI fake_object_information(HANDLE object, int index, void* information, DWORD length, DWORD* needed) {
    asked_indexes.push_back(index);
    if (object != fake_station || index != UOI_FLAGS || length < sizeof(USEROBJECTFLAGS)) return FALSE;
    USEROBJECTFLAGS flags = {};
    flags.dwFlags = answers.flags;
    *static_cast<USEROBJECTFLAGS*>(information) = flags;
    *needed = sizeof flags;
    return answers.flags_known;
}

int WINAPI fake_message_box(HWND owner, const wchar_t* text, const wchar_t* title, UINT type) {
    shown.push_back({owner, text, title != nullptr ? title : L"(null)", type});
    return IDOK;
}

}  // namespace

TEST(error_dialog, shown_only_in_a_session_a_user_sees) {
    scoped_import session(&__imp_ProcessIdToSessionId, reinterpret_cast<void*>(&fake_session));
    scoped_import station(reinterpret_cast<void**>(&process_window_station_call),
                          reinterpret_cast<void*>(&fake_window_station));
    scoped_import information(reinterpret_cast<void**>(&user_object_information_call),
                              reinterpret_cast<void*>(&fake_object_information));
    scoped_import box(reinterpret_cast<void**>(&message_box_call), reinterpret_cast<void*>(&fake_message_box));
    const struct {
        const char* label;
        session_answers answers;
        bool shown;
    } rows[] = {
        {"a user's desktop", {TRUE, 1, true, TRUE, WSF_VISIBLE}, true},
        {"a second user's session", {TRUE, 7, true, TRUE, WSF_VISIBLE | 0x10}, true},
        {"a service's own window station", {TRUE, 1, true, TRUE, 0}, false},
        {"session 0, visible station or not", {TRUE, 0, true, TRUE, WSF_VISIBLE}, false},
        {"a session that cannot be told", {FALSE, 1, true, TRUE, WSF_VISIBLE}, false},
        {"no window station", {TRUE, 1, false, TRUE, WSF_VISIBLE}, false},
        {"a station whose flags cannot be read", {TRUE, 1, true, FALSE, WSF_VISIBLE}, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.label);
        answers = r.answers;
        shown.clear();
        asked_indexes.clear();
        EXPECT_EQ(session_is_interactive(), r.shown);
        show_error_dialog(L"Error, DLL entry point not found.");
        ASSERT_EQ(shown.size(), r.shown ? 1u : 0u);
        if (r.answers.session_known && r.answers.session != 0 && r.answers.has_station) {
            EXPECT_EQ(asked_indexes, std::vector<int>(2, UOI_FLAGS));
        }
        if (!r.shown) continue;
        EXPECT_EQ(shown[0].owner, nullptr);
        EXPECT_EQ(shown[0].text, L"Error, DLL entry point not found.");
        EXPECT_EQ(shown[0].title, L"TestProduct") << "the product setting of this program's payload section";
        EXPECT_EQ(shown[0].type, static_cast<UINT>(MB_OK | MB_ICONERROR | MB_SETFOREGROUND));
    }
}
