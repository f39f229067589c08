#!/usr/bin/env bash
# Runs the end-to-end tests of one native build many times, side by side as CI's
# `ctest -j 2` runs them, while two CPU burners keep both cores busy as on a loaded CI
# machine, and tells how many rounds failed. Not part of CI: it shows that the end-to-end
# tests do not depend on an idle machine. The output of every failed round is kept.
#
# usage: scripts/stress-e2e.sh [BUILD_DIR] [ROUNDS]
#   BUILD_DIR  a native or asan build with morvane, pondrel and the server (default
#              build/asan)
#   ROUNDS     how many times (default 30)
# A round is `ctest -R EndToEnd -j 2` when the installer packages are in
# BUILD_DIR/../packages (scripts/package.sh --arch x86); without them the main job's
# first part, scripts/run.sh (the student's journey up to the stored report), runs beside
# StaffInsightEndToEnd instead, and the main job's own test is left out.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(cd "${1:-$root/build/asan}" && pwd)"
rounds="${2:-30}"
report="$(mktemp -d -t morvane-stress-e2e.XXXXXX)"
version="$(sed -n 's/^set(MORVANE_VERSION \([0-9.]*\))$/\1/p' "$root/CMakeLists.txt")"
packages=0
[ -f "$build/../packages/Morvane-$version-x86.msi" ] && packages=1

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
    # A busy loop that stops by itself after two hours at the latest.
    timeout 7200 bash -c 'while :; do :; done' &
    burners+=($!)
done

# One round; its output goes to $1. The main job's journey must store its report and
# show no error dialog.
round() {
    local log="$1"
    if [ "$packages" = 1 ]; then
        MORVANE_REQUIRE_PACKAGES=1 ctest --test-dir "$build" -R EndToEnd -j 2 \
            --output-on-failure >"$log" 2>&1
        return
    fi
    local work status=0
    work="$(mktemp -d -t morvane-stress-job.XXXXXX)"
    ctest --test-dir "$build" -R StaffInsightEndToEnd --output-on-failure >"$log.insight" 2>&1 &
    local insight=$!
    MORVANE_PROGRAMS="$build" MORVANE_WORK="$work/job" MORVANE_LOOPBACK_ONLY=1 \
        timeout 300 "$root/scripts/run.sh" >"$log" 2>&1 || status=1
    grep -q '^dialog error' "$log" && status=1
    wait "$insight" || status=1
    cat "$log.insight" >>"$log"
    rm -rf "$work" "$log.insight"
    return "$status"
}

[ "$packages" = 1 ] || echo "no installer packages beside $build: the main job's journey" \
    "(scripts/run.sh) runs beside StaffInsightEndToEnd"
passed=0
failed=0
started=$SECONDS
for n in $(seq 1 "$rounds"); do
    if round "$report/round-$n.log"; then
        passed=$((passed + 1))
        echo "round $n: passed"
        rm -f "$report/round-$n.log"
    else
        failed=$((failed + 1))
        echo "round $n: FAILED (output in $report/round-$n.log)"
        grep -E 'FAILED|400 in=|dialog error|LogfileUpload03' "$report/round-$n.log" |
            head -n 5 || true
    fi
done
stop_burners
echo "== $rounds rounds of the end-to-end tests under two CPU burners in $((SECONDS - started)) s"
echo "(failed rounds' output in $report)"
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
