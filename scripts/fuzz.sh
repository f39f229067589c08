#!/usr/bin/env bash
# Builds the support server's multipart parser and request router with libFuzzer (clang,
# AddressSanitizer and UndefinedBehaviorSanitizer) and fuzzes the parser for SECONDS
# (default 60) and the router for a sixth of that (at least 5 s), starting from the seeds
# in server/fuzz/corpus and server/fuzz/routes_corpus. A crash, a difference between whole
# and piecewise parsing or a route that breaks its rules stops it with the input that
# caused it saved in the build folder.
#   scripts/fuzz.sh [SECONDS]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-60}"
out="${MORVANE_BUILD_ROOT:-$root/build}/fuzz"

# fuzz NAME SECONDS SEEDS SOURCES...: builds $out/NAME when a source changed and runs it.
fuzz() {
    local name="$1" time="$2" seeds="$3"
    shift 3
    local binary="$out/$name"
    mkdir -p "$out/$name.corpus" "$out/crashes"
    if [ ! -x "$binary" ] || [ -n "$(find "$@" "$root/src/core/text.h" -newer "$binary")" ]; then
        local cpp=()
        for f in "$@"; do [[ "$f" == *.cpp ]] && cpp+=("$f"); done
        clang++ -std=c++20 -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=all \
            -I"$root/server/src" -I"$root/src" "${cpp[@]}" -o "$binary"
    fi
    # The generated corpus grows in the build folder; the seeds stay in the repository.
    (cd "$out/crashes" && "$binary" -max_total_time="$time" -max_len=4096 -timeout=10 \
        -rss_limit_mb=1024 -print_final_stats=1 "$out/$name.corpus" "$seeds" 2>&1 | tail -n 15)
}

# The parser's grown corpus keeps its old place.
mkdir -p "$out/corpus"
[ -e "$out/multipart_fuzz.corpus" ] || ln -s corpus "$out/multipart_fuzz.corpus"
fuzz multipart_fuzz "$seconds" "$root/server/fuzz/corpus" "$root/server/fuzz/multipart_fuzz.cpp" \
    "$root/server/src/multipart.cpp" "$root/server/src/multipart.h"
router_seconds=$((seconds / 6 > 5 ? seconds / 6 : 5))
fuzz routes_fuzz "$router_seconds" "$root/server/fuzz/routes_corpus" \
    "$root/server/fuzz/routes_fuzz.cpp" "$root/server/src/routes.cpp" "$root/server/src/routes.h"
