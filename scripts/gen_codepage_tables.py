#!/usr/bin/env python3
"""Writes the 8-bit code page tables (byte -> Unicode code point) into src/core/codepage.cpp.

The tables come from Python's built-in codecs. Code page 1252 leaves five bytes
(0x81, 0x8D, 0x8F, 0x90, 0x9D) undefined; Windows maps each of them to the C1 control
character of the same value, and so do these tables.

Usage: python3 scripts/gen_codepage_tables.py   (rewrites the marked block in place)
"""
import pathlib

PAGES = [(1252, "cp1252"), (850, "cp850"), (437, "cp437")]
BEGIN = "// BEGIN GENERATED CODE PAGE TABLES"
END = "// END GENERATED CODE PAGE TABLES"


def table(codec):
    points = []
    for b in range(256):
        try:
            text = bytes([b]).decode(codec)
        except UnicodeDecodeError:
            text = chr(b)  # undefined byte: the C1 control of the same value
        assert len(text) == 1
        points.append(ord(text))
    assert len(set(points)) == 256, codec
    return points


def render():
    out = [BEGIN, "// Written by scripts/gen_codepage_tables.py; do not edit by hand."]
    for page, codec in PAGES:
        points = table(codec)
        out.append(f"constexpr std::array<char16_t, 256> kCp{page} = {{")
        for row in range(0, 256, 8):
            cells = ", ".join(f"0x{p:04X}" for p in points[row:row + 8])
            out.append(f"    {cells},  // 0x{row:02X}")
        out.append("};")
    out.append(END)
    return "\n".join(out)


def main():
    path = pathlib.Path(__file__).resolve().parent.parent / "src" / "core" / "codepage.cpp"
    text = path.read_text()
    start = text.index(BEGIN)
    stop = text.index(END) + len(END)
    path.write_text(text[:start] + render() + text[stop:])


if __name__ == "__main__":
    main()
