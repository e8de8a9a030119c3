#!/bin/sh
# The parent run's Wine process killed with SIGKILL while the application
# runs: no code of the launcher runs at all, and its child must still be gone
# within a second. Then the next start removes the folder the killed run left.
#   sigkill_parent.sh <windows build> <app.exe fixture>
set -eu
build=$1; fixture=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/vastel_sigkill.XXXXXX")
# A copy under a name of its own: the processes found below are this test's.
exe="$work/killed_$$.exe"
cp "$fixture" "$exe"
winepath_of() { printf 'Z:%s' "$1" | tr / '\\'; }
ready="$(winepath_of "$work/ready")"
finish() { touch "$work/ready.go" "$work/next.go"; rm -rf "$work"; }
trap finish EXIT

# Linux processes whose command line begins with the given word. Wine puts a
# process's whole command line, blanks and all, where Linux shows it.
pids_of() {
    for p in /proc/[0-9]*; do
        first=$( { tr '\0' ' ' <"$p/cmdline"; } 2>/dev/null | cut -d ' ' -f 1) || continue
        [ "$first" = "$1" ] && echo "${p#/proc/}"
    done
    return 0
}
# Polls (every 10 ms, up to $2 tenths of a second) until $1 succeeds.
poll() {
    i=0
    while ! eval "$1"; do
        i=$((i + 1))
        [ "$i" -gt "$(($2 * 10))" ] && return 1
        sleep 0.01
    done
}

"$build/wine-run" "$exe" wait "$ready" </dev/null >/dev/null 2>&1 &
poll '[ -f "$work/ready" ]' 600 || { echo "the application never started"; exit 1; }
# The run's folder, C:\users\...\onefile_..., inside the build's prefix.
folder="$build/wineprefix/drive_c/$(cut -c4- "$work/ready" | tr '\\' /)"
[ -d "$folder" ] || { echo "no per-run folder at $folder"; exit 1; }
# Wine names a process started from Linux by its Unix path, and one started
# by a Windows process by its Windows path: the parent run and its child.
parent=$(pids_of "$exe")
child=$(pids_of "$(winepath_of "$exe")")
[ -n "$parent" ] && [ -n "$child" ] || { echo "parent '$parent' or child '$child' not found"; exit 1; }
# A process that has ended but is not yet reaped (state Z) is gone.
runs() {
    state=$( { cut -d ')' -f 2 <"/proc/$1/stat"; } 2>/dev/null | cut -d ' ' -f 2) || return 1
    [ -n "$state" ] && [ "$state" != Z ]
}
kill -KILL $parent
if ! poll '! runs $child' 10; then
    echo "the child (Linux pid $child) outlived its killed parent by more than a second"
    kill -KILL $child
    exit 1
fi
[ -d "$folder" ] || { echo "the killed run left no folder: nothing was tested"; exit 1; }
touch "$work/ready.go"
# The next start sweeps only while its application runs, and other tests'
# folders in the shared temporary folder may come first: its application
# waits until the killed run's folder is gone (bounded), then is let go.
"$build/wine-run" "$exe" wait "$(winepath_of "$work/next")" </dev/null >/dev/null 2>&1 &
next=$!
poll '[ -f "$work/next" ]' 600 || { echo "the next start's application never started"; exit 1; }
if ! poll '[ ! -d "$folder" ]' 600; then
    echo "the next start left $folder"
    touch "$work/next.go"
    wait $next || true
    exit 1
fi
touch "$work/next.go"
wait $next || { echo "the next start ended with $?"; exit 1; }
echo "child gone within a second of SIGKILL; the next start swept the folder"
