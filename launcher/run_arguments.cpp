/*
 * Static storage, zero and null until launcher_main copies in __argc and __wargv.
 */
#include "launcher/run_arguments.h"

int run_argument_count;
wchar_t** run_arguments;
