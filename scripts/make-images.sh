#!/usr/bin/env bash
# Draws the window's images into res/ with ImageMagick: the application icon, the logo
# of the window's header, the warning and check marks, and the result grid's arrow.
# The images are committed; run this only to change them.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$root/res"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$out"

# The emblem: a laptop on a blue tile with a green pulse on its screen, drawn at 256.
emblem() {
    convert -size 256x256 xc:none \
        -fill '#1f5fa8' -draw 'roundrectangle 8,8 247,247 44,44' \
        -fill white -draw 'roundrectangle 48,58 207,170 10,10' \
        -fill '#1f5fa8' -draw 'rectangle 60,70 195,158' \
        -fill white -draw 'polygon 28,184 227,184 211,204 44,204' \
        -stroke '#3ddc84' -strokewidth 12 -fill none \
        -draw 'stroke-linejoin round stroke-linecap round polyline 70,118 100,118 116,88 136,146 152,106 162,118 186,118' \
        "$1"
}
emblem "$work/emblem.png"
# Few sizes, so the program stays small: Windows scales the nearest one.
for s in 16 24 32 48 256; do
    convert "$work/emblem.png" -resize ${s}x${s} "$work/app-$s.png"
done
convert "$work"/app-{16,24,32,48,256}.png "$out/morvane.ico"

# The logo: the emblem and the name on white, twice the header's 270 x 81.
convert -size 540x162 xc:white \
    \( "$work/emblem.png" -resize 122x122 \) -geometry +20+20 -composite \
    -font DejaVu-Sans-Bold -pointsize 58 -fill '#1f3d66' -annotate +158+92 'Morvane' \
    -font DejaVu-Sans -pointsize 21 -fill '#5a6b80' -annotate +161+128 'laptop check for exams' \
    -colors 64 -type Palette -compress RLE "BMP3:$out/logo.bmp"

# The warning mark: a yellow triangle with a black exclamation mark.
convert -size 256x256 xc:none \
    -fill '#f5c400' -stroke '#8a6d00' -strokewidth 10 \
    -draw 'stroke-linejoin round polygon 128,18 244,228 12,228' \
    -stroke none -fill black -draw 'roundrectangle 114,78 142,170 10,10' \
    -draw 'circle 128,198 128,182' "$work/warning.png"
# The check mark: a green tick.
convert -size 256x256 xc:none \
    -fill '#1e9e3a' -draw 'circle 128,128 128,10' \
    -stroke white -strokewidth 30 -fill none \
    -draw 'stroke-linejoin round stroke-linecap round polyline 70,134 110,174 188,88' "$work/checked.png"
for mark in warning checked; do
    for s in 16 24 32 48; do
        convert "$work/$mark.png" -resize ${s}x${s} "$work/$mark-$s.png"
    done
    convert "$work"/$mark-{16,24,32,48}.png "$out/$mark.ico"
done

# The arrow of each result row: a black chevron on white, 16 x 16.
convert -size 64x64 xc:white -stroke black -strokewidth 10 -fill none \
    -draw 'stroke-linejoin miter polyline 22,12 44,32 22,52' -resize 16x16 \
    -type TrueColor "BMP3:$out/right_arrow.bmp"
echo "images written to $out"
