#include "launcher/launcher_main.h"

#include <windows.h>

#include "console/fatal.h"
#include "console/standard_streams.h"
#include "format/unpack_spec.h"
#include "launcher/cache_run.h"
#include "launcher/child_launch.h"
#include "launcher/cleanup.h"
#include "launcher/error_dialog.h"
#include "launcher/failed_start.h"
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
#include "resources/build_settings.h"
#include "unpack/directories.h"
#include "unpack/extract.h"
#include "unpack/payload_reader.h"
#include "unpack/run_steps.h"

namespace vastel {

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

// Checked before the normalisation: the half-expanded text of a failed
// expansion (an empty one, when {TEMP} gave nothing) cannot be made a full
// path, and that stop would come without the message saying why.
void expand_target_dir() {
    const wchar_t* spec = per_run_spec();
    if (!expand_path_spec(target_dir, spec, target_dir_capacity)) fatal_expand_error(spec);
    normalize_full_path(target_dir, target_dir_capacity);
}

// A parent run's folder, made, marked and unpacked into; false when the
// unpack failed (unpack/extract.h).
bool unpack_into_new_run_folder() {
    // One step: an event between the folder's creation and its marking
    // for removal would leave the empty folder behind. A folder this run
    // could not make is not its own to remove.
    begin_run_step();
    bool made = create_run_directory(target_dir);
    if (made) mark_run_folder(target_dir);
    cleanup_pending = made;
    end_run_step();
    main_library_path[0] = 0;
    return extract_payload(target_dir, false, main_library_path, main_library_path_capacity);
}

// One more try after a failure for want of space, into a fresh folder: the
// failed one and the dead runs' folders are gone by then, and their space
// may be what was missing.
bool unpack_again_after_sweep() {
    clear_failed_run_folder();
    close_payload();
    forget_known_directories();
    // Fresh run identifiers, for a folder of another name, which the child
    // run finds through the variables.
    prepare_parent_environment();
    expand_target_dir();
    open_whole_payload();
    return unpack_into_new_run_folder();
}

}  // namespace

int launcher_main() {
    run_argument_count = __argc;
    run_arguments = __wargv;

    // Before anything can load a library by name: a DLL planted in the
    // current directory must never be found. A failure changes nothing here.
    SetDllDirectoryW(L"");
    setup_standard_streams();
    arm_error_dialog();

    bool child_run = decide_run_role();
    // A cold cache start's fill unpacks with the same threads.
    set_unpack_threads(build_unpack_threads());
    if (!child_run && embedded_cache_plan().cache) {
        int exit_code = 0;
        if (run_from_cache(&exit_code)) return exit_code;
    }
    if (!child_run) prepare_parent_environment();

    expand_target_dir();

    if (!child_run && !install_console_handler()) {
        fatal_message("Error, failed to register signal handler.");
    }

    if (child_run) {
        // The first name alone, which the mapping gives for a page or two.
        open_payload();
        // The application's own hold on the folder: should the parent end
        // without taking it along (no job to be had), no sweep removes the
        // folder while the application still runs from it.
        mark_run_folder(target_dir);
        cleanup_pending = true;
        extract_payload(target_dir, true, main_library_path, main_library_path_capacity);
        // The decoder's window (up to 128 MiB) and the decode buffer are
        // never read again once the first name is known; the application
        // gets the memory instead.
        close_payload();
        return run_main_library();
    }

    open_whole_payload();
    arm_failed_start_cleanup();
    bool unpacked = unpack_into_new_run_folder();
    if (!unpacked && unpack_failed_for_space()) unpacked = unpack_again_after_sweep();
    if (!unpacked) report_unpack_failure();
    return launch_child_run();
}

}  // namespace vastel
