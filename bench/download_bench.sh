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
command -v curl >/dev/null || { echo "the curl command is not installed" >&2; exit 1; }
exec python3 "$(dirname "$0")/compare_medians.py" "$1" "${2:-5}" 100 \
    "100 MiB from 127.0.0.1" "DownloadFile=BM_DownloadFile" "curl -o FILE=BM_CurlCommand"
