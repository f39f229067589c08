#!/bin/bash
# Runs the tests of Morvane's Windows window under Wine on a virtual display (Xvfb):
#  - the window's own tests in win32_tests (WindowTest.*, MorvaneStart.*);
#  - every scenario of tests/scenarios in the real window (MorvaneSim.exe), which must
#    hold there and give the same transcript as the native headless run;
#  - a screenshot of every page in normal, spares, analyze and debug mode at 96 and 144
#    DPI, kept as PNG files in <x86_64 build>/screens.
# Usage: scripts/run-window-tests.sh <x86_64 build folder> <native build folder>
set -u

if [ $# -lt 2 ] || [ ! -d "$1" ] || [ ! -d "$2" ]; then
    echo "usage: $0 <x86_64 build folder> <native build folder>" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
native=$(cd "$2" && pwd)
root="$(cd "$(dirname "$0")/.." && pwd)"

# shellcheck source=scripts/wine-tools.sh
. "$root/scripts/wine-tools.sh"
for need in "$build/MorvaneSim.exe" "$build/Morvane.exe" \
            "$build/win32_tests.exe" "$native/morvane"; do
    if [ ! -e "$need" ]; then
        echo "missing $need" >&2
        exit 2
    fi
done
command -v Xvfb >/dev/null || { echo "missing Xvfb (scripts/install-deps.sh)" >&2; exit 2; }

export WINEPREFIX="$build/wineprefix-window"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# A display of our own: the first free number from 90 on.
display=90
while [ -e "/tmp/.X11-unix/X$display" ] || [ -e "/tmp/.X$display-lock" ]; do
    display=$((display + 1))
done
xvfb_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    WINEPREFIX="$WINEPREFIX" "$wineserver" -k >/dev/null 2>&1 || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
}
trap cleanup EXIT
Xvfb ":$display" -screen 0 1600x1200x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=":$display"
for _ in $(seq 50); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
done

echo "== creating Wine prefix $WINEPREFIX (display $DISPLAY)"
"$root/scripts/wine-window-prefix.sh" || exit 1
# One Wine server for all the runs below, so each program starts quickly.
"$wineserver" -p 600

status=0
echo "== the window's own tests"
# They also picture what no script can stop at (the Mail page while it sends).
extra="$build/screens-extra"
rm -rf "$extra"
(cd "$build" && MORVANE_SNAPSHOTS="Z:${extra//\//\\}" \
    "$wine" "$build/win32_tests.exe" --gtest_filter='WindowTest.*:MorvaneStart.*') ||
    status=1

echo "== the scenarios in the real window"
python3 "$root/tests/scenarios/run_scenarios.py" "$native/morvane" --window "$build/MorvaneSim.exe" \
    "$root"/tests/scenarios/*.json || status=1

echo "== screenshots"
python3 "$root/tests/window/screenshots.py" "$build/MorvaneSim.exe" "$build/screens" || status=1
for bmp in "$extra"/*/*.bmp; do
    [ -e "$bmp" ] || continue
    dpi=$(basename "$(dirname "$bmp")")
    mkdir -p "$build/screens/$dpi"
    convert "$bmp" "$build/screens/$dpi/$(basename "$bmp" .bmp).png" || status=1
done

exit $status
