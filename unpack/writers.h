// The writers of a parallel unpack: the thread that decodes the entry stream
// hands whole files over, and a few writer threads create, write and close
// them, each file inside a run step (unpack/run_steps.h), so that creating,
// writing and closing one file overlaps the others and the decoding.
//
// Content waits in a ring of writer_slot_count slots of writer_slot_size
// bytes, allocated at start_writers and freed at finish_writers: at most that
// much is in flight whatever the payload. Small files travel several to a
// slot, at most writer_files_per_slot; a file too large for one slot goes
// in pieces, in order, all to one writer. A file is created (replaced, or
// made new, as start_writers was told), written and failed exactly as the
// one-thread entry loop does it (unpack/extract.h), through the same seams.
//
// Failures are kept by entry index: the lowest one wins, whatever the order
// in which the writers met them. A writer leaves alone a file whose index is
// above a failure already known (it would not have been reached), and keeps
// writing those below (one of them may fail first in payload order).
//
// All functions but abandon_writers belong to the decoding thread, one
// unpack at a time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "format/payload_section.h"
#include "unpack/extract.h"

namespace vastel {

constexpr unsigned writer_threads_capacity = payload_unpack_threads_max - 1;
constexpr size_t writer_slot_size = 131072;
constexpr unsigned writer_slot_count = 32;
constexpr unsigned writer_files_per_slot = 16;

enum class writer_failure { none, open, write };

// Allocates the ring and starts writers threads (1 to writer_threads_capacity),
// which make every file handed over as creation says. false: the memory or a
// thread could not be had; nothing is left running and the caller unpacks on
// its own thread instead.
bool start_writers(unsigned writers, entry_creation creation);

// Reads the next size bytes of the open payload (the content of the entry
// of this index, whose file is path, a full path of fewer than
// entry_path_capacity units) into the ring and hands them over. directory_error
// is the error of making the folders above path (0 when they were made),
// which an open failure reports instead of its own when it says that space
// ran out, as the entry loop does. Waits while the ring is full.
void hand_over_file(uint64_t index, const wchar_t* path, uint64_t size, unsigned long directory_error);

// Waits until every file handed over has been written and closed, or left
// alone after a failure.
void wait_for_writers();

// A failure of the decoding thread's own at entry index, kept as a writer's
// would be.
void fail_entry(uint64_t index, writer_failure kind, unsigned long error, const wchar_t* path);

// Whether any failure is known yet; the decoding thread hands nothing more
// over once there is one.
bool writer_failure_known();

// Waits for the writers (wait_for_writers), ends them and frees the ring;
// returns the failure of the lowest entry index, none if there was none, and
// copies out its error and file path (path_capacity units). Every file is
// closed by then.
writer_failure finish_writers(unsigned long* error, wchar_t* path, size_t path_capacity);

// Any thread, for a run that ends in the middle of an unpack (a damaged
// payload): tells the writers to leave every file, closes the open ones and
// waits for that, at most abandon_wait_ms. Does nothing with no writers
// running.
constexpr unsigned long abandon_wait_ms = 5000;
void abandon_writers();

}  // namespace vastel
