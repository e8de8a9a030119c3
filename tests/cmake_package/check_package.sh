#!/bin/sh
# Installs both trees into a scratch prefix, moves the prefix (the package
# must find everything relative to itself), and builds the hello project
# against it with Ninja and with Unix Makefiles, through the installed
# toolchain file confined the usual way (packages only below the target's
# root). For each generator: the launchers are byte for byte what the CLI
# makes of the same folder with the same options, they run under Wine, an
# unchanged project packs nothing, and each kind of change to the folder,
# whatever its file times, packs again.
# check_package.sh SOURCE_DIR HOST_BUILD WINDOWS_BUILD WORK_DIR
. "$(dirname "$0")/install_prefix.sh"
install_into "$work/installed"
mv "$work/installed" "$work/moved"
prefix=$work/moved
pack=$prefix/bin/vastel-pack
package=lib/cmake/VastelOnefile
for f in bin/vastel-pack bin/vastel-pack.exe include/vastel/run_code.h $package/VastelOnefileConfig.cmake \
         $package/VastelOnefileConfigVersion.cmake $package/mingw-w64-x86_64.cmake; do
    [ -f "$prefix/$f" ] || fail "the installation lacks $f"
done

# RUNTIME_DIR names a copy of the templates with a mark in the GUI
# template's DOS stub, which packing keeps: a launcher that carries the mark
# was made from it. (A swapped template would be refused for its subsystem.)
cp -r "$prefix/lib/vastel" "$work/runtime"
sed -i 's/DOS mode/DOS MARK/' "$work/runtime/launcher-gui.exe"
toolchain=$work/toolchain.cmake
printf 'include("%s")\nset(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)\n' "$prefix/$package/mingw-w64-x86_64.cmake" >"$toolchain"
printf 'Other text\n' >"$work/other.txt"
touch -d '2001-02-03 04:05:06' "$work/other.txt"

subsystem() { x86_64-w64-mingw32-objdump -p "$1" | sed -n 's/^Subsystem[[:space:]]*\([0-9a-f]*\).*/\1/p'; }

# same_as_cli LAUNCHER STAGE MAIN OPTION...: the launcher equals the CLI's
# from the staged folder, so each keyword reached its option whole.
same_as_cli() {
    packed=$1; stage=$2; main=$3; shift 3
    ref=$work/ref/$(basename "$packed")
    mkdir -p "$work/ref"
    "$pack" pack "$stage" --main "$main" -o "$ref" --quiet "$@" || fail "$gen: the CLI could not pack $stage"
    cmp -s "$packed" "$ref" || fail "$gen: $(basename "$packed") differs from the CLI's launcher with the same options"
}

# in_payload LAUNCHER PATTERN YES|NO: an entry of the payload matches.
in_payload() {
    list=$("$pack" list "$1")
    found=no
    printf '%s\n' "$list" | grep -qP "$2" && found=yes
    [ "$found" = "$3" ] || fail "$gen: '$2' in the payload of $(basename "$1"): $found, not $3:
$list"
}

check_generator() {
    gen=$1; build=$work/build-$2
    cmake -S "$src/tests/cmake_package/hello_project" -B "$build" -G "$gen" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_PREFIX_PATH="$prefix" -DHELLO_DIR="$src/examples/hello" \
        -DRUNTIME_COPY="$work/runtime" >"$build.configure.log" 2>&1 || { cat "$build.configure.log"; fail "$gen: configure"; }
    cmake --build "$build" >"$build.log" 2>&1 || { cat "$build.log"; fail "$gen: build"; }
    grep -rqF --include=build.ninja --include=build.make "$pack" "$build" ||
        fail "$gen: vastel-pack was not taken from the moved installation"
    exe="$build/out/Hello App.exe"
    plugin_exe=$build/plugin_app.exe
    for f in "$exe" "$plugin_exe"; do [ -f "$f" ] || fail "$gen: no $f"; done

    # hello_matches_cli LEVEL
    hello_matches_cli() {
        same_as_cli "$exe" "$build/hello_app.onefile" hello.dll --console --icon "$src/resources/vastel.ico" \
            --company "Package Test Company" --product "Packaged Hello" --app-version "1.2 beta" \
            --file-version 1.2.3.4 --product-version 1.2.0.0 --unpack-to '{TEMP}\hello_{PID}_{RANDOM}' \
            --cleanup walk --dll-search classic --level "$1" --threads 2 --window-log 20 --no-checksum \
            --description "Hello, packaged" --copyright "(c) Package Test Company" --comments "From CMake" \
            --execution-level asInvoker --dpi-aware system --error-dialog never --strict
    }
    hello_matches_cli 9
    same_as_cli "$plugin_exe" "$build/plugin_app.onefile" late_plugin.dll --cache \
        --unpack-to '{PROGRAM_DIR}\plugin-cache\{PAYLOAD_ID}' --cache-verify full \
        --company "Package Test Company" --runtime-dir "$work/runtime" \
        --original-filename Plugin.exe --internal-name plugin --product-version 2.1
    "$pack" list "$exe" | head -n 1 | grep -qP '^\d+\thello\.dll$' || fail "$gen: hello.dll is not the first entry"
    for entry in notes.txt plugin.dll late_plugin.dll 'data\greeting.txt'; do
        in_payload "$exe" "^\\d+\\t\\Q$entry\\E\$" yes
    done
    in_payload "$plugin_exe" '^\d+\tlate_plugin\.dll$' yes
    [ "$(subsystem "$exe")" = 00000003 ] || fail "$gen: CONSOLE gave no console program"
    grep -q 'DOS MARK' "$plugin_exe" || fail "$gen: plugin_app was not made from RUNTIME_DIR's templates"

    # What the user sees: the greeting, the arguments, the data file, the
    # exit code; the plugin launcher runs from its cache folder.
    set +e
    out=$("$windows_build/wine-run" "$exe" "first" "café" --exit 7 </dev/null)
    code=$?
    plugin_out=$("$windows_build/wine-run" "$plugin_exe" a b </dev/null)
    plugin_code=$?
    set -e
    [ "$code" -eq 7 ] || fail "$gen: exit code $code, not 7"
    for line in "Hello from a one-file launcher!" "  [2] café" \
                "Data file: Greetings from data\\greeting.txt, unpacked beside hello.dll." "Exit code: 7"; do
        printf '%s\n' "$out" | tr -d '\r' | grep -qxF "$line" || fail "$gen: output lacks '$line':
$out"
    done
    [ "$plugin_code" -eq 0 ] || fail "$gen: plugin_app exit code $plugin_code"
    printf '%s\n' "$plugin_out" | grep -qxF "Plugin run_code: 3 arguments, from late_plugin.dll" ||
        fail "$gen: plugin_app output: $plugin_out"
    ls "$build"/plugin-cache/*/late_plugin.dll >/dev/null 2>&1 || fail "$gen: plugin_app made no cache folder"
    for text in "Package Test Company" "Packaged Hello" "1.2 beta"; do
        python3 -c 'import sys; sys.exit(0 if sys.argv[2].encode("utf-16-le") in open(sys.argv[1],"rb").read() else 1)' \
            "$exe" "$text" || fail "$gen: the launcher does not carry '$text'"
    done

    # packs_again DESCRIPTION PATTERN YES|NO: after the change, a build packs
    # and the payload's entries match (or no longer match) PATTERN.
    packs_again() {
        cmake --build "$build" >"$build.change.log" 2>&1 || { cat "$build.change.log"; fail "$gen: build after $1"; }
        grep -qF "Packing Hello App.exe" "$build.change.log" || fail "$gen: $1 did not pack again"
        in_payload "$exe" "$2" "$3"
    }
    unchanged() {
        cmake --build "$build" >"$build.again.log" 2>&1 || { cat "$build.again.log"; fail "$gen: build again"; }
        grep -q "Packing" "$build.again.log" && fail "$gen: $1 packed again"
        return 0
    }
    unchanged "an unchanged project"
    app=$build/app/data
    printf 'A line added after the first build.\n' >>"$app/greeting.txt"
    packs_again "a changed data file" "^$(wc -c <"$app/greeting.txt")\\tdata\\\\greeting\\.txt\$" yes
    printf 'Unpacked with its old time.\n' >"$app/old.txt"
    touch -d '2001-02-03 04:05:06' "$app/old.txt"
    packs_again "a file added with an old time" '^\d+\tdata\\old\.txt$' yes
    rm "$app/old.txt"
    packs_again "a removed file" '^\d+\tdata\\old\.txt$' no
    cp -p "$work/other.txt" "$app/greeting.txt"
    packs_again "a file copied over another with its old time" '^11\tdata\\greeting\.txt$' yes
    cmake "$build" -DHELLO_LEVEL=8 >"$build.reconfigure.log" 2>&1 || { cat "$build.reconfigure.log"; fail "$gen: reconfigure"; }
    packs_again "a changed option" '^\d+\thello\.dll$' yes
    hello_matches_cli 8
    unchanged "a project unchanged since the last change"
}

check_generator Ninja ninja
check_generator "Unix Makefiles" make
echo "package: installed, moved, built with Ninja and Makefiles, ran and repacked as expected"
