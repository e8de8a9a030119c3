// The sweep: a parent run removes the per-run folders that earlier runs of
// any launcher of ours left behind (a killed parent, a failed unpack, a
// session that ended), while it waits for its child.
//
// Only a folder that passes every test is removed:
//   - it sits directly in the folder that holds this run's own target_dir
//     (the expanded {TEMP}), and its name is onefile_<digits>_<6 digits>_
//     <11 base64url characters>, as a parent run names it, and is not this
//     run's own;
//   - it is a real folder, no link or junction;
//   - it can be opened for deletion, which no run's mark allows while it
//     lives (launcher/run_mark.h);
//   - its owner is the user this process runs as;
//   - the process whose ID its name carries has ended, or the ID now belongs
//     to a process created after the folder: this covers a run that has made
//     its folder but not yet marked it, or has let go of the mark for its
//     own cleanup.
// Each folder gets one attempt per run; what stays (a file held open by a
// process that outlived its run) is left for a later run.
// Main thread only; the state is process-wide.
#pragma once

namespace vastel {

// Sets the sweep up next to run_directory (a full path). Touches nothing.
void begin_sweep(const wchar_t* run_directory);

// One turn: takes the next folder of the temporary folder, and removes it if
// it is stale, asking go_on between entries. A removal that go_on stops is
// taken up again at the next turn. false once the sweep has nothing left.
bool sweep_step(bool (*go_on)());

// ---- for tests -------------------------------------------------------------
// The sweep's own name test; nothing outside sweep.cpp calls it.

// true when name has the form of a per-run folder's name; the digits of its
// process ID (up to the first '_' after "onefile_") are parsed into
// process_id, 0 when they do not fit 32 bits.
bool is_run_folder_name(const wchar_t* name, unsigned long* process_id);

}  // namespace vastel
