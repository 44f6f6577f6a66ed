#!/usr/bin/python3
"""Draws the program's icons as 16-colour pixel art and writes them as PNG files.

Each icon is a 16 x 16 picture below; the 32 x 32 image is the same picture doubled, except the
application icon, which is drawn at both sizes. Run from anywhere: the PNGs land beside this file.
"""
import os
import struct
import zlib

# The 16-colour palette; "." is transparent.
PALETTE = {
    "k": (0, 0, 0), "n": (0, 0, 128), "G": (0, 128, 0), "t": (0, 128, 128),
    "m": (128, 0, 0), "p": (128, 0, 128), "o": (128, 128, 0), "d": (128, 128, 128),
    "g": (192, 192, 192), "r": (255, 0, 0), "l": (0, 255, 0), "y": (255, 255, 0),
    "b": (0, 0, 255), "M": (255, 0, 255), "c": (0, 255, 255), "w": (255, 255, 255),
}

FOLDER = [  # 10002: a closed yellow folder
    "................",
    "................",
    "..kkkkk.........",
    ".kyyyyyk........",
    "kyyyyyyykkkkkkk.",
    "kywwwwwwwwwwwyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kooooooooooooook",
    ".kkkkkkkkkkkkkk.",
    "................",
]

FOLDER_UP = [  # 10003: a folder with an upward arrow
    "........G.......",
    ".......GlG......",
    "..kkk.GlllG.....",
    ".kyyyGlllllG....",
    "kyyyyyylllkkkkk.",
    "kywwwwwlllwwwyok",
    "kyyyyyylllyyyyok",
    "kyyyyyylllyyyyok",
    "kyyyyyylllyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kyyyyyyyyyyyyyok",
    "kooooooooooooook",
    ".kkkkkkkkkkkkkk.",
    "................",
]

NEW_FOLDER = [  # 10004: a folder, open, with a spark for "new"
    "...........y....",
    "..........yyy...",
    "..kkkkk....y....",
    ".kyyyyyk..y.y...",
    "kyyyyyyykkkkkkk.",
    "kyyyyyyyyyyyyyok",
    "kykkkkkkkkkkkkkk",
    "kykyyyyyyyyyyyyk",
    "kykyyyyyyyyyyyok",
    "kkyyyyyyyyyyyyok",
    "kkyyyyyyyyyyyok.",
    "kyyyyyyyyyyyyok.",
    "kyyyyyyyyyyyyok.",
    "koooooooooooook.",
    ".kkkkkkkkkkkkk..",
    "................",
]

VIEW_LIST = [  # 10005: a small window with a grid of items
    "................",
    "kkkkkkkkkkkkkkk.",
    "knnnnnnnnnnnwnk.",
    "kkkkkkkkkkkkkkk.",
    "kwwwwwwwwwwwwwk.",
    "kwbbwwbbwwbbwwk.",
    "kwbbwwbbwwbbwwk.",
    "kwwwwwwwwwwwwwk.",
    "kwbbwwbbwwbbwwk.",
    "kwbbwwbbwwbbwwk.",
    "kwwwwwwwwwwwwwk.",
    "kwbbwwbbwwbbwwk.",
    "kwbbwwbbwwbbwwk.",
    "kwwwwwwwwwwwwwk.",
    "kkkkkkkkkkkkkkk.",
    "................",
]

VIEW_DETAILS = [  # 10006: a small window with rows of lines
    "................",
    "kkkkkkkkkkkkkkk.",
    "knnnnnnnnnnnwnk.",
    "kkkkkkkkkkkkkkk.",
    "kwwwwwwwwwwwwwk.",
    "kwbwkkkkkwdddwk.",
    "kwwwwwwwwwwwwwk.",
    "kwbwkkkkkwdddwk.",
    "kwwwwwwwwwwwwwk.",
    "kwbwkkkkkwdddwk.",
    "kwwwwwwwwwwwwwk.",
    "kwbwkkkkkwdddwk.",
    "kwwwwwwwwwwwwwk.",
    "kwwwwwwwwwwwwwk.",
    "kkkkkkkkkkkkkkk.",
    "................",
]


def app_icon(size):
    """128: a blue globe with a yellow arrow rising from its centre to the top right."""
    c = (size - 1) / 2.0
    r = size * 0.40
    line = size / 32.0 + 0.4
    grid = []
    for y in range(size):
        row = []
        for x in range(size):
            dx, dy = x - c, y - c
            d = (dx * dx + dy * dy) ** 0.5
            ch = "."
            if d <= r:
                ch = "b"
                if abs(dy) < line or abs(abs(dy) - r * 0.5) < line:
                    ch = "c"  # latitude lines
                if abs(dx) < line or abs(abs(dx) - r * 0.55) < line:
                    ch = "c"  # meridians
            elif d <= r + max(1.0, size / 16.0):
                ch = "n"  # rim
            row.append(ch)
        grid.append(row)
    s = max(1, size // 16)
    length = size // 2 - 1
    for i in range(length):  # the shaft, s pixels wide
        for w in range(s):
            x, y = size // 2 + i + w, size // 2 - 1 - i
            if 0 <= x < size and 0 <= y < size:
                grid[y][x] = "y"
    tip_x, tip_y = size // 2 + length, size // 2 - length
    for k in range(3 * s + 1):  # the head: a red corner at the tip
        for y, x in ((tip_y + k, tip_x), (tip_y, tip_x - k)):
            if 0 <= x < size and 0 <= y < size:
                grid[y][x] = "r"
    return ["".join(row) for row in grid]


def double(picture):
    return ["".join(ch * 2 for ch in row) for row in picture for _ in range(2)]


def write_png(path, picture):
    height, width = len(picture), len(picture[0])
    assert all(len(row) == width for row in picture), path
    raw = b""
    for row in picture:
        raw += b"\0" + b"".join(
            bytes(PALETTE[ch] + (255,)) if ch != "." else b"\0\0\0\0" for ch in row)

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    png = b"\x89PNG\r\n\x1a\n"
    png += chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
    png += chunk(b"IDAT", zlib.compress(raw, 9))
    png += chunk(b"IEND", b"")
    with open(path, "wb") as out:
        out.write(png)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pictures = {10002: FOLDER, 10003: FOLDER_UP, 10004: NEW_FOLDER, 10005: VIEW_LIST, 10006: VIEW_DETAILS}
    for icon_id, picture in pictures.items():
        write_png(os.path.join(here, f"{icon_id}_16.png"), picture)
        write_png(os.path.join(here, f"{icon_id}.png"), double(picture))
    write_png(os.path.join(here, "128_16.png"), app_icon(16))
    write_png(os.path.join(here, "128.png"), app_icon(32))


if __name__ == "__main__":
    main()
