#!/usr/bin/python3
"""Draws the program's icons as 16-colour pixel art and writes them as PNG files.

Each icon is a 16 x 16 picture below; the 32 x 32 image is the same picture doubled, except the
application icon, which is drawn at every size, and the five tray icons, which are the application
icon with a badge for the publish state. The application icon and the tray icons are also written
as SVG (scalable), drawn from the same shapes. Run from anywhere: the files land beside this file.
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


# The sizes of the application icon in the hicolor theme.
APP_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)
# The sizes of the tray icons: the common tray slots.
TRAY_SIZES = (16, 22, 24, 32, 48)


def segment_distance(px, py, ax, ay, bx, by):
    """The distance from point p to the segment a-b."""
    vx, vy = bx - ax, by - ay
    t = ((px - ax) * vx + (py - ay) * vy) / float(vx * vx + vy * vy)
    t = max(0.0, min(1.0, t))
    dx, dy = px - (ax + t * vx), py - (ay + t * vy)
    return (dx * dx + dy * dy) ** 0.5


# The tray badges: a disc in the lower left corner (the arrow leaves the upper right free) with a
# white sign. Shapes in units of the badge: centre 0,0, radius 1. Each sign is a list of strokes
# (polylines) or dots.
BADGES = {
    "published": ("G", [[(-0.55, 0.0), (-0.15, 0.45), (0.55, -0.45)]], []),  # a tick
    "publishing": ("t", [], [(-0.5, 0.0), (0.0, 0.0), (0.5, 0.0)]),  # three dots: under way
    "failed": ("r", [[(0.0, -0.6), (0.0, 0.15)]], [(0.0, 0.55)]),  # an exclamation mark
    "refused": ("p", [[(-0.45, -0.45), (0.45, 0.45)], [(-0.45, 0.45), (0.45, -0.45)]], []),  # a cross: refused
    "unpublished": ("d", [[(-0.5, 0.0), (0.5, 0.0)]], []),  # a dash
}
BADGE_CENTRE = (0.28, 0.72)  # as fractions of the icon's size
BADGE_RADIUS = 0.27
GREY = {"b": "d", "c": "g", "n": "k", "y": "g", "r": "d"}  # the globe of the unpublished icon


def tray_icon(state, size):
    grid = [list(row) for row in app_icon(size)]
    if state == "unpublished":
        grid = [[GREY.get(ch, ch) for ch in row] for row in grid]
    disc, strokes, dots = BADGES[state]
    cx, cy, r = BADGE_CENTRE[0] * size, BADGE_CENTRE[1] * size, BADGE_RADIUS * size
    rim = max(1.0, size / 16.0)
    width = max(0.75, r * 0.17)
    for y in range(size):
        for x in range(size):
            px, py = x + 0.5, y + 0.5
            d = ((px - cx) ** 2 + (py - cy) ** 2) ** 0.5
            if d > r + rim:
                continue
            ch = "k" if d > r else disc  # a dark rim parts the badge from the globe
            ux, uy = (px - cx) / r, (py - cy) / r
            for stroke in strokes:
                for (ax, ay), (bx, by) in zip(stroke, stroke[1:]):
                    if segment_distance(ux, uy, ax, ay, bx, by) * r <= width:
                        ch = "w"
            for dx, dy in dots:
                if ((ux - dx) ** 2 + (uy - dy) ** 2) ** 0.5 * r <= width * 1.3:
                    ch = "w"
            grid[y][x] = ch
    return ["".join(row) for row in grid]


def hex_colour(ch):
    return "#%02x%02x%02x" % PALETTE[ch]


def app_svg_body():
    """The application icon in a 32 x 32 view: the globe, its grid, the rising arrow."""
    b, c, n, y, r = (hex_colour(ch) for ch in "bcnyr")
    return f"""  <defs><clipPath id="globe"><circle cx="16" cy="16" r="12.8"/></clipPath></defs>
  <circle cx="16" cy="16" r="13.3" fill="{b}" stroke="{n}" stroke-width="2"/>
  <g stroke="{c}" stroke-width="1.4" fill="none" clip-path="url(#globe)">
    <line x1="3" y1="16" x2="29" y2="16"/><line x1="3" y1="9.6" x2="29" y2="9.6"/>
    <line x1="3" y1="22.4" x2="29" y2="22.4"/>
    <line x1="16" y1="3" x2="16" y2="29"/><line x1="8.96" y1="3" x2="8.96" y2="29"/>
    <line x1="23.04" y1="3" x2="23.04" y2="29"/>
  </g>
  <line x1="16.5" y1="15.5" x2="30" y2="2" stroke="{y}" stroke-width="2.2"/>
  <polyline points="24,2 30.5,1.5 30,8" stroke="{r}" stroke-width="2" fill="none"/>
"""


def svg(body):
    return ('<?xml version="1.0" encoding="UTF-8"?>\n'
            '<svg xmlns="http://www.w3.org/2000/svg" width="32" height="32" viewBox="0 0 32 32">\n'
            + body + "</svg>\n")


def tray_svg(state):
    disc, strokes, dots = BADGES[state]
    cx, cy, r = BADGE_CENTRE[0] * 32, BADGE_CENTRE[1] * 32, BADGE_RADIUS * 32
    body = app_svg_body()
    if state == "unpublished":
        body = f'  <g filter="url(#grey)">\n{body}  </g>\n'
        body = ('  <filter id="grey"><feColorMatrix type="saturate" values="0"/></filter>\n' + body)
    body += f'  <circle cx="{cx:.2f}" cy="{cy:.2f}" r="{r:.2f}" fill="{hex_colour(disc)}" stroke="#000000"/>\n'
    for stroke in strokes:
        points = " ".join(f"{cx + ux * r:.2f},{cy + uy * r:.2f}" for ux, uy in stroke)
        body += (f'  <polyline points="{points}" stroke="#ffffff" stroke-width="{r * 0.34:.2f}" '
                 'stroke-linecap="round" stroke-linejoin="round" fill="none"/>\n')
    for ux, uy in dots:
        body += f'  <circle cx="{cx + ux * r:.2f}" cy="{cy + uy * r:.2f}" r="{r * 0.22:.2f}" fill="#ffffff"/>\n'
    return svg(body)


def write_text(path, text):
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    pictures = {10002: FOLDER, 10003: FOLDER_UP, 10004: NEW_FOLDER, 10005: VIEW_LIST, 10006: VIEW_DETAILS}
    for icon_id, picture in pictures.items():
        write_png(os.path.join(here, f"{icon_id}_16.png"), picture)
        write_png(os.path.join(here, f"{icon_id}.png"), double(picture))
    write_png(os.path.join(here, "128_16.png"), app_icon(16))
    write_png(os.path.join(here, "128.png"), app_icon(32))

    hicolor = os.path.join(here, "hicolor")
    os.makedirs(hicolor, exist_ok=True)
    for size in APP_SIZES:
        write_png(os.path.join(hicolor, f"pelio_{size}.png"), app_icon(size))
    write_text(os.path.join(hicolor, "pelio.svg"), svg(app_svg_body()))

    tray = os.path.join(here, "tray")
    os.makedirs(tray, exist_ok=True)
    for state in BADGES:
        for size in TRAY_SIZES:
            write_png(os.path.join(tray, f"{state}_{size}.png"), tray_icon(state, size))
        write_text(os.path.join(tray, f"{state}.svg"), tray_svg(state))


if __name__ == "__main__":
    main()
