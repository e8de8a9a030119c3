#include "launcher/run_state.h"

namespace vastel {

wchar_t target_dir[target_dir_capacity];
wchar_t main_library_path[main_library_path_capacity];
volatile bool cleanup_pending;
HANDLE volatile child_process_handle;

}  // namespace vastel
