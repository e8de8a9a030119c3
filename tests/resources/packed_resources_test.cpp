// A packed launcher read back by Windows itself: the version strings through
// GetFileVersionInfoW and VerQueryValueW, the icon group and the manifest
// through FindResourceW, the icon through LoadImageW and LoadIconW, and the
// header checksum against imagehlp's MapFileAndCheckSumW.
#include <gtest/gtest.h>
#include <windows.h>
#include <imagehlp.h>

#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace {

// Cuts at the last backslash and leaves it out, so callers add their own. A path without one comes
// back whole, since substr then takes everything.
std::wstring folder_of(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// Packed with the settings that tests/resources/CMakeLists.txt gives.
std::wstring versioned() { return folder_of(self_path()) + L"\\Versioned.exe"; }

TEST(packed_resources, version_resource_reads_back) {
    DWORD ignored = 0;
    // A size of zero is how the call reports failure, so it is asserted before a buffer is made
    // from it.
    DWORD size = GetFileVersionInfoSizeW(versioned().c_str(), &ignored);
    ASSERT_GT(size, 0u) << GetLastError();
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(versioned().c_str(), 0, size, info.data()));

    // VerQueryValueW hands out pointers into info and copies nothing, so info must stay alive and
    // unresized while fixed, translation and value are in use.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    ASSERT_EQ(length, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    EXPECT_EQ(fixed->dwFileVersionMS, 0x00010002u);
    EXPECT_EQ(fixed->dwFileVersionLS, 0x00030004u);
    EXPECT_EQ(fixed->dwProductVersionMS, 0x00050006u);
    EXPECT_EQ(fixed->dwProductVersionLS, 0x00070008u);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation),
                               &length));
    // For this query the length is in bytes, so 4 means exactly one pair of language and code
    // page.
    ASSERT_EQ(length, 4u);
    EXPECT_EQ(translation[0], 0x0409);
    EXPECT_EQ(translation[1], 1200);

    // The company name has letters beyond ASCII and an ampersand, so a loss in encoding or
    // escaping would show. Version is free text, and FileDescription carries the same text as
    // ProductName.
    const std::pair<const wchar_t*, const wchar_t*> strings[] = {
        {L"CompanyName", L"\u00DCn\u00EFcode & Co"}, {L"ProductName", L"Versioned Tool"},
        {L"FileDescription", L"Versioned Tool"},     {L"FileVersion", L"1.2.3.4"},
        {L"ProductVersion", L"5.6.7.8"},             {L"Version", L"2.5 beta"},
    };
    for (const auto& [key, expected] : strings) {
        // The folder name is the translation pair in hexadecimal: language 0409 and code page
        // 1200, which is 04B0. If the packer wrote another pair, this path would have to follow.
        std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + key;
        wchar_t* value = nullptr;
        ASSERT_TRUE(VerQueryValueW(info.data(), query.c_str(), reinterpret_cast<void**>(&value), &length))
            << narrow(key);
        EXPECT_EQ(std::wstring(value), expected) << narrow(key);
    }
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
