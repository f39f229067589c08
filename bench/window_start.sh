#!/usr/bin/env bash
# The time from starting Morvane.exe to its painted window, under Wine on a virtual
# display: the MorvaneStart test starts the program as a user does and prints when its
# window became visible; this runs it several times and prints the median. Also prints
# the size of the release (i686) Morvane.exe and the DLLs it imports.
#   bench/window_start.sh [x86_64 build, default build/win64] [i686 build, default build/win32] [runs, default 7]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build=$(cd "${1:-$root/build/win64}" && pwd)
release="${2:-$root/build/win32}"
runs=${3:-7}
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for file in "$build/win32_tests.exe" "$build/Morvane.exe"; do
    [ -f "$file" ] || { echo "missing $file; build the win64 build first" >&2; exit 2; }
done

WINEPREFIX=$(mktemp -d)
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
display=95
while [ -e "/tmp/.X11-unix/X$display" ]; do display=$((display + 1)); done
Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
export DISPLAY=":$display"
trap 'WINEPREFIX="$WINEPREFIX" "$wineserver" -k >/dev/null 2>&1 || true; kill $xvfb; rm -rf "$WINEPREFIX"' EXIT
"$root/scripts/wine-window-prefix.sh"

times=()
for _ in $(seq "$runs"); do
    out=$(cd "$build" && "$wine" win32_tests.exe --gtest_filter='MorvaneStart.*' 2>&1)
    ms=$(grep -Eo 'window visible after [0-9]+ ms' <<<"$out" | grep -Eo '[0-9]+' || true)
    [ -n "$ms" ] || { echo "$out" >&2; exit 1; }
    times+=("$ms")
done
sorted=$(printf '%s\n' "${times[@]}" | sort -n)
echo "start to visible window, ms: $(tr '\n' ' ' <<<"$sorted")"
echo "median: $(sed -n "$(( (runs + 1) / 2 ))p" <<<"$sorted") ms over $runs runs"
if [ -f "$release/Morvane.exe" ]; then
    echo "i686 Morvane.exe: $(stat -c %s "$release/Morvane.exe") bytes"
    echo "imports: $(i686-w64-mingw32-objdump -p "$release/Morvane.exe" | awk '/DLL Name/ {print $3}' | sort | tr '\n' ' ')"
fi
