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
require_built "child start bench" "$pack" "$runtime" "$host_programs/gen_payload" "$programs/vastelapp.dll" \
    "$programs/trivial.exe" "$programs/trivial_advapi32.exe" "$programs/job_starter.exe" "$programs/harness.exe" \
    "$programs/launcher_no_window/launcher-gui.exe" "$programs/launcher_no_job/launcher-gui.exe"
use_bench_wine

echo "child start bench: packing"
# The bench's main library as make bench packs it, padded to its full size.
"$host_programs/gen_payload" --dll "$programs/vastelapp.dll" --out "$work/app" >/dev/null
mkdir -p "$work/small"
mv "$work/app/vastelapp.dll" "$work/small/vastelapp.dll"
rm -rf "$work/app"

# The bench-only launcher builds are templates of their own
# (bench/CMakeLists.txt).
"$pack" pack "$work/small" --main vastelapp.dll -o "$work/launcher.exe" --runtime-dir "$runtime" -q
for variant in launcher_no_window launcher_no_job; do
    "$pack" pack "$work/small" --main vastelapp.dll -o "$work/$variant.exe" --runtime-dir "$programs/$variant" -q
done

echo "child start bench: running under Wine, $rounds rounds"
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
win() { printf '"Z:%s"' "$1" | tr / '\\'; }
trivial=$(win "$programs/trivial.exe")
"$root/scripts/wine-run.sh" "$(win "$programs/harness.exe" | tr -d '"')" "$rounds" "warmup=$trivial" \
    "launcher=$(win "$work/launcher.exe")" "launcher_no_window=$(win "$work/launcher_no_window.exe")" \
    "launcher_no_job=$(win "$work/launcher_no_job.exe")" "trivial=$trivial" \
    "trivial_advapi32=$(win "$programs/trivial_advapi32.exe")" \
    "trivial_job=$(win "$programs/job_starter.exe") job $trivial" \
    "trivial_plain=$(win "$programs/job_starter.exe") plain $trivial" </dev/null > "$work/harness.txt"
stop_wine
trap - EXIT
python3 "$root/bench/child_start_report.py" "$work/harness.txt"
