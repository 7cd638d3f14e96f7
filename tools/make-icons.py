#!/usr/bin/env python3
"""Renders the application logo into the icon files the page and the host use.

Usage: make-icons.py SVG OUTDIR
Writes OUTDIR/icons/app-icon/{app-icon.ico, icon_NxN.png, icon_NxN@2x.png},
OUTDIR/favicon.ico and OUTDIR/apple-touch-icon.png. Files are rewritten only
when their bytes change, so repeated builds leave timestamps alone.
"""
import os
import struct
import subprocess
import sys

from write_if_changed import write_if_changed

SIZES = [16, 32, 128, 256, 512]
ICO_SIZES = [16, 24, 32, 48, 64, 128, 256]
FAVICON_SIZES = [16, 32, 48]


def render(svg: str, px: int) -> bytes:
    return subprocess.run(
        ["rsvg-convert", "-w", str(px), "-h", str(px), "-f", "png", svg],
        check=True, capture_output=True).stdout


def ico(images: list[tuple[int, bytes]]) -> bytes:
    # PNG-compressed entries; a width or height byte of 0 means 256.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for px, png in images:
        side = 0 if px >= 256 else px
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(png), offset)
        blobs += png
        offset += len(png)
    return header + entries + blobs


def main() -> None:
    svg, out = sys.argv[1], sys.argv[2]
    cache: dict[int, bytes] = {}

    def png(px: int) -> bytes:
        if px not in cache:
            cache[px] = render(svg, px)
        return cache[px]

    icon_dir = os.path.join(out, "icons", "app-icon")
    for px in SIZES:
        write_if_changed(os.path.join(icon_dir, f"icon_{px}x{px}.png"), png(px))
        write_if_changed(os.path.join(icon_dir, f"icon_{px}x{px}@2x.png"), png(2 * px))
    write_if_changed(os.path.join(icon_dir, "app-icon.ico"), ico([(px, png(px)) for px in ICO_SIZES]))
    write_if_changed(os.path.join(out, "favicon.ico"), ico([(px, png(px)) for px in FAVICON_SIZES]))
    write_if_changed(os.path.join(out, "apple-touch-icon.png"), png(180))


if __name__ == "__main__":
    main()
