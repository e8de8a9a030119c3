// Prints what vastel-pack's default packing decides for a folder: the
// profile it samples and the job size and overlap it picks from it, so the
// bench can report them beside the times.
//
//   plan_probe APP_DIR MAIN_NAME
//
// Output: one line "plan content_bytes=N costly_bytes=N job_size=N
// overlap_log=N"; exit code 1 when the folder does not scan.
#include "pack/compression_plan.h"
#include "pack/scan.h"

#include <cstdio>

using namespace vastel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: plan_probe APP_DIR MAIN_NAME\n");
        return 2;
    }
    vastel::pack::scan_result scan = vastel::pack::scan_app_folder(argv[1], argv[2]);
    if (!scan.problems.empty()) {
        std::fprintf(stderr, "plan_probe: %s\n", scan.problems.front().c_str());
        return 1;
    }
    vastel::pack::input_profile profile;
    if (!vastel::pack::profile_input(scan.entries, profile)) {
        std::fprintf(stderr, "plan_probe: out of memory\n");
        return 1;
    }
    vastel::pack::compression_plan plan = vastel::pack::plan_compression(profile);
    std::printf("plan content_bytes=%llu costly_bytes=%llu job_size=%zu overlap_log=%d\n",
                (unsigned long long)profile.content_bytes, (unsigned long long)profile.costly_bytes, plan.job_size,
                plan.overlap_log);
    return 0;
}
