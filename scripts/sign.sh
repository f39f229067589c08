#!/usr/bin/env bash
# Signs Windows programs and installer packages (.exe, .msi) in place with an Authenticode
# signature (SHA-256), using osslsigncode. Every file the project ships is signed here.
#
# usage: scripts/sign.sh FILE...
#        scripts/sign.sh --make-test-certificate DIR
#
# The certificate, in this order:
#   MORVANE_SIGN_PKCS12=FILE      the school's code-signing certificate with its key and
#                                 chain as a PKCS#12 file (.pfx, .p12), or
#   MORVANE_SIGN_CERT=FILE        the certificate and its chain (PEM or DER) and
#   MORVANE_SIGN_KEY=FILE         its private key (PEM or DER);
#   MORVANE_SIGN_PASSWORD_FILE=F  a file holding the password of the key or the PKCS#12
#                                 file, when it has one (read by osslsigncode itself, so
#                                 the password appears on no command line);
#   otherwise MORVANE_SIGN_TEST_DIR=DIR: the throwaway test certificate in DIR, made there
#                                 when missing (see --make-test-certificate). For CI and
#                                 the main job only: no laptop trusts it.
# Timestamping:
#   MORVANE_SIGN_TIMESTAMP_URL=URL  an RFC 3161 time-stamp server; when set, every signature
#                                 is time-stamped there, so it stays valid after the
#                                 certificate expires. Unset: no time stamp.
#   MORVANE_SIGN_TIMESTAMP_CA=FILE  CA file for an HTTPS time-stamp address (optional).
# Keep certificates, keys and passwords out of the repository: point at them from the
# environment of the machine that builds the release.
#
# --make-test-certificate DIR makes a test root CA (ca.pem, ca.key) and a code-signing
# certificate issued by it (signer.pem, signer.key) in DIR, valid for 30 days. Verify with
#   osslsigncode verify -CAfile DIR/ca.pem -in FILE
set -euo pipefail

die() {
    echo "sign.sh: $*" >&2
    exit 1
}

make_test_certificate() {
    local dir="$1"
    mkdir -p "$dir"
    chmod 700 "$dir"
    (
        cd "$dir"
        umask 077
        openssl req -x509 -newkey rsa:2048 -nodes -days 30 -sha256 \
            -subj "/O=KVX Proctane test/CN=Morvane TEST code-signing root (not trusted anywhere)" \
            -keyout ca.key -out ca.pem \
            -addext "basicConstraints=critical,CA:TRUE" \
            -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
        openssl req -new -newkey rsa:2048 -nodes -sha256 \
            -subj "/O=KVX Proctane test/CN=Morvane TEST code signing" \
            -keyout signer.key -out signer.csr 2>/dev/null
        printf '%s\n' "basicConstraints=critical,CA:FALSE" \
            "keyUsage=critical,digitalSignature" "extendedKeyUsage=codeSigning" \
            "subjectKeyIdentifier=hash" "authorityKeyIdentifier=keyid" >signer.ext
        openssl x509 -req -in signer.csr -CA ca.pem -CAkey ca.key -days 30 -sha256 \
            -set_serial "0x$(openssl rand -hex 8)" -extfile signer.ext -out signer.pem 2>/dev/null
        rm -f signer.csr signer.ext
        chmod 644 ca.pem signer.pem
    ) || die "could not make the test certificate in $dir"
}

if [ "${1:-}" = "--make-test-certificate" ]; then
    [ $# -eq 2 ] || die "usage: $0 --make-test-certificate DIR"
    make_test_certificate "$2"
    exit 0
fi
[ $# -ge 1 ] || die "usage: $0 FILE... (see the head of this script)"
command -v osslsigncode >/dev/null || die "osslsigncode is missing (scripts/install-deps.sh)"

# The certificate's options for osslsigncode.
certificate=()
if [ -n "${MORVANE_SIGN_PKCS12:-}" ]; then
    [ -r "$MORVANE_SIGN_PKCS12" ] || die "cannot read MORVANE_SIGN_PKCS12 ($MORVANE_SIGN_PKCS12)"
    certificate=(-pkcs12 "$MORVANE_SIGN_PKCS12")
elif [ -n "${MORVANE_SIGN_CERT:-}" ]; then
    [ -r "$MORVANE_SIGN_CERT" ] || die "cannot read MORVANE_SIGN_CERT ($MORVANE_SIGN_CERT)"
    [ -r "${MORVANE_SIGN_KEY:-}" ] || die "MORVANE_SIGN_CERT needs a readable MORVANE_SIGN_KEY"
    certificate=(-certs "$MORVANE_SIGN_CERT" -key "$MORVANE_SIGN_KEY")
elif [ -n "${MORVANE_SIGN_TEST_DIR:-}" ]; then
    # Made again when missing or about to expire (it lives for 30 days).
    if ! openssl x509 -checkend 86400 -noout -in "$MORVANE_SIGN_TEST_DIR/signer.pem" \
        >/dev/null 2>&1; then
        make_test_certificate "$MORVANE_SIGN_TEST_DIR"
    fi
    certificate=(-certs "$MORVANE_SIGN_TEST_DIR/signer.pem" -key "$MORVANE_SIGN_TEST_DIR/signer.key")
else
    die "no certificate: set MORVANE_SIGN_PKCS12, MORVANE_SIGN_CERT and MORVANE_SIGN_KEY, or MORVANE_SIGN_TEST_DIR"
fi
if [ -n "${MORVANE_SIGN_PASSWORD_FILE:-}" ]; then
    [ -r "$MORVANE_SIGN_PASSWORD_FILE" ] || die "cannot read MORVANE_SIGN_PASSWORD_FILE"
    certificate+=(-readpass "$MORVANE_SIGN_PASSWORD_FILE")
fi

timestamp=()
if [ -n "${MORVANE_SIGN_TIMESTAMP_URL:-}" ]; then
    timestamp=(-ts "$MORVANE_SIGN_TIMESTAMP_URL")
    if [ -n "${MORVANE_SIGN_TIMESTAMP_CA:-}" ]; then
        timestamp+=(-HTTPS-CAfile "$MORVANE_SIGN_TIMESTAMP_CA")
    fi
fi

for file in "$@"; do
    [ -f "$file" ] || die "no such file: $file"
    case "${file,,}" in
        *.exe | *.msi) ;;
        *) die "only .exe and .msi files are signed here: $file" ;;
    esac
    # osslsigncode writes a new file; it replaces the original only when signing worked.
    work="$(mktemp -d "$(dirname "$file")/.signing.XXXXXX")"
    signed="$work/$(basename "$file")"
    if ! out="$(osslsigncode sign "${certificate[@]}" -h sha256 -n "KVX Morvane" \
        "${timestamp[@]}" -in "$file" -out "$signed" 2>&1)"; then
        rm -rf "$work"
        die "signing $file failed: $out"
    fi
    chmod --reference="$file" "$signed"
    mv -f "$signed" "$file"
    rmdir "$work"
    echo "signed $file${timestamp:+ (time-stamped)}"
done
