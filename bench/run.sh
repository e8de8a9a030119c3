#!/bin/sh
# make bench: generates an application shaped like a large real one (977
# files, about 89 MB of content) in two forms (its main library padded with
# code, or with zeros), times packing each, runs the launcher and the floor
# under Wine and prints the table. Expects both trees built (make build does
# that, the benchmark's own programs included: bench/CMakeLists.txt).
# BENCH_ROUNDS (default 5) sets the runs of each measured program under
# Wine, BENCH_PACK_RUNS (default 3) those of each packing tool on each of the
# two folders: the zstd command line takes about a minute on the one whose
# main library is padded with code and half that on the zero-padded one, so
# five runs of each alone would take most of the bench's ten minutes;
# bench/unpack.sh then times the launcher's decode+write against the floor on
# a folder of many small files (BENCH_MANY_FILES, default 1500) and on this
# one. BENCH_COUNTERS=1 adds a bench-only launcher build whose steps are timed
# (bench/counters.cpp) to every round and prints where its time goes.
# Last it lists the DLLs each kind of start loads before run_code (per-run
# parent and child, cold and warm cache start), from Wine's +loaddll trace
# of the system tests' app fixtures (tests/system/start_libraries.sh).
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench"
rounds=${BENCH_ROUNDS:-5}
pack_runs=${BENCH_PACK_RUNS:-3}
counters=${BENCH_COUNTERS:-0}
. "$root/bench/common.sh"

fixtures="$root/build/windows/tests/system/fixtures"
require_built bench "$root/build/host/pack/vastel-pack" "$host_programs/gen_payload" "$host_programs/plan_probe" \
    "$root/build/windows/libvastel_zstd.a" "$root/build/windows/runtime" "$programs/vastelapp.dll" \
    "$programs/trivial.exe" "$programs/loader.exe" "$programs/harness.exe" "$programs/command_line.exe" \
    "$fixtures/app.exe" "$fixtures/cached_default.exe"
use_bench_wine

echo "bench: generating the application, its main library padded with code, then with zeros"
"$host_programs/gen_payload" --dll "$programs/vastelapp.dll" --out "$work/app" >/dev/null
"$host_programs/gen_payload" --dll "$programs/vastelapp.dll" --out "$work/app_zeros" --padding zeros >/dev/null

echo "bench: packing, $pack_runs runs of each tool on each folder"
python3 "$root/bench/bench.py" pack "$work" "$pack_runs"

if [ "$counters" = 1 ]; then
    # A launcher template linked as the real one is, with the counters
    # added and every function they time wrapped, packed like any other.
    "$root/build/host/pack/vastel-pack" pack "$work/app" --main vastelapp.dll -o "$work/app_counted.exe" \
        --runtime-dir "$programs/counted-runtime" -q
fi

$cxx $winflags -mwindows -I"$root/build/deps/zstd-src/lib" -DBENCH_BLOB="\"$work/app.blob\"" \
    -o "$work/baseline.exe" "$root/bench/baseline.cpp" "$root/bench/blob.S" "$root/build/windows/libvastel_zstd.a" -lshell32

echo "bench: running under Wine, $rounds rounds"
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
python3 "$root/bench/bench.py" wine "$work" "$rounds" "$counters"
"$root/scripts/wine-run.sh" "$programs/command_line.exe" > "$work/command_line.txt"
sh "$root/bench/removal.sh" "$work" | tee "$work/removal.txt"
sh "$root/tests/system/start_libraries.sh" "$VASTEL_WINEPREFIX" "$fixtures/app.exe" "$fixtures/cached_default.exe" \
    "Vastel System" echo 0 > "$work/start_libraries.txt"
sh "$root/bench/unpack.sh" "$work" > "$work/unpack.txt"
stop_wine
trap - EXIT

python3 "$root/bench/bench.py" report "$work"
# Cost per unit of a 30,000-unit command line over that of a 3,000-unit one:
# near 1 when building it is linear in its length, near 10 when quadratic.
read -r _ ratio small large < "$work/command_line.txt"
printf 'child command line: %s ns/unit at 3,000 units, %s at 30,000, ratio %s (goal: below 1.5, linear)\n' \
    "$small" "$large" "$ratio"
echo
cat "$work/unpack.txt"
rm -f "$work/stream.bin" "$work/stream.zst"
sh "$root/bench/cache_bench.sh"
echo "DLLs loaded before run_code, in load order (goal: no shell32 or user32 for a per-run or warm start):"
cat "$work/start_libraries.txt"
