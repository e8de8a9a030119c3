#!/bin/sh
# The cache mode's part of make bench: packs the reference-shaped application
# (bench/gen_payload.cpp) as a per-run launcher and as a cache launcher, runs
# bench/cache_bench.cpp under Wine and prints its table (bench/cache_report.py),
# with the phases drawn to build/bench/cache/starts.svg.
# CACHE_BENCH_ROUNDS (default 5) sets the rounds; CACHE_BENCH_LEVEL (default
# 19, the packer's own) the compression level of both launchers.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench/cache"
rounds=${CACHE_BENCH_ROUNDS:-5}
level=${CACHE_BENCH_LEVEL:-19}
. "$root/bench/common.sh"
pack="$root/build/host/pack/vastel-pack"
runtime="$root/build/windows/runtime"

require_built "cache bench" "$pack" "$runtime" "$host_programs/gen_payload" "$programs/vastelapp.dll" \
    "$programs/loader.exe"
use_bench_wine

echo "cache bench: building and packing"
"$host_programs/gen_payload" --dll "$programs/vastelapp.dll" --out "$work/app" >/dev/null
spec='{TEMP}\vastel_bench_cache\{PAYLOAD_ID}'
common="--main vastelapp.dll --level $level -q"
"$pack" pack "$work/app" $common -o "$work/per_run.exe" --runtime-dir "$runtime"
"$pack" pack "$work/app" $common -o "$work/cache.exe" --runtime-dir "$runtime" --unpack-to "$spec"
"$pack" pack "$work/app" $common -o "$work/cache_default.exe" --runtime-dir "$runtime" --cache \
    --company "Vastel Bench" --product "Cache Default"
# The same payload with every digest, linked into the bench program so that
# it verifies the very folder the launcher publishes.
"$pack" pack "$work/app" $common --emit-source "$work/cache_plan.S" --unpack-to "$spec" --cache-verify full
$cxx $winflags -I"$work" -o "$work/cache_bench.exe" "$root/bench/cache_bench.cpp" "$work/cache_plan.S" \
    -L"$runtime" -lvastel_launcher -lvastel_zstd -lshell32 -ladvapi32

echo "cache bench: running under Wine, $rounds rounds"
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
win() { echo "Z:$1" | sed 's|/|\\|g'; }
"$root/scripts/wine-run.sh" "$(win "$work/cache_bench.exe")" "$rounds" "$(win "$work/cache.exe")" \
    'C:\users\root\Temp\vastel_bench_cache' "$(win "$work/per_run.exe")" "$(win "$programs/loader.exe")" \
    "$(win "$work/app/vastelapp.dll")" "$(win "$work/cache_default.exe")" </dev/null > "$work/cache_bench.txt"
stop_wine
trap - EXIT
python3 "$root/bench/cache_report.py" "$work/cache_bench.txt" "$work/starts.svg"
