/*
 * Samples the clock and the process's own memory counters, then turns them into one line of text.
 * The sample is taken on every call, but the process times and the walk over the address space are
 * only fetched once the environment variable is found.
 */
#include "bench/probe.h"

#include <windows.h>
#include <psapi.h>

#include <cstdio>

namespace {

unsigned long long filetime_units(const FILETIME& t) {
    // Widened before the shift, since a 32-bit value can't be shifted by 32; high 1 and low 5 give
    // 4294967301.
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The private pages the process has committed, counted region by region:
// the same figure as PrivateUsage, which Wine leaves at zero.
unsigned long long committed_private_bytes() {
    unsigned long long sum = 0;
    MEMORY_BASIC_INFORMATION region;
    // Each step starts where the last region ended; past the top of the user address space
    // VirtualQuery returns 0, which ends the loop.
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        // Reserved pages, mapped files and images don't count.
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) sum += region.RegionSize;
    }
    return sum;
}

}  // namespace

void write_probe(const char* where) {
    // Clock and counters first, before the look-ups below add anything.
    // The walk of the address space further down allocates nothing.
    FILETIME now;
    GetSystemTimePreciseAsFileTime(&now);
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    // The size tells the system that the longer structure, the one with PrivateUsage, is passed.
    memory.cb = sizeof memory;
    K32GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory);
    if (GetEnvironmentVariableA("VASTEL_BENCH_PROBE", nullptr, 0) == 0) return;

    FILETIME creation = {}, exit_time, kernel, user;
    unsigned long long start_us = 0;
    // 25000 units of 100 ns give 2500 us; if the call fails, start_us and created print as 0.
    if (GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user))
        start_us = (filetime_units(now) - filetime_units(creation)) / 10;
    unsigned long long committed = committed_private_bytes();
    char line[320];
    int length = std::snprintf(line, sizeof line,
                               "probe %s start_us=%llu created=%llu now=%llu private=%llu committed=%llu pagefile=%llu "
                               "working_set=%llu peak_working_set=%llu\n",
                               where, start_us, filetime_units(creation), filetime_units(now),
                               static_cast<unsigned long long>(memory.PrivateUsage), committed,
                               static_cast<unsigned long long>(memory.PagefileUsage),
                               static_cast<unsigned long long>(memory.WorkingSetSize),
                               static_cast<unsigned long long>(memory.PeakWorkingSetSize));
    DWORD written = 0;
    if (length > 0) WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
}
