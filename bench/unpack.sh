#!/bin/sh
# The unpack part of make bench: the launcher's decode+write (unpack_bench,
# the launcher's own code) against the one-thread floor (baseline.cpp) of
# the same blob, both in fresh processes under the bench's Wine prefix, in
# interleaved rounds, each after a pause of 500 ms. Two blobs: a folder of
# many small files (bench/gen_payload.cpp --files), where the goal is set,
# and the reference-shaped application of make bench (app.blob, made by
# bench.py's pack step; left out when missing). Run alone, it makes what it
# needs.
#   unpack.sh <bench work folder>   (BENCH_ROUNDS rounds, default 5)
# Progress goes to standard error, the report to standard output.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rounds=${BENCH_ROUNDS:-5}
many_files=${BENCH_MANY_FILES:-1500}
. "$root/bench/common.sh"
export VASTEL_WINEPREFIX="${VASTEL_WINEPREFIX:-$work/wineprefix}"
require_built unpack "$programs/unpack_bench.exe" "$programs/harness.exe" "$programs/trivial.exe" \
    "$host_programs/gen_payload" "$programs/vastelapp.dll" "$root/build/host/pack/vastel-pack"
mkdir -p "$work"
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }

echo "bench: unpack, a folder of $many_files small files" >&2
"$host_programs/gen_payload" --dll "$programs/vastelapp.dll" --out "$work/app_many" --files "$many_files" >/dev/null
"$root/build/host/pack/vastel-pack" pack "$work/app_many" --main vastelapp.dll --blob-only -o "$work/app_many.blob" -q
for shape in many tree; do
    blob="$work/app_$shape.blob"
    [ "$shape" = tree ] && blob="$work/app.blob"
    [ -f "$blob" ] || continue
    $cxx $winflags -mwindows -I"$root/build/deps/zstd-src/lib" -DBENCH_BLOB="\"$blob\"" \
        -o "$work/baseline_$shape.exe" "$root/bench/baseline.cpp" "$root/bench/blob.S" \
        "$root/build/windows/libvastel_zstd.a" -lshell32
done

sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
trivial=$(windows_path "$programs/trivial.exe")
unpack=$(windows_path "$programs/unpack_bench.exe")
pause="--pause-ms 500"
two="--affinity 3"
set -- "warmup=\"$trivial\""
for shape in many tree; do
    [ -f "$work/baseline_$shape.exe" ] || continue
    floor="\"$(windows_path "$work/baseline_$shape.exe")\" \"$trivial\""
    blob=$(windows_path "$work/app_$shape.blob")
    [ "$shape" = tree ] && blob=$(windows_path "$work/app.blob")
    set -- "$@" "floor_$shape=$floor $pause" "auto_$shape=\"$unpack\" \"$blob\" 0 $pause"
    if [ "$shape" = many ]; then
        set -- "$@" "one_$shape=\"$unpack\" \"$blob\" 1 $pause" \
            "floor2_$shape=$floor $two $pause" "auto2_$shape=\"$unpack\" \"$blob\" 0 $two $pause"
    fi
done
echo "bench: unpack, $rounds rounds under Wine" >&2
"$root/scripts/wine-run.sh" "$programs/harness.exe" "$rounds" "$@" </dev/null > "$work/unpack_harness.txt"
python3 "$root/bench/unpack_report.py" "$work/unpack_harness.txt" "$many_files"
