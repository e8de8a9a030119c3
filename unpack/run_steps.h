// The steps of a parent run that put something below the per-run folder: one
// entry's file from its creation to its close, the making of the folders
// above it, the folder's own creation together with marking it for removal,
// and the start of the child run from it. The thread doing the step brackets
// it with begin_run_step/end_run_step; steps of several threads (the writers
// of a parallel unpack, unpack/writers.h) may run at once.
//
// A console handler that is about to remove the folder calls stop_run_steps
// first: it waits for every step in progress to end and keeps any thread
// from starting another, so that no file is held open while the folder is
// deleted and no child starts from a folder on its way out. Every handler
// call waits so, however many events arrive and on however many threads. A
// step begun once a stop is requested never runs: its thread waits in
// begin_run_step until the process ends through the system's handling of the
// event.
#pragma once

namespace vastel {

void begin_run_step();
void end_run_step();
void stop_run_steps();

// true once a handler has called stop_run_steps: the run is being ended.
bool run_steps_stop_requested();

}  // namespace vastel
