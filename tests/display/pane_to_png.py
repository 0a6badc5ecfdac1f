#!/usr/bin/env python3
"""Draws the output of `tmux capture-pane -e -p` as a PNG, one 8 x 16 cell per
character, so that the terminal display can be shown as a picture. The font is
the program's own text-mode font (src/assets/vga_font.txt), or a PSF console
font when one is given.

usage: pane_to_png.py CAPTURE.txt OUT.png [FONT.psf.gz]
"""
import gzip
import os
import re
import struct
import sys
import zlib

ART = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "assets",
                   "vga_font.txt")


def load_art(path):
    glyphs, rows = {}, None
    for line in open(path, encoding="ascii"):
        line = line.strip()
        if line.startswith("code "):
            rows = []
            glyphs.setdefault(chr(int(line.split()[2][2:], 16)), rows)
        elif rows is not None and line and not line.startswith("//"):
            rows.append(int(line.replace("#", "1").replace(".", "0"), 2))
    return {ch: bytes(rows) for ch, rows in glyphs.items()}, 16


def load_font(path):
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    glyphs = {}
    if data[:2] == b"\x36\x04":
        mode, size = data[2], data[3]
        count = 512 if mode & 1 else 256
        bitmaps = [data[4 + i * size:4 + (i + 1) * size] for i in range(count)]
        table = data[4 + count * size:]
        glyph = 0
        for (value,) in struct.iter_unpack("<H", table[:len(table) // 2 * 2]):
            if value == 0xFFFF:
                glyph += 1
            elif value != 0xFFFE and glyph < count:
                glyphs.setdefault(chr(value), bitmaps[glyph])
        return glyphs, size
    _, _, header, flags, count, size, height, width = struct.unpack("<8I", data[:32])
    bitmaps = [data[header + i * size:header + (i + 1) * size] for i in range(count)]
    for glyph, entry in enumerate(data[header + count * size:].split(b"\xff")[:count]):
        for text in entry.split(b"\xfe")[0].decode("utf-8", "ignore"):
            glyphs.setdefault(text, bitmaps[glyph])
    return glyphs, height


def xterm256(n):
    base = [(0, 0, 0), (205, 0, 0), (0, 205, 0), (205, 205, 0), (0, 0, 238), (205, 0, 205),
            (0, 205, 205), (229, 229, 229), (127, 127, 127), (255, 0, 0), (0, 255, 0),
            (255, 255, 0), (92, 92, 255), (255, 0, 255), (0, 255, 255), (255, 255, 255)]
    if n < 16:
        return base[n]
    if n < 232:
        n -= 16
        level = [0, 95, 135, 175, 215, 255]
        return level[n // 36], level[n // 6 % 6], level[n % 6]
    grey = 8 + 10 * (n - 232)
    return grey, grey, grey


def parse(text):
    default_fg, default_bg = (170, 170, 170), (0, 0, 0)
    fg, bg = default_fg, default_bg
    rows = []
    for line in text.split("\n"):
        cells = []
        for token in re.split(r"(\x1b\[[0-9;]*m)", line):
            if token.startswith("\x1b["):
                codes = [int(c) if c else 0 for c in token[2:-1].split(";")]
                i = 0
                while i < len(codes):
                    c = codes[i]
                    if c == 0:
                        fg, bg = default_fg, default_bg
                    elif c in (38, 48) and codes[i + 1] == 2:
                        colour = tuple(codes[i + 2:i + 5])
                        fg, bg = (colour, bg) if c == 38 else (fg, colour)
                        i += 4
                    elif c in (38, 48) and codes[i + 1] == 5:
                        colour = xterm256(codes[i + 2])
                        fg, bg = (colour, bg) if c == 38 else (fg, colour)
                        i += 2
                    elif c == 39:
                        fg = default_fg
                    elif c == 49:
                        bg = default_bg
                    elif 30 <= c <= 37:
                        fg = xterm256(c - 30)
                    elif 40 <= c <= 47:
                        bg = xterm256(c - 40)
                    i += 1
            else:
                cells.extend((ch, fg, bg) for ch in token)
        rows.append(cells)
    while rows and not rows[-1]:
        rows.pop()
    return rows


def write_png(path, width, height, rgb_rows):
    raw = b"".join(b"\x00" + bytes(row) for row in rgb_rows)
    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n")
        out.write(chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)))
        out.write(chunk(b"IDAT", zlib.compress(raw, 9)))
        out.write(chunk(b"IEND", b""))


def main():
    glyphs, height = load_font(sys.argv[3]) if len(sys.argv) > 3 else load_art(ART)
    rows = parse(open(sys.argv[1], encoding="utf-8").read())
    columns = max(len(r) for r in rows)
    blank = bytes(height)
    image = []
    for cells in rows:
        cells = cells + [(" ", (0, 0, 0), (0, 0, 0))] * (columns - len(cells))
        for y in range(height):
            line = bytearray()
            for ch, fg, bg in cells:
                bits = glyphs.get(ch, blank)[y]
                for x in range(8):
                    line.extend(fg if bits & (0x80 >> x) else bg)
            image.append(line)
    write_png(sys.argv[2], columns * 8, len(rows) * height, image)


main()
