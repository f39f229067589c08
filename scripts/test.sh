#!/usr/bin/env bash
# Builds every target (native, native with sanitizers, Windows x86_64 and i686) and the
# signed installer packages, and runs every test: the native tests twice (plain and
# sanitized), a short fuzzing run of the server's multipart parser, the Windows tests
# under Wine, the window's tests and scenarios under Wine on a virtual display (with
# screenshots of every page in build/win64/screens) and the packages' checks (with
# installs under Wine), and an accessibility audit of the staff pages. Exits non-zero on any
# failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

# Each stage: its "== name" header, then its duration when it ends. The durations are
# kept for the closing summary (docs/benchmarks.md holds measured ones).
started_all=$SECONDS
durations=()
stage() {
    local name="$1" started=$SECONDS
    shift
    echo "== $name"
    "$@"
    local spent=$((SECONDS - started))
    echo "-- $name: ${spent} s"
    durations+=("$(printf '%6d s  %s' "$spent" "$name")")
}

formatting() {
    local sources
    mapfile -t sources < <(git ls-files '*.cpp' '*.h')
    clang-format --dry-run --Werror "${sources[@]}"
}
# ctest and the Wine scripts print into a log that the closing line counts from.
logged() {
    local log="$1"
    shift
    "$@" | tee "$logs/$log"
}
# Python's unittest reports on its standard error.
package_checks() {
    python3 "$root/tests/package/package_test.py" "$root/build/packages" --wine 2>&1
}
# axe-core and the browser driver come from npm, at the versions of the lock file.
staff_pages_audit() {
    (cd "$root/tests/a11y" && npm ci --no-audit --no-fund --loglevel=error)
    python3 "$root/tests/a11y/audit_staff_pages.py" "$root/build/native/server/morvane-server"
}

stage "dependencies" "$root/scripts/install-deps.sh"
stage "formatting" formatting
stage "layer map" python3 "$root/scripts/check-layers.py"
stage "function lengths" python3 "$root/scripts/check-function-length.py"
# The i686 build is the release: it makes the programs the packages ship, not the Windows
# test programs (MORVANE_WINDOWS_TESTS in CMakeLists.txt).
for kind in native asan win64 win32; do
    stage "build $kind" "$root/scripts/build.sh" "$kind"
done

stage "installer packages" env MORVANE_PACKAGE_BUILDS="$root/build" \
    "$root/scripts/package.sh" --out "$root/build/packages"
# The main job's test downloads them; here it must not be skipped for want of them.
export MORVANE_REQUIRE_PACKAGES=1

stage "native tests" logged native \
    ctest --test-dir build/native --output-on-failure -j "$(nproc)"
stage "native tests with AddressSanitizer and UndefinedBehaviorSanitizer" logged asan \
    ctest --test-dir build/asan --output-on-failure -j "$(nproc)"
stage "the staff pages' accessibility audit: axe-core in headless Chromium" logged audit \
    staff_pages_audit
stage "fuzzing the server's multipart parser for 30 s (scripts/fuzz.sh for longer runs)" \
    "$root/scripts/fuzz.sh" 30
stage "Windows tests under Wine" logged wine "$root/scripts/run-wine-tests.sh" "$root/build/win64"
stage "the Windows window under Wine: its tests, every scenario in the real window, screenshots" \
    logged window "$root/scripts/run-window-tests.sh" "$root/build/win64" "$root/build/native"
stage "installer packages: tables, signatures, programs, under Wine" logged package package_checks

# Every step above stops the script on a failure, so reaching here means all passed.
count() { grep -Eo "$2" "$logs/$1" | grep -Eo '[0-9]+' | tail -n 1; }
native=$(count native 'tests failed out of [0-9]+')
asan=$(count asan 'tests failed out of [0-9]+')
wine=$(count wine 'PASSED  \] [0-9]+ test')
package=$(count package '^Ran [0-9]+ test')
window=$(( $(count window 'PASSED  \] [0-9]+ test') + $(grep -c '^ok ' "$logs/window") ))
audit=$(grep -c '^ok ' "$logs/audit")
echo "== all tests passed: native $native, sanitized $asan, Windows under Wine $wine," \
    "the window under Wine $window, installer packages $package, staff pages audited $audit"
echo "== stage durations"
printf '%s\n' "${durations[@]}"
printf '%6d s  total\n' "$((SECONDS - started_all))"
echo "$((native + asan + wine + window + package + audit)) passed, 0 failed"
