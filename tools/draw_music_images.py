#!/usr/bin/env python3
"""Draws the music player's images of the default theme: plain shapes,
anti-aliased by supersampling, written as RGBA PNGs with the standard library.

    tools/draw_music_images.py themes/default/images
"""
import math
import struct
import sys
import zlib

SS = 4  # samples per pixel along each axis


def png(path, width, height, pixel):
    """pixel(x, y) -> (r, g, b, a) for the pixel centre, in pixels."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)
        for x in range(width):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(SS):
                for sx in range(SS):
                    r, g, b, a = pixel(x + (sx + 0.5) / SS, y + (sy + 0.5) / SS)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            n = SS * SS
            alpha = acc[3] / n
            if alpha > 0:
                rows += bytes(int(min(255, c / acc[3])) for c in acc[:3])
            else:
                rows += b"\0\0\0"
            rows.append(int(round(alpha)))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


CLEAR = (0, 0, 0, 0)
LIGHT = (235, 240, 248, 255)
ACCENT = (70, 150, 235, 255)


def in_note(x, y, s):
    """An eighth note in a square of side s: head, stem and flag."""
    hx, hy = 0.38 * s, 0.72 * s
    dx, dy = (x - hx) / (0.17 * s), (y - hy) / (0.12 * s)
    c, k = math.cos(-0.45), math.sin(-0.45)
    if (dx * c - dy * k) ** 2 + (dx * k + dy * c) ** 2 <= 1:
        return True
    if 0.50 * s <= x <= 0.56 * s and 0.18 * s <= y <= 0.70 * s:
        return True
    # the flag: a band from the stem's top to the right and down
    if 0.56 * s <= x <= 0.76 * s:
        top = 0.18 * s + (x - 0.56 * s) * 0.9
        return top <= y <= top + 0.09 * s
    return False


def music_icon(x, y):
    s = 128
    cx, cy = x - s / 2, y - s / 2
    if in_note(x, y, s):
        return LIGHT
    if cx * cx + cy * cy <= (0.48 * s) ** 2:
        t = y / s
        return (int(40 + 30 * (1 - t)), int(95 + 55 * (1 - t)), int(180 + 55 * (1 - t)), 255)
    return CLEAR


def arrange_indicator(x, y):
    # Two triangles, up and down, side by side with a bar between.
    s = 48
    u = x / s
    if 0.44 <= u <= 0.56 and 0.2 * s <= y <= 0.8 * s:
        return LIGHT
    top = 0.05 * s + abs(u - 0.5) * 0.9 * s
    if y >= top and y <= 0.38 * s and 0.1 <= u <= 0.9:
        return ACCENT
    bottom = 0.95 * s - abs(u - 0.5) * 0.9 * s
    if y <= bottom and y >= 0.62 * s and 0.1 <= u <= 0.9:
        return ACCENT
    return CLEAR


def logo_on_my_pc(x, y):
    # A screen on a stand with a note on it.
    w, h = 160, 96
    if 0.08 * w <= x <= 0.92 * w and 0.04 * h <= y <= 0.74 * h:
        if 0.13 * w <= x <= 0.87 * w and 0.11 * h <= y <= 0.67 * h:
            nx, ny = (x - 0.5 * w) + 32, (y - 0.39 * h) + 32
            if 0 <= nx < 64 and 0 <= ny < 64 and in_note(nx, ny, 64):
                return LIGHT
            return (30, 60, 100, 255)
        return (150, 165, 180, 255)
    if 0.46 * w <= x <= 0.54 * w and 0.74 * h <= y <= 0.88 * h:
        return (150, 165, 180, 255)
    if 0.3 * w <= x <= 0.7 * w and 0.88 * h <= y <= 0.95 * h:
        return (150, 165, 180, 255)
    return CLEAR


def cover_placeholder(x, y):
    s = 256
    if 0.2 * s <= x <= 0.8 * s and 0.2 * s <= y <= 0.8 * s and in_note(x - 0.2 * s, y - 0.2 * s, 0.6 * s):
        return (200, 215, 235, 255)
    t = (x + y) / (2 * s)
    return (int(34 + 20 * (1 - t)), int(48 + 40 * (1 - t)), int(70 + 60 * (1 - t)), 255)


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else "themes/default/images"
    png(folder + "/music-module-icon.png", 128, 128, music_icon)
    png(folder + "/arrange-indicator-img.png", 48, 48, arrange_indicator)
    png(folder + "/logo-onmypc.png", 160, 96, logo_on_my_pc)
    png(folder + "/music-cover-placeholder.png", 256, 256, cover_placeholder)


if __name__ == "__main__":
    main()
