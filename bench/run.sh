#!/bin/sh
# make bench: builds the benchmark's programs, generates the reference-shaped
# application, times packing it, runs the launcher and the floor under Wine
# and prints the table. Expects both trees built (make build does that).
# BENCH_ROUNDS (default 5) sets the runs of each measured program under
# Wine, BENCH_PACK_RUNS (default 3) those of each packing tool: the zstd
# command line runs the whole stream as one single-threaded job, about 90 s a
# run, so five of them alone would take most of the bench's ten minutes;
# BENCH_COUNTERS=1 adds a bench-only launcher build whose steps are timed
# (bench/counters.cpp) to every round and prints where its time goes.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench"
rounds=${BENCH_ROUNDS:-5}
pack_runs=${BENCH_PACK_RUNS:-3}
counters=${BENCH_COUNTERS:-0}
cxx=x86_64-w64-mingw32-g++-posix
winflags="-O2 -Wall -Wextra -municode -static -s -I$root"

for need in "$root/build/host/pack/vastel-pack" "$root/build/windows/libvastel_zstd.a" "$root/build/windows/runtime"; do
    [ -e "$need" ] || { echo "bench: $need is missing; run make build" >&2; exit 1; }
done
mkdir -p "$work"
export VASTEL_WINEPREFIX="$work/wineprefix"
stop_wine() { sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" stop; }
trap stop_wine EXIT

echo "bench: building the programs"
g++ -std=c++17 -O2 -Wall -Wextra -o "$work/gen_payload" "$root/bench/gen_payload.cpp"
$cxx $winflags -shared -o "$work/vastelapp.dll" "$root/bench/main_library.cpp" "$root/bench/probe.cpp"
$cxx $winflags -mwindows -o "$work/trivial.exe" "$root/bench/trivial.cpp" "$root/bench/probe.cpp"
$cxx $winflags -mwindows -o "$work/loader.exe" "$root/bench/loader.cpp"
$cxx $winflags -o "$work/harness.exe" "$root/bench/harness.cpp"

echo "bench: generating the application"
"$work/gen_payload" --dll "$work/vastelapp.dll" --out "$work/app" >/dev/null

echo "bench: packing, $pack_runs runs of each tool"
python3 "$root/bench/bench.py" pack "$work" "$pack_runs"

if [ "$counters" = 1 ]; then
    # The same link as vastel-pack's own, through a compiler driver that
    # adds the counters and wraps every function they time.
    counted="$work/counted-runtime"
    mkdir -p "$counted"
    cp "$root/build/windows/runtime/"*.a "$counted/"
    $cxx -O2 -Wall -Wextra -c -o "$counted/counters.o" "$root/bench/counters.cpp"
    wraps=$(sed -n 's/^[a-z].* __wrap_\(_Z[A-Za-z0-9_]*\)(.*/-Wl,--wrap=\1/p' "$root/bench/counters.cpp" | tr '\n' ' ')
    {
        echo '#!/bin/sh'
        echo 'case " $* " in'
        echo "*\" -lvastel_entry \"*) exec $cxx \"$counted/counters.o\" \"\$@\" $wraps ;;"
        echo "*) exec $cxx \"\$@\" ;;"
        echo 'esac'
    } > "$counted/cxx.sh"
    chmod +x "$counted/cxx.sh"
    printf 'cxx=%s\nwindres=%s\n' "$counted/cxx.sh" "$(sed -n 's/^windres=//p' "$root/build/windows/runtime/toolchain.txt")" \
        > "$counted/toolchain.txt"
    "$root/build/host/pack/vastel-pack" pack "$work/app" --main vastelapp.dll -o "$work/app_counted.exe" \
        --runtime-dir "$counted" -q
fi

$cxx $winflags -mwindows -I"$root/build/deps/zstd-src/lib" -DBENCH_BLOB="\"$work/app.blob\"" \
    -o "$work/baseline.exe" "$root/bench/baseline.cpp" "$root/bench/blob.S" "$root/build/windows/libvastel_zstd.a" -lshell32

echo "bench: running under Wine, $rounds rounds"
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
python3 "$root/bench/bench.py" wine "$work" "$rounds" "$counters"
stop_wine
trap - EXIT

python3 "$root/bench/bench.py" report "$work"
rm -f "$work/stream.bin" "$work/stream.zst"
sh "$root/bench/cache_bench.sh"
