#!/bin/sh
# Runs a Windows test program under Xvfb, in a Wine prefix of its own beside
# the build's, and stops that prefix's wineserver before the display goes.
#   with_display.sh <windows build> <program> <gtest filter> [prefix name]
# Programs that may run at the same time need prefixes of different names:
# one wineserver cannot serve two displays.
set -eu
build=$1; program=$2; filter=$3; name=${4:-wineprefix-display}
here=$(cd "$(dirname "$0")" && pwd)
prefix="$build/$name"
sh "$here/../support/wine-prefix.sh" "$prefix" create
# The wineserver and Wine's desktop outlive the program for a while; they
# write to a file, so that nobody waits for them to close a pipe.
log=$(mktemp "${TMPDIR:-/tmp}/vastel_display.XXXXXX")
status=0
VASTEL_WINEPREFIX="$prefix" VASTEL_TEST_REQUIRE_DISPLAY=1 xvfb-run -a sh -c '
    "$0" "$1" --gtest_filter="$2" </dev/null; status=$?
    sh "$3" "$4" stop
    exit $status' "$here/../../scripts/wine-run.sh" "$program" "$filter" "$here/../support/wine-prefix.sh" "$prefix" \
    >"$log" 2>&1 || status=$?
cat "$log"
rm -f "$log"
exit $status
