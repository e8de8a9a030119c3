#!/bin/sh
# The installation as a user gets it: both trees installed into a fresh
# prefix, whose vastel-pack finds its templates beside itself and packs with
# nothing on PATH; the launchers it makes run, and the installed
# vastel-pack.exe, run under Wine, makes the same bytes.
# Usage: installed_layout_test.sh WINE_RUN HOST_BUILD WINDOWS_BUILD APP_DIR WORK_DIR
set -eu
wine_run=$1 host_build=$2 windows_build=$3 app=$4 work=$5
rm -rf "$work"
mkdir -p "$work/empty-path"
fail() { echo "installed_layout_test: $*" >&2; exit 1; }
# A Linux path as Wine's Z: drive shows it.
windows_path() { printf 'Z:%s' "$1" | tr / '\\'; }
prefix=$work/prefix
cmake --install "$host_build" --prefix "$prefix" >"$work/install.log" 2>&1 || fail "$(cat "$work/install.log")"
cmake --install "$windows_build" --prefix "$prefix" >>"$work/install.log" 2>&1 || fail "$(cat "$work/install.log")"
for file in bin/vastel-pack bin/vastel-pack.exe lib/vastel/launcher-gui.exe lib/vastel/launcher-console.exe; do
    [ -f "$prefix/$file" ] || fail "$file is not installed"
done
[ ! -e "$prefix/lib/vastel/toolchain.txt" ] || fail "a toolchain file is installed"

for kind in gui console; do
    option=
    [ "$kind" = console ] && option=--console
    env -i PATH="$work/empty-path" "$prefix/bin/vastel-pack" pack "$app" --main hello.dll -o "$work/Hello-$kind.exe" \
        --level 3 --quiet $option 2>"$work/pack.err" || fail "packing the $kind launcher: $(cat "$work/pack.err")"
    status=0
    "$wine_run" "$work/Hello-$kind.exe" --exit 5 </dev/null >"$work/$kind.out" 2>"$work/$kind.err" || status=$?
    [ "$status" -eq 5 ] || fail "the $kind launcher exited with $status, not 5: $(cat "$work/$kind.err")"
    grep -q "Data file: Greetings from data" "$work/$kind.out" || fail "the $kind launcher printed: $(cat "$work/$kind.out")"
    # The same output name: the product name defaults to it.
    mkdir -p "$work/windows"
    "$wine_run" "$prefix/bin/vastel-pack.exe" pack "$(windows_path "$app")" --main hello.dll \
        -o "$(windows_path "$work/windows/Hello-$kind.exe")" --level 3 --quiet $option </dev/null 2>"$work/pack.err" ||
        fail "vastel-pack.exe packing the $kind launcher: $(cat "$work/pack.err")"
    cmp -s "$work/Hello-$kind.exe" "$work/windows/Hello-$kind.exe" ||
        fail "vastel-pack.exe made another $kind launcher than vastel-pack"
done
echo "installed_layout_test: the installed vastel-pack packed both launchers with nothing on PATH; both ran;"
echo "installed_layout_test: the installed vastel-pack.exe made the same bytes"
