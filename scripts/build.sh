#!/usr/bin/env bash
# Configures and builds one of the project's builds: native, asan, win64 or win32.
# Targets given after the kind are built alone, e.g. scripts/build.sh native morvane.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
kind="$1"
shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# MORVANE_BUILD_ROOT puts the build elsewhere (parallel work on one checkout).
out="${MORVANE_BUILD_ROOT:-$root/build}/$kind"
args=(-G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
case "$kind" in
    native) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo) ;;
    asan) args+=(-DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BENCHMARKS=OFF) ;;
    win64) args+=(-DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake") ;;
    win32) args+=(-DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake") ;;
    *) echo "unknown build: $kind" >&2; exit 2 ;;
esac
if [ ! -f "$out/build.ninja" ]; then
    cmake -S "$root" -B "$out" "${args[@]}" >/dev/null
fi
cmake --build "$out" -j "$(nproc)" "${targets[@]}"
