"""The table of bench/child_start.sh: each kind's start, from its creation
to its probe (run_code for a launcher's child, the entry for the trivial
program), in milliseconds, and each launcher build against the shipped one
paired by round, as the machine's load drifts between rounds.

    child_start_report.py HARNESS_OUTPUT
"""
import statistics
import sys


def main():
    starts = {}  # kind -> {round: ms}
    with open(sys.argv[1]) as f:
        for line in f:
            words = line.split()
            if len(words) > 4 and words[0] == "out" and words[2] != "-1" and words[3] == "probe":
                values = dict(w.split("=", 1) for w in words[5:] if "=" in w)
                starts.setdefault(words[1], {})[int(words[2])] = int(values["start_us"]) / 1000.0
    for kind, rows in starts.items():
        if not rows:
            sys.exit("child start bench: no probe from " + kind)

    def quartile(values, q):
        values = sorted(values)
        return values[min(len(values) - 1, int(q * len(values)))]

    trivial = statistics.median(starts["trivial"].values())
    print("%-20s %4s %8s %8s %8s %10s" % ("start to probe, ms", "n", "median", "p25", "p75", "/ trivial"))
    for kind, rows in starts.items():
        values = list(rows.values())
        median = statistics.median(values)
        print("%-20s %4d %8.1f %8.1f %8.1f %10.2f" % (kind, len(values), median, quartile(values, 0.25),
                                                      quartile(values, 0.75), median / trivial))
    print()
    print("%-20s %22s" % ("against launcher", "paired difference, ms"))
    shipped = starts["launcher"]
    for kind, rows in starts.items():
        if kind.startswith("launcher_"):
            paired = [rows[r] - shipped[r] for r in rows if r in shipped]
            print("%-20s %22.1f" % (kind, statistics.median(paired)))


if __name__ == "__main__":
    main()
