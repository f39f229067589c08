#!/usr/bin/env bash
# Compares the zip writer with Info-ZIP's `zip -6` on the same 50 MiB of log files.
#   bench/zip_vs_infozip.sh PATH/TO/core_bench SCRATCH_FOLDER
# core_bench's BM_ZipArchive makes the five 10 MiB log files in SCRATCH_FOLDER/logs (once)
# and leaves its last archive there; zip then packs the same files. Both times are the
# median wall-clock time of three runs, with the files in the page cache for both.
set -euo pipefail

if [ $# -ne 2 ]; then
    echo "usage: $0 PATH/TO/core_bench SCRATCH_FOLDER" >&2
    exit 2
fi
bench=$1
command -v zip >/dev/null || { echo "Info-ZIP zip is not installed" >&2; exit 1; }
command -v python3 >/dev/null || { echo "python3 is needed to read the benchmark's JSON" >&2; exit 1; }
mkdir -p "$2"
scratch=$(cd "$2" && pwd)

# Ours: the benchmark's own median over three repetitions.
MORVANE_ZIP_BENCH_DIR="$scratch" "$bench" --benchmark_filter='^BM_ZipArchive/' \
    --benchmark_repetitions=3 --benchmark_out="$scratch/zip_bench.json" \
    --benchmark_out_format=json >/dev/null 2>"$scratch/zip_bench.log" ||
    { cat "$scratch/zip_bench.log" >&2; exit 1; }
ours_ms=$(python3 -c '
import json, sys
runs = json.load(open(sys.argv[1]))["benchmarks"]
median = [r for r in runs if r.get("aggregate_name") == "median"][0]
scale = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}[median["time_unit"]]
print("%.1f" % (median["real_time"] * scale))' "$scratch/zip_bench.json")
ours_bytes=$(stat -c %s "$scratch/morvane.zip")

# Info-ZIP: the same files, names without folders, no extra attributes.
times=()
for run in 1 2 3; do
    rm -f "$scratch/infozip.zip"
    start=$(date +%s%N)
    zip -6 -q -j -X "$scratch/infozip.zip" "$scratch"/logs/session*.log
    end=$(date +%s%N)
    times+=("$(( (end - start) / 1000 ))")
done
zip_ms=$(printf '%s\n' "${times[@]}" | sort -n | sed -n 2p | awk '{printf "%.1f", $1 / 1000}')
zip_bytes=$(stat -c %s "$scratch/infozip.zip")
input_bytes=$(cat "$scratch"/logs/session*.log | wc -c)

echo "input: $input_bytes bytes in $(ls "$scratch"/logs/session*.log | wc -l) files"
printf '%-16s %12s %14s\n' "" "time (ms)" "archive (B)"
printf '%-16s %12s %14s\n' "ZipArchive" "$ours_ms" "$ours_bytes"
printf '%-16s %12s %14s\n' "zip -6" "$zip_ms" "$zip_bytes"
awk -v a="$ours_ms" -v b="$zip_ms" -v c="$ours_bytes" -v d="$zip_bytes" \
    'BEGIN { printf "%-16s %12.2f %14.3f\n", "ours / zip", a / b, c / d }'
