# shellcheck shell=bash
# Sourced by the scripts that run Windows programs under Wine: sets $wine and $wineserver,
# or says what is missing and exits.
# Wine's preloader must be there. Without it Wine reserves the Windows address ranges only
# after the C library and its heap are in place. The kernel puts the heap at random within
# 1 GiB above Wine's loader (0x7d000000), so now and then it covers the page where Windows'
# shared user data must go (0x7ffe0000): "failed to map the shared user data: c0000018",
# and the program (or a helper Wine starts for it) never runs. Two of 4,500 starts of a
# small program failed so; a test run starts Wine hundreds of times. The preloader
# reserves those ranges before anything else is loaded.
wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver64
[ -x "$wineserver" ] || wineserver=/usr/lib/wine/wineserver
for tool in "$wine" "$wineserver" /usr/lib/wine/wine64-preloader; do
    if [ ! -x "$tool" ]; then
        echo "missing $tool (scripts/install-deps.sh installs wine64 and wine64-preloader)" >&2
        exit 2
    fi
done
