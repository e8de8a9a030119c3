// The signal cleanup of pack/leftovers.h: SIGINT, SIGTERM and SIGHUP remove
// what is being written before the signal takes its default course.
#include "pack/leftovers.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <string>

#include <unistd.h>

namespace fs = std::filesystem;

namespace vastel::pack {

namespace {

// What a termination signal must not leave behind: the partial files and the
// work folder that are being written. The handler reads only what a slot
// holds once its flag is set, and calls nothing but unlink and rmdir.
constexpr int leftover_slots = 4;
struct leftover {
    char path[4096];
    // Lock-free, so the handler may read it on whichever thread the signal
    // reaches, after the path that the flag publishes.
    std::atomic<bool> armed;
    bool folder;
};
leftover leftovers[leftover_slots];
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void remove_leftovers_and_stop(int signal_number) {
    // Files first, so that the folder that holds them is empty.
    for (leftover& l : leftovers) {
        if (l.armed.load(std::memory_order_acquire) && !l.folder) unlink(l.path);
    }
    for (leftover& l : leftovers) {
        if (l.armed.load(std::memory_order_acquire) && l.folder) rmdir(l.path);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

}  // namespace

// The slot now watching path, or -1 when none is free or the path is too
// long to copy; such a leftover is then only removed by the ordinary path.
int watch_leftover(const fs::path& path, bool folder) {
    static bool installed = false;
    if (!installed) {
        installed = true;
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
            struct sigaction action {};
            struct sigaction previous {};
            sigaction(signal_number, nullptr, &previous);
            // A signal the caller chose to ignore stays ignored.
            if (previous.sa_handler == SIG_IGN) continue;
            action.sa_handler = remove_leftovers_and_stop;
            sigemptyset(&action.sa_mask);
            sigaction(signal_number, &action, nullptr);
        }
    }
    const std::string& text = path.native();
    if (text.size() >= sizeof leftovers[0].path) return -1;
    for (int i = 0; i < leftover_slots; ++i) {
        if (leftovers[i].armed.load(std::memory_order_relaxed)) continue;
        std::memcpy(leftovers[i].path, text.c_str(), text.size() + 1);
        leftovers[i].folder = folder;
        leftovers[i].armed.store(true, std::memory_order_release);
        return i;
    }
    return -1;
}

void unwatch_leftover(int slot) {
    if (slot >= 0) leftovers[slot].armed.store(false, std::memory_order_release);
}

}  // namespace vastel::pack
