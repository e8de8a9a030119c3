#include "launcher/error_dialog.h"

#include <wchar.h>

#include "console/report_dialog.h"
#include "paths/system_function.h"
#include "resources/build_settings.h"

namespace vastel {

namespace {

// Long paths included: the launcher may run from one.
constexpr DWORD module_path_capacity = 32768;
wchar_t module_path[module_path_capacity];

FARPROC find_in_user32(const char* name) {
    HMODULE user32 = system_library(L"user32.dll");
    return user32 != nullptr ? GetProcAddress(user32, name) : nullptr;
}

// The product name; a launcher whose payload section is damaged has none,
// and its file name tells the user which program failed instead. Null, the
// system's own title, when even that cannot be had whole.
const wchar_t* dialog_title() {
    const wchar_t* product = build_setting_text(build_setting_product_name);
    if (product[0] != 0) return product;
    DWORD length = GetModuleFileNameW(nullptr, module_path, module_path_capacity);
    if (length == 0 || length >= module_path_capacity) return nullptr;
    const wchar_t* last_backslash = wcsrchr(module_path, L'\\');
    return last_backslash != nullptr ? last_backslash + 1 : module_path;
}

}  // namespace

LATE_BOUND_FUNCTION(process_window_station_call, GetProcessWindowStation, find_in_user32, nullptr);
LATE_BOUND_FUNCTION(user_object_information_call, GetUserObjectInformationW, find_in_user32, FALSE);
LATE_BOUND_FUNCTION(message_box_call, MessageBoxW, find_in_user32, 0);

bool error_dialog_allowed_in(const unsigned char* image_base) {
    const IMAGE_DOS_HEADER* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image_base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return false;
    const IMAGE_NT_HEADERS64* nt = reinterpret_cast<const IMAGE_NT_HEADERS64*>(image_base + dos->e_lfanew);
    if (nt->Signature != IMAGE_NT_SIGNATURE) return false;
    // Read from the image, not fixed at build time: both templates, and a
    // build that links its own launcher, share one library.
    if (nt->OptionalHeader.Subsystem != IMAGE_SUBSYSTEM_WINDOWS_GUI) return false;
    return !build_error_dialog_never_in(image_base);
}

bool session_is_interactive() {
    // Since Vista no user sees session 0, even a service's window on its
    // visible station: the box would wait there unanswered.
    DWORD session = 0;
    if (!ProcessIdToSessionId(GetCurrentProcessId(), &session) || session == 0) return false;
    HWINSTA station = process_window_station_call();
    if (station == nullptr) return false;
    USEROBJECTFLAGS flags = {};
    DWORD needed = 0;
    if (!user_object_information_call(station, UOI_FLAGS, &flags, sizeof flags, &needed)) return false;
    return (flags.dwFlags & WSF_VISIBLE) != 0;
}

void show_error_dialog(const wchar_t* text) {
    if (!session_is_interactive()) return;
    // No window of the launcher's is ever in front: without the foreground
    // flag the box could open behind the window the user double-clicked in.
    // Its result is not needed; the box has one button.
    message_box_call(nullptr, text, dialog_title(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

void arm_error_dialog() {
    if (error_dialog_allowed_in(reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr)))) {
        set_report_dialog(show_error_dialog);
    }
}

}  // namespace vastel
