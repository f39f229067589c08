#!/usr/bin/env bash
# The main job: a student's journey on one machine. Builds the native Morvane and the
# support server, starts the server on loopback with HTTPS (a throwaway local CA and
# certificate), runs Morvane against the simulated exam laptop (Analyze all, the Mail
# page, an address and a description, Send), shows the stored report and stops the
# server. Exits non-zero when the report did not arrive.
#
# The server's downloads folder holds the signed installer packages (scripts/package.sh)
# that its configuration names, and the simulated laptop trusts their test signing root,
# so the tool's update and the registration tool download real, signed packages.
#
# Arguments go to the native morvane (for example --profile FILE or /debug; see --help).
# Environment:
#   MORVANE_PROGRAMS=DIR       use the programs already built in DIR (morvane and
#                              server/morvane-server): no packages installed, no build
#   MORVANE_PACKAGES=DIR       take the installer packages from DIR (the output folder of
#                              scripts/package.sh); unset: they are made with
#                              scripts/package.sh --arch x86, unless MORVANE_PROGRAMS is
#                              set, when the downloads folder stays empty
#   MORVANE_WORK=DIR           put the data folder, certificates and logs in DIR (created
#                              if missing) instead of a fresh temporary folder
#   MORVANE_STAFF_PASSWORD=PW  turn the staff pages on with this password (hashed for the
#                              server's settings; the password itself is not written)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

if [ "${1:-}" = "--help" ]; then
    sed -n '2,23p' "$0" | sed 's/^# \{0,1\}//'
    echo
fi

# ---- the programs ---------------------------------------------------------------------
if [ -n "${MORVANE_PROGRAMS:-}" ]; then
    build="$(cd "$MORVANE_PROGRAMS" && pwd)"
else
    "$root/scripts/install-deps.sh" >&2
    "$root/scripts/build.sh" native morvane morvane_server page_texts >&2
    build="${MORVANE_BUILD_ROOT:-$root/build}/native"
fi
morvane="$build/morvane"
server_program="$build/server/morvane-server"
if [ "${1:-}" = "--help" ]; then
    exec "$morvane" --help
fi

# ---- the installer packages -----------------------------------------------------------
version="$(sed -n 's/^set(MORVANE_VERSION \([0-9.]*\))$/\1/p' "$root/CMakeLists.txt")"
packages="${MORVANE_PACKAGES:-}"
if [ -z "$packages" ] && [ -z "${MORVANE_PROGRAMS:-}" ]; then
    "$root/scripts/package.sh" --arch x86 >&2
    packages="${MORVANE_BUILD_ROOT:-$root/build}/packages"
fi
morvane_package="Morvane-$version-x86.msi"
pondrel_package="Pondrel-$version-x86.msi"
signing_root=()
if [ -n "$packages" ]; then
    packages="$(cd "$packages" && pwd)"
    for p in "$morvane_package" "$pondrel_package"; do
        [ -f "$packages/$p" ] || { echo "run.sh: $packages/$p is missing" >&2; exit 1; }
    done
    # Packages signed by the throwaway test certificate: the simulated laptop trusts its
    # root, as a school's laptops trust the issuer of its real certificate.
    if [ -f "$packages/test-signing/ca.pem" ]; then
        signing_root=(--code-signing-ca "$packages/test-signing/ca.pem")
    fi
fi

# ---- the throwaway folder -------------------------------------------------------------
work="${MORVANE_WORK:-$(mktemp -d -t morvane-main-job.XXXXXX)}"
mkdir -p "$work"
work="$(cd "$work" && pwd)"
chmod 700 "$work"
data="$work/data"
tls="$work/tls"
mkdir -p "$data" "$tls"

server_pid=""
stop_server() {
    if [ -n "$server_pid" ] && kill -0 "$server_pid" 2>/dev/null; then
        kill -TERM "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    server_pid=""
}
trap stop_server EXIT
trap 'stop_server; exit 130' INT
trap 'stop_server; exit 143' TERM

say() { printf '\n== %s\n' "$*"; }

# ---- a local CA and the server's certificate for 127.0.0.1 and localhost --------------
say "certificates in $tls"
(
    cd "$tls"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
        -subj "/CN=Morvane main-job CA" -keyout ca.key -out ca.pem \
        -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
        -subj "/CN=localhost" -keyout server.key -out server.csr 2>/dev/null
    printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
        "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -days 2 \
        -set_serial "0x$(openssl rand -hex 8)" -extfile server.ext -out server.pem 2>/dev/null
    rm -f server.csr server.ext
)
echo "CA: $tls/ca.pem (trusted by this run's Morvane only)"

# ---- the server's settings and configuration text -------------------------------------
# The running version (no update offered) and Schoolyear as the default laptop has it.
for folder in morvane morvane_stage; do
    mkdir -p "$data/$folder/downloads"
    if [ -n "$packages" ]; then
        cp "$packages/$morvane_package" "$packages/$pondrel_package" "$data/$folder/downloads/"
    fi
    cat >"$data/$folder/config.ini" <<EOF
[diagnose]
Version=$version
LogLevel=7
AutoUpdate=0
Download=https://127.0.0.1/$folder/downloads/$morvane_package
[Schoolyear]
Version=3.9.4.0
AutoUpdate=0
Download=https://127.0.0.1/$folder/downloads/SchoolyearSetup.exe
TestURL=https://127.0.0.1/schoolyear-test
[Spares]
SparesLabel=
SendReport=0
Registration=https://127.0.0.1/$folder/downloads/$pondrel_package
[Browser]
AutoUpdate=0
Label=
Download=
Name=
Version=1.0
AnsLoginURL=
EOF
done
if [ -n "$packages" ]; then
    echo "downloads: $morvane_package and $pondrel_package in $data/morvane/downloads"
else
    echo "downloads: none (MORVANE_PACKAGES is not set)"
fi

settings="$work/morvane-server.conf"
{
    echo "listen = 127.0.0.1:0"
    echo "cert = $tls/server.pem"
    echo "key = $tls/server.key"
    echo "data = $data"
    if [ -n "${MORVANE_STAFF_PASSWORD:-}" ]; then
        echo "staff-password-hash = $(printf '%s\n' "$MORVANE_STAFF_PASSWORD" |
            "$server_program" --hash-password)"
    fi
} >"$settings"

# ---- the support server on a free loopback port ---------------------------------------
say "support server"
server_log="$work/server.log"
"$server_program" --config "$settings" >"$server_log" 2>&1 &
server_pid=$!
base=""
for _ in $(seq 1 200); do
    base="$(sed -n 's|^morvane-server: listening on \(https://[^ ]*\)$|\1|p' "$server_log")"
    [ -n "$base" ] && break
    kill -0 "$server_pid" 2>/dev/null || break
    sleep 0.1
done
if [ -z "$base" ]; then
    cat "$server_log" >&2
    echo "run.sh: the support server did not start" >&2
    exit 1
fi
echo "listening on $base (its log: $server_log)"
# The settings keep the port taken, so the server can be started again at this address,
# and the configuration's download addresses name it.
port="${base##*:}"
sed -i "s/^listen = .*/listen = 127.0.0.1:${port%/}/" "$settings"
sed -i -E "s#^(Download|Registration)=https://127\.0\.0\.1/#\1=$base#" "$data"/morvane*/config.ini

# ---- the student's journey ------------------------------------------------------------
say "Morvane on the simulated laptop"
cat >"$work/journey.txt" <<'EOF'
# Analyze all, read the results, Next to the Mail page, describe the issue and send.
click btnAnalyzeAll
results
click btnNextResult
click btnNextSchoolyear
click btnNextVirusscanner
page
type edMailSender student@example.nl
type memDescription The WiFi drops during the exam.\nIt happened twice today.
click btnSend
page
EOF
morvane_code=0
"$morvane" --sandbox "$work/laptop" --server "$base" --ca-file "$tls/ca.pem" \
    "${signing_root[@]}" "$@" --script "$work/journey.txt" || morvane_code=$?

# ---- what arrived ---------------------------------------------------------------------
stop_server
say "the support server's log"
cat "$server_log"

stored="$(sed -n 's/^.* stored report \([0-9]*\) with [0-9]* files in \(.*\)$/\1 \2/p' "$server_log" |
    tail -n 1)"
if [ -z "$stored" ]; then
    echo "run.sh: no report arrived at the support server (morvane ended with $morvane_code)" >&2
    exit 1
fi
report_id="${stored%% *}"
report_folder="${stored#* }"
say "report $report_id, stored in $report_folder"
ls -l "$report_folder"
if command -v sqlite3 >/dev/null; then
    say "its row in $data/morvane.sqlite"
    sqlite3 -line "$data/morvane.sqlite" \
        "SELECT id, received, channel, client_address, program_version, computer_name, sender,
                description, folder FROM reports WHERE id = $report_id;"
    echo
    sqlite3 -header -column "$data/morvane.sqlite" \
        "SELECT name, size, sha256 FROM report_files WHERE report_id = $report_id
         ORDER BY position;"
fi

say "staff pages"
echo "${base}staff/reports/$report_id"
if [ -z "${MORVANE_STAFF_PASSWORD:-}" ]; then
    echo "(off in this run: set MORVANE_STAFF_PASSWORD to turn them on)"
fi
echo "To look again: $server_program --config $settings"
echo "(a browser there must trust $tls/ca.pem)"
echo "This run's folder (remove it when done): $work"
exit "$morvane_code"
