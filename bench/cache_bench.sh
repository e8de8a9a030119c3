#!/bin/sh
# The cache mode's part of make bench: packs the reference-shaped application
# (bench/gen_payload.cpp) as a per-run launcher and as a cache launcher, runs
# bench/cache_bench.cpp under Wine and prints its table (bench/cache_report.py),
# with the phases drawn to build/bench/cache/starts.svg. Then trees of 1,001
# and 10,000 small files (bench/gen_tree.cpp), each packed as a cache
# launcher by sizes and at the quick level, for what a warm start costs per
# planned file (cache_bench's tree form).
# CACHE_BENCH_ROUNDS (default 5) sets the rounds; CACHE_BENCH_TREE_ROUNDS
# those of every tree (default 61 up to 2,000 files, 21 above). A tree's goal
# is a difference of about a millisecond between starts that Wine spreads
# over 10 to 20 ms: 21 rounds put the median of 1,001 files anywhere from
# 0.8 to 1.3 of the floor, and the report gives the median's interval.
# CACHE_BENCH_LEVEL (default 19, the packer's own) sets the compression level
# of the reference launchers; CACHE_BENCH_TREES (default "1001 10000") the
# trees' file counts.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work="$root/build/bench/cache"
rounds=${CACHE_BENCH_ROUNDS:-5}
tree_rounds=${CACHE_BENCH_TREE_ROUNDS:-}
level=${CACHE_BENCH_LEVEL:-19}
trees=${CACHE_BENCH_TREES:-1001 10000}
. "$root/bench/common.sh"
pack="$root/build/host/pack/vastel-pack"
runtime="$root/build/windows/runtime"

require_built "cache bench" "$pack" "$runtime" "$host_programs/gen_payload" "$host_programs/gen_tree" \
    "$programs/vastelapp.dll" "$programs/loader.exe" "$programs/tree_loader.exe" \
    "$programs/tree_loader_manifest.exe"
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
for files in $trees; do
    tree="$work/tree_$files"
    "$host_programs/gen_tree" --dll "$programs/vastelapp.dll" --files "$files" --out "$tree" >/dev/null
    tree_spec="{TEMP}\\vastel_bench_tree_$files\\{PAYLOAD_ID}"
    tree_common="--main vastelapp.dll --level 3 -q --unpack-to $tree_spec"
    "$pack" pack "$tree" $tree_common -o "${tree}_sizes.exe" --runtime-dir "$runtime"
    "$pack" pack "$tree" $tree_common -o "${tree}_quick.exe" --runtime-dir "$runtime" --cache-verify quick
    "$pack" pack "$tree" $tree_common --emit-source "${tree}_plan.S"
    $cxx $winflags -I"$work" -o "${tree}_bench.exe" "$root/bench/cache_bench.cpp" "${tree}_plan.S" \
        -L"$runtime" -lvastel_launcher -lvastel_zstd -lshell32 -ladvapi32
done

echo "cache bench: running under Wine, $rounds rounds"
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
win() { echo "Z:$1" | sed 's|/|\\|g'; }
"$root/scripts/wine-run.sh" "$(win "$work/cache_bench.exe")" "$rounds" "$(win "$work/cache.exe")" \
    'C:\users\root\Temp\vastel_bench_cache' "$(win "$work/per_run.exe")" "$(win "$programs/loader.exe")" \
    "$(win "$work/app/vastelapp.dll")" "$(win "$work/cache_default.exe")" </dev/null > "$work/cache_bench.txt"
for files in $trees; do
    tree="$work/tree_$files"
    rounds_here=$tree_rounds
    [ -n "$rounds_here" ] || { [ "$files" -le 2000 ] && rounds_here=61 || rounds_here=21; }
    echo "cache bench: the tree of $files files, $rounds_here rounds"
    "$root/scripts/wine-run.sh" "$(win "${tree}_bench.exe")" tree "$rounds_here" "tree$files" "$(win "${tree}_sizes.exe")" \
        "$(win "${tree}_quick.exe")" "$(win "$programs/tree_loader.exe")" "C:\\users\\root\\Temp\\vastel_bench_tree_$files" \
        "$(win "$programs/tree_loader_manifest.exe")" \
        </dev/null >> "$work/cache_bench.txt"
done
stop_wine
trap - EXIT
python3 "$root/bench/cache_report.py" "$work/cache_bench.txt" "$work/starts.svg"
