/*
 * Starts a program directly, sends its output and error streams into one pipe, and gathers that
 * text until the pipe closes. The function exists twice, once on Win32 processes and once on fork
 * and execvp, and the preprocessor picks one. Both drain the pipe before they wait, since a child
 * that filled an unread pipe would block and never exit. The text is returned only on failure,
 * below a line that tells how the program ended.
 */
#include "pack/run_tool.h"

#include "pack/files.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace vastel::pack {

#ifdef _WIN32

namespace {

// One argument as CommandLineToArgvW and the C runtime split it back: a run
// of n backslashes becomes 2n before a quote or the closing quote, n
// elsewhere, and an argument with a space, tab or quote, or an empty one, is
// quoted.
void append_argument(std::wstring& line, const std::wstring& argument) {
    if (!line.empty()) line += L' ';
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) {
        line += argument;
        return;
    }
    line += L'"';
    // Length of the current run of backslashes, held back until the next character shows whether
    // they stand before a quote.
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Before a quote the run is doubled and one more added to escape the quote itself, so one
        // backslash and a quote become three backslashes and a quote. Before another character the
        // run is written unchanged.
        line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        line += c;
    }
    // A run at the very end stands before the closing quote; left single, it would escape that
    // quote and run into the next argument.
    line.append(2 * backslashes, L'\\');
    line += L'"';
}

std::string windows_error(DWORD error) { return "error " + std::to_string(error); }

}  // namespace

// argv must hold at least the program, because the failure messages read argv[0].
std::string run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    std::wstring line;
    for (const auto& a : argv) append_argument(line, path_from_text(a).native());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE read_end = nullptr, write_end = nullptr;
    if (!CreatePipe(&read_end, &write_end, &inheritable, 0)) {
        return "cannot create a pipe: " + windows_error(GetLastError());
    }
    // Only the write end may reach the child, or the read below would never
    // see the end of the output.
    SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    // With no application name, Windows takes the program from the first token of the line and
    // searches for it. The line has to be writable, as CreateProcessW may change it.
    BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                                  cwd.c_str(), &startup, &process);
    // Saved at once, because the CloseHandle below may replace the thread's last error.
    DWORD start_error = GetLastError();
    // ReadFile reports the end only when no write handle is left, so the parent's own copy has to
    // go before the loop.
    CloseHandle(write_end);
    if (!started) {
        CloseHandle(read_end);
        return "cannot start " + argv[0] + ": " + windows_error(start_error);
    }
    std::string output;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(read_end, buffer, sizeof buffer, &got, nullptr) && got > 0) output.append(buffer, got);
    CloseHandle(read_end);
    WaitForSingleObject(process.hProcess, INFINITE);
    // Starts as a failure, so an exit code that cannot be fetched does not pass for success.
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    if (status == 0) return "";
    std::string why = argv[0] + " failed with exit status " + std::to_string(status);
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    return output.empty() ? why : why + ":\n" + output;
}

#else

std::string run_tool(const std::vector<std::string>& argv, const fs::path& cwd) {
    int pipe_fds[2];
    if (pipe(pipe_fds) != 0) return std::string("cannot create a pipe: ") + std::strerror(errno);
    pid_t pid = fork();
    if (pid < 0) {
        // Kept before the two close calls, which may change errno.
        int error = errno;
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        return std::string("cannot start ") + argv[0] + ": " + std::strerror(error);
    }
    if (pid == 0) {
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        dup2(pipe_fds[1], STDOUT_FILENO);
        dup2(pipe_fds[1], STDERR_FILENO);
        close(pipe_fds[0]);
        close(pipe_fds[1]);
        // The child leaves through _exit, so it runs none of the parent's exit handlers and does
        // not flush stdio buffers copied by fork.
        if (chdir(cwd.c_str()) != 0) _exit(126);
        execvp(args[0], args.data());
        // Only reached when the program could not be started at all.
        std::string why = std::string("cannot run: ") + std::strerror(errno) + "\n";
        // Standard error is already the pipe, so this text reaches the parent as the program's
        // output.
        ssize_t ignored = write(STDERR_FILENO, why.data(), why.size());
        (void)ignored;
        _exit(127);
    }
    // As long as the parent held this end open, read would never return 0.
    close(pipe_fds[1]);
    std::string output;
    char buffer[4096];
    for (;;) {
        ssize_t got = read(pipe_fds[0], buffer, sizeof buffer);
        if (got > 0) {
            output.append(buffer, static_cast<size_t>(got));
        } else if (got == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipe_fds[0]);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return "";
    // WEXITSTATUS has a meaning only after a normal exit, so a child ended by a signal gets its
    // own wording.
    std::string why = argv[0] + (WIFEXITED(status) ? " failed with exit status " + std::to_string(WEXITSTATUS(status))
                                                   : std::string(" was killed"));
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output.empty() ? why : why + ":\n" + output;
}

#endif

}  // namespace vastel::pack
