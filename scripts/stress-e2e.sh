#!/usr/bin/env bash
# Runs the end-to-end tests (ctest -R EndToEnd) of one native build many times while two
# CPU burners keep both cores busy, as a loaded CI machine does, and tells how many runs
# failed. Not part of CI: it shows that the end-to-end tests do not depend on an idle
# machine. The output of every failed run is kept in the report folder.
#
# usage: scripts/stress-e2e.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  a native or asan build with its tests (default build/asan)
#   RUNS       how many times (default 30)
# The main job's test needs the installer packages in BUILD_DIR/../packages
# (scripts/package.sh --arch x86); MORVANE_REQUIRE_PACKAGES=1 is set so that it fails
# instead of being skipped without them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/asan}" && pwd)"
runs="${2:-30}"
report="$(mktemp -d -t morvane-stress-e2e.XXXXXX)"

burners=()
stop_burners() {
    for pid in "${burners[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    burners=()
}
trap stop_burners EXIT
trap 'stop_burners; exit 130' INT
trap 'stop_burners; exit 143' TERM
for _ in 1 2; do
    # A busy loop that stops by itself after an hour at the latest.
    timeout 3600 bash -c 'while :; do :; done' &
    burners+=($!)
done

export MORVANE_REQUIRE_PACKAGES=1
passed=0
failed=0
started=$SECONDS
for run in $(seq 1 "$runs"); do
    if ctest --test-dir "$build" -R EndToEnd --output-on-failure >"$report/run-$run.log" 2>&1; then
        passed=$((passed + 1))
        echo "run $run: passed ($(grep -Eo '[0-9.]+ sec$' "$report/run-$run.log" | tr '\n' ' '))"
        rm -f "$report/run-$run.log"
    else
        failed=$((failed + 1))
        echo "run $run: FAILED (output in $report/run-$run.log)"
        grep -E 'FAILED|400 in=|failed!' "$report/run-$run.log" | head -n 5 || true
    fi
done
stop_burners
echo "== $runs runs of the end-to-end tests under two CPU burners in $((SECONDS - started)) s"
echo "(failed runs' output in $report)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
