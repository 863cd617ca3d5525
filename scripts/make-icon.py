#!/usr/bin/env python3
"""Draws the installer's icon (a rounded tile with a down arrow into a tray) and writes it as a
Windows icon file with 16, 32, 48 and 256 pixel images at 32 bits per pixel (the 48 and 256
pixel images as PNG, which Windows reads in icons from Vista on, the others as DIBs: a 48 pixel
DIB would weigh 9 KB of the installer). Usage: make-icon.py OUT.ico"""
import struct, sys, zlib

def coverage(size, x, y):
    """Returns (tile, mark) coverage in 0..1 for the pixel centre (x, y) in a 0..1 square."""
    r = 0.18  # corner radius of the tile
    def in_tile(px, py):
        qx = min(max(px, r + 0.02), 0.98 - r)
        qy = min(max(py, r + 0.02), 0.98 - r)
        return (px - qx) ** 2 + (py - qy) ** 2 <= r * r
    def in_mark(px, py):
        shaft = 0.44 <= px <= 0.56 and 0.20 <= py <= 0.52
        head = py >= 0.46 and py <= 0.66 and abs(px - 0.5) <= (0.66 - py) * 1.1
        tray = (0.62 <= py <= 0.78 and (0.22 <= px <= 0.32 or 0.68 <= px <= 0.78)) or \
               (0.70 <= py <= 0.80 and 0.22 <= px <= 0.78)
        return shaft or head or tray
    n = 4  # supersampling per axis
    tile = mark = 0
    for i in range(n):
        for j in range(n):
            px = x + (i + 0.5) / n / size
            py = y + (j + 0.5) / n / size
            if in_tile(px, py):
                tile += 1
                if in_mark(px, py):
                    mark += 1
    return tile / (n * n), mark / (n * n)

def render(size):
    """Rows top to bottom of (b, g, r, a) bytes."""
    rows = []
    for y in range(size):
        row = bytearray()
        for x in range(size):
            t, m = coverage(size, x / size, y / size)
            g = y / max(size - 1, 1)  # vertical gradient, deep blue to teal
            base = (int(40 + 10 * g), int(90 + 80 * g), int(200 - 40 * g))  # r, g, b
            if t == 0:
                row += b"\0\0\0\0"
                continue
            mix = m / t
            rr = int(base[0] * (1 - mix) + 255 * mix)
            gg = int(base[1] * (1 - mix) + 255 * mix)
            bb = int(base[2] * (1 - mix) + 255 * mix)
            row += bytes((bb, gg, rr, int(255 * t)))
        rows.append(bytes(row))
    return rows

def dib(size, rows):
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    pixels = b"".join(reversed(rows))
    mask_row = ((size + 31) // 32) * 4
    mask = bytes(mask_row * size)  # transparency comes from alpha
    return header + pixels + mask

def png(size, rows):
    lines = []
    for row in rows:
        rgba = bytearray()
        for i in range(0, len(row), 4):
            b, g, r, a = row[i:i + 4]
            rgba += bytes((r, g, b, a))
        lines.append(b"\0" + bytes(rgba))
    raw = b"".join(lines)
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)) +
            chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))

def main():
    sizes = [16, 32, 48, 256]
    images = [png(s, render(s)) if s >= 48 else dib(s, render(s)) for s in sizes]
    out = struct.pack("<HHH", 0, 1, len(sizes))
    offset = 6 + 16 * len(sizes)
    for s, data in zip(sizes, images):
        out += struct.pack("<BBBBHHII", s % 256, s % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)

if __name__ == "__main__":
    main()
