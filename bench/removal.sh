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
require_built removal "$programs/removal.exe" "$host_programs/gen_payload" "$programs/vastelapp.dll"
# Run alone, it makes the application as make bench does.
if [ ! -d "$work/app" ]; then
    mkdir -p "$work"
    "$host_programs/gen_payload" --dll "$programs/vastelapp.dll" --out "$work/app" >/dev/null
fi
sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" create
echo "bench: removal of one per-run folder, $rounds rounds"
"$root/scripts/wine-run.sh" "$programs/removal.exe" "$(printf 'Z:%s' "$work/app" | tr / '\\')" "$rounds" </dev/null
