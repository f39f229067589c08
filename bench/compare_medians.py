#!/usr/bin/env python3
"""Prints the median wall-clock times of Google Benchmark runs from a --benchmark_out
JSON file as a table with MiB/s, and the first run's time over each other's.

usage: compare_medians.py JSON MIB TITLE LABEL=BM_NAME LABEL=BM_NAME...
(a label may hold "="; the last one separates the benchmark name)
Exits non-zero when a benchmark reported an error or a named one has no median."""
import json
import sys

SCALE = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def main():
    if len(sys.argv) < 6:
        sys.exit(__doc__)
    path, mib, title = sys.argv[1], float(sys.argv[2]), sys.argv[3]
    pairs = [arg.rsplit("=", 1) for arg in sys.argv[4:]]
    runs = json.load(open(path))["benchmarks"]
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
            sys.exit("no run of %s in %s" % (name, path))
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
