#!/usr/bin/env bash
# Builds every target (native, native with sanitizers, Windows x86_64 and i686) and
# runs every test: the native tests twice (plain and sanitized) and the Windows tests
# under Wine. Exits non-zero on any failure.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

"$root/scripts/install-deps.sh"

echo "== formatting"
mapfile -t sources < <(git ls-files '*.cpp' '*.h')
clang-format --dry-run --Werror "${sources[@]}"

for kind in native asan win64 win32; do
    echo "== build $kind"
    "$root/scripts/build.sh" "$kind"
done

echo "== native tests"
ctest --test-dir build/native --output-on-failure -j "$(nproc)"

echo "== native tests with AddressSanitizer and UndefinedBehaviorSanitizer"
ctest --test-dir build/asan --output-on-failure -j "$(nproc)"

echo "== Windows tests under Wine"
"$root/scripts/run-wine-tests.sh" "$root/build/win64"

echo "== all tests passed"
