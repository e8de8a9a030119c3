// The abnormal stop: the end of the process where a bounded copy does not fit
// or a value that must be there is not.
#pragma once

namespace vastel {

// Ends the process at once through the platform's fail-fast, with
// FAST_FAIL_FATAL_APP_EXIT: no text, no exit handlers, no dialog, and the
// status 0xC0000409 for whoever waits on the process. Where the system has no
// fail-fast, a non-continuable STATUS_FATAL_APP_EXIT fault report stands in;
// should that return, the process ends with exit code 3.
[[noreturn]] void abnormal_stop();

// For tests: the query that tells whether fail-fast exists, so that the
// fallback can be reached on a system that has it. Starts out as the system's
// IsProcessorFeaturePresent.
using processor_feature_function = int(__stdcall*)(unsigned long feature);
extern processor_feature_function processor_feature_call;

}  // namespace vastel
