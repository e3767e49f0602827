#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Draws the program's pictures and writes them beside this script.

  banner.bmp     200 x 150, 24-bit: the banner of the main window
  tessmoor.ico   one icon group: 32 x 32 in 2 colours, 32 x 32 and 16 x 16 in
                 16 colours, a window symbol
  tessmoor.png   256 x 256 with transparency, the same symbol for packaging

Standard library only; the files are written byte by byte, so the same script
gives the same bytes on every machine. Run: python3 make-resources.py
"""

import math
import os
import struct
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))

# ---------------------------------------------------------------------------
# A 5 x 7 pixel font for the letters the banner needs.

GLYPHS = {
    "T": ["#####", "..#..", "..#..", "..#..", "..#..", "..#..", "..#.."],
    "e": [".....", ".....", ".###.", "#...#", "#####", "#....", ".###."],
    "s": [".....", ".....", ".####", "#....", ".###.", "....#", "####."],
    "m": [".....", ".....", "##.#.", "#.#.#", "#.#.#", "#.#.#", "#.#.#"],
    "o": [".....", ".....", ".###.", "#...#", "#...#", "#...#", ".###."],
    "r": [".....", ".....", "#.##.", "##..#", "#....", "#....", "#...."],
    "O": [".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."],
    "B": ["####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."],
    "J": ["..###", "...#.", "...#.", "...#.", "...#.", "#..#.", ".##.."],
    "M": ["#...#", "##.##", "#.#.#", "#.#.#", "#...#", "#...#", "#...#"],
    "D": ["###..", "#..#.", "#...#", "#...#", "#...#", "#..#.", "###.."],
    "E": ["#####", "#....", "#....", "####.", "#....", "#....", "#####"],
    "L": ["#....", "#....", "#....", "#....", "#....", "#....", "#####"],
    "R": ["####.", "#...#", "#...#", "####.", "#.#..", "#..#.", "#...#"],
    "G": [".###.", "#...#", "#....", "#.###", "#...#", "#...#", ".###."],
    " ": ["....."] * 7,
}


def text_width(text, scale):
    return (len(text) * 6 - 1) * scale


def text_coverage(text, scale, x0, y0, x, y, samples=4):
    """How much of pixel (x, y) the text covers, from 0 to 1."""
    hits = 0
    for sy in range(samples):
        for sx in range(samples):
            u = (x + (sx + 0.5) / samples - x0) / scale
            v = (y + (sy + 0.5) / samples - y0) / scale
            if u < 0 or v < 0 or v >= 7:
                continue
            index, column = divmod(int(u), 6)
            if index >= len(text) or column >= 5:
                continue
            if GLYPHS[text[index]][int(v)][column] == "#":
                hits += 1
    return hits / (samples * samples)


def mix(a, b, t):
    return tuple(round(a[i] + (b[i] - a[i]) * t) for i in range(3))


# ---------------------------------------------------------------------------
# The banner: a wire mesh under the program's title.


def segment_distance(px, py, ax, ay, bx, by):
    dx, dy = bx - ax, by - ay
    t = ((px - ax) * dx + (py - ay) * dy) / (dx * dx + dy * dy)
    t = max(0.0, min(1.0, t))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def mesh_segments(width):
    # A low hill of triangles, fixed so that the picture never changes.
    columns, rows = 9, 3
    points = {}
    for r in range(rows + 1):
        for c in range(columns + 1):
            x = c * width / columns + (((c * 7 + r * 3) % 5) - 2) * 2.0
            y = 104 + r * 14 - 9 * math.sin(math.pi * c / columns) + ((c * 5 + r) % 3) * 2
            points[(c, r)] = (x, y)
    segments = []
    for r in range(rows + 1):
        for c in range(columns + 1):
            if c < columns:
                segments.append(points[(c, r)] + points[(c + 1, r)])
            if r < rows:
                segments.append(points[(c, r)] + points[(c, r + 1)])
            if c < columns and r < rows:
                corner = (c + 1, r + 1) if (c + r) % 2 == 0 else (c + 1, r)
                start = (c, r) if (c + r) % 2 == 0 else (c, r + 1)
                segments.append(points[start] + points[corner])
    return segments


def draw_banner(width=200, height=150):
    top, bottom = (12, 34, 74), (18, 96, 120)
    line, title, shadow, subtitle = (120, 200, 220), (255, 255, 255), (6, 16, 40), (190, 230, 240)
    segments = mesh_segments(width)
    title_text, title_scale = "Tessmoor", 3.6
    sub_text, sub_scale = "OBJ MODEL MERGER", 1.6
    tx = (width - text_width(title_text, title_scale)) / 2
    ty = 22
    sx = (width - text_width(sub_text, sub_scale)) / 2
    sy = 60
    rows = []
    for y in range(height):
        row = []
        for x in range(width):
            colour = mix(top, bottom, y / (height - 1))
            if y > 80:
                near = min(segment_distance(x + 0.5, y + 0.5, *s) for s in segments)
                if near < 1.2:
                    colour = mix(colour, line, (1.2 - near) / 1.2 * 0.8)
            cover = text_coverage(title_text, title_scale, tx + 2, ty + 2, x, y)
            if cover:
                colour = mix(colour, shadow, cover * 0.7)
            cover = text_coverage(title_text, title_scale, tx, ty, x, y)
            if cover:
                colour = mix(colour, title, cover)
            cover = text_coverage(sub_text, sub_scale, sx, sy, x, y)
            if cover:
                colour = mix(colour, subtitle, cover)
            row.append(colour)
        rows.append(row)
    return rows


def bmp_bytes(rows):
    height, width = len(rows), len(rows[0])
    stride = (width * 3 + 3) // 4 * 4
    pixels = bytearray()
    for row in reversed(rows):  # bottom-up
        line = bytearray()
        for r, g, b in row:
            line += bytes((b, g, r))
        pixels += line + bytes(stride - len(line))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(pixels), 2835, 2835, 0, 0)
    offset = 14 + len(header)
    return b"BM" + struct.pack("<IHHI", offset + len(pixels), 0, 0, offset) + header + pixels


# ---------------------------------------------------------------------------
# The icon: a generic window, drawn on a grid of 32 units.

BLACK, NAVY, GREY, SILVER, WHITE = (0, 0, 0), (0, 0, 128), (128, 128, 128), (192, 192, 192), (
    255, 255, 255)
SHADOW = "shadow"

# Rectangles (left, top, right, bottom) in units, painted in order.
WINDOW_SHAPES = [
    ((4, 6, 32, 30), SHADOW),
    ((1, 3, 30, 28), BLACK),  # frame
    ((2, 4, 29, 10), NAVY),  # title bar
    ((2, 10, 29, 27), WHITE),  # client area
    ((24, 6, 28, 8), SILVER),  # close button
    ((4, 12, 20, 14), GREY),  # lines of text
    ((4, 16, 26, 18), GREY),
    ((4, 20, 16, 22), GREY),
]

# The 16 colours of the standard palette, in the usual order.
PALETTE_16 = [
    (0, 0, 0), (128, 0, 0), (0, 128, 0), (128, 128, 0), (0, 0, 128), (128, 0, 128), (0, 128, 128),
    (192, 192, 192), (128, 128, 128), (255, 0, 0), (0, 255, 0), (255, 255, 0), (0, 0, 255),
    (255, 0, 255), (0, 255, 255), (255, 255, 255)
]
PALETTE_2 = [(0, 0, 0), (255, 255, 255)]


def icon_pixels(size, two_colours):
    """Rows of (r, g, b) or None for transparent, one colour per pixel."""
    unit = size / 32
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            u, v = (x + 0.5) / unit, (y + 0.5) / unit
            colour = None
            for (left, top, right, bottom), paint in WINDOW_SHAPES:
                if left <= u < right and top <= v < bottom:
                    if paint == SHADOW:
                        colour = None if two_colours else GREY
                    elif two_colours:
                        # Frame, title bar and text in black on white.
                        colour = BLACK if paint in (BLACK, NAVY, GREY) else WHITE
                    else:
                        colour = paint
            row.append(colour)
        rows.append(row)
    return rows


def ico_image(rows, palette):
    size = len(rows)
    bits = 1 if len(palette) == 2 else 4
    xor_stride = (size * bits + 31) // 32 * 4
    and_stride = (size + 31) // 32 * 4
    xor, mask = bytearray(), bytearray()
    for row in reversed(rows):  # bottom-up
        indices = [palette.index(c) if c is not None else 0 for c in row]
        line = bytearray(xor_stride)
        for x, index in enumerate(indices):
            if bits == 1:
                line[x // 8] |= index << (7 - x % 8)
            else:
                line[x // 2] |= index << (4 if x % 2 == 0 else 0)
        xor += line
        line = bytearray(and_stride)
        for x, colour in enumerate(row):
            if colour is None:
                line[x // 8] |= 1 << (7 - x % 8)
        mask += line
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, bits, 0, len(xor) + len(mask), 0,
                         0, len(palette), 0)
    colours = b"".join(bytes((b, g, r, 0)) for r, g, b in palette)
    return header + colours + bytes(xor) + bytes(mask), bits


def ico_bytes(images):
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries, data = b"", b""
    for size, palette, (image, bits) in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, len(palette) % 256, 0, 1, bits,
                               len(image), offset + len(data))
        data += image
    return directory + entries + data


def icon_rgba(size, samples=4):
    """The symbol at any size, smooth edges, the shadow half transparent."""
    unit = size / 32
    rows = []
    for y in range(size):
        row = []
        for x in range(size):
            acc = [0.0, 0.0, 0.0, 0.0]
            for sy in range(samples):
                for sx in range(samples):
                    u = (x + (sx + 0.5) / samples) / unit
                    v = (y + (sy + 0.5) / samples) / unit
                    colour, alpha = (0, 0, 0), 0.0
                    for (left, top, right, bottom), paint in WINDOW_SHAPES:
                        if left <= u < right and top <= v < bottom:
                            if paint == SHADOW:
                                colour, alpha = (0, 0, 0), 0.35
                            elif paint == NAVY:
                                # A little depth in the title bar.
                                colour, alpha = mix((30, 60, 170), NAVY, (v - top) / (bottom - top)), 1.0
                            else:
                                colour, alpha = paint, 1.0
                    for i in range(3):
                        acc[i] += colour[i] * alpha
                    acc[3] += alpha
            n = samples * samples
            alpha = acc[3] / n
            if alpha > 0:
                row.append(tuple(round(acc[i] / acc[3]) for i in range(3)) + (round(alpha * 255),))
            else:
                row.append((0, 0, 0, 0))
        rows.append(row)
    return rows


def png_bytes(rows):
    height, width = len(rows), len(rows[0])
    raw = b"".join(b"\0" + bytes(c for pixel in row for c in pixel) for row in rows)

    def chunk(kind, payload):
        body = kind + payload
        return struct.pack(">I", len(payload)) + body + struct.pack(">I", zlib.crc32(body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) +
            chunk(b"IEND", b""))


def write(name, data):
    with open(os.path.join(HERE, name), "wb") as out:
        out.write(data)
    print(f"{name}: {len(data)} bytes")


def main():
    write("banner.bmp", bmp_bytes(draw_banner()))
    write("tessmoor.ico", ico_bytes([
        (32, PALETTE_2, ico_image(icon_pixels(32, True), PALETTE_2)),
        (32, PALETTE_16, ico_image(icon_pixels(32, False), PALETTE_16)),
        (16, PALETTE_16, ico_image(icon_pixels(16, False), PALETTE_16)),
    ]))
    write("tessmoor.png", png_bytes(icon_rgba(256)))


if __name__ == "__main__":
    main()
