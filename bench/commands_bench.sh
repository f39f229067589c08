#!/usr/bin/env bash
# Compares RunDosInMemo with starting the same program directly (output to NUL), under
# Wine, for a program printing 10,000,000 bytes and one printing nothing.
#   bench/commands_bench.sh [x86_64 build folder, default build/win64] [runs, default 5]
# Uses a scratch Wine prefix of its own, removed afterwards.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(cd "${1:-$root/build/win64}" && pwd)
runs=${2:-5}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for file in "$build/commands_bench.exe" "$build/console_printer.exe"; do
    [ -f "$file" ] || { echo "missing $file; build the win64 build first" >&2; exit 2; }
done

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY
trap 'WINEPREFIX="$WINEPREFIX" "$wineserver" -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
"$wine" wineboot -i >/dev/null 2>&1
"$wineserver" -w

"$wine" "$build/commands_bench.exe" "$runs"
