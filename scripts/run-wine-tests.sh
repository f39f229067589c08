#!/bin/bash
# Runs the Windows platform tests of an x86_64 cross build under Wine, in a fresh Wine
# prefix inside the build folder, and prints what PlatformProbe reads there.
# Usage: scripts/run-wine-tests.sh <x86_64 build folder> [gtest arguments...]
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 <x86_64 build folder> [gtest arguments...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver"; do
    if [ ! -x "$tool" ]; then
        echo "missing $tool (install the wine64 package)" >&2
        exit 2
    fi
done
if [ ! -f "$build/win32_tests.exe" ]; then
    echo "no win32_tests.exe in $build; build the target win32_tests first" >&2
    exit 2
fi

export WINEPREFIX="$build/wineprefix"
export WINEDEBUG=-all
# Mono and Gecko are never needed here; without this wineboot asks to install them.
export WINEDLLOVERRIDES="mscoree,mshtml="
# No display is needed; an inherited one would only let stray windows appear.
unset DISPLAY WAYLAND_DISPLAY

# A prefix left by an earlier run may hold test keys or a server of another version.
"$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
trap '"$wineserver" -k >/dev/null 2>&1 || true' EXIT

echo "== creating Wine prefix $WINEPREFIX"
if ! "$wine" wineboot -i >/dev/null 2>&1; then
    echo "wineboot failed" >&2
    exit 1
fi
# wineboot returns before the registry is written out; let the server settle.
"$wineserver" -w

echo "== PlatformProbe"
if [ -f "$build/PlatformProbe.exe" ]; then
    "$wine" "$build/PlatformProbe.exe" || echo "PlatformProbe exited with $?"
else
    echo "(PlatformProbe.exe not built)"
fi

echo "== win32_tests"
# From the build folder, so relative paths in the tests land inside it.
cd "$build" || exit 1
"$wine" "$build/win32_tests.exe" "$@"
status=$?
echo "== win32_tests exit code $status"
exit $status
