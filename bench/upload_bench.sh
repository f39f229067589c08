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
command -v curl >/dev/null || { echo "the curl command is not installed" >&2; exit 1; }
exec python3 "$(dirname "$0")/compare_medians.py" "$1" "${2:-5}" 10 \
    "10 MiB of report files to 127.0.0.1" "SendLogfile=BM_SendLogfile" "curl -F=BM_CurlForm" \
    "curl -F encoder=binary=BM_CurlFormBinary"
