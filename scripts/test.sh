#!/usr/bin/env bash
# Builds every target (native, native with sanitizers, Windows x86_64 and i686) and the
# signed installer packages, and runs every test: the native tests twice (plain and
# sanitized), a short fuzzing run of the server's multipart parser, the Windows tests
# under Wine, the window's tests and scenarios under Wine on a virtual display (with
# screenshots of every page in build/win64/screens) and the packages' checks (with
# installs under Wine). Exits non-zero on any
# failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"

echo "== formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

echo "== layer map"
python3 "$root/scripts/check-layers.py"

for kind in native asan win64 win32; do
    echo "== build $kind"
    "$root/scripts/build.sh" "$kind"
done

echo "== installer packages"
MORVANE_PACKAGE_BUILDS="$root/build" "$root/scripts/package.sh" --out "$root/build/packages"
# The main job's test downloads them; here it must not be skipped for want of them.
export MORVANE_REQUIRE_PACKAGES=1

logs="$(mktemp -d)"
trap 'rm -rf "$logs"' EXIT

echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$(nproc)" | tee "$logs/native"

echo "== native tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build/asan --output-on-failure -j "$(nproc)" | tee "$logs/asan"

echo "== fuzzing the server's multipart parser for 30 s (scripts/fuzz.sh for longer runs)"
"$root/scripts/fuzz.sh" 30

echo "== Windows tests under Wine"
"$root/scripts/run-wine-tests.sh" "$root/build/win64" | tee "$logs/wine"

echo "== the Windows window under Wine: its tests, every scenario in the real window, screenshots"
"$root/scripts/run-window-tests.sh" "$root/build/win64" "$root/build/native" | tee "$logs/window"

echo "== installer packages: tables, signatures, programs, under Wine"
python3 "$root/tests/package/package_test.py" "$root/build/packages" --wine 2>&1 |
    tee "$logs/package"

# Every step above stops the script on a failure, so reaching here means all passed.
count() { grep -Eo "$2" "$logs/$1" | grep -Eo '[0-9]+' | tail -n 1; }
native=$(count native 'tests failed out of [0-9]+')
asan=$(count asan 'tests failed out of [0-9]+')
wine=$(count wine 'PASSED  \] [0-9]+ test')
package=$(count package '^Ran [0-9]+ test')
window=$(( $(count window 'PASSED  \] [0-9]+ test') + $(grep -c '^ok ' "$logs/window") ))
echo "== all tests passed: native $native, sanitized $asan, Windows under Wine $wine," \
    "the window under Wine $window, installer packages $package"
echo "$((native + asan + wine + window + package)) passed, 0 failed"
