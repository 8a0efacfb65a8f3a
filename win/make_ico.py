#!/usr/bin/env python3
"""Wraps the application's PNG icon in a Windows .ico file (one PNG-compressed image).

Usage: make_ico.py ICON.png OUT.ico
"""
import struct
import sys


def main() -> None:
    png_path, ico_path = sys.argv[1], sys.argv[2]
    with open(png_path, "rb") as f:
        png = f.read()
    if png[:8] != b"\x89PNG\r\n\x1a\n":
        sys.exit(f"{png_path}: not a PNG file")
    width, height = struct.unpack(">II", png[16:24])
    # An .ico entry stores 256 as 0.
    header = struct.pack("<HHH", 0, 1, 1)
    entry = struct.pack("<BBBBHHII", width % 256, height % 256, 0, 0, 1, 32, len(png), 6 + 16)
    with open(ico_path, "wb") as f:
        f.write(header + entry + png)


if __name__ == "__main__":
    main()
