#!/usr/bin/env bash
# Configures and builds one of the project's builds: native, asan, win64 or win32.
# Targets given after the kind are built alone, e.g. scripts/build.sh native morvane.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
if [ $# -lt 1 ]; then
    echo "usage: $0 native|asan|win64|win32 [target...]" >&2
    exit 2
fi
kind="$1"
shift
targets=()
for t in "$@"; do targets+=(--target "$t"); done
# MORVANE_BUILD_ROOT puts the build elsewhere (parallel work on one checkout).
out="${MORVANE_BUILD_ROOT:-$root/build}/$kind"
args=(-G Ninja -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
# The builds the tests run (native, asan, win64) know only loopback addresses (port 9,
# where nothing listens) for the support server and the time service, so nothing reaches
# outside; a program is pointed at a local server with --server. The win32 release build
# keeps the real ones of CMakeLists.txt, and so does every build made with
# MORVANE_RELEASE_HOSTS=1 (for an x64 release).
hosts=(-DMORVANE_SUPPORT_HOST=127.0.0.1:9 -DMORVANE_DEV_HOST=127.0.0.1:9
       -DMORVANE_TIME_HOST=127.0.0.1:9)
if [ "${MORVANE_RELEASE_HOSTS:-0}" = 1 ]; then
    hosts=(-UMORVANE_SUPPORT_HOST -UMORVANE_DEV_HOST -UMORVANE_TIME_HOST)
fi
case "$kind" in
    native) args+=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "${hosts[@]}") ;;
    asan) args+=(-DCMAKE_BUILD_TYPE=Debug -DMORVANE_SANITIZE=ON -DMORVANE_BENCHMARKS=OFF
                 "${hosts[@]}") ;;
    win64) args+=(-DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-x86_64-w64-mingw32.cmake"
                  "${hosts[@]}") ;;
    win32) args+=(-DCMAKE_BUILD_TYPE=Release
                  -DCMAKE_TOOLCHAIN_FILE="$root/cmake/toolchain-i686-w64-mingw32.cmake") ;;
    *) echo "unknown build: $kind" >&2; exit 2 ;;
esac
# Configured every time, so a changed setting reaches an existing build folder too.
cmake -S "$root" -B "$out" "${args[@]}" >/dev/null
cmake --build "$out" -j "$(nproc)" "${targets[@]}"
