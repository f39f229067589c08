#!/bin/bash
# Makes the Wine prefix $WINEPREFIX ready for Morvane's window: a fresh prefix that
# claims Windows 10 (Morvane's run needs it), Wine's Tahoma and Marlett in its fonts
# folder (the window's font, and the caption buttons), and a virtual desktop of
# 1600 x 1200 in which Wine draws the windows' frames itself, as Windows does (a bare
# X display has no window manager to draw them).
# Only Tahoma's regular face is taken: Wine's bold face has no outlines for the larger
# sizes, and Wine makes the bold of the regular face instead.
set -u
# shellcheck source=scripts/wine-tools.sh
. "$(dirname "$0")/wine-tools.sh"
: "${WINEPREFIX:?set WINEPREFIX}"

"$wineserver" -k >/dev/null 2>&1 || true
rm -rf "$WINEPREFIX"
"$wine" wineboot -i >/dev/null 2>&1 || { echo "wineboot failed" >&2; exit 1; }
"$wineserver" -w
"$wine" winecfg -v win10 >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1
"$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1600x1200 /f >/dev/null 2>&1
"$wineserver" -w
for font in tahoma.ttf marlett.ttf; do
    if [ -f "/usr/share/wine/fonts/$font" ]; then
        cp "/usr/share/wine/fonts/$font" "$WINEPREFIX/drive_c/windows/Fonts/"
    else
        echo "no /usr/share/wine/fonts/$font (package fonts-wine): the window shows another font" >&2
    fi
done
