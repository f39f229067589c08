#!/usr/bin/env bash
# Runs the benchmarks (not part of the tests): the log writer as the log grows, the zip
# writer against Info-ZIP's zip -6, downloads and the report upload against curl, and
# the console-command runner under Wine.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" native >&2
bench="$root/build/native/core_bench"
echo "== log writer"
"$bench" --benchmark_filter='Log'
echo "== a whole diagnose run of the window on the default laptop (platform calls per run)"
"$bench" --benchmark_filter='DiagnoseRun'
echo "== zip writer against Info-ZIP"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$root/bench/zip_vs_infozip.sh" "$bench" "$scratch"
echo "== download of 100 MiB from loopback: DownloadFile against curl"
"$root/bench/download_bench.sh" "$bench" 5
echo "== upload of 10 MiB of report files to loopback: SendLogfile against curl -F"
"$root/bench/upload_bench.sh" "$bench" 5
echo "== console-command runner under Wine"
"$root/scripts/build.sh" win64 >&2
"$root/bench/commands_bench.sh" "$root/build/win64" 5
