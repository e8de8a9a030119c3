#!/bin/sh
# Runs one Windows program under Wine with the build's private prefix.
# The prefix lives next to this build's binaries (VASTEL_WINEPREFIX, else
# ./wineprefix under the current build directory) and is never ~/.wine.
# Wine's own messages stay off unless VASTEL_WINEDEBUG names the channels.
: "${VASTEL_WINEPREFIX:=${WINEPREFIX:-$(pwd)/wineprefix}}"
export WINEPREFIX="$VASTEL_WINEPREFIX"
export WINEDEBUG="${VASTEL_WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
# Variables of a launcher run that the test runner may carry would leak into
# the Windows environment and change the role decision.
for v in $(env | sed -n 's/^\(VASTEL_[A-Z0-9_]*\)=.*/\1/p'); do
    case "$v" in VASTEL_WINEPREFIX|VASTEL_TEST_*) ;; *) unset "$v" ;; esac
done
if [ -x /usr/lib/wine/wine64 ]; then wine=/usr/lib/wine/wine64; else wine=wine64; fi
exec "$wine" "$@"
