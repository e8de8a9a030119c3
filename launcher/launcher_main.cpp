#include "launcher/launcher_main.h"

#include <windows.h>

#include "console/fatal.h"
#include "console/standard_streams.h"
#include "format/unpack_spec.h"
#include "launcher/cache_run.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/library_mode.h"
#include "launcher/run_arguments.h"
#include "launcher/run_mark.h"
#include "launcher/run_role.h"
#include "launcher/run_state.h"
#include "paths/embedded_plan.h"
#include "paths/env.h"
#include "paths/exe_path.h"
#include "paths/path_spec.h"
#include "paths/run_ids.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "unpack/run_steps.h"

namespace {

constexpr const wchar_t* onefile_temp_spec = default_per_run_spec<wchar_t>.text;
constexpr size_t process_id_capacity = 128;

// Fresh run identifiers for this run's directory, and this process named as
// the parent that the child run will recognise.
void prepare_parent_environment() {
    env_unset("VASTEL_ONEFILE_START");
    env_unset("VASTEL_ONEFILE_TIME_US");
    env_unset("VASTEL_ONEFILE_RANDOM");

    wchar_t own_id[process_id_capacity];
    own_id[0] = 0;
    append_own_process_id(own_id, process_id_capacity);
    env_set("VASTEL_ONEFILE_PARENT", own_id);
}

// A launcher built with a per-run spec of its own unpacks there; one built
// for the cache falls back to the default when the cache cannot be used, and
// so does the child run of that fallback.
const wchar_t* per_run_spec() {
    const cache_plan_info& plan = embedded_cache_plan();
    return plan.cache || plan.spec[0] == 0 ? onefile_temp_spec : plan.spec;
}

}  // namespace

int launcher_main() {
    run_argument_count = __argc;
    run_arguments = __wargv;

    // Before anything can load a library by name: a DLL planted in the
    // current directory must never be found. A failure changes nothing here.
    SetDllDirectoryW(L"");
    setup_standard_streams();

    bool child_run = decide_run_role();
    if (!child_run && embedded_cache_plan().cache) {
        int exit_code = 0;
        if (run_from_cache(&exit_code)) return exit_code;
    }
    if (!child_run) prepare_parent_environment();

    // Checked before the normalisation: the half-expanded text of a failed
    // expansion (an empty one, when {TEMP} gave nothing) cannot be made a
    // full path, and that stop would come without the message saying why.
    const wchar_t* spec = per_run_spec();
    if (!expand_path_spec(target_dir, spec, target_dir_capacity)) fatal_expand_error(spec);
    normalize_full_path(target_dir, target_dir_capacity);

    if (!child_run && !SetConsoleCtrlHandler(console_ctrl_handler, TRUE)) {
        fatal_message("Error, failed to register signal handler.");
    }

    open_payload();
    if (!child_run) {
        // One step: an event between the folder's creation and its marking
        // for removal would leave the empty folder behind.
        begin_run_step();
        create_run_directory(target_dir);
        mark_run_folder(target_dir);
        cleanup_pending = true;
        end_run_step();
    } else {
        // The application's own hold on the folder: should the parent end
        // without taking it along (no job to be had), no sweep removes the
        // folder while the application still runs from it.
        mark_run_folder(target_dir);
        cleanup_pending = true;
    }
    extract_payload(target_dir, child_run, main_library_path, main_library_path_capacity);
    if (child_run) {
        // The decoder's window (up to 128 MiB) and the decode buffer are
        // never read again once the first name is known; the application
        // gets the memory instead.
        close_payload();
        return run_main_library();
    }
    return launch_child_run();
}
