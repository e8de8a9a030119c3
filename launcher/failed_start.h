// A parent run whose unpack fails leaves nothing behind: its own folder goes
// before the report, and the per-run folders of dead runs go with it. The
// start has failed, so no application waits on the time that takes; and a
// disk that such folders filled would fail every later start too, the
// smallest included.
#pragma once

namespace vastel {

// Main thread, before the run makes its folder: from now on every report
// that ends with exit code 2 first closes a file left open by the entry loop,
// removes target_dir as cleanup_run does (only while cleanup_pending: a
// folder this run did not make stays), and sweeps the stale per-run folders
// beside it (launcher/sweep.h), once per process.
void arm_failed_start_cleanup();

// Main thread, outside any run step, after extract_payload has failed: the
// same removal and sweep, without a report, and cleanup_pending false again
// so that target_dir may be set to a new folder. The removal is one run step
// (unpack/run_steps.h), so a console handler sees the folder either pending
// or gone.
void clear_failed_run_folder();

}  // namespace vastel
