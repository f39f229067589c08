#!/usr/bin/env bash
# Compares DownloadFile with the curl command line on the same 100 MiB download from a
# loopback HTTP server that core_bench starts itself.
#   bench/download_bench.sh PATH/TO/core_bench [REPETITIONS]
# Both figures are the median wall-clock time of REPETITIONS runs (default 5) of one
# core_bench run; curl's includes starting the curl process.
set -euo pipefail

if [ $# -lt 1 ] || [ $# -gt 2 ]; then
    echo "usage: $0 PATH/TO/core_bench [REPETITIONS]" >&2
    exit 2
fi
bench=$1
reps=${2:-5}
command -v curl >/dev/null || { echo "the curl command is not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to read the benchmark's JSON" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

"$bench" --benchmark_filter='^BM_(DownloadFile|CurlCommand)/' \
    --benchmark_repetitions="$reps" --benchmark_out="$scratch/download_bench.json" \
    --benchmark_out_format=json >/dev/null 2>"$scratch/download_bench.log" ||
    { cat "$scratch/download_bench.log" >&2; exit 1; }

python3 - "$scratch/download_bench.json" <<'PY'
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
for r in runs:
    if r.get("error_occurred"):
        sys.exit("%s: %s" % (r["name"], r.get("error_message", "failed")))
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}
def median(name):
    run = [r for r in runs
           if r["run_name"].split("/")[0] == name and r.get("aggregate_name") == "median"][0]
    return run["real_time"] * scale[run["time_unit"]]
ours, curl = median("BM_DownloadFile"), median("BM_CurlCommand")
mib = 100.0
print("100 MiB from 127.0.0.1, median of the repetitions")
print("%-22s %10s %10s" % ("", "time (ms)", "MiB/s"))
print("%-22s %10.1f %10.0f" % ("DownloadFile", ours, mib / ours * 1000))
print("%-22s %10.1f %10.0f" % ("curl -o FILE", curl, mib / curl * 1000))
print("%-22s %10.2f" % ("DownloadFile / curl", ours / curl))
PY
