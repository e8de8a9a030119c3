// Which entry names Windows might take for the same file, or for a folder
// of the same path, while their files are in flight on several writers
// (unpack/writers.h). The one-thread entry loop meets such names in payload
// order, and a later file replaces an earlier one of the same name; writers
// would meet them in any order. So the decoding thread waits for the writers
// before an entry that might meet one in flight, and keeps the same outcome.
//
// Names are compared as Windows could at most see them: ASCII letters in
// either case alike, every other unit above 0x7F alike (whatever case rules
// the file system keeps), trailing dots and blanks of a component dropped,
// '/' a separator like '\'. A name of a short name's form, which could be
// another file's whichever came first, never gets here: entry_name_is_safe
// refuses it (format/entry_names.h). A false clash only costs a wait. Main
// thread only; a table of names_in_flight_capacity entries.
#pragma once

namespace vastel {

constexpr int names_in_flight_capacity = 4096;

// Whether name's file, or a folder above it, may be a file remembered since
// the last forget_names_in_flight.
bool name_may_clash(const wchar_t* name);

// Remembers name as a file in flight; false when the table is full, after
// which the caller waits for the writers and forgets.
bool remember_name_in_flight(const wchar_t* name);

void forget_names_in_flight();

}  // namespace vastel
