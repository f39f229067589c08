#!/usr/bin/env bash
# Load test of the support server, not part of the test suite: CLIENTS clients (200) each
# upload a report of BYTES bytes (1 MiB) at the same time, over HTTPS on loopback. Every
# report must be stored, its file's SHA-256 matching what was sent. Prints the throughput
# and the server's peak memory (VmHWM).
# Under attack: with ATTACK above 0, that many slow connections (idle, a header line
# every 2 s, a body at 100 bytes a second; each reopened when the server cuts it) are
# held from 3 s before the uploads until they end.
# With FLOOD above 0, one address (127.0.0.1) also opens idle connections as fast as it
# can, holding the last FLOOD of them, from 3 s before the uploads until they end; the
# uploads come from other addresses (127.0.1.N), as a school's laptops do.
#   server/load-test.sh [CLIENTS] [BYTES] [ATTACK] [FLOOD]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
clients="${1:-200}"
bytes="${2:-1048576}"
attack="${3:-0}"
flood="${4:-0}"
build="${MORVANE_BUILD_ROOT:-$root/build}/native"

"$root/scripts/install-deps.sh" >/dev/null
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$build" --target morvane_server server_load >/dev/null

work="$(mktemp -d)"
pid=""
attacker=""
flooder=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    [ -n "$attacker" ] && kill "$attacker" 2>/dev/null && wait "$attacker" 2>/dev/null
    [ -n "$flooder" ] && kill "$flooder" 2>/dev/null && wait "$flooder" 2>/dev/null
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

"$build/server/morvane-server" --listen 127.0.0.1:0 --data "$work/data" \
    --cert "$work/cert.pem" --key "$work/key.pem" >"$work/server.log" 2>&1 &
pid=$!
for _ in $(seq 100); do
    grep -q 'listening on' "$work/server.log" && break
    sleep 0.1
done
url="$(grep -o 'https://[^ ]*/' "$work/server.log" | head -n 1)"
[ -n "$url" ] || { cat "$work/server.log"; exit 1; }

echo "== $clients clients, $bytes bytes each, against $url"
status=0
if [ "$attack" -gt 0 ]; then
    port="${url##*:}"
    port="${port%/}"
    # Bounded: it stops by itself after 600 s at the latest.
    "$build/server/server_load" attack "$port" "$attack" 600 tls >"$work/attack.log" 2>&1 &
    attacker=$!
    sleep 3
    echo "under attack: $attack slow connections, server has $(ls "/proc/$pid/fd" | wc -l) open files"
fi
if [ "$flood" -gt 0 ]; then
    port="${url##*:}"
    port="${port%/}"
    # Bounded like the attack; it ends with the uploads.
    "$build/server/server_load" flood "$port" "$flood" 600 >"$work/flood.log" 2>&1 &
    flooder=$!
    sleep 3
    echo "under a flood from 127.0.0.1: server has $(ls "/proc/$pid/fd" | wc -l) open files"
fi
"$build/server/server_load" upload "${url}morvane/logfilesubmitter.php" "$clients" "$bytes" \
    "$work/expected" "$work/cert.pem" || status=1
if [ -n "$attacker" ]; then
    echo "at the end: server has $(ls "/proc/$pid/fd" | wc -l) open files"
    kill -TERM "$attacker" 2>/dev/null || true
    wait "$attacker" 2>/dev/null || true
    attacker=""
    echo "answers by status while under attack (408: a slow connection cut):"
    awk '$4 != "stored" && $6 ~ /^[0-9][0-9][0-9]$/ {print $6}' "$work/server.log" | sort | uniq -c
fi
if [ -n "$flooder" ]; then
    kill -TERM "$flooder" 2>/dev/null || true
    wait "$flooder" 2>/dev/null || true
    flooder=""
    echo "flood refusals noted in the log:"
    grep 'connections refused from 127.0.0.1' "$work/server.log" | tail -n 3 || true
fi
echo "server peak memory: $(awk '/VmHWM/ {print $2, $3}' "/proc/$pid/status")"
echo "server threads: $(awk '/Threads/ {print $2}' "/proc/$pid/status")"
kill -TERM "$pid"
wait "$pid" || status=1
pid=""
"$build/server/server_load" verify "$work/data" "$work/expected" || status=1
exit "$status"
