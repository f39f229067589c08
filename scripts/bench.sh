#!/usr/bin/env bash
# Runs the benchmarks (not part of the tests): the log writer as the log grows, and the
# zip writer against Info-ZIP's zip -6 on the same 50 MiB of log files.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" >&2
"$root/scripts/build.sh" native >&2
bench="$root/build/native/core_bench"
echo "== log writer"
"$bench" --benchmark_filter='Log'
echo "== zip writer against Info-ZIP"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
"$root/bench/zip_vs_infozip.sh" "$bench" "$scratch"
echo "== console-command runner under Wine"
"$root/scripts/build.sh" win64 >&2
"$root/bench/commands_bench.sh" "$root/build/win64" 5
