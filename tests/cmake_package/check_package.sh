#!/bin/sh
# Installs both trees into a scratch prefix, moves the prefix (the package
# must find everything relative to itself), builds the hello project against
# it, runs the packed launcher under Wine and checks that a changed input,
# and only that, packs again.
# check_package.sh SOURCE_DIR HOST_BUILD WINDOWS_BUILD WORK_DIR
set -eu
src=$1; host_build=$2; windows_build=$3; work=$4
rm -rf "$work"
mkdir -p "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$host_build" --prefix "$work/installed" >/dev/null
cmake --install "$windows_build" --prefix "$work/installed" >/dev/null
mv "$work/installed" "$work/moved"
prefix=$work/moved
for f in bin/vastel-pack bin/vastel-pack.exe lib/cmake/VastelOnefile/VastelOnefileConfig.cmake \
         lib/cmake/VastelOnefile/VastelOnefileConfigVersion.cmake; do
    [ -f "$prefix/$f" ] || fail "the installation lacks $f"
done

build=$work/build
cmake -S "$src/tests/cmake_package/hello_project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/mingw-w64-x86_64.cmake" -DCMAKE_PREFIX_PATH="$prefix" \
    -DHELLO_DIR="$src/examples/hello" >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
grep -qF "$prefix/bin/vastel-pack pack" "$build/build.ninja" ||
    fail "vastel-pack was not taken from the moved installation"
exe=$build/hello_app.exe
[ -f "$exe" ] || fail "no $exe"

# What the user sees: the greeting, the arguments, the data file, the notes
# file in the payload, the exit code; a console program with its settings.
set +e
out=$("$windows_build/wine-run" "$exe" "first" "café" --exit 7 </dev/null)
code=$?
set -e
[ "$code" -eq 7 ] || fail "exit code $code, not 7"
for line in "Hello from a one-file launcher!" "  [2] café" \
            "Data file: Greetings from data\\greeting.txt, unpacked beside hello.dll." "Exit code: 7"; do
    printf '%s\n' "$out" | tr -d '\r' | grep -qxF "$line" || fail "output lacks '$line':
$out"
done
list=$("$prefix/bin/vastel-pack" list "$exe")
printf '%s\n' "$list" | head -n 1 | grep -qP '^\d+\thello\.dll$' || fail "hello.dll is not the first entry:
$list"
for entry in notes.txt 'data\greeting.txt'; do
    printf '%s\n' "$list" | grep -qP "^\d+\t\Q$entry\E\$" || fail "no $entry in the payload:
$list"
done
x86_64-w64-mingw32-objdump -p "$exe" | grep -qE '^Subsystem[[:space:]]+00000003' || fail "CONSOLE gave no console program"
for text in "Package Test Company" "Packaged Hello" "1.2 beta"; do
    python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode("utf-16-le") in open(sys.argv[1],"rb").read() else 1)' \
        "$exe" "$text" || fail "the launcher does not carry '$text'"
done

# Nothing changed: nothing is packed. A changed input: packed again.
cmake --build "$build" >"$work/again.log" 2>&1
grep -q "Packing hello_app.exe" "$work/again.log" && fail "an unchanged project packed again"
printf 'A line added after the first build.\n' >> "$build/app/data/greeting.txt"
cmake --build "$build" >"$work/data.log" 2>&1
grep -q "Packing hello_app.exe" "$work/data.log" || fail "a changed data file did not pack again"
"$prefix/bin/vastel-pack" list "$exe" >"$work/list2.txt"
size=$(wc -c < "$build/app/data/greeting.txt")
grep -qP "^$size\tdata\\\\greeting\.txt\$" "$work/list2.txt" || fail "the payload holds the old data file:
$(cat "$work/list2.txt")"
echo "package: installed, moved, built, ran and repacked as expected"
