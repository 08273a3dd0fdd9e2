"""Draws the loading animation, a turning ring, and writes its two documents into a folder.

Each is gzip-compressed JSON, in the format that loading_animation.cc reads.
"""

import gzip
import json
import math
import pathlib
import sys

WIDTH, HEIGHT, ROWS = 80, 24, 22
FRAMES, TURN_MS = 120, 16000
CENTER_X, CENTER_Y = 39.5, 11.5
RADIUS_X, RADIUS_Y = 17.5, 9.5  # A cell is about twice as high as wide.
HOLE = 0.72
ARCS = 3

# From an arc's head to its tail.
SHADES = [("#ffffff", "@"), ("#e5e5e5", "#"), ("#7f7f7f", "+"), ("#7f7f7f", ":"), ("#000000", ".")]

# The place in its cell of each dot of a Braille pattern, by bit.
DOTS = [(0, 0), (0, 1), (0, 2), (1, 0), (1, 1), (1, 2), (0, 3), (1, 3)]


def offset(x, y):
    return (x - CENTER_X) / RADIUS_X, (y - CENTER_Y) / RADIUS_Y


def dots_on_ring(column, row):
    """The cell's Braille pattern, as a set of bits."""
    return sum(
        1 << bit
        for bit, (x, y) in enumerate(DOTS)
        if HOLE <= math.hypot(*offset(column + (x + 0.5) / 2, row + (y + 0.5) / 4)) <= 1
    )


def shade(column, row, turn):
    x, y = offset(column + 0.5, row + 0.5)
    behind_head = (turn - math.atan2(y, x) / math.tau) * ARCS % 1
    return SHADES[int(behind_head * len(SHADES)) % len(SHADES)]


def frame(ring, turn, braille):
    cells = [[" "] * WIDTH for _ in range(ROWS)]
    colors = {}
    for (column, row), dots in ring.items():
        color, character = shade(column, row, turn)
        if braille or dots.bit_count() >= len(DOTS) // 2:
            cells[row][column] = chr(0x2800 + dots) if braille else character
            colors[f"{column},{row}"] = color
    return {
        "duration": TURN_MS / FRAMES,
        "content": ["".join(row).rstrip() for row in cells],
        "colors": {"foreground": json.dumps(colors, separators=(",", ":"))},
    }


def main(folder):
    cells = ((column, row) for row in range(ROWS) for column in range(WIDTH))
    ring = {cell: dots for cell in cells if (dots := dots_on_ring(*cell))}
    folder.mkdir(parents=True, exist_ok=True)
    for name, braille in ("loading-animation.json", True), ("loading-animation-basicvt.json", False):
        document = {
            "canvas": {"width": WIDTH, "height": HEIGHT},
            "frames": [frame(ring, i / FRAMES, braille) for i in range(FRAMES)],
        }
        text = json.dumps(document, ensure_ascii=False, separators=(",", ":"))
        (folder / name).write_bytes(gzip.compress(text.encode(), mtime=0))


if __name__ == "__main__":
    main(pathlib.Path(sys.argv[1]))
