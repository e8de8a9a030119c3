#include "tests/support/child_process.h"

#include <shellapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// A static inside the function is created on first use, so a case can be registered while globals
// of other source files are still being initialised, in whatever order that happens.
std::map<std::string, case_function>& cases() {
    static std::map<std::string, case_function> registry;
    return registry;
}

// Starts from this process's environment, drops the names with the given prefix, then applies
// set_env. As the drop comes first, a variable in set_env is kept even if it has that prefix.
std::vector<wchar_t> environment_block(const child_environment& environment) {
    std::map<std::wstring, std::wstring> vars;
    const std::wstring& drop = environment.unset_env_prefix;
    wchar_t* block = GetEnvironmentStringsW();
    // The block is a row of zero-terminated strings, ended by an empty one.
    for (wchar_t* p = block; *p != 0; p += wcslen(p) + 1) {
        std::wstring entry = p;
        // The search skips the first character because Windows keeps the current folder of each
        // drive in entries such as =C:=C:\work, whose names begin with an equals sign.
        size_t eq = entry.find(L'=', 1);
        if (eq == std::wstring::npos) continue;
        std::wstring name = entry.substr(0, eq);
        if (!drop.empty() && _wcsnicmp(name.c_str(), drop.c_str(), drop.size()) == 0) continue;
        vars[name] = entry.substr(eq + 1);
    }
    FreeEnvironmentStringsW(block);
    for (const auto& [name, value] : environment.set_env) {
        // Windows ignores case in variable names but the map does not. Without this, setting PATH
        // would leave an inherited Path beside it, and the child might see either.
        for (auto it = vars.begin(); it != vars.end();) {
            it = _wcsicmp(it->first.c_str(), name.c_str()) == 0 ? vars.erase(it) : std::next(it);
        }
        vars[name] = value;
    }
    std::vector<wchar_t> out;
    for (const auto& [name, value] : vars) {
        std::wstring entry = name + L"=" + value;
        out.insert(out.end(), entry.begin(), entry.end());
        out.push_back(0);
    }
    // One more zero after the last string ends the block.
    out.push_back(0);
    return out;
}

}  // namespace

// The first conversion only measures, the second fills. Empty text returns early because the API
// treats a length of 0 as an error. With the length given, no closing zero is added and zeros
// inside the text are converted too.
std::string narrow(const std::wstring& text) {
    if (text.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0, nullptr, nullptr);
    std::string out(n, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n, nullptr, nullptr);
    return out;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return {};
    int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), nullptr, 0);
    std::wstring out(n, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), (int)text.size(), out.data(), n);
    return out;
}

// Sharing for write and delete lets a file be read while another process still holds it open. A
// file that cannot be opened gives an empty string, just as an empty file does.
std::string read_file(const std::wstring& path) {
    std::string bytes;
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return bytes;
    bytes = read_to_end(h);
    CloseHandle(h);
    return bytes;
}

// Stops at the end of a file, at a closed pipe or at an error, and returns what came before. On a
// pipe it blocks until every write end is closed. The handle stays open and remains the caller's.
std::string read_to_end(HANDLE handle) {
    std::string bytes;
    char chunk[65536];
    DWORD got = 0;
    while (ReadFile(handle, chunk, sizeof chunk, &got, nullptr) && got > 0) bytes.append(chunk, got);
    return bytes;
}

// The security attributes mark the handle inheritable, so a child started with handle inheritance
// can use it as a standard stream. Writing truncates or creates the file; reading needs it to
// exist. Failure is returned as INVALID_HANDLE_VALUE.
HANDLE open_inheritable(const std::wstring& path, bool write) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    return CreateFileW(path.c_str(), write ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inherit,
                       write ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Aborts if the file cannot be opened, so a test does not go on with input that was never created.
void write_file(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fprintf(stderr, "cannot write %ls\n", path.c_str());
        abort();
    }
    DWORD written = 0;
    WriteFile(h, bytes.data(), (DWORD)bytes.size(), &written, nullptr);
    CloseHandle(h);
}

// True for folders as well as files.
bool path_exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::wstring self_path() {
    // Room for the longest path Windows allows, so a long build folder is not cut short.
    std::vector<wchar_t> buffer(32768);
    DWORD n = GetModuleFileNameW(nullptr, buffer.data(), (DWORD)buffer.size());
    return std::wstring(buffer.data(), n);
}

// Quotes one argument so that CommandLineToArgvW and the C runtime read it back unchanged.
// Backslashes are counted and held back, since their meaning depends on whether a quote follows.
std::wstring quote_argument(const std::wstring& argument) {
    // Without blanks or quotes, backslashes are literal and the argument can stay as it is. An
    // empty one needs its pair of quotes, or it would vanish from the command line.
    if (!argument.empty() && argument.find_first_of(L" \t\n\v\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote, each held backslash is doubled and one more escapes the quote: a\"b gets
        // three backslashes before its quote. Before any other character they are written as they
        // were.
        out.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        out.push_back(c);
    }
    out.append(2 * backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

// Returns only once it has made a new folder, so the user's temporary folder must exist and be
// writable. A name already taken leads to another try with the next number.
std::wstring make_temp_folder(const wchar_t* prefix) {
    wchar_t temp[MAX_PATH + 1];
    GetTempPathW(MAX_PATH + 1, temp);
    // Harnesses make folders from several threads at once.
    static volatile LONG counter = 0;
    for (;;) {
        wchar_t name[64];
        // The counter separates threads of one process, the process ID separates test programs
        // running side by side, and the tick count helps when a process ID is used again.
        swprintf(name, 64, L"%ls%lu_%u_%ld", prefix, GetCurrentProcessId(), GetTickCount(),
                 InterlockedIncrement(&counter));
        std::wstring path = std::wstring(temp) + name;
        if (CreateDirectoryW(path.c_str(), nullptr)) return path;
    }
}

// Empties the folder first, as RemoveDirectoryW takes only empty ones. Failures are not reported,
// and a missing folder is simply passed over.
void remove_tree(const std::wstring& path) {
    WIN32_FIND_DATAW found;
    HANDLE h = FindFirstFileW((path + L"\\*").c_str(), &found);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring child = path + L"\\" + name;
            // Links are tested before folders because a directory link has both attributes. Going
            // into it would delete the files of its target.
            if (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                remove_directory_link(child);
            } else if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                remove_tree(child);
            } else {
                // DeleteFileW refuses read-only files, so the attribute is cleared first.
                SetFileAttributesW(child.c_str(), FILE_ATTRIBUTE_NORMAL);
                // A link whose folder is gone already shows as a plain file
                // under Wine, and DeleteFileW cannot open it.
                if (!DeleteFileW(child.c_str())) remove_directory_link(child);
            }
        } while (FindNextFileW(h, &found));
        // An open search handle keeps the folder in use, so it is closed before the folder is
        // removed.
        FindClose(h);
    }
    RemoveDirectoryW(path.c_str());
}

std::vector<std::wstring> list_names(const std::wstring& folder) {
    std::vector<std::wstring> names;
    WIN32_FIND_DATAW found;
    HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return names;
    do {
        std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The order in which a search returns names depends on the file system; sorting makes lists
    // comparable. A missing folder gives the same empty list as an empty one.
    std::sort(names.begin(), names.end());
    return names;
}

namespace {

// Adds paths relative to root, folders with a backslash at the end so that an empty folder differs
// from a file. A directory link counts as a folder, so what lies behind it is listed too.
void collect_tree(const std::wstring& root, const std::wstring& relative, std::vector<std::wstring>& out) {
    std::wstring folder = relative.empty() ? root : root + L"\\" + relative;
    for (const std::wstring& name : list_names(folder)) {
        std::wstring child = relative.empty() ? name : relative + L"\\" + name;
        DWORD attributes = GetFileAttributesW((root + L"\\" + child).c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
            out.push_back(child + L"\\");
            collect_tree(root, child, out);
        } else {
            out.push_back(child);
        }
    }
}

}  // namespace

std::vector<std::wstring> list_tree(const std::wstring& root) {
    std::vector<std::wstring> out;
    collect_tree(root, L"", out);
    // Sorting each folder alone is not enough. With a folder a holding x, and a file a-b, the walk
    // gives a\, a\x, a-b, but the full order puts a-b first because the hyphen sorts before the
    // backslash.
    std::sort(out.begin(), out.end());
    return out;
}

// GetTempPathW looks at TMP before TEMP, while other code may read either, so both point to the
// same folder.
void use_temp_folder(child_environment& environment, const std::wstring& folder) {
    environment.set_env[L"TEMP"] = folder;
    environment.set_env[L"TMP"] = folder;
}

// Returns 0 and leaves both handles in info for the caller to close, or returns the Windows error
// with info cleared. Handles are inherited only when std_handles is given, and then every
// inheritable handle of this process goes along, not just those three.
DWORD start_child(const std::wstring& command_line, const child_environment& environment, DWORD creation_flags,
                  const HANDLE* std_handles, PROCESS_INFORMATION& info) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (std_handles != nullptr) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = std_handles[0];
        startup.hStdOutput = std_handles[1];
        startup.hStdError = std_handles[2];
    }
    std::vector<wchar_t> block = environment_block(environment);
    // CreateProcessW may write into the command line it is given.
    std::vector<wchar_t> line(command_line.begin(), command_line.end());
    line.push_back(0);
    info = {};
    const std::wstring& folder = environment.current_directory;
    // Wine's wineserver, with many processes starting at once, now and then
    // fails a start with ERROR_INTERNAL_ERROR. That is the test machine's
    // trouble, not the program's under test, so such a start is tried again.
    for (int attempt = 1;; ++attempt) {
        if (CreateProcessW(nullptr, line.data(), nullptr, nullptr, std_handles != nullptr,
                           CREATE_UNICODE_ENVIRONMENT | creation_flags, block.data(),
                           folder.empty() ? nullptr : folder.c_str(), &startup, &info))
            return 0;
        // Read at once, before another call can replace it.
        DWORD error = GetLastError();
        info = {};
        // Other errors return straight away. Five starts are tried at most, with pauses of 50,
        // 100, 150 and 200 ms between them.
        if (error != ERROR_INTERNAL_ERROR || attempt == 5) return error;
        Sleep(50 * attempt);
        line.assign(command_line.begin(), command_line.end());
        line.push_back(0);
    }
}

// A process past its time is ended with code 0xDEAD. TerminateProcess only asks for the end, so
// the second wait is needed before the exit code is final and the process's files are released.
DWORD wait_for_exit(HANDLE process, DWORD timeout_ms) {
    if (WaitForSingleObject(process, timeout_ms) != WAIT_OBJECT_0) {
        TerminateProcess(process, 0xDEAD);
        WaitForSingleObject(process, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process, &code);
    return code;
}

// Files stand in for pipes, so a child can write any amount without anyone reading along. The
// input is written and closed before it is opened again for the child. The handles are in the
// order start_child expects: input, output, error.
redirect_files open_redirect_files(const std::string& input) {
    redirect_files files;
    files.folder = make_temp_folder(L"vtest_io_");
    write_file(files.folder + L"\\in", input);
    files.handles[0] = open_inheritable(files.folder + L"\\in", false);
    files.handles[1] = open_inheritable(files.folder + L"\\out", true);
    files.handles[2] = open_inheritable(files.folder + L"\\err", true);
    return files;
}

// To be called once the child has ended, or its output may be incomplete. The folder is gone
// afterwards.
void collect_redirect_files(const std::wstring& folder, process_result& result) {
    result.out = read_file(folder + L"\\out");
    result.err = read_file(folder + L"\\err");
    remove_tree(folder);
}

process_result run_process(const std::wstring& command_line, const process_options& options) {
    redirect_files files = open_redirect_files(options.input);
    PROCESS_INFORMATION info{};
    DWORD error = start_child(command_line, options, 0, files.handles, info);
    // The child has its own copies by now. Closing these at once, whether the start worked or not,
    // keeps them out of children started later and lets the folder be removed.
    for (HANDLE h : files.handles) CloseHandle(h);
    process_result result;
    if (error != 0) {
        // Sets a failed start apart from a timeout, which gives 0xDEAD; the reason is put in the
        // error text.
        result.exit_code = 0xDEADDEAD;
        result.err = "CreateProcessW failed: " + std::to_string(error);
        remove_tree(files.folder);
        return result;
    }
    CloseHandle(info.hThread);
    result.exit_code = wait_for_exit(info.hProcess, options.timeout_ms);
    CloseHandle(info.hProcess);
    collect_redirect_files(files.folder, result);
    return result;
}

// A second case with the same name replaces the first.
void register_case(const char* name, case_function function) {
    cases()[name] = function;
}

// Returns only when no argument starts with --case=, so it has to run before the test framework
// takes over. A case that returns counts as success with code 0; to report anything else it must
// exit by itself.
void run_case_if_requested() {
    int argc = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    for (int i = 1; argv != nullptr && i < argc; ++i) {
        std::wstring arg = argv[i];
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test. The 7 below is the length of that prefix.
        if (arg.rfind(L"--case=", 0) != 0) continue;
        std::string name = narrow(arg.substr(7));
        auto it = cases().find(name);
        if (it == cases().end()) {
            fprintf(stderr, "unknown case %s\n", name.c_str());
            // A code of its own, so that a misspelt case name does not pass for a case that ran.
            exit(99);
        }
        it->second();
        exit(0);
    }
}

// Only the program path is quoted. The case name must have no blanks, and extra_arguments go in as
// given, so the caller quotes them where needed.
process_result run_case(const char* name, const process_options& options, const std::wstring& extra_arguments) {
    std::wstring line = quote_argument(self_path()) + L" --case=" + widen(name);
    if (!extra_arguments.empty()) line += L" " + extra_arguments;
    return run_process(line, options);
}

// Returns what follows key in the first argument that starts with it. The key includes its
// separator: --dir= turns --dir=C:\x into C:\x. A missing argument and an empty value both give an
// empty string.
std::wstring argument_value(const wchar_t* key) {
    int count = 0;
    wchar_t** arguments = CommandLineToArgvW(GetCommandLineW(), &count);
    if (arguments == nullptr) return L"";
    size_t key_length = wcslen(key);
    std::wstring value;
    for (int i = 1; i < count; ++i) {
        if (wcsncmp(arguments[i], key, key_length) == 0) {
            value = arguments[i] + key_length;
            break;
        }
    }
    // The argument strings live in this one allocation, so value is copied out before it is freed.
    LocalFree(arguments);
    return value;
}

namespace {

using unix_name_function = char*(CDECL*)(const wchar_t*);

// Wine's own export, absent on Windows: the Unix path of a Windows one.
unix_name_function wine_unix_name() {
    // On Windows the lookup finds nothing and the result is null, which callers use to tell the
    // two systems apart.
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    return reinterpret_cast<unix_name_function>(
        reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
}

std::wstring unix_path(unix_name_function to_unix, const std::wstring& path) {
    char* name = to_unix(path.c_str());
    if (name == nullptr) return L"";
    std::wstring text = widen(name);
    // Wine allocates the name on the process heap and leaves it to the caller, so it is freed
    // here, after widen has copied it.
    HeapFree(GetProcessHeap(), 0, name);
    return text;
}

// Wine starts a Unix program named by its Z: path as a Unix process, whose
// end it does not report faithfully: the caller polls for the result.
bool run_unix_tool(const std::wstring& tool, const std::wstring& arguments) {
    std::wstring line = quote_argument(tool) + L" " + arguments;
    std::vector<wchar_t> buffer(line.begin(), line.end());
    buffer.push_back(0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(tool.c_str(), buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info)) {
        return false;
    }
    // Gives the tool up to ten seconds but ignores the outcome. A true result means only that the
    // tool was started.
    WaitForSingleObject(info.hProcess, 10000);
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

// Checks every 5 ms until done accepts the attributes, and gives up after about ten seconds. A
// missing path is passed on as INVALID_FILE_ATTRIBUTES, so done can wait for something to appear
// or to vanish.
bool poll_attributes(const std::wstring& path, bool (*done)(DWORD)) {
    DWORD start = GetTickCount();
    while (!done(GetFileAttributesW(path.c_str()))) {
        // The unsigned difference stays right even when the tick count wraps round to zero during
        // the wait.
        if (GetTickCount() - start > 10000) return false;
        Sleep(5);
    }
    return true;
}

// Wine makes no links itself (CreateSymbolicLinkW succeeds and makes
// nothing): a Linux link is made through Z: instead.
bool plant_link(const std::wstring& link, const std::wstring& target, DWORD windows_flags) {
    unix_name_function to_unix = wine_unix_name();
    if (to_unix == nullptr) {
        CreateSymbolicLinkW(link.c_str(), target.c_str(), windows_flags | SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE);
        return true;
    }
    return run_unix_tool(L"Z:\\bin\\ln", L"-s " + quote_argument(unix_path(to_unix, target)) + L" " +
                                            quote_argument(unix_path(to_unix, link)));
}

}  // namespace

bool make_directory_link(const std::wstring& link, const std::wstring& target) {
    if (!plant_link(link, target, SYMBOLIC_LINK_FLAG_DIRECTORY)) return false;
    return poll_attributes(link, [](DWORD a) {
        return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
    });
}

bool make_file_link(const std::wstring& link, const std::wstring& target) {
    if (!plant_link(link, target, 0)) return false;
    return poll_attributes(link, [](DWORD a) { return a != INVALID_FILE_ATTRIBUTES; });
}

void remove_directory_link(const std::wstring& link) {
    unix_name_function to_unix = wine_unix_name();
    if (to_unix == nullptr) {
        // Windows removes a link itself, never what it leads to.
        if (!RemoveDirectoryW(link.c_str())) DeleteFileW(link.c_str());
        return;
    }
    // Wine's RemoveDirectoryW and DeleteFileW follow a Linux link: the first
    // removes an empty folder it leads to, the second a file.
    run_unix_tool(L"Z:\\bin\\rm", L"-f " + quote_argument(unix_path(to_unix, link)));
    poll_attributes(link, [](DWORD a) { return a == INVALID_FILE_ATTRIBUTES; });
}
