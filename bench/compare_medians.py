#!/usr/bin/env python3
"""Runs named benchmarks of core_bench REPETITIONS times and prints their median
wall-clock times as a table with MiB/s, and the first one's time over each other's.

usage: compare_medians.py CORE_BENCH REPETITIONS MIB TITLE LABEL=BM_NAME LABEL=BM_NAME...
(a label may hold "="; the last one separates the benchmark name)
Exits non-zero when core_bench fails, a benchmark reports an error or one named has no
result."""
import json
import re
import subprocess
import sys
import tempfile

SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def run(bench, reps, names):
    pattern = "^(%s)/" % "|".join(re.escape(n) for n in names)
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        done = subprocess.run([bench, "--benchmark_filter=" + pattern,
                               "--benchmark_repetitions=%d" % reps,
                               "--benchmark_out=" + out.name, "--benchmark_out_format=json"],
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if done.returncode != 0:
            sys.stderr.write(done.stderr.decode("utf-8", "replace"))
            sys.exit("%s ended with %d" % (bench, done.returncode))
        return json.load(open(out.name))["benchmarks"]


def main():
    if len(sys.argv) < 7:
        sys.exit(__doc__)
    bench, reps, mib, title = sys.argv[1], int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
    pairs = [arg.rsplit("=", 1) for arg in sys.argv[5:]]
    runs = run(bench, reps, [name for _, name in pairs])
    for r in runs:
        if r.get("error_occurred"):
            sys.exit("%s: %s" % (r["name"], r.get("error_message", "failed")))

    def median(name):
        mine = [r for r in runs if r["run_name"].split("/")[0] == name]
        found = [r for r in mine if r.get("aggregate_name") == "median"]
        if not found:  # one repetition: no aggregates
            found = sorted((r for r in mine if r.get("run_type") == "iteration"),
                           key=lambda r: r["real_time"] * SCALE[r["time_unit"]])
            found = found[len(found) // 2:]
        if not found:
            sys.exit("no run of %s" % name)
        return found[0]["real_time"] * SCALE[found[0]["time_unit"]]

    times = [(label, median(name)) for label, name in pairs]
    ours_label, ours = times[0]
    ratios = [("%s / %s" % (ours_label, label), ours / ms) for label, ms in times[1:]]
    width = max(len(label) for label, _ in times + ratios)
    print(title + ", median of the repetitions")
    print("%-*s %10s %10s" % (width, "", "time (ms)", "MiB/s"))
    for label, ms in times:
        print("%-*s %10.1f %10.0f" % (width, label, ms, mib / ms * 1000))
    for label, ratio in ratios:
        print("%-*s %10.2f" % (width, label, ratio))


if __name__ == "__main__":
    main()
