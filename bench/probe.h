// One line of counters from inside a benchmark process, written to standard
// output when VASTEL_BENCH_PROBE is set, so that the harness can read how
// long the process took from its creation to the probe and how much memory it
// held by then. Without the variable it does nothing.
#pragma once

// Writes "probe WHERE start_us=N created=T now=T private=N committed=N
// pagefile=N working_set=N peak_working_set=N\n" to the standard output
// handle; T are system times in 100 ns units, start_us their difference.
// private is the system's PrivateUsage; Wine leaves it at 0, so committed
// adds up the committed private regions that VirtualQuery reports, which is
// what PrivateUsage counts on Windows. Fails silently: a missing line shows
// in the harness.
void write_probe(const char* where);
