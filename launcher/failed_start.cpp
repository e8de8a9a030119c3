#include "launcher/failed_start.h"

#include "console/fatal.h"
#include "launcher/cleanup.h"
#include "launcher/run_state.h"
#include "launcher/sweep.h"
#include "unpack/extract.h"
#include "unpack/run_steps.h"

namespace vastel {

namespace {

bool swept;

// To the end: nothing else of the run is waiting.
void sweep_stale_run_folders() {
    if (swept) return;
    swept = true;
    begin_sweep(target_dir);
    while (sweep_step(nullptr)) {
    }
}

// No run step here: a report may come from inside one (a damaged payload
// in the middle of an entry), and the step lock is not taken twice.
// cleanup_run is safe beside a console handler's own.
void clean_up_failed_start() {
    close_entry_file();
    cleanup_run();
    sweep_stale_run_folders();
}

}  // namespace

void arm_failed_start_cleanup() { set_fatal_cleanup(clean_up_failed_start); }

void clear_failed_run_folder() {
    begin_run_step();
    cleanup_run();
    cleanup_pending = false;
    end_run_step();
    sweep_stale_run_folders();
}

}  // namespace vastel
