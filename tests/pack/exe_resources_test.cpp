// Launchers linked by vastel-pack against a stub runtime, read back with the
// tests' own PE reader: version resource, manifest, icon, subsystem, imports.
#include "pack_test_support.h"
#include "pe_file.h"

#include <gtest/gtest.h>

namespace pack_test {
namespace {

// Packs small launchers and reads them back as PE files to check what the packer wrote into them.
// Runs that should succeed mostly go through the fixture's pack, which returns the parsed file;
// runs that should be refused call vastel_pack directly, to see the status, the message and that
// no output exists. The last test compares all resources with those made by a resource compiler
// from the same settings.
constexpr uint32_t rt_icon = 3, rt_group_icon = 14, rt_version = 16, rt_manifest = 24;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

class exe_resources : public ::testing::Test {
protected:
    scratch dir;
    fs::path app = dir / "app";
    void SetUp() override { make_app(app); }

    // Packs into dir under the given name, with extra options placed last. A failed run or parse
    // is recorded but does not stop the caller, which then works on whatever was parsed.
    pe_file pack(const std::string& name, std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-o", dir / name, "--runtime-dir",
                                         stub_runtime()};
        args.insert(args.end(), extra.begin(), extra.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 0) << r.err;
        pe_file pe;
        EXPECT_TRUE(parse_pe(read_file(dir / name), pe)) << name;
        return pe;
    }
};

TEST_F(exe_resources, version_resource_repeats_the_settings) {
    // The values are chosen to be hard to carry: quotes and a backslash that need escaping in
    // source text, an emoji that takes two UTF-16 units, and 65535, the largest number a 16-bit
    // version part can hold.
    pe_file pe = pack("Tool.exe", {"--company", "Ünïcode & \"Quotes\" \\ Ltd", "--product", "Product 😀",
                                   "--app-version", "2.5 beta", "--file-version", "1.2.3.65535",
                                   "--product-version", "0.0.7.0"});
    auto data = resource_data(pe, rt_version, 1);
    // Fatal, because data is dereferenced below.
    ASSERT_TRUE(data);
    version_info info;
    ASSERT_TRUE(parse_version_info(*data, info));
    EXPECT_EQ(info.file_version, (std::array<uint16_t, 4>{1, 2, 3, 65535}));
    EXPECT_EQ(info.product_version, (std::array<uint16_t, 4>{0, 0, 7, 0}));
    EXPECT_EQ(info.file_os, 0x40004u);
    EXPECT_EQ(info.file_type, 1u);
    EXPECT_EQ(info.tables, std::vector<std::string>{"040904B0"});
    EXPECT_EQ(info.strings["CompanyName"], u"Ünïcode & \"Quotes\" \\ Ltd");
    EXPECT_EQ(info.strings["ProductName"], u"Product 😀");
    EXPECT_EQ(info.strings["Version"], u"2.5 beta");
    EXPECT_EQ(info.strings["FileVersion"], u"1.2.3.65535");
    EXPECT_EQ(info.strings["ProductVersion"], u"0.0.7.0");
}

TEST_F(exe_resources, explorers_fields_and_short_versions) {
    pe_file pe = pack("Tool.exe", {"--description", "Does \"things\" 😀", "--copyright", "© 2024 Ünïcode Ltd",
                                   "--original-filename", "tool-setup.exe", "--internal-name", "toolcore",
                                   "--comments", "Built by CI", "--file-version", "2.1", "--product-version", "3",
                                   "--app-version", "2.1"});
    version_info info;
    ASSERT_TRUE(parse_version_info(resource_data(pe, rt_version, 1).value_or(""), info));
    EXPECT_EQ(info.file_version, (std::array<uint16_t, 4>{2, 1, 0, 0}));
    EXPECT_EQ(info.product_version, (std::array<uint16_t, 4>{3, 0, 0, 0}));
    const std::pair<const char*, std::u16string> expected[] = {
        {"FileDescription", u"Does \"things\" 😀"}, {"LegalCopyright", u"© 2024 Ünïcode Ltd"},
        {"OriginalFilename", u"tool-setup.exe"},    {"InternalName", u"toolcore"},
        {"Comments", u"Built by CI"},               {"FileVersion", u"2.1.0.0"},
        {"ProductVersion", u"3.0.0.0"},             {"Version", u"2.1"},
        {"ProductName", u"Tool"},
    };
    for (const auto& [key, text] : expected) EXPECT_EQ(info.strings[key], text) << key;
    EXPECT_EQ(info.strings.size(), 10u) << "CompanyName and the nine above";
}

TEST_F(exe_resources, defaults_name_the_product_after_the_output) {
    pe_file pe = pack("MyTool.exe");
    version_info info;
    ASSERT_TRUE(parse_version_info(resource_data(pe, rt_version, 1).value_or(""), info));
    EXPECT_EQ(info.strings["ProductName"], u"MyTool");
    EXPECT_EQ(info.strings["CompanyName"], u"");
    EXPECT_EQ(info.file_version, (std::array<uint16_t, 4>{1, 0, 0, 0}));
    EXPECT_EQ(info.strings["FileVersion"], u"1.0.0.0");
    EXPECT_EQ(info.strings["ProductVersion"], u"1.0.0.0");
    EXPECT_EQ(info.strings["Version"], u"1.0.0.0");
    EXPECT_EQ(info.strings["FileDescription"], u"MyTool");
    EXPECT_EQ(info.strings["OriginalFilename"], u"MyTool.exe");
    EXPECT_EQ(info.strings["InternalName"], u"MyTool");
    EXPECT_EQ(info.strings.count("LegalCopyright"), 0u) << "not shown empty";
    EXPECT_EQ(info.strings.count("Comments"), 0u);
}

TEST_F(exe_resources, manifest_asks_for_what_the_launcher_needs) {
    pe_file pe = pack("app.exe");
    EXPECT_EQ(resource_ids(pe, rt_manifest), std::vector<uint32_t>{1});
    std::string manifest = resource_data(pe, rt_manifest, 1).value_or("");
    EXPECT_TRUE(contains(manifest, "<requestedExecutionLevel level=\"asInvoker\" uiAccess=\"false\"/>"));
    // Windows lets a program use paths beyond the old MAX_PATH limit only if its manifest says so,
    // besides a system setting.
    EXPECT_TRUE(contains(manifest, "<longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">"
                                   "true</longPathAware>"));
    EXPECT_TRUE(contains(manifest, "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""));
    // Each ID must be there, as Windows treats a program as made for an older system when the
    // current one is not listed.
    for (const char* os : {"e2011457-1546-43c5-a5fe-008deee3d3f0", "35138b9a-5d96-4fbd-8e2d-a2440225f93a",
                           "4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38", "1f676c76-80e1-4239-95bb-83d0f6d0da78",
                           "8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a"}) {
        EXPECT_TRUE(contains(manifest, std::string("<supportedOS Id=\"{") + os + "}\"/>")) << os;
    }
}

TEST_F(exe_resources, manifest_options) {
    const std::string pm = "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true/pm"
                           "</dpiAware>\n      <dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                           "WindowsSettings\">PerMonitorV2, PerMonitor</dpiAwareness>";
    const std::string system = "<dpiAware xmlns=\"http://schemas.microsoft.com/SMI/2005/WindowsSettings\">true"
                               "</dpiAware>";
    const struct {
        std::vector<std::string> options;
        const char* level;
        std::string dpi;   // "": no DPI element at all
    } cases[] = {
        {{}, "asInvoker", ""},
        {{"--execution-level", "asInvoker", "--dpi-aware", "unaware"}, "asInvoker", ""},
        {{"--execution-level", "highestAvailable"}, "highestAvailable", ""},
        {{"--execution-level", "REQUIREADMINISTRATOR"}, "requireAdministrator", ""},
        {{"--dpi-aware", "system"}, "asInvoker", system},
        {{"--dpi-aware", "PerMonitorV2", "--execution-level", "requireAdministrator"}, "requireAdministrator", pm},
    };
    const std::string standard = read_file(LAUNCHER_MANIFEST);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.options));
        std::string manifest = resource_data(pack("m.exe", c.options), rt_manifest, 1).value_or("");
        EXPECT_TRUE(contains(manifest, std::string("<requestedExecutionLevel level=\"") + c.level +
                                           "\" uiAccess=\"false\"/>"));
        EXPECT_TRUE(contains(manifest, "<windowsSettings>\n" + (c.dpi.empty() ? "" : "      " + c.dpi + "\n") +
                                           "      <longPathAware xmlns=\"http://schemas.microsoft.com/SMI/2016/"
                                           "WindowsSettings\">true</longPathAware>\n"))
            << manifest;
        EXPECT_EQ(contains(manifest, "dpiAware"), !c.dpi.empty());
        if (c.options.empty()) EXPECT_TRUE(manifest == standard) << "the default is the file, byte for byte";
    }
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"--execution-level", "admin"}, {"--dpi-aware", "true"}}) {
        run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "w.exe", "--runtime-dir",
                                    stub_runtime(), wrong[0], wrong[1]});
        EXPECT_EQ(r.status, 1) << wrong[0];
        EXPECT_TRUE(contains(r.err, wrong[0])) << r.err;
        EXPECT_FALSE(fs::exists(dir / "w.exe"));
    }
}

TEST_F(exe_resources, carries_the_default_or_the_given_icon) {
    pe_file standard = pack("standard.exe");
    EXPECT_EQ(resource_ids(standard, rt_group_icon), std::vector<uint32_t>{1});
    EXPECT_EQ(resource_ids(standard, rt_icon).size(), 3u) << "16, 32 and 48 pixels";

    write_file(dir / "mine.ico", tiny_icon(0x7E));
    pe_file custom = pack("custom.exe", {"--icon", dir / "mine.ico"});
    std::vector<uint32_t> icons = resource_ids(custom, rt_icon);
    ASSERT_EQ(icons.size(), 1u);
    // Only the bytes after the 22 of header and directory are expected, because an executable
    // keeps the directory in the group resource and the image apart.
    EXPECT_EQ(resource_data(custom, rt_icon, icons[0]), tiny_icon(0x7E).substr(22));

    // The second input has its header whole but only 8 of the 48 image bytes that the directory
    // promises.
    for (const std::string& bytes : {std::string("not an icon"), tiny_icon(1).substr(0, 30)}) {
        write_file(dir / "bad.ico", bytes);
        run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "bad.exe", "--runtime-dir",
                                    stub_runtime(), "--icon", dir / "bad.ico"});
        EXPECT_EQ(r.status, 2);
        EXPECT_TRUE(contains(r.err, "vastel-pack: --icon " + (dir / "bad.ico").native() + ": ")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "bad.exe"));
    }
}

TEST_F(exe_resources, wrong_version_strings_are_refused_before_any_work) {
    for (const char* version : {"1.2.3.65536", "1.2.3.4.5", "v1.2.3.4", "1..2.3", "", "2.", "3 beta"}) {
        for (const char* option : {"--file-version", "--product-version"}) {
            run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "v.exe", "--runtime-dir",
                                        stub_runtime(), option, version});
            EXPECT_EQ(r.status, 2) << option << " " << version;
            EXPECT_TRUE(contains(r.err, std::string("vastel-pack: ") + option + " " + version +
                                            ": not one to four dotted numbers"))
                << r.err;
            EXPECT_FALSE(fs::exists(dir / "v.exe"));
        }
    }
}

// The version resource counts its lengths in 16 bits: settings that would
// not fit are refused, not written into a resource that says otherwise.
TEST_F(exe_resources, settings_too_long_for_the_version_resource_are_refused) {
    run_result fits = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "fits.exe", "--runtime-dir",
                                   stub_runtime(), "--company", std::string(10000, 'c')});
    EXPECT_EQ(fits.status, 0) << fits.err;
    // Any of the texts counts, the ones the version resource alone shows too.
    for (const char* option : {"--company", "--comments", "--copyright", "--description"}) {
        run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "long.exe", "--runtime-dir",
                                    stub_runtime(), option, std::string(33000, 'c')});
        EXPECT_EQ(r.status, 2) << option;
        EXPECT_TRUE(contains(r.err, "too long together for the version resource")) << r.err;
        EXPECT_FALSE(fs::exists(dir / "long.exe"));
    }
    run_result r = vastel_pack({"pack", app, "--main", "app.dll", "-o", dir / "long.exe", "--runtime-dir",
                                stub_runtime(), "--original-filename", std::string(17000, 'o'), "--internal-name",
                                std::string(17000, 'i')});
    EXPECT_EQ(r.status, 2) << "each fits, both together do not";
    EXPECT_FALSE(fs::exists(dir / "long.exe"));
}

TEST_F(exe_resources, subsystem_and_imports) {
    pe_file gui = pack("gui.exe");
    pe_file console = pack("console.exe", {"--console"});
    EXPECT_EQ(gui.subsystem, 2) << "IMAGE_SUBSYSTEM_WINDOWS_GUI";
    EXPECT_EQ(console.subsystem, 3) << "IMAGE_SUBSYSTEM_WINDOWS_CUI";
    // A real link time would make two runs with the same input differ.
    EXPECT_EQ(gui.timestamp, 0u) << "no link time in the header";
    // This is a list of what is allowed, not of what is required: a new dependency fails, a
    // missing one does not.
    for (const std::string& dll : imported_dlls(gui)) {
        EXPECT_TRUE(dll == "KERNEL32.dll" || dll == "msvcrt.dll" || dll == "SHELL32.dll") << dll;
    }
}

// Each template must be of the subsystem its name promises: a GUI launcher
// built from the console template would open a console window, and the
// other way round would leave its console without output.
TEST_F(exe_resources, a_template_of_the_other_subsystem_is_refused) {
    fs::path swapped = dir / "swapped";
    fs::create_directories(swapped);
    fs::copy_file(stub_runtime() / "launcher-console.exe", swapped / "launcher-gui.exe");
    fs::copy_file(stub_runtime() / "launcher-gui.exe", swapped / "launcher-console.exe");
    const struct {
        std::vector<std::string> extra;
        const char* template_name;
        const char* why;
    } cases[] = {
        {{}, "launcher-gui.exe", "the console subsystem, where a launcher without --console needs the GUI subsystem"},
        {{"--console"}, "launcher-console.exe", "the GUI subsystem, where a --console launcher needs the console subsystem"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"pack", app, "--main", "app.dll", "-o", dir / "x.exe", "--runtime-dir", swapped};
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        run_result r = vastel_pack(args);
        EXPECT_EQ(r.status, 2) << c.template_name;
        EXPECT_TRUE(contains(r.err, "vastel-pack: " + (swapped / c.template_name).native() +
                                        ": a launcher template of " + c.why))
            << r.err;
        EXPECT_FALSE(fs::exists(dir / "x.exe"));
    }
}

// The same settings as tests/pack/fixtures/reference.rc, which the MinGW
// resource compiler turned into the reference resources.
TEST(resource_writer, gives_what_the_resource_compiler_gives) {
    scratch dir;
    make_app(dir / "app");
    // These options have to be kept in step with the fixture; a change on one side alone makes the
    // comparison fail.
    run_result r = vastel_pack({"pack", dir / "app", "--main", "app.dll", "-o", dir / "Tool.exe", "--runtime-dir",
                                stub_runtime(), "--company", "Ünïcode & \"Quotes\" \\ Ltd", "--product",
                                "Product 😀", "--app-version", "2.5 beta", "--file-version", "1.2.3.65535",
                                "--product-version", "0.0.7.0", "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    pe_file ours, reference;
    ASSERT_TRUE(parse_pe(read_file(dir / "Tool.exe"), ours));
    ASSERT_TRUE(parse_pe(read_file(windres_reference()), reference));
    auto ours_by_key = all_resources(ours), reference_by_key = all_resources(reference);
    ASSERT_EQ(reference_by_key.size(), 6u) << "three icons, the group, the version and the manifest";
    for (const auto& [key, data] : reference_by_key) {
        auto found = ours_by_key.find(key);
        ASSERT_NE(found, ours_by_key.end()) << key.type << "/" << key.id << "/" << key.language;
        EXPECT_TRUE(found->second == data) << "type " << key.type << " ID " << key.id << " differs";
    }
    // The loop only proves that each reference resource is present and equal. The equal count
    // rules out extra ones in ours.
    EXPECT_EQ(ours_by_key.size(), reference_by_key.size());
    // And laid out the same: directories, data entries, data and padding.
    std::string ours_section = relative_resource_section(ours);
    // Two empty sections would compare as equal, so this has to hold for the next check to mean
    // anything.
    EXPECT_FALSE(ours_section.empty());
    EXPECT_TRUE(ours_section == relative_resource_section(reference))
        << ours_section.size() << " bytes against " << relative_resource_section(reference).size();
}

}  // namespace
}  // namespace pack_test
