#!/usr/bin/env bash
# Builds the two signed Windows Installer packages a school deploys, from this checkout:
#   Morvane-<version>-<arch>.msi   Morvane.exe, Tazmolt.exe and the page texts in
#                                  "Program Files\KVX Morvane", its "log" folder writable
#                                  by users, a Start-menu shortcut; uninstall entry
#                                  "KVX Morvane version <version>"
#   Pondrel-<version>-<arch>.msi   Pondrel.exe in "Program Files\KVX Pondrel", started at
#                                  every user's logon
# for x86 (the release: the i686 build) and x64 (the x86_64 build), with wixl from the
# package descriptions in packaging/. The programs are stripped release builds; their
# symbols are kept beside the packages in symbols/<arch>/ (the programs name them through
# a debug link, so gdb or a crash dump tool finds them). Every .exe and .msi is signed
# with scripts/sign.sh: by the certificate its environment names (see there), otherwise
# by a throwaway test certificate made in the output folder's test-signing/ (CI, the
# main job; not for deployment).
#
# usage: scripts/package.sh [--arch x86|x64|all] [--out DIR]
#   --arch   which packages (default all)
#   --out    the output folder (default build/packages, or packages/ in MORVANE_BUILD_ROOT)
# Environment:
#   MORVANE_PACKAGE_BUILDS=DIR   take the programs from DIR/win32 and DIR/win64 as they
#                                are, without building (CI, which has built them already)
#   MORVANE_PACKAGE_VERSION=V    package them as version V instead of the build's own
#                                (the tests' newer package for an upgrade)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"

arches=(x86 x64)
out="${MORVANE_BUILD_ROOT:-$root/build}/packages"
while [ $# -gt 0 ]; do
    case "$1" in
        --arch)
            case "${2:-}" in
                x86 | x64) arches=("$2") ;;
                all) arches=(x86 x64) ;;
                *) echo "package.sh: --arch x86, x64 or all" >&2; exit 2 ;;
            esac
            shift 2 ;;
        --out) out="$2"; shift 2 ;;
        --help) sed -n '2,28p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "package.sh: unknown argument $1 (see --help)" >&2; exit 2 ;;
    esac
done
mkdir -p "$out"
out="$(cd "$out" && pwd)"

if [ -z "${MORVANE_PACKAGE_BUILDS:-}" ]; then
    "$root/scripts/install-deps.sh" >&2
fi
for tool in wixl wixl-heat msibuild msiinfo osslsigncode python3; do
    command -v "$tool" >/dev/null || { echo "package.sh: $tool is missing (scripts/install-deps.sh)" >&2; exit 1; }
done

if [ -z "${MORVANE_SIGN_PKCS12:-}${MORVANE_SIGN_CERT:-}" ]; then
    export MORVANE_SIGN_TEST_DIR="$out/test-signing"
    echo "package.sh: signing with the throwaway test certificate in $MORVANE_SIGN_TEST_DIR" \
        "(set MORVANE_SIGN_PKCS12 or MORVANE_SIGN_CERT for a real one; see scripts/sign.sh)" >&2
fi

# The product code: one per product, version and architecture, the same for every build
# of them, so a rebuild of one version is the same product to Windows Installer.
product_code() {
    python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID("5690A6F1-9D31-4DDE-9C30-E6A86AD2C9CD"), " ".join(sys.argv[1:]))).upper())' "$@"
}

# Windows Installer compares versions as major.minor.build with major and minor below 256
# and build below 65536; the fourth field is kept but not compared.
check_version() {
    local IFS=.
    # shellcheck disable=SC2206
    local fields=($1)
    if [ ${#fields[@]} -ne 4 ] || [ "${fields[0]}" -gt 255 ] || [ "${fields[1]}" -gt 255 ] ||
        [ "${fields[2]}" -gt 65535 ] || [ "${fields[3]}" -gt 65535 ]; then
        echo "package.sh: version $1 does not fit a Windows Installer version" >&2
        exit 1
    fi
}

# Strips a program into the staging folder, keeping its symbols beside the packages.
strip_program() {
    local triple="$1" from="$2" to="$3" symbols="$4"
    local name
    name="$(basename "$from")"
    "$triple-objcopy" --only-keep-debug "$from" "$symbols/$name.debug"
    "$triple-objcopy" --strip-all "$from" "$to/$name"
    (cd "$symbols" && "$triple-objcopy" --add-gnu-debuglink="$name.debug" "$to/$name")
}

# What wixl cannot say: the log folder's permissions (standard users may create, change
# and delete files in it, the program writes there for the user who runs it) and the
# removal of what the program wrote there when the product is removed.
add_log_folder_rules() {
    local msi="$1"
    msibuild "$msi" -q "CREATE TABLE \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\` CHAR(72) NOT NULL, \`LockObject\` CHAR(72) NOT NULL, \`Table\` CHAR(32) NOT NULL, \`SDDLText\` LONGCHAR NOT NULL, \`Condition\` CHAR(255) PRIMARY KEY \`MsiLockPermissionsEx\`)"
    # SYSTEM and Administrators full control, Users modify (0x1301bf: read, write,
    # execute, delete), for the folder and everything created in it.
    msibuild "$msi" -q "INSERT INTO \`MsiLockPermissionsEx\` (\`MsiLockPermissionsEx\`, \`LockObject\`, \`Table\`, \`SDDLText\`) VALUES ('LogFolderUsersModify', 'LOGDIR', 'CreateFolder', 'D:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1301bf;;;BU)')"
    msibuild "$msi" -q "INSERT INTO \`RemoveFile\` (\`FileKey\`, \`Component_\`, \`FileName\`, \`DirProperty\`, \`InstallMode\`) VALUES ('LogFolderFiles', 'LogFolder', '*', 'LOGDIR', 2)"
}

package_arch() {
    local arch="$1" kind triple program_build
    case "$arch" in
        x86) kind=win32; triple=i686-w64-mingw32 ;;
        x64) kind=win64; triple=x86_64-w64-mingw32 ;;
    esac
    if [ -n "${MORVANE_PACKAGE_BUILDS:-}" ]; then
        program_build="$MORVANE_PACKAGE_BUILDS/$kind"
    else
        "$root/scripts/build.sh" "$kind" morvane_exe tazmolt_exe pondrel_exe >&2
        program_build="${MORVANE_BUILD_ROOT:-$root/build}/$kind"
    fi
    program_build="$(cd "$program_build" && pwd)"
    local version
    version="${MORVANE_PACKAGE_VERSION:-$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' \
        "$program_build/CMakeCache.txt")}"
    check_version "$version"

    local stage="$out/stage-$arch" symbols="$out/symbols/$arch"
    rm -rf "$stage" "$symbols"
    mkdir -p "$stage/programs" "$symbols"
    for program in Morvane Tazmolt Pondrel; do
        strip_program "$triple" "$program_build/$program.exe" "$stage/programs" "$symbols"
    done
    "$root/scripts/sign.sh" "$stage"/programs/*.exe >&2

    # Every build of this release is replaced by this package (see packaging/morvane.wxs).
    local upgrade_below heat_arch=() win64=no
    upgrade_below="$(echo "$version" | awk -F. '{ print $1 "." $2 "." $3 + 1 }')"
    if [ "$arch" = x64 ]; then
        heat_arch=(--win64)
        win64=yes
    fi

    # The page texts, listed for the package by wixl-heat.
    mkdir -p "$stage/messages"
    cp "$root"/messages/*.rtf "$stage/messages/"
    (cd "$stage" && find messages -name '*.rtf' | LC_ALL=C sort |
        wixl-heat -p messages/ --var var.MessagesDir --directory-ref MESSAGESDIR \
            --component-group PageTexts "${heat_arch[@]}" >messages.wxs)

    local morvane="$out/Morvane-$version-$arch.msi" pondrel="$out/Pondrel-$version-$arch.msi"
    rm -f "$morvane" "$pondrel"
    # wixl takes the sources relative to the folder it runs in.
    (
        cd "$stage"
        wixl -a "$arch" -D Version="$version" -D UpgradeBelow="$upgrade_below" -D Arch="$arch" \
            -D Win64="$win64" \
            -D ProgramDir=programs -D MessagesDir=messages -D ProductCode="$(product_code Morvane "$arch" "$version")" \
            -o "$morvane" "$root/packaging/morvane.wxs" messages.wxs 2>"$stage/wixl-morvane.log" ||
            { cat "$stage/wixl-morvane.log" >&2; exit 1; }
        wixl -a "$arch" -D Version="$version" -D UpgradeBelow="$upgrade_below" -D Arch="$arch" \
            -D Win64="$win64" \
            -D ProgramDir=programs -D ProductCode="$(product_code Pondrel "$arch" "$version")" \
            -o "$pondrel" "$root/packaging/pondrel.wxs" 2>"$stage/wixl-pondrel.log" ||
            { cat "$stage/wixl-pondrel.log" >&2; exit 1; }
    )
    add_log_folder_rules "$morvane"
    "$root/scripts/sign.sh" "$morvane" "$pondrel" >&2
    rm -rf "$stage"
    echo "$morvane"
    echo "$pondrel"
}

for arch in "${arches[@]}"; do
    package_arch "$arch"
done
