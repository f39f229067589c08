#!/bin/bash
# Runs the Windows platform tests of an x86_64 cross build under Wine, in a fresh Wine
# prefix inside the build folder, and prints what PlatformProbe reads there. An HTTPS
# server with a throwaway self-signed certificate runs beside the tests on 127.0.0.1;
# its port reaches them in MORVANE_TEST_TLS_PORT.
# Usage: scripts/run-wine-tests.sh <x86_64 build folder> [gtest arguments...]
set -u

if [ $# -lt 1 ] || [ ! -d "$1" ]; then
    echo "usage: $0 <x86_64 build folder> [gtest arguments...]" >&2
    exit 2
fi
build=$(cd "$1" && pwd)
shift

# shellcheck source=scripts/wine-tools.sh
. "$(dirname "$0")/wine-tools.sh"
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
tlsdir=""
tlspid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    [ -n "$tlspid" ] && kill "$tlspid" 2>/dev/null && wait "$tlspid" 2>/dev/null
    [ -n "$tlsdir" ] && rm -rf "$tlsdir"
    "$wineserver" -k >/dev/null 2>&1 || true
}
trap cleanup EXIT

# The server is up once a real TLS handshake with it completes.
tls_answers() {
    openssl s_client -connect "127.0.0.1:$1" -brief </dev/null >/dev/null 2>&1
}

# Starts openssl s_server on a free port and exports it; a port taken meanwhile makes
# s_server exit, and another port is tried.
start_tls_server() {
    command -v openssl >/dev/null || { echo "missing openssl (scripts/install-deps.sh)" >&2; return 1; }
    tlsdir=$(mktemp -d) || return 1
    # A fresh key for each run, so no secret lives in the repository.
    openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
        -addext subjectAltName=IP:127.0.0.1 -keyout "$tlsdir/key.pem" \
        -out "$tlsdir/cert.pem" >"$tlsdir/req.log" 2>&1 || { cat "$tlsdir/req.log" >&2; return 1; }
    local port
    for _ in 1 2 3 4 5 6 7 8; do
        port=$((20000 + RANDOM % 40000))
        # A port something already listens on would answer for a server that failed.
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && continue
        openssl s_server -accept "127.0.0.1:$port" -cert "$tlsdir/cert.pem" \
            -key "$tlsdir/key.pem" -www -quiet >"$tlsdir/server.log" 2>&1 &
        tlspid=$!
        for _ in $(seq 50); do
            if tls_answers "$port" && kill -0 "$tlspid" 2>/dev/null; then
                export MORVANE_TEST_TLS_PORT=$port
                return 0
            fi
            kill -0 "$tlspid" 2>/dev/null || break
            sleep 0.1
        done
        kill "$tlspid" 2>/dev/null && wait "$tlspid" 2>/dev/null
        tlspid=""
    done
    echo "openssl s_server did not start:" >&2
    cat "$tlsdir/server.log" >&2
    return 1
}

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

echo "== HTTPS test server"
# Without it the HTTPS tests fail and say why; the other tests still run.
if start_tls_server; then
    echo "self-signed on 127.0.0.1:$MORVANE_TEST_TLS_PORT (MORVANE_TEST_TLS_PORT)"
else
    echo "no HTTPS test server; MORVANE_TEST_TLS_PORT stays unset" >&2
fi

echo "== test installer package"
# A small Windows Installer package that the installer tests install and remove; built
# here with wixl (msitools), its path in MORVANE_TEST_MSI. Without wixl those tests skip.
if command -v wixl >/dev/null; then
    pkgdir="$build/test-package"
    rm -rf "$pkgdir" && mkdir -p "$pkgdir"
    cp "$(dirname "$0")/../tests/win32/fixtures/test_package.wxs" "$pkgdir/"
    echo "installed by the test package" >"$pkgdir/installed.txt"
    if (cd "$pkgdir" && wixl -o "test package.msi" test_package.wxs); then
        MORVANE_TEST_MSI="Z:$(printf '%s' "$pkgdir/test package.msi" | tr '/' '\\')"
        export MORVANE_TEST_MSI
        echo "$MORVANE_TEST_MSI (MORVANE_TEST_MSI)"
    else
        echo "wixl failed; the installer tests skip" >&2
    fi
else
    echo "no wixl (msitools, scripts/install-deps.sh); the installer tests skip" >&2
fi

echo "== Morvane's installer package"
# The x64 package of this build that scripts/package.sh made beside the builds, its path
# in MORVANE_TEST_PACKAGE; without it the test of its removal skips.
version="$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
morvane_package="$(dirname "$build")/packages/Morvane-$version-x64.msi"
if [ -f "$morvane_package" ]; then
    MORVANE_TEST_PACKAGE="Z:$(printf '%s' "$morvane_package" | tr '/' '\\')"
    export MORVANE_TEST_PACKAGE
    echo "$MORVANE_TEST_PACKAGE (MORVANE_TEST_PACKAGE)"
else
    echo "no $morvane_package (scripts/package.sh); the removal test skips" >&2
fi

echo "== win32_tests"
# From the build folder, so relative paths in the tests land inside it.
cd "$build" || exit 1
"$wine" "$build/win32_tests.exe" "$@"
status=$?
echo "== win32_tests exit code $status"
exit $status
