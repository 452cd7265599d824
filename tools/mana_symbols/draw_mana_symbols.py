#!/usr/bin/env python3
"""Draws the mana-symbol images the collection workbook puts in its "Mana
Symbols" column, and their manifest, into assets/mana-symbols/.

The set is the program's own: coloured discs with a stroked letter, digit or
sign, split discs for the hybrid symbols.  Nothing is copied from anywhere,
so the manifest's attribution can say so.  It covers the five colours, {C},
{S}, {X}, {0} to {20}, the hybrid, two-brid, Phyrexian and hybrid Phyrexian
symbols.  Needs nothing beyond python3; the output is deterministic and
committed.  usage: draw_mana_symbols.py [OUTPUT_FOLDER]
"""
import json
import math
import os
import struct
import sys
import zlib

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIZE = 64
CENTRE = SIZE / 2
RADIUS = 30.5
INK = (17, 17, 17)

FILLS = {
    "W": (248, 243, 214),
    "U": (160, 204, 236),
    "B": (186, 176, 170),
    "R": (238, 154, 122),
    "G": (150, 200, 146),
    "generic": (204, 196, 192),
}
COLOURS = "WUBRG"
HYBRID_PAIRS = ["W/U", "W/B", "U/B", "U/R", "B/R", "B/G", "R/G", "R/W", "G/W", "G/U"]


def arc(cx, cy, rx, ry, start, end, steps=24):
    """A polyline along an ellipse, angles in degrees with y pointing down."""
    points = []
    for i in range(steps + 1):
        angle = math.radians(start + (end - start) * i / steps)
        points.append((cx + rx * math.cos(angle), cy + ry * math.sin(angle)))
    return points


# Glyphs as polylines in a unit box (x and y from 0 to 1, y down).
GLYPHS = {
    "0": [arc(0.5, 0.5, 0.5, 0.5, 0, 360, 40)],
    "1": [[(0.15, 0.22), (0.6, 0.0), (0.6, 1.0)]],
    "2": [arc(0.5, 0.28, 0.45, 0.28, 195, 380) + [(0.02, 1.0), (1.0, 1.0)]],
    "3": [arc(0.5, 0.27, 0.42, 0.27, 200, 450), arc(0.5, 0.73, 0.47, 0.27, 270, 520)],
    "4": [[(0.75, 1.0), (0.75, 0.0), (0.0, 0.7), (1.0, 0.7)]],
    "5": [[(0.95, 0.0), (0.12, 0.0), (0.1, 0.48)] + arc(0.5, 0.68, 0.47, 0.32, 215, 520)],
    "6": [arc(0.5, 0.68, 0.48, 0.32, 0, 360, 32), arc(0.75, 0.68, 0.73, 0.68, 250, 180, 12)],
    "7": [[(0.0, 0.0), (1.0, 0.0), (0.35, 1.0)]],
    "8": [arc(0.5, 0.25, 0.4, 0.25, 0, 360, 32), arc(0.5, 0.73, 0.47, 0.27, 0, 360, 32)],
    "9": [arc(0.5, 0.32, 0.48, 0.32, 0, 360, 32), arc(0.25, 0.32, 0.73, 0.68, 0, 70, 12)],
    "W": [[(0.0, 0.0), (0.25, 1.0), (0.5, 0.35), (0.75, 1.0), (1.0, 0.0)]],
    "U": [[(0.0, 0.0)] + arc(0.5, 0.6, 0.5, 0.4, 180, 0) + [(1.0, 0.0)]],
    "B": [[(0.0, 1.0), (0.0, 0.0), (0.55, 0.0)] + arc(0.55, 0.25, 0.4, 0.25, 270, 450) + [(0.0, 0.5)],
          [(0.0, 0.5), (0.6, 0.5)] + arc(0.6, 0.75, 0.4, 0.25, 270, 450) + [(0.0, 1.0)]],
    "R": [[(0.0, 1.0), (0.0, 0.0), (0.55, 0.0)] + arc(0.55, 0.25, 0.42, 0.25, 270, 450) + [(0.0, 0.5)],
          [(0.4, 0.5), (1.0, 1.0)]],
    "G": [arc(0.5, 0.5, 0.5, 0.5, 320, 30) + [(0.93, 0.55), (0.55, 0.55)]],
    "C": [arc(0.5, 0.5, 0.5, 0.5, 320, 40)],
    "X": [[(0.0, 0.0), (1.0, 1.0)], [(1.0, 0.0), (0.0, 1.0)]],
    # The Phyrexian sign: an oval crossed by an upright.
    "P": [arc(0.5, 0.5, 0.5, 0.3, 0, 360, 32), [(0.5, 0.0), (0.5, 1.0)]],
    # Snow: a six-armed flake.
    "S": [[(0.5, 0.0), (0.5, 1.0)], [(0.07, 0.25), (0.93, 0.75)], [(0.07, 0.75), (0.93, 0.25)],
          [(0.38, 0.08), (0.5, 0.18), (0.62, 0.08)], [(0.38, 0.92), (0.5, 0.82), (0.62, 0.92)]],
}
ASPECT = {"W": 1.0, "X": 0.8, "S": 0.9, "P": 0.8}


def placed_strokes(text, cx, cy, height):
    """The segments of `text` centred on (cx, cy), `height` pixels high."""
    widths = [height * ASPECT.get(c, 0.62 if c.isdigit() else 0.78) for c in text]
    gap = height * 0.18
    x = cx - (sum(widths) + gap * (len(text) - 1)) / 2
    segments = []
    for char, width in zip(text, widths):
        for line in GLYPHS[char]:
            points = [(x + px * width, cy - height / 2 + py * height) for px, py in line]
            segments.extend(zip(points, points[1:]))
        x += width + gap
    return segments


def segment_distance(px, py, a, b):
    ax, ay = a
    bx, by = b
    dx, dy = bx - ax, by - ay
    length = dx * dx + dy * dy
    t = 0.0 if length == 0 else max(0.0, min(1.0, ((px - ax) * dx + (py - ay) * dy) / length))
    return math.hypot(px - (ax + t * dx), py - (ay + t * dy))


def coverage(signed_distance):
    """Analytic anti-aliasing: a pixel half inside an edge is half covered."""
    return max(0.0, min(1.0, 0.5 - signed_distance))


def draw(halves, glyphs):
    """`halves`: one fill, or two for a split disc (upper left, lower right).
    `glyphs`: (text, cx, cy, height, stroke) to stroke on top."""
    placed = [(placed_strokes(text, cx, cy, height), stroke / 2) for text, cx, cy, height, stroke in glyphs]
    rows = []
    for y in range(SIZE):
        row = bytearray()
        for x in range(SIZE):
            px, py = x + 0.5, y + 0.5
            centre_distance = math.hypot(px - CENTRE, py - CENTRE)
            disc = coverage(centre_distance - RADIUS)
            if disc == 0.0:
                row += b"\0\0\0\0"
                continue
            if len(halves) == 1:
                fill = halves[0]
            else:
                # Distance across the diagonal from upper right to lower left.
                side = coverage(((px - CENTRE) + (py - CENTRE)) / math.sqrt(2))
                fill = tuple(a * side + b * (1 - side) for a, b in zip(halves[0], halves[1]))
            # A darker rim of a pixel and a half.
            rim = coverage(centre_distance - (RADIUS - 1.5))
            colour = [c * (0.55 + 0.45 * rim) for c in fill]
            for segments, half_width in placed:
                nearest = min(segment_distance(px, py, a, b) for a, b in segments)
                ink = coverage(nearest - half_width)
                colour = [c * (1 - ink) + k * ink for c, k in zip(colour, INK)]
            row += bytes(int(round(c)) for c in colour) + bytes([int(round(disc * 255))])
        rows.append(bytes(row))
    return rows


def png_bytes(rows):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    raw = b"".join(b"\0" + row for row in rows)
    header = struct.pack(">IIBBBBB", SIZE, SIZE, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b"")


def symbols():
    """(token, fills, glyphs) for every symbol of the set, in manifest order."""
    full = (CENTRE, CENTRE + 0.5, 34, 5.0)
    upper = (CENTRE - 10, CENTRE - 9, 19, 3.4)
    lower = (CENTRE + 10, CENTRE + 11, 19, 3.4)
    for colour in COLOURS:
        yield "{%s}" % colour, [FILLS[colour]], [(colour,) + full]
    yield "{C}", [FILLS["generic"]], [("C",) + full]
    yield "{S}", [FILLS["generic"]], [("S",) + full]
    yield "{X}", [FILLS["generic"]], [("X", CENTRE, CENTRE, 30, 5.0)]
    for number in range(21):
        text = str(number)
        height = 34 if len(text) == 1 else 28
        yield "{%d}" % number, [FILLS["generic"]], [(text, CENTRE, CENTRE + 0.5, height, 5.0 if len(text) == 1 else 4.2)]
    for pair in HYBRID_PAIRS:
        a, b = pair.split("/")
        yield "{%s}" % pair, [FILLS[a], FILLS[b]], [(a,) + upper, (b,) + lower]
    for colour in COLOURS:
        yield "{2/%s}" % colour, [FILLS["generic"], FILLS[colour]], [("2",) + upper, (colour,) + lower]
    for colour in COLOURS:
        yield "{%s/P}" % colour, [FILLS[colour]], [("P", CENTRE, CENTRE, 36, 4.6)]
    for pair in HYBRID_PAIRS:
        a, b = pair.split("/")
        yield "{%s/P}" % pair, [FILLS[a], FILLS[b]], [("P",) + upper, ("P",) + lower]


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(ROOT, "assets", "mana-symbols")
    os.makedirs(folder, exist_ok=True)
    records = {}
    for token, fills, glyphs in symbols():
        name = token[1:-1].replace("/", "-") + ".png"
        with open(os.path.join(folder, name), "wb") as out:
            out.write(png_bytes(draw(fills, glyphs)))
        records[token] = {"file": name}
    manifest = {
        "format": "tovrin.mana_symbols",
        "format_version": 1,
        "attribution": (
            "Mana-symbol artwork is Tovrin's own, drawn by the generator in its source tree "
            "(coloured discs with letters, digits and signs). Mana symbols and Magic: The Gathering "
            "are property of Wizards of the Coast. Tovrin is independent and is not endorsed by or "
            "affiliated with Wizards of the Coast."
        ),
        "sources": ["tools/mana_symbols/draw_mana_symbols.py in the Tovrin source tree"],
        "records": records,
    }
    with open(os.path.join(folder, "manifest.json"), "w", encoding="utf-8", newline="\n") as out:
        out.write(json.dumps(manifest, indent=2, ensure_ascii=False) + "\n")


if __name__ == "__main__":
    main()
