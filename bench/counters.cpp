// Counters for a bench-only build of the launcher: linked with
// -Wl,--wrap=SYMBOL for each step that launcher_main calls, so that the
// shipped code runs unchanged and each step is timed from the outside.
// Times count from the process's creation, in microseconds; the lines go to
// standard output when the run ends:
//   counter ROLE STEP begin_us end_us
//   counter ROLE read_payload calls=N total_us=N first_us=N
// A cache launcher packed with this build reports its cache steps too.
// ROLE is "parent" or "child", known once decide_run_role has returned.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

constexpr int step_capacity = 32;

struct step {
    const char* name;
    long long begin_us;
    long long end_us;
};

step steps[step_capacity];
int step_count;
const char* role = "unknown";
unsigned long long created;
long long read_calls;
long long read_total_us;
long long read_first_us = -1;
long long frequency;
long long counter_at_creation;

unsigned long long filetime_units(const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

// The performance counter is cheaper to read than the system time; one
// reading of both ties it to the process's creation time.
void start_clock() {
    if (frequency) return;
    FILETIME creation, exit_time, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &creation, &exit_time, &kernel, &user);
    LARGE_INTEGER f, c;
    QueryPerformanceFrequency(&f);
    GetSystemTimePreciseAsFileTime(&now);
    QueryPerformanceCounter(&c);
    frequency = f.QuadPart;
    created = filetime_units(creation);
    counter_at_creation = c.QuadPart - static_cast<long long>((filetime_units(now) - created) / 10) * frequency / 1000000;
}

long long now_us() {
    LARGE_INTEGER c;
    QueryPerformanceCounter(&c);
    return (c.QuadPart - counter_at_creation) * 1000000 / frequency;
}

void report() {
    char line[256];
    DWORD written = 0;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    for (int i = 0; i < step_count; ++i) {
        int n = std::snprintf(line, sizeof line, "counter %s %s %lld %lld\n", role, steps[i].name, steps[i].begin_us,
                              steps[i].end_us);
        WriteFile(out, line, static_cast<DWORD>(n), &written, nullptr);
    }
    int n = std::snprintf(line, sizeof line, "counter %s read_payload calls=%lld total_us=%lld first_us=%lld\n", role,
                          read_calls, read_total_us, read_first_us);
    WriteFile(out, line, static_cast<DWORD>(n), &written, nullptr);
}

int begin(const char* name) {
    start_clock();
    if (step_count == step_capacity) std::abort();
    steps[step_count] = {name, now_us(), 0};
    return step_count++;
}

void end(int index) { steps[index].end_us = now_us(); }

}  // namespace

// The wrapped names are the mangled C++ names; the linker pairs them with
// these plain C symbols by their __real_ and __wrap_ prefixes.
extern "C" {

int __real__ZN6vastel13launcher_mainEv();
void __real__ZN6vastel22setup_standard_streamsEv();
bool __real__ZN6vastel15decide_run_roleEv();
bool __real__ZN6vastel16expand_path_specEPwPKwy(wchar_t*, const wchar_t*, unsigned long long);
void __real__ZN6vastel19normalize_full_pathEPwy(wchar_t*, unsigned long long);
void __real__ZN6vastel12open_payloadEv();
bool __real__ZN6vastel15extract_payloadEPKwbPwy(const wchar_t*, bool, wchar_t*, unsigned long long);
void __real__ZN6vastel12read_payloadEPvy(void*, unsigned long long);
int __real__ZN6vastel16run_main_libraryEv();
int __real__ZN6vastel16launch_child_runEv();
void __real__ZN6vastel11cleanup_runEv();
void __real__ZN6vastel18resolve_final_pathEPwPKwjb(wchar_t*, const wchar_t*, unsigned, bool);
void __real__ZN6vastel22shorten_directory_partEPwy(wchar_t*, unsigned long long);
const wchar_t* __real__ZN6vastel16get_own_exe_pathEb(bool);
void __real__ZN6vastel18open_whole_payloadEv();
bool __real__ZN6vastel14run_from_cacheEPi(int*);
const void* __real__ZN6vastel19embedded_cache_planEv();
bool __real__ZN6vastel19verify_cache_folderEPKwRKNS_15cache_plan_infoENS_12verify_levelE(const wchar_t*, const void*, int);
void* __real__ZN6vastel18claim_cache_folderEPKw(const wchar_t*);

int __wrap__ZN6vastel13launcher_mainEv() {
    int i = begin("launcher_main");
    // The runtime calls exit with the result, and every fatal path exits
    // too: the report runs at exit, whatever ends the run.
    std::atexit(report);
    int result = __real__ZN6vastel13launcher_mainEv();
    end(i);
    return result;
}

void __wrap__ZN6vastel22setup_standard_streamsEv() {
    int i = begin("setup_standard_streams");
    __real__ZN6vastel22setup_standard_streamsEv();
    end(i);
}

bool __wrap__ZN6vastel15decide_run_roleEv() {
    int i = begin("decide_run_role");
    bool child = __real__ZN6vastel15decide_run_roleEv();
    end(i);
    role = child ? "child" : "parent";
    return child;
}

bool __wrap__ZN6vastel16expand_path_specEPwPKwy(wchar_t* out, const wchar_t* spec, unsigned long long capacity) {
    int i = begin("expand_path_spec");
    bool ok = __real__ZN6vastel16expand_path_specEPwPKwy(out, spec, capacity);
    end(i);
    return ok;
}

void __wrap__ZN6vastel19normalize_full_pathEPwy(wchar_t* path, unsigned long long capacity) {
    int i = begin("normalize_full_path");
    __real__ZN6vastel19normalize_full_pathEPwy(path, capacity);
    end(i);
}

void __wrap__ZN6vastel12open_payloadEv() {
    int i = begin("open_payload");
    __real__ZN6vastel12open_payloadEv();
    end(i);
}

bool __wrap__ZN6vastel15extract_payloadEPKwbPwy(const wchar_t* directory, bool child_run, wchar_t* library_path,
                                        unsigned long long capacity) {
    int i = begin("extract_payload");
    bool unpacked = __real__ZN6vastel15extract_payloadEPKwbPwy(directory, child_run, library_path, capacity);
    end(i);
    return unpacked;
}

void __wrap__ZN6vastel12read_payloadEPvy(void* destination, unsigned long long n) {
    long long t = now_us();
    __real__ZN6vastel12read_payloadEPvy(destination, n);
    long long spent = now_us() - t;
    if (read_first_us < 0) read_first_us = spent;
    read_total_us += spent;
    ++read_calls;
}

int __wrap__ZN6vastel16run_main_libraryEv() {
    int i = begin("run_main_library");
    int result = __real__ZN6vastel16run_main_libraryEv();
    end(i);
    return result;
}

int __wrap__ZN6vastel16launch_child_runEv() {
    int i = begin("launch_child_run");
    int result = __real__ZN6vastel16launch_child_runEv();
    end(i);
    return result;
}

void __wrap__ZN6vastel11cleanup_runEv() {
    int i = begin("cleanup_run");
    __real__ZN6vastel11cleanup_runEv();
    end(i);
}

void __wrap__ZN6vastel18resolve_final_pathEPwPKwjb(wchar_t* out, const wchar_t* source, unsigned capacity, bool resolve) {
    int i = begin("resolve_final_path");
    __real__ZN6vastel18resolve_final_pathEPwPKwjb(out, source, capacity, resolve);
    end(i);
}

void __wrap__ZN6vastel22shorten_directory_partEPwy(wchar_t* path, unsigned long long capacity) {
    int i = begin("shorten_directory_part");
    __real__ZN6vastel22shorten_directory_partEPwy(path, capacity);
    end(i);
}

const wchar_t* __wrap__ZN6vastel16get_own_exe_pathEb(bool resolved) {
    int i = begin("get_own_exe_path");
    const wchar_t* path = __real__ZN6vastel16get_own_exe_pathEb(resolved);
    end(i);
    return path;
}

// A cache start's steps: the plan's first reading, the claim, the check and
// the cache run as a whole.
void __wrap__ZN6vastel18open_whole_payloadEv() {
    int i = begin("open_whole_payload");
    __real__ZN6vastel18open_whole_payloadEv();
    end(i);
}

bool __wrap__ZN6vastel14run_from_cacheEPi(int* exit_code) {
    int i = begin("run_from_cache");
    bool ran = __real__ZN6vastel14run_from_cacheEPi(exit_code);
    end(i);
    return ran;
}

const void* __wrap__ZN6vastel19embedded_cache_planEv() {
    // Asked for at every step; only the first call reads the plan.
    static bool timed;
    if (timed) return __real__ZN6vastel19embedded_cache_planEv();
    timed = true;
    int i = begin("embedded_cache_plan_first");
    const void* plan = __real__ZN6vastel19embedded_cache_planEv();
    end(i);
    return plan;
}

bool __wrap__ZN6vastel19verify_cache_folderEPKwRKNS_15cache_plan_infoENS_12verify_levelE(const wchar_t* folder,
                                                                                       const void* plan, int level) {
    int i = begin("verify_cache_folder");
    bool passes = __real__ZN6vastel19verify_cache_folderEPKwRKNS_15cache_plan_infoENS_12verify_levelE(folder, plan, level);
    end(i);
    return passes;
}

void* __wrap__ZN6vastel18claim_cache_folderEPKw(const wchar_t* folder) {
    int i = begin("claim_cache_folder");
    void* claim = __real__ZN6vastel18claim_cache_folderEPKw(folder);
    end(i);
    return claim;
}

}  // extern "C"
