"""Reports bench/unpack.sh's rounds: per kind the median decode+write, and
the launcher's over the floor's, paired by round (both ran in the same
round, next to each other in the rotation), with the goals.

    unpack_report.py HARNESS_OUTPUT MANY_FILES
"""
import statistics
import sys

GOAL_MANY = 0.6   # decode+write at most 0.6 of the one-thread floor, 1,000 files or more
GOAL_TWO = 1.0    # and no slower than it on two processors


def main():
    path, many_files = sys.argv[1], int(sys.argv[2])
    times = {}  # kind -> {round: microseconds}
    files = {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 4 or words[0] != "out" or words[1] == "warmup":
                continue
            values = dict(w.split("=", 1) for w in words[4:] if "=" in w)
            if words[3] in ("floor", "unpack") and "decode_write_us" in values:
                times.setdefault(words[1], {})[int(words[2])] = int(values["decode_write_us"])
                if "files" in values:
                    files[words[1]] = int(values["files"])
    if files.get("floor_many") != many_files:
        sys.exit("unpack bench: the floor wrote %s files, not %d" % (files.get("floor_many"), many_files))
    print("%-44s %10s %10s %10s %4s" % ("unpack figure", "median", "min", "max", "n"))
    for kind in sorted(times):
        values = [v / 1000.0 for v in times[kind].values()]
        print("%-44s %10.1f %10.1f %10.1f %4d ms" % (kind, statistics.median(values), min(values), max(values),
                                                     len(values)))

    def paired(kind, floor):
        rounds = sorted(set(times.get(kind, {})) & set(times.get(floor, {})))
        return sorted(times[kind][r] / times[floor][r] for r in rounds)

    rows = [
        ("decode+write / one-thread floor, %d files" % many_files, "auto_many", "floor_many", GOAL_MANY),
        ("  on two processors (affinity 3)", "auto2_many", "floor2_many", GOAL_TWO),
        ("  the one-thread loop (--unpack-threads 1)", "one_many", "floor_many", None),
        ("decode+write / one-thread floor, make bench's tree", "auto_tree", "floor_tree", None),
    ]
    print()
    print("%-58s %10s %8s  %s" % ("unpack ratio, paired by round (range)", "value", "goal", ""))
    for name, kind, floor, goal in rows:
        ratios = paired(kind, floor)
        if not ratios:
            continue
        value = statistics.median(ratios)
        verdict = "" if goal is None else ("met" if value <= goal else "MISSED")
        goal_text = "" if goal is None else "<= %.2f" % goal
        print("%-58s %10.4f %8s  %s" % ("%s (%.3f to %.3f)" % (name, ratios[0], ratios[-1]), value, goal_text,
                                        verdict))


if __name__ == "__main__":
    main()
