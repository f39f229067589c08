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

python3 "$(dirname "$0")/compare_medians.py" "$scratch/download_bench.json" 100 \
    "100 MiB from 127.0.0.1" "DownloadFile=BM_DownloadFile" "curl -o FILE=BM_CurlCommand"
