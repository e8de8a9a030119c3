#include "launcher/run_arguments.h"

namespace vastel {

int run_argument_count;
wchar_t** run_arguments;

}  // namespace vastel
