/* The one export a main library gives its launcher, which loads the library
 * from the unpacked folder and calls it: argc and argv are the start's
 * arguments (argv[0] the launcher's own path), library_path the library's own
 * path there; the int returned is the exit code of the whole start.
 * Installed as <vastel/run_code.h>; for C and C++. */
#ifndef VASTEL_RUN_CODE_H
#define VASTEL_RUN_CODE_H

#include <wchar.h>

#ifdef __cplusplus
extern "C"
#endif
__declspec(dllexport) int run_code(int argc, wchar_t** argv, const wchar_t* library_path);

#endif
