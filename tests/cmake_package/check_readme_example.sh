#!/bin/sh
# Builds the CMake example of README.md exactly as written (the lines of its
# code block, after the project's own two first lines) against an installed
# package, with the files the example names, then runs the launcher under
# Wine: it must start, print and exit with run_code's code, and the pack must
# have warned of nothing.
# check_readme_example.sh SOURCE_DIR HOST_BUILD WINDOWS_BUILD WORK_DIR
. "$(dirname "$0")/install_prefix.sh"
install_into "$work/prefix"

project=$work/project
cp -r "$src/tests/cmake_package/readme_project" "$project"
cp "$src/resources/vastel.ico" "$project/app.ico"
# The indented block of the "Building with CMake" section that holds the
# project (the one before it is the configure command).
example=$(awk '/^## Building with CMake/ { section = 1; next }
               section && /^## / { exit }
               section && /^    / { block = block substr($0, 5) "\n"; next }
               section && block != "" && !/^[[:space:]]*$/ {
                   if (block ~ /find_package\(VastelOnefile/) { printf "%s", block; exit }
                   block = "" }' "$src/README.md")
printf '%s\n' "$example" | grep -q 'vastel_add_onefile(MyApp' || fail "no CMake example found in README.md"
{
    echo "cmake_minimum_required(VERSION 3.25)"
    echo "project(readme_example LANGUAGES CXX)"
    printf '%s\n' "$example"
} > "$project/CMakeLists.txt"

build=$work/build
cmake -S "$project" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_TOOLCHAIN_FILE="$work/prefix/lib/cmake/VastelOnefile/mingw-w64-x86_64.cmake" \
    -DCMAKE_PREFIX_PATH="$work/prefix" \
    >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$build" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
grep -q "vastel-pack: warning" "$work/build.log" && fail "the pack warned:
$(grep "vastel-pack" "$work/build.log")"
exe=$build/MyApp.exe
[ -f "$exe" ] || fail "no $exe"

set +e
out=$("$windows_build/wine-run" "$exe" x </dev/null 2>&1)
code=$?
set -e
[ "$code" -eq 7 ] || fail "exit code $code, not 7; output:
$out"
for line in "caught inside the library" "Hello from the README example."; do
    printf '%s\n' "$out" | tr -d '\r' | grep -qxF "$line" || fail "output lacks '$line':
$out"
done
echo "README example: built as written, packed without a warning, ran"
