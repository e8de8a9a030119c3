#!/bin/sh
# Packs the example application (examples/hello) into a one-file launcher and
# runs it under Wine with the build's private prefix, to show what a user
# sees: the greeting, the arguments as the application got them, the data
# file unpacked beside it, a line read from standard input and the exit code.
# Needs both build trees (`make build`); `make demo` builds them first.
set -eu
cd "$(dirname "$0")/.."

pack=build/host/pack/vastel-pack
library=build/windows/examples/hello/hello.dll
runtime=build/windows/runtime
# wineserver refuses a relative WINEPREFIX.
prefix="$(pwd)/build/windows/wineprefix"
if [ ! -x "$pack" ] || [ ! -f "$library" ]; then
    echo "demo: $pack or $library is missing; run 'make build' first" >&2
    exit 1
fi

# The application folder: the main library and its data, nothing else.
app=build/demo/hello
rm -rf build/demo
mkdir -p "$app/data"
cp "$library" "$app/hello.dll"
cp examples/hello/data/greeting.txt "$app/data/"
"$pack" pack "$app" --main hello.dll -o build/demo/Hello.exe --runtime-dir "$runtime" --quiet
echo "Packed $app into build/demo/Hello.exe ($(wc -c < build/demo/Hello.exe) bytes)"

sh tests/support/wine-prefix.sh "$prefix" create
trap 'sh tests/support/wine-prefix.sh "$prefix" stop' EXIT

# The shell sees only the low byte of an exit code (a Windows parent sees all
# 32 bits), so the demo uses small ones.
run() {
    input=$1
    shift
    echo
    echo "\$ Hello.exe $*"
    set +e
    printf '%s\n' "$input" | build/windows/wine-run build/demo/Hello.exe "$@"
    code=$?
    set -e
    echo "(exit code $code)"
}
run "" "first argument" "second" "café"
run "a line typed by the demo" --echo --exit 7
