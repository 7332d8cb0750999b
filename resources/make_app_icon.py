#!/usr/bin/env python3
"""Draws the application's icon (AppIcon.png, 256 x 256): a blue rounded square holding a white pointer over a
window outline. Run it again after changing the drawing; the PNG is committed."""
import math
import struct
import zlib

SIZE = 256


def inside_rounded(x, y, left, top, right, bottom, radius):
    cx = min(max(x, left + radius), right - radius)
    cy = min(max(y, top + radius), bottom - radius)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def inside_polygon(x, y, points):
    inside = False
    for i in range(len(points)):
        (x1, y1), (x2, y2) = points[i], points[(i + 1) % len(points)]
        if (y1 > y) != (y2 > y) and x < (x2 - x1) * (y - y1) / (y2 - y1) + x1:
            inside = not inside
    return inside


POINTER = [(118, 92), (118, 206), (146, 180), (166, 224), (186, 215), (166, 172), (204, 170)]


def pixel(x, y):
    if not inside_rounded(x, y, 12, 12, 244, 244, 56):
        return (0, 0, 0, 0)
    t = y / SIZE
    base = (int(40 + 30 * t), int(110 + 40 * t), int(230 - 30 * t), 255)
    window = inside_rounded(x, y, 52, 60, 204, 176, 14) and not inside_rounded(x, y, 60, 84, 196, 168, 8)
    bar = 52 <= x <= 204 and 60 <= y <= 84 and inside_rounded(x, y, 52, 60, 204, 176, 14)
    if inside_polygon(x + 0.5, y + 0.5, POINTER):
        return (255, 255, 255, 255)
    if window or bar:
        return (225, 235, 255, 255)
    return base


def write_png(path):
    rows = b"".join(b"\x00" + bytes(c for x in range(SIZE) for c in pixel(x, y)) for y in range(SIZE))
    chunk = lambda kind, data: struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


if __name__ == "__main__":
    import os
    write_png(os.path.join(os.path.dirname(os.path.abspath(__file__)), "AppIcon.png"))
