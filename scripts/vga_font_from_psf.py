#!/usr/bin/env python3
"""Writes the text-mode font art (src/assets/vga_font.txt) from a PSF console font.

usage: vga_font_from_psf.py OUT.txt [--keep ART.txt] FONT.psf[.gz]...

Each of the 256 code page 437 codes takes the glyph that the first of the fonts
has for the code's character: a glyph whose Unicode table entry begins with
that character, so that stand-ins (a single line for a double one) are passed
over. A code that none of the fonts has keeps its art from ART.txt (the art as
it stands, so hand-drawn glyphs survive a new conversion), or becomes an empty
box to be drawn by hand. The fonts must be 8 pixels wide and 16 high, with a
Unicode table.

The shipped art was made from the VGA fonts of console-setup (Debian package
console-setup-linux, /usr/share/consolefonts):

    vga_font_from_psf.py src/assets/vga_font.txt --keep src/assets/vga_font.txt \
        FullGreek-VGA16.psf.gz Uni2-VGA16.psf.gz
"""
import gzip
import struct
import sys

# The characters of codes 0x01-0x1F and 0x7F; the rest are Python's cp437.
SYMBOLS = [0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022, 0x25D8, 0x25CB, 0x25D9,
           0x2642, 0x2640, 0x266A, 0x266B, 0x263C, 0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6,
           0x00A7, 0x25AC, 0x21A8, 0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2,
           0x25BC]


def unicode_of(code):
    if code == 0:
        return 0
    if code < 0x20:
        return SYMBOLS[code - 1]
    if code == 0x7F:
        return 0x2302
    return ord(bytes([code]).decode("cp437"))


def load_psf(path):
    data = open(path, "rb").read()
    if data[:2] == b"\x1f\x8b":
        data = gzip.decompress(data)
    glyphs = {}
    if data[:2] == b"\x36\x04":
        mode, size = data[2], data[3]
        count = 512 if mode & 1 else 256
        width, height, start = 8, size, 4
        table = data[start + count * size:]
        entries, entry = [], []
        for (value,) in struct.iter_unpack("<H", table[:len(table) // 2 * 2]):
            if value == 0xFFFF:
                entries.append(entry)
                entry = []
            else:
                entry.append(value)
        chars = [e[:e.index(0xFFFE)] if 0xFFFE in e else e for e in entries]
    elif data[:4] == b"\x72\xb5\x4a\x86":
        _, _, start, flags, count, size, height, width = struct.unpack("<8I", data[:32])
        table = data[start + count * size:]
        chars = [[ord(c) for c in e.split(b"\xfe")[0].decode("utf-8")]
                 for e in table.split(b"\xff")[:count]]
    else:
        sys.exit(f"{path}: not a PSF font")
    if width != 8 or height != 16:
        sys.exit(f"{path}: the font is {width} x {height}, not 8 x 16")
    for glyph, entry in enumerate(chars[:count]):
        if entry:
            glyphs.setdefault(entry[0], data[start + glyph * size:start + glyph * size + 16])
    return glyphs


def load_art(path):
    art, code = {}, None
    for line in open(path, encoding="ascii"):
        line = line.rstrip("\n")
        if line.startswith("code "):
            code = int(line.split()[1], 16)
            art[code] = []
        elif code is not None and line and not line.startswith("//"):
            art[code].append(line)
    return art


HEADER = """\
// Text-mode font: code page 437, 8 x 16 pixels, all 256 codes in code order.
//
// Each glyph is a line "code <hex code> U+<Unicode character it shows>" and 16 rows of 8
// characters: '#' is ink, '.' is background. On screen a cell is 9 pixels wide: the ninth
// column is background, or for the line-drawing codes C0 to DF a copy of the eighth.
// mkassets turns this into the 4,096 bytes of VgaFont, one byte a row, the leftmost pixel
// in the high bit.
//
// Converted by scripts/vga_font_from_psf.py from the VGA fonts of console-setup
// (FullGreek-VGA16 and Uni2-VGA16, made from u_vga16.bdf, copyright 2000, 2001 Dmitry
// Bolkhovityanov; see vga_font.LICENSE); the codes 10 and 11 were drawn here by hand.
"""


def main():
    args = sys.argv[1:]
    if len(args) < 2:
        sys.exit(__doc__)
    out_path = args.pop(0)
    keep = {}
    if args[0] == "--keep":
        keep = load_art(args[1])
        args = args[2:]
    for path in args:
        try:
            open(path, "rb").close()
        except OSError as e:
            sys.exit(f"vga_font_from_psf.py: {path}: {e.strerror}; the VGA fonts come with the "
                     "Debian package console-setup-linux, in /usr/share/consolefonts")
    fonts = [load_psf(path) for path in args]
    out = [HEADER]
    for code in range(256):
        u = unicode_of(code)
        out.append(f"\ncode {code:02X} U+{u:04X}\n")
        if code in (0x00, 0x20, 0xFF):
            rows = ["........"] * 16
        elif any(u in glyphs for glyphs in fonts):
            bitmap = next(glyphs[u] for glyphs in fonts if u in glyphs)
            rows = ["".join("#" if b & (0x80 >> x) else "." for x in range(8)) for b in bitmap]
        elif code in keep:
            rows = keep[code]
        else:
            print(f"no glyph for code {code:02X} (U+{u:04X}): drawn as a box", file=sys.stderr)
            rows = ["........"] * 2 + ["######.."] + ["#....#.."] * 8 + ["######.."] + \
                ["........"] * 4
        out.extend(r + "\n" for r in rows)
    open(out_path, "w", encoding="ascii").write("".join(out))


main()
