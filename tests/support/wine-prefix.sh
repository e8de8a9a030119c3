#!/bin/sh
# create: boots the build's private Wine prefix once. stop: ends its wineserver.
set -eu
prefix=$1; action=$2
export WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d"
case "$action" in
create)
    if [ ! -f "$prefix/system.reg" ]; then
        wineboot -i </dev/null >/dev/null 2>&1 || true
        wineserver -w || true
    fi
    test -f "$prefix/system.reg"
    ;;
stop)
    wineserver -k 2>/dev/null || true
    ;;
esac
