#!/usr/bin/env bash
# Installs the Debian packages the project needs, only those that are missing.
set -euo pipefail

packages=(
    cmake ninja-build ccache g++ pkg-config git
    libgtest-dev libbenchmark-dev zlib1g-dev
    g++-mingw-w64-x86-64-posix g++-mingw-w64-i686-posix binutils-mingw-w64-x86-64
    binutils-mingw-w64-i686 libz-mingw-w64-dev
    wine64 wine64-preloader fonts-wine msitools xvfb imagemagick
    clang-format unzip zip python3
    libcurl4-openssl-dev libssl-dev openssl
    liblnk-utils
    libboost1.81-dev libboost-url1.81-dev libsqlite3-dev libsodium-dev tzdata
    postgresql libpq-dev util-linux haproxy
    clang
    wixl osslsigncode
    chromium nodejs
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

# Node.js builds that bundle npm conflict with Debian's own npm package: ask for it only
# when no npm came with node.
command -v npm >/dev/null || missing+=(npm)

if [ ${#missing[@]} -eq 0 ]; then
    echo "install-deps: all packages present"
    exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
