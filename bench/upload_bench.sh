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

python3 "$(dirname "$0")/compare_medians.py" "$scratch/upload_bench.json" 10 \
    "10 MiB of report files to 127.0.0.1" "SendLogfile=BM_SendLogfile" "curl -F=BM_CurlForm" \
    "curl -F encoder=binary=BM_CurlFormBinary"
