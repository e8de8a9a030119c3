"""The cache bench's table, goals and chart.

    cache_report.py RESULTS SVG

RESULTS holds the lines bench/cache_bench.cpp printed; SVG is where the
chart of each kind of start's phases goes (README shows it).
"""
import math
import statistics
import sys


def load(path):
    runs, verifies = {}, {}
    with open(path) as f:
        for line in f:
            words = line.split()
            if len(words) < 4 or words[2] == "-1":
                continue
            values = {k: int(v) for k, v in (w.split("=", 1) for w in words[3:])}
            values["round"] = int(words[2])
            (runs if words[0] == "run" else verifies).setdefault(words[1], []).append(values)
    return runs, verifies


def median(rows, key):
    return statistics.median(r[key] for r in rows) / 1000.0


def chart(groups, path):
    """groups: (title, bars), each bar (label, [(segment label, ms, colour)...]),
    drawn as stacked horizontal bars, each group on a millisecond scale of its
    own so that short starts stay visible beside long unpacks."""
    width, left, row_h = 760, 210, 30
    out, y = [], 40
    for title, bars in groups:
        longest = max(sum(ms for _, ms, _ in segments) for _, segments in bars)
        scale = (width - left - 90) / longest
        out.append('<text x="10" y="%d" font-weight="bold">%s</text>' % (y + 14, title))
        y += 22
        for label, segments in bars:
            out.append('<text x="10" y="%d">%s</text>' % (y + 16, label))
            x = left
            for name, ms, colour in segments:
                w = max(ms * scale, 1)
                out.append('<rect x="%.1f" y="%d" width="%.1f" height="20" fill="%s"><title>%s: %.1f ms</title></rect>'
                           % (x, y + 2, w, colour, name, ms))
                x += w
            out.append('<text x="%.1f" y="%d">%.1f ms</text>' % (x + 6, y + 16, sum(ms for _, ms, _ in segments)))
            y += row_h
        y += 10
    height = y + 30
    head = ['<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" font-family="sans-serif" '
            'font-size="12">' % (width, height),
            '<rect width="100%" height="100%" fill="white"/>',
            '<text x="10" y="22" font-size="14">Cache mode under Wine, median ms (977 files, 89 MB); '
            'each group has its own scale</text>']
    legend = [("process start to run_code", "#4c78a8"), ("parent: unpack to child start", "#f58518"),
              ("child: start to run_code", "#72b7b2"), ("verification", "#54a24b")]
    x = 10
    for name, colour in legend:
        out.append('<rect x="%d" y="%d" width="12" height="12" fill="%s"/>' % (x, height - 24, colour))
        out.append('<text x="%d" y="%d">%s</text>' % (x + 16, height - 14, name))
        x += 24 + 7 * len(name)
    with open(path, "w") as f:
        f.write("\n".join(head + out + ["</svg>"]) + "\n")


def median_interval(ordered):
    """The ranks that hold the median with about 95 % confidence, whatever
    the distribution (the binomial's normal approximation): the figure for
    how far a median of noisy rounds can be trusted."""
    n = len(ordered)
    half = 0.98 * math.sqrt(n)
    low = max(0, int(math.floor(n / 2.0 - half)))
    high = min(n - 1, int(math.ceil(n / 2.0 + half)))
    return ordered[low], ordered[high]


def tree_goals(runs, verifies):
    """The file-count trees' figures (cache_bench's tree form), printed, and
    their goals: a warm start by sizes costs the loader's start and at most
    1.2 times one attribute query per planned file; at the quick level, at
    most 1.10 times the loader's start at about a thousand files. Every
    figure is a median of ratios taken within a round, where the three
    starts and the queries ran back to back."""
    labels = sorted({k[:-len("_attributes")] for k in verifies if k.endswith("_attributes")},
                    key=lambda label: int(label[len("tree"):]))
    goals = []
    for label in labels:
        files = int(label[len("tree"):])
        for kind in ("warm", "quick", "loader"):
            if not runs.get(label + "_" + kind):
                sys.exit("cache bench: no %s_%s runs" % (label, kind))
        for kind in ("attributes", "sizes", "search_path"):
            if any(v["ok"] != 1 for v in verifies.get(label + "_" + kind, [])):
                sys.exit("cache bench: %s_%s failed" % (label, kind))
        by_round = lambda rows, key: {r["round"]: r[key] for r in rows}
        warm = by_round(runs[label + "_warm"], "phase_us")
        quick = by_round(runs[label + "_quick"], "phase_us")
        loader = by_round(runs[label + "_loader"], "phase_us")
        floor = by_round(verifies[label + "_attributes"], "us")
        sizes = by_round(verifies[label + "_sizes"], "us")
        rounds = sorted(set(warm) & set(quick) & set(loader) & set(floor) & set(sizes))
        med = lambda values: statistics.median(values)
        print()
        print("%-52s %12s %4s" % ("tree of %d files" % files, "median ms", "n"))
        for name, values in (("warm start by sizes: process start to run_code", warm),
                             ("warm start, quick level", quick),
                             ("bare loader (the launcher's load flags)", loader),
                             ("warm by sizes - loader, paired", {r: warm[r] - loader[r] for r in rounds}),
                             ("one attribute query per planned file", floor),
                             ("verify_cache_folder by sizes, in process", sizes),
                             ("verify_cache_folder, search-path folders only",
                              by_round(verifies[label + "_search_path"], "us"))):
            print("%-52s %12.3f %4d" % (name, med(list(values.values())) / 1000.0, len(values)))
        extra = sorted((warm[r] - loader[r]) / floor[r] for r in rounds)
        own = sorted(sizes[r] / floor[r] for r in rounds)
        goals.append(("%d files: (warm - loader) / attribute queries" % files, med(extra), "<= 1.2",
                      med(extra) <= 1.2))
        low, high = median_interval(extra)
        goals.append(("  95 %% interval of the median %.2f to %.2f" % (low, high), float("nan"), "", None))
        goals.append(("%d files: in-process check / attribute queries" % files, med(own), "", None))
        manifest_runs = runs.get(label + "_manifest_loader")
        if manifest_runs:
            # Not a goal: the share of the excess that any host of the
            # application carrying the launcher's manifest pays at its start.
            manifest = by_round(manifest_runs, "phase_us")
            paired = [r for r in rounds if r in manifest]
            cost = sorted((manifest[r] - loader[r]) / 1000.0 for r in paired)
            hosted = sorted((warm[r] - manifest[r]) / floor[r] for r in paired)
            goals.append(("%d files: loader with the manifest - loader, ms" % files, med(cost), "", None))
            goals.append(("%d files: (warm - loader with the manifest) / queries" % files, med(hosted), "", None))
        fast = sorted(quick[r] / loader[r] for r in rounds)
        goal_met = med(fast) <= 1.10 if files <= 1001 else None
        goals.append(("%d files: quick warm start / loader" % files, med(fast), "<= 1.10" if files <= 1001 else "",
                      goal_met))
        low, high = median_interval(fast)
        goals.append(("  95 %% interval of the median %.2f to %.2f" % (low, high), float("nan"), "", None))
    return goals


def main():
    runs, verifies = load(sys.argv[1])
    for kind in ("cold", "warm", "per_run", "loader"):
        if not runs.get(kind):
            sys.exit("cache bench: no %s runs" % kind)
    for kind in ("sizes", "attributes_once", "full", "read_once"):
        if not verifies.get(kind) or any(v["ok"] != 1 for v in verifies[kind]):
            sys.exit("cache bench: %s verification failed or missing" % kind)
    figures = [
        ("warm cache start: process start to run_code", median(runs["warm"], "phase_us")),
        ("  the same, default spec ({CACHE_DIR}: shell32)",
         median(runs["warm_default"], "phase_us") if runs.get("warm_default") else float("nan")),
        ("loader: process start to run_code", median(runs["loader"], "phase_us")),
        ("cold cache start: process start to run_code", median(runs["cold"], "phase_us")),
        ("per-run parent: start to child creation", median(runs["per_run"], "phase_us")),
        ("per-run child: start to run_code", median(runs["per_run"], "start_us")),
        ("verification by sizes (977 entries)", median(verifies["sizes"], "us")),
        ("  GetFileAttributesExW alone, once per entry", median(verifies["attributes_once"], "us")),
        ("full verification (XXH64 of every file)", median(verifies["full"], "us")),
        ("reading every file once", median(verifies["read_once"], "us")),
    ]
    print()
    print("%-52s %12s %4s" % ("cache figure", "median ms", "n"))
    counts = [len(runs["warm"])] * 6 + [len(verifies["sizes"])] * 4
    for (name, ms), n in zip(figures, counts):
        print("%-52s %12.3f %4d" % (name, ms, n))
    f = dict(figures)
    warm, loader = f["warm cache start: process start to run_code"], f["loader: process start to run_code"]
    cold, parent = f["cold cache start: process start to run_code"], f["per-run parent: start to child creation"]
    sizes, full, read_once = (f["verification by sizes (977 entries)"], f["full verification (XXH64 of every file)"],
                              f["reading every file once"])
    # Warm and loader starts run back to back in each round; the ratio within
    # a round is steadier than the ratio of medians when the machine's load
    # drifts.
    loader_of = {r["round"]: r["phase_us"] for r in runs["loader"]}
    paired = sorted(r["phase_us"] / loader_of[r["round"]] for r in runs["warm"] if r["round"] in loader_of)
    # Full verification and the plain reading run back to back in each round.
    read_of = {r["round"]: r["us"] for r in verifies["read_once"]}
    paired_full = sorted(r["us"] / read_of[r["round"]] for r in verifies["full"] if r["round"] in read_of)
    attributes = f["  GetFileAttributesExW alone, once per entry"]
    goals = [
        ("warm start / loader", warm / loader, "<= 1.15", warm / loader <= 1.15),
        ("  paired by round, median (range %.2f to %.2f)" % (paired[0], paired[-1]), statistics.median(paired),
         "<= 1.15", statistics.median(paired) <= 1.15),
        ("cold start / per-run parent up to the child", cold / parent, "<= 1.10", cold / parent <= 1.10),
        ("verification by sizes (ms)", sizes, "<= 10", sizes <= 10),
        ("  / GetFileAttributesExW alone (the floor)", sizes / attributes, "", None),
        ("full verification / reading the files once", full / read_once, "<= 1.5", full / read_once <= 1.5),
        ("  paired by round, median (range %.2f to %.2f)" % (paired_full[0], paired_full[-1]),
         statistics.median(paired_full), "<= 1.5", statistics.median(paired_full) <= 1.5),
    ]
    goals += tree_goals(runs, verifies)
    mib = 1024.0 * 1024.0
    print()
    for kind, name in (("warm", "warm cache start"), ("cold", "cold cache start"), ("loader", "loader")):
        rows = [r["committed"] for r in runs[kind] if r.get("committed")]
        if rows:
            print("%-52s %12.1f MiB" % ("committed at run_code: " + name, statistics.median(rows) / mib))
    print()
    print("%-52s %10s %8s" % ("cache ratio", "value", "goal"))
    for name, value, goal, met in goals:
        verdict = "" if met is None else ("met" if met else "MISSED")
        shown = "%10.3f" % value if value == value else " " * 10
        print("%-52s %s %8s  %s" % (name, shown, goal, verdict))
    child = f["per-run child: start to run_code"]
    blue, orange, teal, green = "#4c78a8", "#f58518", "#72b7b2", "#54a24b"
    warm_default = f["  the same, default spec ({CACHE_DIR}: shell32)"]
    warm_bars = [("loader", [("process start to run_code", loader, blue)]),
                 ("warm cache start", [("process start to run_code", warm, blue)])]
    if warm_default == warm_default:
        warm_bars.append(("warm, default spec", [("process start to run_code", warm_default, blue)]))
    chart([("Warm start against the loader", warm_bars),
           ("Cold start against the per-run start", [
               ("cold cache start", [("process start to run_code", cold, blue)]),
               ("per-run start", [("parent: unpack to child start", parent, orange),
                                  ("child: start to run_code", child, teal)])]),
           ("Verification of the 977 entries", [
               ("by sizes", [("verification", sizes, green)]),
               ("full (XXH64)", [("verification", full, green)]),
               ("reading the files once", [("verification", read_once, green)])])], sys.argv[2])
    print()
    print("chart: " + sys.argv[2])


if __name__ == "__main__":
    main()
