"""Measures and reports the benchmark; bench/run.sh calls it in three steps.

    bench.py pack WORK RUNS     time packing each folder shape: vastel-pack
                                against the zstd CLI, and the job plan that
                                vastel-pack picks for it
    bench.py wine WORK ROUNDS COUNTERS
                                run the Windows harness under Wine, with the
                                counted launcher build when COUNTERS is 1
    bench.py report WORK        print the table of medians and the goals

WORK is the bench folder under build/; each step leaves its raw figures
there (pack.txt, harness.txt) for the report, so a step can be re-run alone.
"""
import os
import statistics
import struct
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACK = os.path.join(ROOT, "build", "host", "pack", "vastel-pack")
# The bench's programs, which make build makes (bench/CMakeLists.txt).
HOST_PROGRAMS = os.path.join(ROOT, "build", "host", "bench")
WINDOWS_PROGRAMS = os.path.join(ROOT, "build", "windows", "bench")
# The two folders packed: the same files, the main library padded after its
# sections with code-like bytes (the stream compresses about 3.85 times) or
# with zeros (over 7 times, half of it next to free for the compressor).
SHAPES = [("code", "app", "code padding"), ("zeros", "app_zeros", "zero padding")]
SPEED_GOAL = 0.5    # vastel-pack's time at most half the zstd CLI's
SIZE_GOAL = 1.005   # and its blob at most this much larger than the CLI's frame
RUNTIME = os.path.join(ROOT, "build", "windows", "runtime")
WINE_RUN = os.path.join(ROOT, "scripts", "wine-run.sh")
MAIN = "vastelapp.dll"
MIB = 1 << 20
MB = 1_000_000
# The windows that vastel-pack may choose below its largest, each packed
# with --window-log to show what it would cost.
SMALLER_WINDOWS = range(20, 27)
# 1.5 times the 18 MB peak working set of PyInstaller's onefile parent on
# this tree: the figure the issue measured, not one measured here (the bench
# does not run it).
PEER_GOAL_MB = 27.0
CHILD_EXCESS_GOAL_MS = 5.0
# A cache launcher per shape, unpacking below a folder that the harness
# removes before each run, so that every start is cold.
CACHE_SPEC = "{TEMP}\\vastel_bench_mem_%s\\{PAYLOAD_ID}"
CACHE_PARENT = "C:\\users\\root\\Temp\\vastel_bench_mem_%s"


def find_blob(data):
    """The payload blob inside a launcher: the magic "ZUB" and a zstd frame,
    then three zero bytes and a u64 LE value equal to the blob's length
    minus 8. The first magic followed by such a tail is taken."""
    magic = b"ZUB\x28\xb5\x2f\xfd"
    start = data.find(magic)
    while start >= 0:
        at = data.find(b"\0\0\0", start + len(magic))
        while 0 <= at and at + 11 <= len(data):
            if struct.unpack_from("<Q", data, at + 3)[0] == at + 3 - start:
                return data[start:at + 11]
            at = data.find(b"\0\0\0", at + 1)
        start = data.find(magic, start + 1)
    return None


def frame_window(blob):
    """The window of the blob's zstd frame, from its header: the window
    descriptor, or the content size when the frame is a single segment."""
    header = blob[3 + 4:]
    descriptor = header[0]
    if descriptor & 0x20:
        size_bytes = {0: 1, 1: 2, 2: 4, 3: 8}[descriptor >> 6]
        dict_bytes = {0: 0, 1: 1, 2: 2, 3: 4}[descriptor & 3]
        raw = header[1 + dict_bytes:1 + dict_bytes + size_bytes]
        return int.from_bytes(raw, "little") + (256 if size_bytes == 2 else 0)
    exponent, mantissa = header[1] >> 3, header[1] & 7
    base = 1 << (10 + exponent)
    return base + base // 8 * mantissa


def timed(command, **kwargs):
    start = time.perf_counter()
    subprocess.run(command, check=True, **kwargs)
    return time.perf_counter() - start


def pack_step(work, runs):
    stream = os.path.join(work, "stream.bin")
    frame = os.path.join(work, "stream.zst")
    lines = []
    for shape, folder, _ in SHAPES:
        app = os.path.join(work, folder)
        exe = os.path.join(work, folder + ".exe")
        plan = subprocess.run([os.path.join(HOST_PROGRAMS, "plan_probe"), app, MAIN], check=True,
                              stdout=subprocess.PIPE, text=True).stdout.split()
        lines.append(" ".join(["plan", shape] + plan[1:]))
        subprocess.run([PACK, "pack", app, "--main", MAIN, "--stream-only", stream, "-q"], check=True)
        for i in range(runs):
            # Interleaved, so that a change in the machine's load between
            # runs falls on both tools alike.
            pack_s = timed([PACK, "pack", app, "--main", MAIN, "-o", exe, "--runtime-dir", RUNTIME, "-q"])
            zstd_s = timed(["zstd", "-q", "-f", "-19", "--long=27", "-T0", stream, "-o", frame])
            lines.append("pack %s %d vastel_pack_s=%.3f zstd_s=%.3f" % (shape, i, pack_s, zstd_s))
            print("  %s, packing run %d: vastel-pack %.1f s, zstd %.1f s" % (shape, i + 1, pack_s, zstd_s),
                  flush=True)
        with open(exe, "rb") as f:
            blob = find_blob(f.read())
        if blob is None:
            sys.exit("bench: no payload blob in " + exe)
        if folder == "app":
            # The floor links the very frame that the launcher decodes.
            with open(os.path.join(work, "app.blob"), "wb") as f:
                f.write(blob)
        lines.append("sizes %s blob=%d zstd_frame=%d stream=%d exe=%d" % (
            shape, len(blob), os.path.getsize(frame), os.path.getsize(stream), os.path.getsize(exe)))
        lines.append("window %s chosen=%d" % (shape, frame_window(blob)))
        # What each window would give, forced: 27 is the frame before the
        # packer chose its window, and its time the pack without trials.
        forced = os.path.join(work, "forced.blob")
        for log in list(SMALLER_WINDOWS) + [27]:
            seconds = timed([PACK, "pack", app, "--main", MAIN, "--blob-only", "-o", forced, "--window-log", str(log),
                             "-q"])
            lines.append("forced %s log=%d blob=%d pack_s=%.3f" % (shape, log, os.path.getsize(forced), seconds))
            print("  %s, --window-log %d: %d bytes in %.1f s" % (shape, log, os.path.getsize(forced), seconds),
                  flush=True)
        os.remove(forced)
        subprocess.run([PACK, "pack", app, "--main", MAIN, "-o", os.path.join(work, folder + "_cache.exe"),
                        "--runtime-dir", RUNTIME, "--unpack-to", CACHE_SPEC % shape, "-q"], check=True)
    with open(os.path.join(work, "pack.txt"), "w") as f:
        f.write("\n".join(lines) + "\n")


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def quoted(path):
    return '"' + windows_path(path) + '"'


def wine_step(work, rounds, counters):
    env = dict(os.environ, VASTEL_WINEPREFIX=os.path.join(work, "wineprefix"))
    trivial = quoted(os.path.join(WINDOWS_PROGRAMS, "trivial.exe"))
    loader = quoted(os.path.join(WINDOWS_PROGRAMS, "loader.exe"))
    harness = windows_path(os.path.join(WINDOWS_PROGRAMS, "harness.exe"))
    programs = [
        "warmup=" + trivial,
        "launcher=" + quoted(os.path.join(work, "app.exe")),
        "baseline=" + quoted(os.path.join(work, "baseline.exe")) + " " + trivial,
        "trivial=" + trivial,
        "loader=" + loader + " " + quoted(os.path.join(work, "app", MAIN)),
        "launcher_zeros=" + quoted(os.path.join(work, "app_zeros.exe")),
    ]
    for shape, folder, _ in SHAPES:
        programs.append("cache_%s@%s=%s" % (shape, CACHE_PARENT % shape, quoted(os.path.join(work, folder + "_cache.exe"))))
    if counters:
        programs.append("counted=" + quoted(os.path.join(work, "app_counted.exe")))
    out = subprocess.run([WINE_RUN, harness, str(rounds)] + programs,
                         check=True, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, env=env, text=True).stdout
    with open(os.path.join(work, "harness.txt"), "w") as f:
        f.write(out)


def fields(words):
    values = {}
    for w in words:
        if "=" in w:
            k, v = w.split("=", 1)
            values[k] = int(v) if v.lstrip("-").isdigit() else float(v)
    return values


def load(work):
    runs = {}    # kind -> list of run fields
    probes = {}  # kind -> list of probe/floor fields
    counters = {}  # (role, step) -> {round: milliseconds, summed over calls}
    with open(os.path.join(work, "harness.txt")) as f:
        for line in f:
            words = line.split()
            if len(words) < 3 or words[1] == "warmup":
                continue
            if words[0] == "run":
                runs.setdefault(words[1], []).append(dict(fields(words[3:]), round=int(words[2])))
            elif words[0] == "out" and len(words) > 4 and words[3] in ("probe", "floor"):
                values = fields(words[5:] if words[3] == "probe" else words[4:])
                probes.setdefault(words[1], []).append(dict(values, round=int(words[2])))
            elif words[0] == "out" and len(words) == 8 and words[3] == "counter":
                rnd = int(words[2])
                per_round = counters.setdefault((words[4], words[5]), {})
                per_round[rnd] = per_round.get(rnd, 0.0) + (int(words[7]) - int(words[6])) / 1000.0
                if words[5] == "launcher_main":
                    counters.setdefault((words[4], "process start to launcher_main"), {})[rnd] = int(words[6]) / 1000.0
            elif words[0] == "out" and len(words) == 9 and words[5] == "read_payload":
                rnd = int(words[2])
                values = fields(words[6:])
                counters.setdefault((words[4], "read_payload (all calls)"), {})[rnd] = values["total_us"] / 1000.0
    packs, sizes, plans, windows = {}, {}, {}, {}  # shape -> list of runs, sizes, plan, window figures
    with open(os.path.join(work, "pack.txt")) as f:
        for line in f:
            words = line.split()
            if words[0] == "pack":
                packs.setdefault(words[1], []).append(fields(words[3:]))
            elif words[0] == "sizes":
                sizes[words[1]] = fields(words[2:])
            elif words[0] == "plan":
                plans[words[1]] = fields(words[2:])
            elif words[0] == "window":
                windows.setdefault(words[1], {})["chosen"] = fields(words[2:])["chosen"]
            elif words[0] == "forced":
                values = fields(words[2:])
                windows.setdefault(words[1], {}).setdefault("forced", {})[values["log"]] = values
    return runs, probes, packs, sizes, plans, counters, windows


def column(rows, key):
    return [r[key] for r in rows if key in r]


def report_step(work):
    runs, probes, packs, sizes, plans, counters, windows = load(work)
    for kind in ("launcher", "baseline", "trivial", "loader", "launcher_zeros", "cache_code", "cache_zeros"):
        bad = [r for r in runs.get(kind, []) if r["exit"] != 0 or r["leftover"] != 0]
        if bad or not runs.get(kind):
            sys.exit("bench: %s runs failed or left folders behind: %s" % (kind, bad or "none ran"))
    for floor in probes.get("baseline", []):
        if (floor["files"], floor["bytes"]) != (977, 89_422_114):
            sys.exit("bench: the floor wrote %d files of %d bytes, not the payload" % (floor["files"], floor["bytes"]))
    rows = []

    def row(name, values, unit, scale):
        values = [v / scale for v in values]
        rows.append((name, statistics.median(values), min(values), max(values), len(values), unit))
        return statistics.median(values)

    ms, s = 1000.0, 1_000_000.0
    full = row("launcher full run", column(runs["launcher"], "wall_us"), "s", s)
    # The child's probe places its creation on the parent's time line: before
    # it the parent unpacks, after run_code the child ends and the parent
    # cleans up.
    child_probe = {p["round"]: p for p in probes["launcher"]}
    timeline = [(r, child_probe[r["round"]]) for r in runs["launcher"] if r["round"] in child_probe]
    row("  launcher: start to child creation (unpack)", [(p["created"] - r["started"]) / 10 for r, p in timeline], "s", s)
    row("  launcher: run_code to end (cleanup)", [(r["ended"] - p["now"]) / 10 for r, p in timeline], "s", s)
    floor_total = row("floor: whole baseline run", column(runs["baseline"], "wall_us"), "s", s)
    row("  floor: process start to wmain", column(probes["baseline"], "main_us"), "ms", ms)
    row("  floor: decode+write", column(probes["baseline"], "decode_write_us"), "s", s)
    row("  floor: delete (SHFileOperationW)", column(probes["baseline"], "delete_us"), "s", s)
    row("  floor: trivial child", column(probes["baseline"], "child_us"), "ms", ms)
    first_block = row("  floor: first 128 KiB block", column(probes["baseline"], "first_block_us"), "ms", ms)
    child_start = row("launcher child: start to run_code", column(probes["launcher"], "start_us"), "ms", ms)
    trivial_start = row("trivial: start to entry", column(probes["trivial"], "start_us"), "ms", ms)
    row("loader: start to run_code", column(probes["loader"], "start_us"), "ms", ms)
    parent_ws = row("launcher parent: peak working set", column(runs["launcher"], "peak_working_set"), "MiB", MIB)
    floor_ws = row("floor: peak working set", column(runs["baseline"], "peak_working_set"), "MiB", MIB)
    parent_pf = row("launcher parent: peak pagefile", column(runs["launcher"], "peak_pagefile"), "MiB", MIB)
    floor_pf = row("floor: peak pagefile", column(runs["baseline"], "peak_pagefile"), "MiB", MIB)
    windows_private = column(probes["launcher"], "private")
    commit_key = "private" if windows_private and min(windows_private) > 0 else "committed"
    source = {"private": "PrivateUsage", "committed": "VirtualQuery"}[commit_key]
    child_commit = row("launcher child at run_code: committed (%s)" % source,
                       column(probes["launcher"], commit_key), "MiB", MIB)
    loader_commit = row("loader at run_code: committed (%s)" % source,
                        column(probes["loader"], commit_key), "MiB", MIB)
    row("launcher child at run_code: pagefile (touched)", column(probes["launcher"], "pagefile"), "MiB", MIB)
    row("loader at run_code: pagefile (touched)", column(probes["loader"], "pagefile"), "MiB", MIB)
    row("launcher child at run_code: peak working set", column(probes["launcher"], "peak_working_set"), "MiB", MIB)
    row("loader at run_code: peak working set", column(probes["loader"], "peak_working_set"), "MiB", MIB)
    # Peak working sets in MB (10^6 bytes), the unit of the peer figure.
    memory = {}
    for shape, kind in (("code", "launcher"), ("zeros", "launcher_zeros")):
        memory[shape, "parent"] = row("per-run parent peak working set, %s" % shape,
                                      column(runs[kind], "peak_working_set"), "MB", MB)
        row("  parent peak pagefile (private), %s" % shape, column(runs[kind], "peak_pagefile"), "MB", MB)
        row("  child peak working set at run_code, %s" % shape, column(probes[kind], "peak_working_set"), "MB", MB)
        memory[shape, "cache"] = row("cold cache start peak working set, %s" % shape,
                                     column(runs["cache_" + shape], "peak_working_set"), "MB", MB)
        row("  cold cache peak pagefile (private), %s" % shape, column(runs["cache_" + shape], "peak_pagefile"),
            "MB", MB)
        row("  cold cache peak working set at run_code, %s" % shape,
            column(probes["cache_" + shape], "peak_working_set"), "MB", MB)
    exit_counters = [r.get("exit_peak_working_set", 0) for r in runs["launcher"]]
    for shape, _, label in SHAPES:
        row("vastel-pack pack (default), %s" % label, column(packs[shape], "vastel_pack_s"), "s", 1.0)
        row("zstd -19 --long=27 -T0, %s" % label, column(packs[shape], "zstd_s"), "s", 1.0)

    print()
    print("%-52s %10s %10s %10s %4s" % ("figure", "median", "min", "max", "n"))
    for name, median, lo, hi, n, unit in rows:
        print("%-52s %10.3f %10.3f %10.3f %4d %s" % (name, median, lo, hi, n, unit))
    print()
    for shape, _, label in SHAPES:
        size, plan = sizes[shape], plans[shape]
        print("folder with %s: blob %d bytes, zstd CLI frame %d bytes, entry stream %d bytes (%.2f x at level 19)" % (
            label, size["blob"], size["zstd_frame"], size["stream"], size["stream"] / size["zstd_frame"]))
        print("  job plan: %.1f of %.1f MiB of content sampled as costly, %d MiB jobs, overlap log %d" % (
            plan["costly_bytes"] / MIB, plan["content_bytes"] / MIB, plan["job_size"] // MIB, plan["overlap_log"]))
        forced = windows[shape]["forced"]
        reference = forced[27]["blob"]
        print("  window chosen: %.1f MiB (blob %d bytes, %.4f x the --window-log 27 blob of %d bytes)" % (
            windows[shape]["chosen"] / MIB, size["blob"], size["blob"] / reference, reference))
        print("  each window forced (level 19): " + ", ".join(
            "2^%d %+.2f%%" % (log, 100.0 * forced[log]["blob"] / reference - 100) for log in sorted(forced)))
    print()
    # The shell's delete, the longest phase of both runs, varies by a second
    # from run to run under Wine; the ratio within each round, where launcher
    # and floor ran back to back, shows how much of the spread is that.
    # The child's start less the loader's, round by round: the loader is a
    # trivial program that loads the same main library and calls run_code,
    # so what remains is the launcher's own work from the child's creation
    # to run_code, without the library's load.
    loader_of_round = {p["round"]: p["start_us"] for p in probes["loader"]}
    excess = sorted((p["start_us"] - loader_of_round[p["round"]]) / 1000.0 for p in probes["launcher"]
                    if p["round"] in loader_of_round)
    floor_of_round = {r["round"]: r["wall_us"] for r in runs["baseline"]}
    paired = sorted(r["wall_us"] / floor_of_round[r["round"]] for r in runs["launcher"] if r["round"] in floor_of_round)
    goals = [
        ("full run / floor", full / floor_total, "<= 1.10", full / floor_total <= 1.10),
        ("  paired by round, median (range %.3f to %.3f)" % (paired[0], paired[-1]),
         statistics.median(paired), "<= 1.10", statistics.median(paired) <= 1.10),
        ("child start excess over the loader, ms (paired, range %.1f to %.1f)" % (excess[0], excess[-1]),
         statistics.median(excess), "<= %.0f" % CHILD_EXCESS_GOAL_MS, statistics.median(excess) <= CHILD_EXCESS_GOAL_MS),
        ("parent peak working set - floor (MiB)", parent_ws - floor_ws, "<= 8", parent_ws - floor_ws <= 8),
        ("parent peak pagefile - floor (MiB)", parent_pf - floor_pf, "<= 8", parent_pf - floor_pf <= 8),
        ("child committed at run_code - loader (MiB)", child_commit - loader_commit, "<= 8",
         child_commit - loader_commit <= 8),
    ]
    for shape, _, _ in SHAPES:
        for mode, label in (("parent", "per-run parent"), ("cache", "cold cache start")):
            goals.append(("%s: %s peak working set, MB (peer figure %.0f)" % (shape, label, PEER_GOAL_MB),
                          memory[shape, mode], "<= %.0f" % PEER_GOAL_MB, memory[shape, mode] <= PEER_GOAL_MB))
        forced = windows[shape]["forced"]
        before = sizes[shape]["blob"] / forced[27]["blob"]
        goals.append(("%s: blob / blob at --window-log 27 (the frame before)" % shape, before, "<= %.3f" % SIZE_GOAL,
                      before <= SIZE_GOAL))
        goals.append(("%s: pack time / pack at --window-log 27 (one run each)" % shape,
                      statistics.median(column(packs[shape], "vastel_pack_s")) / forced[27]["pack_s"], "", None))
    for shape, _, label in SHAPES:
        # Each run of vastel-pack is paired with the zstd run right after it,
        # as the machine's load drifts between runs.
        paired = sorted(r["vastel_pack_s"] / r["zstd_s"] for r in packs[shape])
        speed = statistics.median(paired)
        size = sizes[shape]["blob"] / sizes[shape]["zstd_frame"]
        goals += [
            ("%s: vastel-pack / zstd CLI time, runs %.3f to %.3f" % (shape, paired[0], paired[-1]), speed,
             "<= %.2f" % SPEED_GOAL, speed <= SPEED_GOAL),
            ("%s: blob size / zstd CLI frame size" % shape, size, "<= %.3f" % SIZE_GOAL, size <= SIZE_GOAL),
        ]
    print("%-58s %10s %8s  %s" % ("ratio", "value", "goal", ""))
    for name, value, goal, met in goals:
        verdict = "" if met is None else ("met" if met else "MISSED")
        print("%-58s %10.4f %8s  %s" % (name, value, goal, verdict))
    print()
    print("The peer figure is the issue's measurement of PyInstaller's onefile parent (18 MB) times 1.5, not one")
    print("measured in this run. Every timed start follows a %d ms pause (bench/harness.cpp)." % 500)
    if not any(exit_counters):
        print("This system reads an ended process's counters as 0: the peaks are the harness's 5 ms samples.")
    if commit_key == "committed":
        print()
        print("Wine's counters: PrivateUsage reads 0, so committed memory is the sum of committed private regions")
        print("from VirtualQuery; an ended process's counters read 0, so the harness samples them every 5 ms;")
        print("the pagefile figure is resident private memory there, not commit.")
    if counters:
        print()
        print("bench-only counted launcher: ms per step, median over rounds (calls summed; steps nest)")
        print("%-34s %12s %12s" % ("step", "child", "parent"))
        steps = []
        for role, step in counters:
            if step not in steps:
                steps.append(step)
        for step in steps:
            cells = []
            for role in ("child", "parent"):
                values = list(counters.get((role, step), {}).values())
                cells.append("%12.3f" % statistics.median(values) if values else "%12s" % "-")
            print("%-34s %s %s" % (step, cells[0], cells[1]))


def main():
    step, work = sys.argv[1], os.path.abspath(sys.argv[2])
    if step == "pack":
        pack_step(work, int(sys.argv[3]))
    elif step == "wine":
        wine_step(work, int(sys.argv[3]), sys.argv[4] == "1")
    elif step == "report":
        report_step(work)
    else:
        sys.exit("bench: unknown step " + step)


if __name__ == "__main__":
    main()
