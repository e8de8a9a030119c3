# Sourced by the bench scripts once they have set root (the checkout) and
# work (their folder under build/): the compilers' settings, the check that
# make build has run, the bench's own Wine prefix and the application
# generator.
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

# build_gen_payload: the host program that writes the generated application.
build_gen_payload() {
    g++ -std=c++17 -O2 -Wall -Wextra -I"$root" -o "$work/gen_payload" "$root/bench/gen_payload.cpp" \
        "$root/bench/payload_plan.cpp" "$root/bench/payload_content.cpp" "$root/bench/payload_random.cpp"
}
