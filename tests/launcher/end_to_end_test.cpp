// Packed launchers run from a Windows harness, as a user's program would start
// them: arguments, environment, exit codes, streams, the per-run folder, the
// failures of the child run and a console interrupt.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "console/fatal.h"
#include "tests/launcher/launcher_test_support.h"
#include "tests/launcher/pipe_process.h"
#include "tests/support/system_text.h"

using namespace vastel;

namespace {

std::wstring folder_of(const std::wstring& path) {
    return path.substr(0, path.rfind(L'\\'));
}

std::wstring launcher(const wchar_t* name) {
    return folder_of(self_path()) + L"\\" + name + L".exe";
}

bool packed_launchers_built() {
    return path_exists(launcher(L"probe"));
}

#define REQUIRE_PACKED_LAUNCHERS() \
    if (!packed_launchers_built()) GTEST_SKIP() << "built without vastel-pack"

// Each run gets a temporary folder of its own, so that what the launcher
// leaves there can be seen.
struct launch {
    std::wstring temp = make_temp_folder(L"ve2e_");
    process_options options;
    launch() { use_temp_folder(options, temp); }
    ~launch() { remove_tree(temp); }
    std::vector<std::wstring> left_behind() const { return list_names(temp); }
};

std::wstring command(const std::wstring& program, const std::vector<std::wstring>& arguments) {
    std::wstring line = quote_argument(program);
    for (const std::wstring& a : arguments) line += L" " + quote_argument(a);
    return line;
}

// The value of "name=" on its own line in text, or "<none>".
std::string field(const std::string& text, const std::string& name) {
    size_t at = text.find("\n" + name + "=");
    if (at == std::string::npos) return "<none>";
    at += name.size() + 2;
    return text.substr(at, text.find('\n', at) - at);
}

}  // namespace

TEST(end_to_end, arguments_and_variables_reach_the_application_unchanged) {
    REQUIRE_PACKED_LAUNCHERS();
    const std::vector<std::wstring> arguments = {
        L"echo",
        L"plain",
        L"with space",
        L"",
        L"tab\there",
        L"line\nfeed",
        L"say \"hi\"",
        L"\"",
        L"trailing\\",
        L"trailing space\\ ",
        L"\\\\server\\share\\",
        L"a\\\\\\\"b",
        L"",
        L"caf\u00e9 \u4e2d\u6587 \U0001F600",
    };
  // The GUI-subsystem launcher and the console variant behave the same.
  for (const wchar_t* variant : {L"probe", L"probe_console"}) {
    SCOPED_TRACE(narrow(variant));
    launch run;
    run.options.set_env[L"VASTEL_ONEFILE_START"] = L"stale";
    run.options.set_env[L"VASTEL_ONEFILE_RANDOM"] = L"stale";
    // Element 0 as a user might type it: no folder, no extension. The system
    // finds it beside the harness.
    std::wstring line = variant;
    for (const std::wstring& a : arguments) line += L" " + quote_argument(a);
    process_result r = run_piped(line, run.options);
    ASSERT_EQ(r.exit_code, 0u) << r.err;
    EXPECT_EQ(r.err, "");

    std::string expected = "arg=" + narrow(launcher(variant)) + "\n";
    for (const std::wstring& a : arguments) expected += "arg=" + narrow(a) + "\n";
    ASSERT_EQ(r.out.substr(0, expected.size()), expected);
    std::string rest = "\n" + r.out.substr(expected.size());
    EXPECT_EQ(field(rest, "directory"), narrow(folder_of(launcher(variant))));
    EXPECT_EQ(field(rest, "argv0"), narrow(variant));
    EXPECT_EQ(field(rest, "start"), "<unset>");
    // The library lies in the per-run folder below the caller's TEMP, named
    // after the parent run, with fresh run identifiers.
    std::string parent = field(rest, "parent");
    EXPECT_EQ(parent, field(rest, "parent_pid"));
    std::string library = field(rest, "library");
    std::string prefix = narrow(run.temp) + "\\onefile_" + parent + "_";
    EXPECT_EQ(library.substr(0, prefix.size()), prefix) << library;
    EXPECT_EQ(library.find("stale"), std::string::npos) << library;
    EXPECT_EQ(library.substr(library.size() - 14), "\\probe_app.dll");
    EXPECT_FALSE(path_exists(widen(library)));
    EXPECT_TRUE(run.left_behind().empty());
  }
}

TEST(end_to_end, exit_codes_reach_a_windows_parent_as_the_same_32_bit_value) {
    REQUIRE_PACKED_LAUNCHERS();
    const struct {
        const wchar_t* argument;
        DWORD code;
    } rows[] = {{L"0", 0}, {L"7", 7}, {L"-1", 0xFFFFFFFF}, {L"0xC0000005", 0xC0000005}, {L"256", 256}};
    for (const wchar_t* variant : {L"probe", L"probe_console"})
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(variant) + " " + narrow(row.argument));
        launch run;
        process_result r = run_piped(command(launcher(variant), {L"exit", row.argument}), run.options);
        EXPECT_EQ(r.exit_code, row.code) << r.err;
        EXPECT_EQ(r.out + r.err, "");
        EXPECT_TRUE(run.left_behind().empty());
    }
}

// None of these names a live copy of the launcher, so each start is a parent
// run, which writes its own ID over the value.
TEST(end_to_end, a_parent_variable_naming_no_live_copy_starts_a_parent_run) {
    REQUIRE_PACKED_LAUNCHERS();
    const std::wstring another_program = std::to_wstring(GetCurrentProcessId());
    const wchar_t* values[] = {L"", L"12abc", L"99999999999", L"0", another_program.c_str()};
    for (const wchar_t* value : values) {
        SCOPED_TRACE(narrow(value));
        launch run;
        run.options.set_env[L"VASTEL_ONEFILE_PARENT"] = value;
        process_result r = run_piped(command(launcher(L"probe"), {L"echo"}), run.options);
        EXPECT_EQ(r.exit_code, 0u) << r.err;
        std::string parent = field("\n" + r.out, "parent");
        EXPECT_EQ(parent, field("\n" + r.out, "parent_pid"));
        EXPECT_NE(parent, narrow(value));
        EXPECT_TRUE(run.left_behind().empty());
    }
}

// The application starts its own executable again, with one variable changed
// and the arguments "exit 5". The copy inherits VASTEL_ONEFILE_PARENT and, the
// parent run being alive, is a child run.
TEST(end_to_end, a_copy_started_by_the_application_is_a_child_run) {
    REQUIRE_PACKED_LAUNCHERS();
    const std::string load_failure = "Error, load DLL. ([Error 126] " + system_text(126) + ")\r\n";
    const struct {
        const char* label;
        const wchar_t* name;
        const wchar_t* value;
        DWORD code;
        std::string err;
    } rows[] = {
        {"same variables: loads the same library", L"VASTEL_ONEFILE_PARENT", L"{parent}", 5, ""},
        {"another run identifier: no library there", L"VASTEL_ONEFILE_RANDOM", L"elsewhere", 2, load_failure},
        // The role decision takes a sign or blank before the ID; the {PID}
        // token of the per-run folder does not, and stops the child run
        // through the fail-fast, silently, whichever subsystem the launcher
        // has: the application and then the parent run pass that status on.
        {"leading plus", L"VASTEL_ONEFILE_PARENT", L"+{parent}", abnormal_stop_status, ""},
        {"leading blank", L"VASTEL_ONEFILE_PARENT", L" {parent}", abnormal_stop_status, ""},
    };
    for (const wchar_t* variant : {L"probe", L"probe_console"})
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(variant) + " " + row.label);
        launch run;
        process_result r = run_piped(command(launcher(variant), {L"relaunch", row.name, row.value}), run.options);
        EXPECT_EQ(r.exit_code, row.code) << std::hex << r.exit_code;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, row.err);
        EXPECT_TRUE(run.left_behind().empty());
    }
}

// The application restarts itself: the copy is a child run in the same
// folder and still runs when the application, and then its parent run, end.
// The parent must leave the folder whole to the copy; once the copy has
// ended too, a later start's sweep takes it.
TEST(end_to_end, a_copy_that_outlives_the_application_keeps_its_files_until_a_later_sweep) {
    REQUIRE_PACKED_LAUNCHERS();
    launch run;
    std::wstring signals = make_temp_folder(L"ve2e_restart_");
    process_result r = run_piped(command(launcher(L"probe"), {L"restart", signals}), run.options);
    EXPECT_EQ(r.exit_code, 0u) << std::hex << r.exit_code << r.err;
    ASSERT_TRUE(path_exists(signals + L"\\started"));
    std::wstring library = widen(read_file(signals + L"\\started"));
    std::wstring folder = folder_of(library);
    // Both outputs reach their end only when the copy, which shares them,
    // has ended; the note is its last act.
    EXPECT_EQ(read_file(signals + L"\\note"), "A file shipped beside the main library.\n");
    EXPECT_EQ(run.left_behind(), std::vector<std::wstring>{folder.substr(folder.rfind(L'\\') + 1)});
    EXPECT_TRUE(path_exists(library));

    // The application waits for a line, so that the sweep has time.
    piped_process later = start_piped(command(launcher(L"probe"), {L"stdin"}), run.options);
    ASSERT_NE(later.process, nullptr);
    for (DWORD waited = 0; path_exists(folder) && waited < 60000; waited += 10) Sleep(10);
    EXPECT_FALSE(path_exists(folder));
    EXPECT_EQ(finish_piped(later, "x\n").exit_code, 0u);
    EXPECT_TRUE(run.left_behind().empty());
    remove_tree(signals);
}

TEST(end_to_end, child_run_failures_end_with_code_2_and_the_folder_is_removed) {
    REQUIRE_PACKED_LAUNCHERS();
    const struct {
        const wchar_t* program;
        std::string out;
    } rows[] = {
        {L"no_entry", "Error, DLL entry point not found.\r\n"},
        {L"empty_launcher", "Error, attached data holds no main library.\r\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(narrow(row.program));
        launch run;
        process_result r = run_piped(command(launcher(row.program), {L"x"}), run.options);
        EXPECT_EQ(r.exit_code, 2u);
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(run.left_behind().empty());
    }
}

// A temporary folder of 4,096 units or more cannot be the start of the
// per-run folder: the expansion fails, the message says so, and the stop
// follows it. Nothing is created, neither below the caller's folders nor in
// the root of the drive, where an empty {TEMP} would put the per-run folder.
TEST(end_to_end, a_temporary_folder_too_long_for_the_run_folder_is_reported_and_nothing_is_made) {
    REQUIRE_PACKED_LAUNCHERS();
    std::wstring here = make_temp_folder(L"ve2e_cwd_");
    const std::wstring too_long = L"C:\\" + std::wstring(4100, L't');
    auto onefile_folders_in = [](const std::wstring& folder) {
        std::vector<std::wstring> found;
        for (const std::wstring& name : list_names(folder)) {
            if (name.rfind(L"onefile_", 0) == 0) found.push_back(name);
        }
        return found;
    };
    const std::vector<std::wstring> roots = {L"C:", L"Z:"};
    std::vector<std::vector<std::wstring>> before;
    for (const std::wstring& root : roots) before.push_back(onefile_folders_in(root));
    for (const wchar_t* variant : {L"probe", L"probe_console"}) {
        SCOPED_TRACE(narrow(variant));
        launch run;
        run.options.set_env[L"TMP"] = too_long;
        run.options.set_env[L"TEMP"] = too_long;
        run.options.current_directory = here;
        process_result r = run_piped(command(launcher(variant), {L"echo"}), run.options);
        EXPECT_EQ(r.exit_code, abnormal_stop_status) << std::hex << r.exit_code;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "Error, couldn't runtime expand spec '{TEMP}\\onefile_{PID}_{TIME_US}_{RANDOM}'.\r\n");
        EXPECT_TRUE(run.left_behind().empty());
        EXPECT_TRUE(list_names(here).empty());
    }
    for (size_t i = 0; i < roots.size(); ++i) EXPECT_EQ(onefile_folders_in(roots[i]), before[i]) << narrow(roots[i]);
    remove_tree(here);
}

TEST(end_to_end, standard_streams_pass_through_files_and_pipes) {
    REQUIRE_PACKED_LAUNCHERS();
    const std::string input = "hello w\xc3\xb6rld\r\nsecond line\r\n";
    for (bool pipes : {true, false}) {
        SCOPED_TRACE(pipes ? "pipes" : "files");
        launch run;
        run.options.input = input;
        std::wstring line = command(launcher(L"probe"), {L"stdin"});
        process_result r;
        if (pipes) {
            piped_process started = start_piped(line, run.options);
            r = finish_piped(started, input);
        } else {
            r = run_process(line, run.options);
        }
        EXPECT_EQ(r.exit_code, 0u);
        EXPECT_EQ(r.out, "got:hello w\xc3\xb6rld\n");
        EXPECT_EQ(r.err, "");
    }
}

TEST(end_to_end, the_example_application) {
    REQUIRE_PACKED_LAUNCHERS();
    launch run;
    piped_process started = start_piped(command(launcher(L"hello"), {L"--echo", L"caf\u00e9", L"--exit", L"7"}),
                                        run.options);
    process_result r = finish_piped(started, "typed text\n");
    EXPECT_EQ(r.exit_code, 7u);
    EXPECT_EQ(r.err, "");
    const std::string expected = "Hello from a one-file launcher!\n"
                                 "Arguments (5):\n"
                                 "  [0] " + narrow(launcher(L"hello")) + "\n"
                                 "  [1] --echo\n"
                                 "  [2] caf\xc3\xa9\n"
                                 "  [3] --exit\n"
                                 "  [4] 7\n"
                                 "Data file: Greetings from data\\greeting.txt, unpacked beside hello.dll.\n"
                                 "Type a line: \n"
                                 "You typed: typed text\n"
                                 "Exit code: 7\n";
    EXPECT_EQ(r.out, expected);
    EXPECT_TRUE(run.left_behind().empty());
}

// A real interrupt needs a console that events can be sent to: under Wine
// that is a pseudo-terminal, which the second ctest entry of this program
// provides (through script, with VASTEL_TEST_REQUIRE_CONSOLE set). The
// application ignores the interrupt, so the parent run's handler waits its
// bounded time, terminates the child and removes the per-run folder.
TEST(console_event, an_interrupt_during_the_run_removes_the_folder) {
    REQUIRE_PACKED_LAUNCHERS();
    // This harness stays; its children get the event as well. A first event,
    // sent to the harness alone, shows whether there is a console at all.
    SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
    if (!GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) {
        DWORD error = GetLastError();
        if (GetEnvironmentVariableW(L"VASTEL_TEST_REQUIRE_CONSOLE", nullptr, 0) != 0) {
            FAIL() << "no console to send an interrupt to (error " << error << ")";
        }
        GTEST_SKIP() << "no console to send an interrupt to (error " << error << "); see launcher_console_event";
    }
    launch run;
    std::wstring ready_folder = make_temp_folder(L"ve2e_ready_");
    std::wstring ready = ready_folder + L"\\ready";
    piped_process started = start_piped(command(launcher(L"probe"), {L"sleep", ready}), run.options);
    ASSERT_NE(started.process, nullptr);
    for (int i = 0; i < 6000 && !path_exists(ready); ++i) Sleep(10);
    EXPECT_TRUE(path_exists(ready));
    std::string written = read_file(ready);
    std::wstring library(reinterpret_cast<const wchar_t*>(written.data()), written.size() / sizeof(wchar_t));
    EXPECT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0)) << GetLastError();
    process_result r = finish_piped(started);
    // Windows ends the parent run with STATUS_CONTROL_C_EXIT either way. Wine
    // ends a process whose handler declined the event with 0; the launcher's
    // main thread, when it gets there first, ends with the same status as
    // Windows. Never with the application's 5, which it did not return.
    if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
        EXPECT_TRUE(r.exit_code == 0 || r.exit_code == STATUS_CONTROL_C_EXIT) << std::hex << r.exit_code;
    } else {
        EXPECT_EQ(r.exit_code, static_cast<DWORD>(STATUS_CONTROL_C_EXIT));
    }
    EXPECT_FALSE(library.empty());
    EXPECT_FALSE(path_exists(library)) << narrow(library);
    EXPECT_TRUE(run.left_behind().empty());
    remove_tree(ready_folder);
}
