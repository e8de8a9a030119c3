# Sourced by the bench scripts once they have set root (the checkout) and
# work (their folder under build/): where make build puts the bench's
# programs (bench/CMakeLists.txt), the compiler settings of the two programs
# that take what a run makes, the check that make build has run and the
# bench's own Wine prefix.
programs="$root/build/windows/bench"
host_programs="$root/build/host/bench"
cxx=x86_64-w64-mingw32-g++-posix
winflags="-O2 -Wall -Wextra -municode -static -s -I$root"

# require_built NAME PATH...: stops, naming the first PATH make build has not made.
require_built() {
    name=$1
    shift
    for need in "$@"; do
        [ -e "$need" ] || { echo "$name: $need is missing; run make build" >&2; exit 1; }
    done
}

# The prefix in the work folder, stopped when the script ends; stop_wine
# stops it earlier, before the report.
use_bench_wine() {
    mkdir -p "$work"
    export VASTEL_WINEPREFIX="$work/wineprefix"
    trap stop_wine EXIT
}
stop_wine() { sh "$root/tests/support/wine-prefix.sh" "$VASTEL_WINEPREFIX" stop; }
