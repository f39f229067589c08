#!/usr/bin/env bash
# Compares SendLogfile with the curl command line (one -F per file) uploading the same
# 10 MiB of report files to a loopback receiver that core_bench starts itself.
#   bench/upload_bench.sh PATH/TO/core_bench [REPETITIONS]
# The figures are the median wall-clock time of REPETITIONS runs (default 5) of one
# core_bench run; curl's include starting the curl process. "curl -F encoder=binary"
# sends the same bytes as SendLogfile: each part with Content-Transfer-Encoding: binary.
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

"$bench" --benchmark_filter='^BM_(SendLogfile|CurlForm|CurlFormBinary)/' \
    --benchmark_repetitions="$reps" --benchmark_out="$scratch/upload_bench.json" \
    --benchmark_out_format=json >/dev/null 2>"$scratch/upload_bench.log" ||
    { cat "$scratch/upload_bench.log" >&2; exit 1; }

python3 - "$scratch/upload_bench.json" <<'PY'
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
ours, curl = median("BM_SendLogfile"), median("BM_CurlForm")
binary = median("BM_CurlFormBinary")
mib = 10.0
print("10 MiB of report files to 127.0.0.1, median of the repetitions")
print("%-24s %10s %10s" % ("", "time (ms)", "MiB/s"))
print("%-24s %10.1f %10.0f" % ("SendLogfile", ours, mib / ours * 1000))
print("%-24s %10.1f %10.0f" % ("curl -F", curl, mib / curl * 1000))
print("%-24s %10.1f %10.0f" % ("curl -F encoder=binary", binary, mib / binary * 1000))
print("%-24s %10.2f" % ("SendLogfile / curl", ours / curl))
print("%-24s %10.2f" % ("SendLogfile / binary", ours / binary))
PY
