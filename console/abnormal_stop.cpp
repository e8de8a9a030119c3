#include "console/abnormal_stop.h"

#include <windows.h>

namespace vastel {

processor_feature_function processor_feature_call = IsProcessorFeaturePresent;

namespace {

// msvcrt's abort() is not used: on Windows it prints "This application has
// requested the Runtime to terminate it in an unusual way" and, in a GUI
// program, waits on a modal "Runtime Error!" box, which hangs a parent that
// waits without a limit in an unattended session for good.
[[noreturn]] void report_fatal_app_exit() {
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = STATUS_FATAL_APP_EXIT;
    record.ExceptionFlags = EXCEPTION_NONCONTINUABLE;
    record.ExceptionAddress = reinterpret_cast<void*>(&report_fatal_app_exit);
    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_POINTERS pointers = {&record, &context};
    // No filter of the application's may turn the report into a continue.
    SetUnhandledExceptionFilter(nullptr);
    UnhandledExceptionFilter(&pointers);
    // TerminateProcess, not exit or ExitProcess: no exit handler and no
    // library's detach code runs after a stop like this.
    TerminateProcess(GetCurrentProcess(), 3);
    for (;;) {
    }
}

}  // namespace

void abnormal_stop() {
    if (processor_feature_call(PF_FASTFAIL_AVAILABLE)) {
        // __fastfail(FAST_FAIL_FATAL_APP_EXIT); MinGW's headers lack the
        // intrinsic, which is exactly this interrupt with the code in ECX.
        __asm__ __volatile__("int $0x29" : : "c"(FAST_FAIL_FATAL_APP_EXIT) : "memory");
    }
    report_fatal_app_exit();
}

}  // namespace vastel
