#!/bin/sh
# Long runs of the reliability system tests (tests/system): the same programs
# that `make test` runs, with their mutation loops and load rounds multiplied.
#   VASTEL_TEST_SOAK  multiplier for case counts and rounds (default 25)
#   SOAK_ROUNDS       how many times the whole set runs (default 2)
#   SOAK_REPEAT       repeats of the fault, hijack and start tests per round,
#                     whose races show only now and then (default 5)
#   SOAK_BUILD        the Windows build tree (default build/windows)
#   SOAK_ORPHANS      multiplier of the orphans soak under Xvfb (default 5:
#                     100 starts, 10 with the parent killed, 5 with a damaged
#                     payload, 5 ended by the end of a session)
#   SOAK_DISK_FULL    starts of a small launcher in the disk-full round, on a
#                     volume that a failed start filled (default 20, even)
# The programs run directly under the build's Wine prefix rather than through
# ctest, whose per-test time limit suits `make test`, not a soak.
set -eu
cd "$(dirname "$0")/.."
factor=${VASTEL_TEST_SOAK:-25}
rounds=${SOAK_ROUNDS:-2}
repeat=${SOAK_REPEAT:-5}
build=${SOAK_BUILD:-build/windows}
build=$(cd "$build" && pwd)
tests="$build/tests/system"
prefix="$build/wineprefix"

orphans=${SOAK_ORPHANS:-5}
disk_full=${SOAK_DISK_FULL:-20}
for t in payload faults load hijack starts orphans; do
    if [ ! -f "$tests/system_${t}_test.exe" ]; then
        echo "soak: $tests/system_${t}_test.exe is missing; build the Windows tree first (make build)" >&2
        exit 1
    fi
done

finish() {
    sh tests/system/scratch_mounts.sh down "$tests/mounts"
    sh tests/support/wine-prefix.sh "$prefix" stop
}
trap finish EXIT INT TERM
sh tests/support/wine-prefix.sh "$prefix" create
sh tests/system/scratch_mounts.sh up "$tests/mounts"

failed=0
round=1
while [ "$round" -le "$rounds" ]; do
    for t in payload load faults hijack starts; do
        case "$t" in payload|load) times=1 ;; *) times=$repeat ;; esac
        echo "soak: round $round of $rounds, system_${t}_test, factor $factor, $times time(s)"
        if ! (cd "$tests" && VASTEL_TEST_SOAK=$factor "$build/wine-run" "./system_${t}_test.exe" \
                --gtest_repeat="$times" </dev/null); then
            failed=1
        fi
    done
    echo "soak: round $round of $rounds, the disk-full round, $disk_full starts on a volume a failed start filled"
    # The test makes two starts per unit of the factor.
    if ! (cd "$tests" && VASTEL_TEST_SOAK=$((disk_full / 2)) "$build/wine-run" ./system_faults_test.exe \
            --gtest_filter=run_faults.small_starts_succeed_on_a_volume_a_failed_start_filled </dev/null); then
        failed=1
    fi
    echo "soak: round $round of $rounds, the orphans soak, factor $orphans"
    if ! VASTEL_TEST_SOAK=$orphans sh tests/system/with_display.sh "$build" "$tests/system_orphans_test.exe" \
            "soak.*"; then
        failed=1
    fi
    round=$((round + 1))
done
if [ "$failed" -ne 0 ]; then
    echo "soak: failures above" >&2
    exit 1
fi
echo "soak: all rounds passed"
