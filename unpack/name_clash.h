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
// '/' a separator like '\'. A component of at most 12 units with a '~' may
// be the short name of any other and so clashes with everything. A false
// clash only costs a wait. Main thread only; a table of
// names_in_flight_capacity entries.
#pragma once

namespace vastel {

constexpr int names_in_flight_capacity = 4096;

// Whether name's file, or a folder above it, may be a file remembered since
// the last forget_names_in_flight, or whether name may be any other's short
// name.
bool name_may_clash(const wchar_t* name);

// Remembers name as a file in flight; false when the table is full or name
// may be a short name, after which the caller waits for the writers and
// forgets.
bool remember_name_in_flight(const wchar_t* name);

void forget_names_in_flight();

// Whether a component of name may be a short name: which file the file
// system takes such a name for, or whether it gives it to another file as
// its short name, depends on which of the two is made first.
bool name_may_be_short_name(const wchar_t* name);

}  // namespace vastel
