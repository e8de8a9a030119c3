#!/bin/sh
# The child run's start, looked at closely (not part of make bench): many
# rounds of a per-run launcher's child against the trivial program, beside
# what may slow it. The launcher packs the bench's main library alone, so a
# round takes a fraction of a second; the figure is the child's time from
# its creation to run_code, as in make bench.
#   launcher             the launcher as built
#   launcher_no_window   a bench-only build whose parent makes no hidden window
#   launcher_no_job      a bench-only build whose child starts outside any job
#   trivial              the trivial program, started by the harness
#   trivial_advapi32     the same, importing advapi32
#   trivial_job          the trivial program started in a kill-on-close job
#                        through a job list, by a GUI parent like the launcher
#   trivial_plain        the same parent, no job
# CHILD_START_ROUNDS (default 40) sets the rounds. Expects make build.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench/child_start"
rounds=${CHILD_START_ROUNDS:-40}
. "$root/bench/common.sh"
runtime="$root/build/windows/runtime"
pack="$root/build/host/pack/vastel-pack"
require_built "child start bench" "$pack" "$runtime/libvastel_launcher.a"
use_bench_wine

echo "child start bench: building and packing"
build_gen_payload
$cxx $winflags -shared -o "$work/vastelapp.dll" "$root/bench/main_library.cpp" "$root/bench/probe.cpp"
$cxx $winflags -mwindows -o "$work/trivial.exe" "$root/bench/trivial.cpp" "$root/bench/probe.cpp"
$cxx $winflags -mwindows -DTRIVIAL_IMPORTS_ADVAPI32 -o "$work/trivial_advapi32.exe" "$root/bench/trivial.cpp" \
    "$root/bench/probe.cpp"
$cxx $winflags -mwindows -o "$work/job_starter.exe" "$root/bench/job_starter.cpp"
$cxx $winflags -o "$work/harness.exe" "$root/bench/harness.cpp"
# The bench's main library as make bench packs it, padded to its full size.
"$work/gen_payload" --dll "$work/vastelapp.dll" --out "$work/app" >/dev/null
mkdir -p "$work/small"
mv "$work/app/vastelapp.dll" "$work/small/vastelapp.dll"
rm -rf "$work/app"

window=-Wl,--wrap=_Z21create_session_windowv
job=-Wl,--wrap=_Z18start_child_in_jobPKwPwRK13_STARTUPINFOWR20_PROCESS_INFORMATION
variant() {  # NAME DEFINE WRAP
    mkdir -p "$work/$1"
    $cxx -O2 -Wall -Wextra -D"$2" -c -o "$work/$1/variant.o" "$root/bench/child_start_variants.cpp"
    $cxx -municode -mwindows -static -s -Wl,--no-insert-timestamp -Wl,--file-alignment=4096 \
        -Wl,-T,"$root/resources/template_layout.ld" -o "$work/$1/launcher-gui.exe" "$work/$1/variant.o" \
        "$root/resources/template_sections.S" -L"$runtime" -lvastel_entry -lvastel_launcher -lvastel_zstd "$3"
    "$pack" pack "$work/small" --main vastelapp.dll -o "$work/$1.exe" --runtime-dir "$work/$1" -q
}
"$pack" pack "$work/small" --main vastelapp.dll -o "$work/launcher.exe" --runtime-dir "$runtime" -q
variant launcher_no_window WITHOUT_WINDOW "$window"
variant launcher_no_job WITHOUT_JOB "$job"

echo "child start bench: running under Wine, $rounds rounds"
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
win() { printf '"Z:%s"' "$1" | tr / '\\'; }
trivial=$(win "$work/trivial.exe")
"$root/scripts/wine-run.sh" "$(win "$work/harness.exe" | tr -d '"')" "$rounds" "warmup=$trivial" \
    "launcher=$(win "$work/launcher.exe")" "launcher_no_window=$(win "$work/launcher_no_window.exe")" \
    "launcher_no_job=$(win "$work/launcher_no_job.exe")" "trivial=$trivial" \
    "trivial_advapi32=$(win "$work/trivial_advapi32.exe")" \
    "trivial_job=$(win "$work/job_starter.exe") job $trivial" \
    "trivial_plain=$(win "$work/job_starter.exe") plain $trivial" </dev/null > "$work/harness.txt"
stop_wine
trap - EXIT
python3 "$root/bench/child_start_report.py" "$work/harness.txt"
