// A packed launcher read back by Windows itself: the version strings through
// GetFileVersionInfoW and VerQueryValueW, the manifest through an activation
// context, the icon group and the manifest's text through FindResourceW, the icon through LoadImageW and LoadIconW, and the
// header checksum against imagehlp's MapFileAndCheckSumW.
#include <gtest/gtest.h>
#include <windows.h>
#include <imagehlp.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// Cuts at the last backslash and leaves it out, so callers add their own. A path without one comes
// back whole, since substr then takes everything.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// Packed with the settings that tests/resources/CMakeLists.txt gives.
std::wstring versioned() { return folder_of(self_path()) + L"\\Versioned.exe"; }
std::wstring manifested() { return folder_of(self_path()) + L"\\Manifested.exe"; }

std::vector<char> version_info_of(const std::wstring& path) {
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    EXPECT_GT(size, 0u) << GetLastError();
    std::vector<char> info(size);
    if (size > 0) EXPECT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));
    return info;
}

// A string of the US English table, or nullopt when it is not there.
std::optional<std::wstring> version_string(std::vector<char>& info, const wchar_t* key) {
    std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
    wchar_t* value = nullptr;
    UINT length = 0;
    if (!VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length)) return std::nullopt;
    return std::wstring(value);
}

TEST(packed_resources, version_resource_reads_back) {
    std::vector<char> info = version_info_of(versioned());
    ASSERT_FALSE(info.empty());

    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0u) << "5.6 is 5.6.0.0";
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"\u00DCn\u00EFcode & Co"},
        {L"ProductName", L"Versioned Tool"},
        {L"FileDescription", L"Tool that shows its versions"},
        {L"FileVersion", L"1.2.3.4"},
        {L"ProductVersion", L"5.6.0.0"},
        {L"Version", L"2.5 beta"},
        {L"LegalCopyright", L"\u00A9 2024 \u00DCn\u00EFcode & Co"},
        {L"Comments", L"Line one, \"quoted\""},
        {L"OriginalFilename", L"Versioned.exe"},
        {L"InternalName", L"Versioned"},
    };
    for (const auto& [key, expected] : strings) {
        EXPECT_EQ(version_string(info, key).value_or(L"(missing)"), expected) << narrow(key);
    }

    std::vector<char> other = version_info_of(manifested());
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(version_string(other, L"OriginalFilename").value_or(L"(missing)"), L"Setup.exe");
    EXPECT_EQ(version_string(other, L"InternalName").value_or(L"(missing)"), L"setup-core");
    EXPECT_EQ(version_string(other, L"FileDescription").value_or(L"(missing)"), L"Manifested")
        << "the product, as before the field had an option";
    EXPECT_FALSE(version_string(other, L"LegalCopyright")) << "left out when not given";
    EXPECT_FALSE(version_string(other, L"Comments"));
}

// The manifest as the loader reads it: through an activation context made
// from the launcher's resource 1, the run level and the window settings.
struct manifest_reading {
    DWORD run_level = 0;
    std::wstring dpi_aware, dpi_awareness, long_path_aware;
};

std::wstring window_setting(HANDLE context, const wchar_t* space, const wchar_t* name) {
    wchar_t value[256] = {};
    SIZE_T written = 0;
    if (!QueryActCtxSettingsW(0, context, space, name, value, 256, &written)) return L"(none)";
    return value;
}

manifest_reading read_manifest(const std::wstring& path) {
    manifest_reading out;
    ACTCTXW request{};
    request.cbSize = sizeof request;
    request.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
    request.lpSource = path.c_str();
    request.lpResourceName = MAKEINTRESOURCEW(1);
    HANDLE context = CreateActCtxW(&request);
    EXPECT_NE(context, INVALID_HANDLE_VALUE) << narrow(path) << ": " << GetLastError();
    if (context == INVALID_HANDLE_VALUE) return out;
    ACTIVATION_CONTEXT_RUN_LEVEL_INFORMATION level{};
    SIZE_T written = 0;
    EXPECT_TRUE(QueryActCtxW(0, context, nullptr, RunlevelInformationInActivationContext, &level, sizeof level,
                             &written))
        << GetLastError();
    out.run_level = level.RunLevel;
    const wchar_t* v2005 = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
    const wchar_t* v2016 = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";
    out.dpi_aware = window_setting(context, v2005, L"dpiAware");
    out.dpi_awareness = window_setting(context, v2016, L"dpiAwareness");
    out.long_path_aware = window_setting(context, v2016, L"longPathAware");
    ReleaseActCtx(context);
    return out;
}

TEST(packed_resources, manifest_reads_back_through_an_activation_context) {
    manifest_reading standard = read_manifest(versioned());
    EXPECT_EQ(standard.run_level, static_cast<DWORD>(ACTCTX_RUN_LEVEL_AS_INVOKER));
    EXPECT_EQ(standard.dpi_aware, L"(none)");
    EXPECT_EQ(standard.dpi_awareness, L"(none)");
    EXPECT_EQ(standard.long_path_aware, L"true");

    manifest_reading chosen = read_manifest(manifested());
    EXPECT_EQ(chosen.run_level, static_cast<DWORD>(ACTCTX_RUN_LEVEL_REQUIRE_ADMIN));
    EXPECT_EQ(chosen.dpi_aware, L"true/pm");
    EXPECT_EQ(chosen.dpi_awareness, L"PerMonitorV2, PerMonitor");
    EXPECT_EQ(chosen.long_path_aware, L"true");
}

TEST(packed_resources, icon_and_manifest_are_found_and_load) {
    // Loaded as data, the launcher is mapped for its resources without running any of its code or
    // resolving its imports.
    HMODULE image = LoadLibraryExW(versioned().c_str(), nullptr,
                                   LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(image, nullptr) << GetLastError();

    // Type 24 is RT_MANIFEST, and ID 1 is the one Windows uses for a program's own manifest.
    // Below, type 14 is RT_GROUP_ICON and type 3 is RT_ICON.
    HRSRC manifest = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(manifest, nullptr);
    // Resource data has no closing zero, so the string takes its length from SizeofResource.
    std::string text(static_cast<const char*>(LockResource(LoadResource(image, manifest))),
                     SizeofResource(image, manifest));
    EXPECT_NE(text.find("<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"), std::string::npos);

    HRSRC group = FindResourceW(image, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(14));
    ASSERT_NE(group, nullptr);
    // The group names the icon that fits a size; that icon is there too.
    PBYTE directory = static_cast<PBYTE>(LockResource(LoadResource(image, group)));
    // Picks the best entry for 32 by 32 pixels and returns its icon ID, or 0 when the directory is
    // not usable. The lookup after it proves that the ID leads to a real icon resource.
    int id = LookupIconIdFromDirectoryEx(directory, TRUE, 32, 32, LR_DEFAULTCOLOR);
    ASSERT_GT(id, 0);
    EXPECT_NE(FindResourceW(image, MAKEINTRESOURCEW(id), MAKEINTRESOURCEW(3)), nullptr) << id;

    for (int size : {16, 32, 48}) {
        // Without LR_SHARED the icon belongs to the caller, hence DestroyIcon at the end of each
        // round.
        HICON icon = static_cast<HICON>(LoadImageW(image, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, 0));
        ASSERT_NE(icon, nullptr) << size << ": " << GetLastError();
        ICONINFO parts{};
        // GetIconInfo makes new bitmaps for the colour and mask parts. Both must be deleted in
        // addition to the icon, or each size would leak two GDI objects.
        ASSERT_TRUE(GetIconInfo(icon, &parts));
        BITMAP bitmap{};
        ASSERT_TRUE(GetObjectW(parts.hbmColor, sizeof bitmap, &bitmap));
        EXPECT_EQ(bitmap.bmWidth, size);
        DeleteObject(parts.hbmColor);
        DeleteObject(parts.hbmMask);
        DestroyIcon(icon);
    }
    // LoadIconW returns a shared icon, which must not be destroyed. It is loaded while the module
    // is still mapped.
    EXPECT_NE(LoadIconW(image, MAKEINTRESOURCEW(1)), nullptr);
    FreeLibrary(image);
}

TEST(packed_resources, header_checksum_is_the_one_imagehlp_computes) {
    std::wstring folder = folder_of(self_path());
    // The probes are reached through the launcher folder beside this program's own folder, so they
    // must be built before this test runs.
    const std::wstring launchers[] = {
        versioned(),
        folder + L"\\..\\launcher\\probe.exe",
        folder + L"\\..\\launcher\\probe_console.exe",
        folder + L"\\..\\launcher\\no_entry.exe",
    };
    for (const std::wstring& path : launchers) {
        DWORD in_header = 0, computed = 0;
        // The call returns both the checksum stored in the header and one it computes from the
        // file. Requiring a computed value other than zero also rules out a header whose field was
        // left at zero.
        ASSERT_EQ(MapFileAndCheckSumW(path.c_str(), &in_header, &computed), static_cast<DWORD>(CHECKSUM_SUCCESS))
            << narrow(path);
        EXPECT_NE(computed, 0u) << narrow(path);
        EXPECT_EQ(in_header, computed) << narrow(path);
    }
}

}  // namespace
