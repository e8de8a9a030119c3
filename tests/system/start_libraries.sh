#!/bin/sh
# The DLLs each kind of start loads before the application's run_code, read
# from Wine's +loaddll trace: a per-run start (its parent, then its child), a
# cache launcher's cold start and its warm start. Prints one line a process;
# with --check, fails when a per-run start or a warm start loads shell32 or
# user32 before run_code.
#   start_libraries.sh [--check] PREFIX PER_RUN_EXE CACHE_EXE CACHE_COMPANY [ARGUMENTS...]
# Both launchers get ARGUMENTS; their application writes a line to its
# standard output in run_code, which marks where the start ends. The cache
# launcher unpacks to the default place, below {CACHE_DIR}\CACHE_COMPANY,
# which is removed before and after, so that its first start is cold.
set -eu
check=0
if [ "$1" = --check ]; then check=1; shift; fi
prefix=$1; per_run=$2; cache=$3
# Wine gives each Unix user the profile folder of the same name.
cache_root="$prefix/drive_c/users/$(id -un)/AppData/Local/$4"
shift 4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/vastel_libraries.XXXXXX")
finish() { rm -rf "$work" "$cache_root"; }
trap finish EXIT
rm -rf "$cache_root"

# One start, its standard output and Wine's trace in one file, in the order
# they were written: the trace lines carry the process ID, the application's
# lines nothing.
start() {  # NAME EXE
    name=$1; exe=$2
    shift 2
    VASTEL_WINEPREFIX="$prefix" VASTEL_WINEDEBUG=+pid,+loaddll \
        "$here/../../scripts/wine-run.sh" "$exe" "$@" </dev/null >"$work/$name.txt" 2>&1 || true
}

# Prints "NAME.N dll dll ..." for the Nth process that loaded the launcher,
# what it loaded before the first line of the application; "NAME marker
# missing" when the application wrote nothing.
libraries() {  # NAME EXE
    exe=$(basename "$2" | tr 'A-Z' 'a-z')
    awk -v name="$1" -v exe="$exe" '
        /^[0-9a-f]+:[0-9a-f]+:/ {
            if (marked || $0 !~ /:trace:loaddll:.* Loaded L"/) next
            pid = substr($0, 1, index($0, ":") - 1)
            path = $0
            sub(/^[^"]*"/, "", path)
            sub(/".*$/, "", path)
            n = split(path, parts, /\\+/)
            dll = tolower(parts[n])
            if (!(pid in order) && dll == exe) order[pid] = ++count
            if (pid in order) list[pid] = list[pid] " " dll
            next
        }
        NF > 0 { marked = 1 }
        END {
            if (!marked) print name " marker missing"
            for (pid in order) print name "." order[pid] list[pid]
        }' "$work/$1.txt" | sort
}

start per_run "$per_run" "$@"
start cache_cold "$cache" "$@"
start cache_warm "$cache" "$@"
{
    libraries per_run "$per_run"
    libraries cache_cold "$cache"
    libraries cache_warm "$cache"
} >"$work/libraries.txt"
sed -e 's/^per_run\.1/per-run parent:/' -e 's/^per_run\.2/per-run child: /' \
    -e 's/^cache_cold\.1/cold cache:    /' -e 's/^cache_warm\.1/warm cache:    /' "$work/libraries.txt"
[ "$check" = 1 ] || exit 0

# The trace must be there to be read: the launcher's own image, then
# kernelbase, in each process, and two processes for a per-run start, one for
# a warm one.
status=0
fail() { echo "FAIL: $*"; status=1; }
grep -q ' marker missing$' "$work/libraries.txt" && fail "an application never reached run_code"
for p in per_run.1 per_run.2 cache_warm.1; do
    grep -q "^$p .*kernelbase\.dll" "$work/libraries.txt" || fail "no trace of process $p"
done
grep -q '^per_run\.3 ' "$work/libraries.txt" && fail "a per-run start of more than two processes"
grep -q '^cache_warm\.2 ' "$work/libraries.txt" && fail "the warm start started a child"
if grep -E '^(per_run|cache_warm)\.' "$work/libraries.txt" | grep -qE ' (shell32|user32)\.dll'; then
    fail "shell32 or user32 loaded before run_code"
fi
exit $status
