#!/bin/sh
# The removal part of make bench: the shell's file operation and the
# launcher's own walk against a plain DeleteFileW loop, over copies of the
# reference-shaped application, under the bench's Wine prefix.
#   removal.sh <bench work folder>   (BENCH_ROUNDS runs of each, default 5)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
work=$1
rounds=${BENCH_ROUNDS:-5}
. "$root/bench/common.sh"
export VASTEL_WINEPREFIX="${VASTEL_WINEPREFIX:-$work/wineprefix}"
# Run alone, it makes the application as make bench does.
if [ ! -d "$work/app" ]; then
    mkdir -p "$work"
    build_gen_payload
    $cxx -O2 -municode -static -s -I"$root" -shared -o "$work/vastelapp.dll" "$root/bench/main_library.cpp" \
        "$root/bench/probe.cpp"
    "$work/gen_payload" --dll "$work/vastelapp.dll" --out "$work/app" >/dev/null
fi
$cxx -O2 -Wall -Wextra -municode -static -s -I"$root" -DUNICODE -D_UNICODE -o "$work/removal.exe" \
    "$root/bench/removal.cpp" "$root/build/windows/libvastel_launcher.a" -lshell32
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
echo "bench: removal of one per-run folder, $rounds rounds"
"$root/scripts/wine-run.sh" "$work/removal.exe" "$(printf 'Z:%s' "$work/app" | tr / '\\')" "$rounds" </dev/null
