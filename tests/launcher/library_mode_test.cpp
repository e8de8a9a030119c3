// run_main_library: a search order that cannot be set stops the run before
// anything of the application is loaded.
#include <gtest/gtest.h>
#include <windows.h>

#include "console/bounded_copy.h"
#include "launcher/library_mode.h"
#include "launcher/run_state.h"
#include "tests/launcher/import_swap.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/support/system_text.h"

using namespace vastel;

IMPORT_SLOT(SetDefaultDllDirectories);
IMPORT_SLOT(LoadLibraryExW);

namespace {

constexpr UINT reached_the_load = 99;

BOOL WINAPI refusing_set_default(DWORD) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
}

HMODULE WINAPI load_that_must_not_come(LPCWSTR, HANDLE, DWORD) { ExitProcess(reached_the_load); }

}  // namespace

// This test program's own section asks for the safe search.
VASTEL_CASE(search_order_refused) {
    std::wstring self = self_path();
    std::wstring folder = self.substr(0, self.rfind(L'\\'));
    bounded_copy(target_dir, target_dir_capacity, folder.c_str());
    bounded_copy(main_library_path, main_library_path_capacity, (folder + L"\\lib\\app.dll").c_str());
    swap_import(&__imp_SetDefaultDllDirectories, reinterpret_cast<void*>(&refusing_set_default));
    swap_import(&__imp_LoadLibraryExW, reinterpret_cast<void*>(&load_that_must_not_come));
    ExitProcess(static_cast<UINT>(run_main_library()));
}

TEST(run_main_library, a_search_order_that_cannot_be_set_stops_before_the_load) {
    process_result r = run_case("search_order_refused");
    EXPECT_EQ(r.exit_code, 2u);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error, set DLL search order. ([Error 87] " + system_text(87) + ")\r\n");
}
