#!/usr/bin/env bash
# Compares morvane-server's upload path with `php -S` (PHP_CLI_SERVER_WORKERS=8) and a
# receiver that moves each uploaded file into place with move_uploaded_file, both on
# plain HTTP on loopback with their data folders in the same file system. The same load
# client (server_load) sends CLIENTS uploads of BYTES bytes to each, the two servers
# taking turns, ROUNDS rounds; its time runs from the first connection to the last
# answer (making the bodies is not timed). Prints each round, the medians, the ratio of
# the upload phases (PHP's time / morvane-server's), each server's CPU time per MiB
# (user + system, from /proc, over all its rounds; for PHP its main process and its
# workers) and the machine's load average before and after.
#   bench/server_vs_php.sh BUILD_DIR [ROUNDS] [CLIENTS] [BYTES]
# BUILD_DIR is a native build with morvane_server and server_load built.
set -euo pipefail
if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [ROUNDS] [CLIENTS] [BYTES]" >&2
    exit 2
fi
build="$1"
rounds="${2:-5}"
clients="${3:-200}"
bytes="${4:-1048576}"
command -v php >/dev/null || { echo "php is not installed (apt install php-cli)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/server-vs-php.XXXXXX")"
ours=""
php_pid=""
# shellcheck disable=SC2317  # called by the trap
cleanup() {
    [ -n "$ours" ] && kill "$ours" 2>/dev/null && wait "$ours" 2>/dev/null
    if [ -n "$php_pid" ]; then
        # Its workers outlive it unless they are stopped as well.
        local workers
        workers="$(pgrep -P "$php_pid" || true)"
        # shellcheck disable=SC2086  # one PID a word
        kill "$php_pid" $workers 2>/dev/null
        wait "$php_pid" 2>/dev/null
    fi
    rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/php/www" "$work/php/tmp" "$work/php/stored"
cat >"$work/php/www/logfilesubmitter.php" <<PHP
<?php
\$files = \$_FILES['files'] ?? null;
if (!\$files) { http_response_code(400); exit; }
foreach (\$files['tmp_name'] as \$i => \$tmp) {
    \$name = basename(\$files['name'][\$i]);
    if (!move_uploaded_file(\$tmp, '$work/php/stored/' . bin2hex(random_bytes(8)) . '-' . \$name)) {
        http_response_code(500);
        exit;
    }
}
echo 'null';
PHP

# A free port for PHP, which cannot be asked for one.
php_port="$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')"
PHP_CLI_SERVER_WORKERS=8 php -d upload_tmp_dir="$work/php/tmp" -d upload_max_filesize=64M \
    -d post_max_size=64M -d max_file_uploads=100 -d memory_limit=256M \
    -S "127.0.0.1:$php_port" -t "$work/php/www" >"$work/php.log" 2>&1 &
php_pid=$!

"$build/server/morvane-server" --plain-http --listen 127.0.0.1:0 --data "$work/ours" \
    >"$work/ours.log" 2>&1 &
ours=$!
for _ in $(seq 100); do
    grep -q 'listening on' "$work/ours.log" && break
    sleep 0.1
done
url="$(grep -o 'http://[^ ]*/' "$work/ours.log" | head -n 1)"
[ -n "$url" ] || { cat "$work/ours.log"; exit 1; }
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$php_port/" && break
    sleep 0.1
done

# User + system ticks of the processes given and their children (PHP's workers).
cpu_ticks() {
    local pid
    for pid in "$@"; do
        echo "$pid"
        pgrep -P "$pid" || true
    done | while read -r pid; do
        awk '{print $14 + $15}' "/proc/$pid/stat" 2>/dev/null || true
    done | awk '{sum += $1} END {print sum + 0}'
}
upload_time() {  # URL -> seconds, from the load client's own line
    local out
    out="$("$build/server/server_load" upload "$1" "$clients" "$bytes" "$work/expected")" || {
        echo "$out" >&2
        return 1
    }
    echo "$out" | awk '/^time:/ {print $2}'
}

ticks=0
php_ticks=0
load_before="$(cut -d' ' -f1-3 /proc/loadavg)"
ours_times=()
php_times=()
echo "== $clients uploads of $bytes bytes, $rounds rounds, alternating"
for round in $(seq "$rounds"); do
    before="$(cpu_ticks "$ours")"
    t_ours="$(upload_time "${url}morvane/logfilesubmitter.php")"
    ticks=$((ticks + $(cpu_ticks "$ours") - before))
    before="$(cpu_ticks "$php_pid")"
    t_php="$(upload_time "http://127.0.0.1:$php_port/logfilesubmitter.php")"
    php_ticks=$((php_ticks + $(cpu_ticks "$php_pid") - before))
    ours_times+=("$t_ours")
    php_times+=("$t_php")
    echo "round $round: morvane-server $t_ours s, php -S $t_php s"
    rm -f "$work/php/stored/"*
done
hz="$(getconf CLK_TCK)"
python3 - "$hz" "$ticks" "$php_ticks" "$rounds" "$clients" "$bytes" "${ours_times[*]}" \
    "${php_times[*]}" "$load_before" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import statistics, sys
hz, ticks, php_ticks, rounds, clients, size = (int(x) for x in sys.argv[1:7])
ours = [float(x) for x in sys.argv[7].split()]
php = [float(x) for x in sys.argv[8].split()]
mib = rounds * clients * size / (1 << 20)
print(f"median: morvane-server {statistics.median(ours):.2f} s, php -S {statistics.median(php):.2f} s")
print(f"throughput ratio morvane-server / php -S: {statistics.median(php) / statistics.median(ours):.2f}x"
      f" (per round {min(p / o for o, p in zip(ours, php)):.2f}-{max(p / o for o, p in zip(ours, php)):.2f}x)")
print(f"morvane-server CPU: {ticks / hz:.2f} s for {mib:.0f} MiB, {1000 * ticks / hz / mib:.2f} ms per MiB")
print(f"php -S CPU: {php_ticks / hz:.2f} s for {mib:.0f} MiB, {1000 * php_ticks / hz / mib:.2f} ms per MiB")
print(f"load average: {sys.argv[9]} before, {sys.argv[10]} after")
PY
