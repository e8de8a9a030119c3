#!/usr/bin/env python3
"""Draws the launcher's default icon, a parcel, and writes it as vastel.ico.

Run by hand when the design changes; the .ico is committed. Each size is a
32-bit BMP image (colour rows bottom-up, then a 1-bit AND mask), the form
every Windows version reads.
"""
import struct
import sys

SIZES = (16, 32, 48)


def pixel(x, y, n):
    """RGBA of the parcel at (x, y) in an n-by-n image, y downwards."""
    margin = max(1, n // 8)
    left, right, top, bottom = margin, n - 1 - margin, margin + n // 8, n - 1 - margin
    if not (left <= x <= right and top <= y <= bottom):
        return (0, 0, 0, 0)
    edge = x in (left, right) or y in (top, bottom)
    lid = y <= top + n // 5
    tape = abs(x - n // 2) <= max(0, n // 16)
    if edge:
        return (90, 52, 20, 255)
    if tape:
        return (236, 210, 120, 255)
    if lid:
        return (214, 150, 82, 255)
    return (196, 128, 62, 255)


def image(n):
    header = struct.pack("<IiiHHIIiiII", 40, n, 2 * n, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = bytearray()
    for y in reversed(range(n)):
        for x in range(n):
            r, g, b, a = pixel(x, y, n)
            colour += bytes((b, g, r, a))
    row_bytes = ((n + 31) // 32) * 4
    mask = bytearray()
    for y in reversed(range(n)):
        row = bytearray(row_bytes)
        for x in range(n):
            if pixel(x, y, n)[3] == 0:
                row[x // 8] |= 0x80 >> (x % 8)
        mask += row
    return header + bytes(colour) + bytes(mask)


def main(path):
    images = [image(n) for n in SIZES]
    out = bytearray(struct.pack("<HHH", 0, 1, len(images)))
    offset = 6 + 16 * len(images)
    for n, data in zip(SIZES, images):
        out += struct.pack("<BBBBHHII", n % 256, n % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    for data in images:
        out += data
    with open(path, "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "vastel.ico")
