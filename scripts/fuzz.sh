#!/usr/bin/env bash
# Builds the support server's multipart parser with libFuzzer (clang, AddressSanitizer
# and UndefinedBehaviorSanitizer) and fuzzes it for SECONDS (default 60), starting from
# the seeds in server/fuzz/corpus. A crash or a difference between whole and piecewise
# parsing stops it with the input that caused it saved in the build folder.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="${MORVANE_BUILD_ROOT:-$root/build}/fuzz"
mkdir -p "$out/corpus" "$out/crashes"

binary="$out/multipart_fuzz"
sources=("$root/server/fuzz/multipart_fuzz.cpp" "$root/server/src/multipart.cpp")
if [ ! -x "$binary" ] || [ -n "$(find "${sources[@]}" "$root/server/src/multipart.h" "$root/src/core/text.h" -newer "$binary")" ]; then
    clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
        -I"$root/server/src" -I"$root/src" "${sources[@]}" -o "$binary"
fi

# The generated corpus grows in the build folder; the seeds stay in the repository.
cd "$out/crashes"
"$binary" -max_total_time="$seconds" -max_len=4096 -timeout=10 -rss_limit_mb=1024 \
    -print_final_stats=1 "$out/corpus" "$root/server/fuzz/corpus" 2>&1 | tail -n 15
