#!/usr/bin/python3
"""Writes small files of many kinds into the folder given, the way the
programs that make them write them. The pictures come from ImageMagick,
the archive from zip, the database from sqlite3; the rest from the standard
library. Deterministic apart from the dates those programs put in."""
import gzip
import io
import math
import os
import struct
import subprocess
import sys
import tarfile
import wave

out = sys.argv[1]
os.chdir(out)


def put(name, data):
    with open(name, "wb") as f:
        f.write(data)


lines = [
    "Dear Mr. Hartley,",
    "",
    "Thank you for your letter of 12 March. The invoices for the first quarter",
    "are enclosed; the totals agree with our ledger except for order 4471,",
    "which was shipped twice. Please credit the second delivery to our account.",
    "",
    "With kind regards,",
    "J. Novak, Accounts",
]
put("letter.txt", ("\r\n".join(lines * 6) + "\r\n").encode("ascii"))

cp437 = [
    "\u250c" + "\u2500" * 30 + "\u2510",
    "\u2502 R\u00e9sum\u00e9 \u2013 Kontost\u00e4nde f\u00fcr 1994   \u2502".replace("\u2013", "-"),
    "\u2514" + "\u2500" * 30 + "\u2518",
    "Caf\u00e9 M\u00fcller   \u00a3 12,50   Stra\u00dfe 7",
    "B\u00e4ckerei \u00d6zt\u00fcrk \u00a3 3,20    Gr\u00fcnweg 2",
]
put("umlaut.txt", ("\r\n".join(cp437 * 8) + "\r\n").encode("cp437"))

# A DOS executable: the MZ header, a relocation table, then code.
header = struct.pack("<2s13H", b"MZ", 0x90, 4, 2, 4, 0x10, 0xFFFF, 0, 0xB8, 0, 0, 0, 0x1C, 0)
header += struct.pack("<4H", 0x0010, 0x0000, 0x0020, 0x0000)
header = header.ljust(64, b"\0")
code = bytes.fromhex("b8004c cd21 ba0e00 b409 cd21 b8014c cd21") + b"Hello, DOS!\r\n$"
put("program.exe", (header + code * 40).ljust(1536, b"\0"))

put("notes.gz", gzip.compress(open("letter.txt", "rb").read() * 3, mtime=0))

with wave.open("sound.wav", "wb") as w:
    w.setnchannels(1)
    w.setsampwidth(2)
    w.setframerate(8000)
    w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.07)))
                           for i in range(1600)))

# A PDF with one page of text, its cross-reference table at the end.
objects = [
    b"<< /Type /Catalog /Pages 2 0 R >>",
    b"<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
    b"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
    b"/Resources << /Font << /F1 5 0 R >> >> >>",
    None,
    b"<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
]
text = b"BT /F1 12 Tf 72 720 Td (Quarterly report, first quarter) Tj ET"
objects[3] = b"<< /Length %d >>\nstream\n%s\nendstream" % (len(text), text)
pdf = b"%PDF-1.4\n"
offsets = []
for i, body in enumerate(objects, 1):
    offsets.append(len(pdf))
    pdf += b"%d 0 obj\n%s\nendobj\n" % (i, body)
xref = len(pdf)
pdf += b"xref\n0 %d\n0000000000 65535 f \n" % (len(objects) + 1)
pdf += b"".join(b"%010d 00000 n \n" % o for o in offsets)
pdf += b"trailer\n<< /Size %d /Root 1 0 R >>\nstartxref\n%d\n%%%%EOF\n" % (len(objects) + 1, xref)
put("report.pdf", pdf)

# An OLE2 compound document: the header, one FAT sector, one directory
# sector with the root entry, and an empty mini stream.
def ole2():
    sector = 512
    fat = struct.pack("<128I", 0xFFFFFFFD, 0xFFFFFFFE, *([0xFFFFFFFF] * 126))
    name = "Root Entry".encode("utf-16-le") + b"\0\0"
    root = name.ljust(64, b"\0") + struct.pack("<HBB3I", len(name), 5, 1, 0xFFFFFFFF,
                                              0xFFFFFFFF, 0xFFFFFFFF)
    root = root.ljust(116, b"\0") + struct.pack("<IQ", 0xFFFFFFFE, 0)
    root = root.ljust(128, b"\0")
    empty = b"\0" * 64 + struct.pack("<HBB3I", 0, 0, 0, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF)
    directory = root + (empty.ljust(128, b"\0")) * 3
    head = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
    head += struct.pack("<5H", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
    head += struct.pack("<9I", 0, 1, 1, 0, 0x1000, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    head += struct.pack("<109I", 0, *([0xFFFFFFFF] * 108))
    return head.ljust(sector, b"\0") + fat + directory.ljust(sector, b"\0")


put("document.doc", ole2())

tar = io.BytesIO()
with tarfile.open(fileobj=tar, mode="w", format=tarfile.USTAR_FORMAT) as t:
    for name in ("letter.txt", "program.exe"):
        info = t.gettarinfo(name)
        info.mtime = 760000000
        info.uname = info.gname = "dos"
        with open(name, "rb") as f:
            t.addfile(info, f)
put("backup.tar", tar.getvalue())

# Files of a few hundred bytes: a short note and a record of small numbers.
put("short.txt", b"REMEMBER: BACKUP DISKS ARE IN THE BLUE BOX, SHELF 3.\r\n"
    b"CALL ANNA ABOUT THE PRINTER BEFORE FRIDAY.\r\n" * 3)
put("scores.dat", b"".join(struct.pack("<HHB11s", i, 1000 - i * 7, i % 5,
                                       b"PLAYER%02d" % i) for i in range(14)))

def run(*args):
    subprocess.run(args, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


run("convert", "-size", "40x30", "gradient:navy-orange", "picture.png")
run("convert", "-size", "40x30", "gradient:navy-orange", "-colors", "16", "picture.gif")
run("convert", "-size", "40x30", "gradient:navy-orange", "-type", "palette", "bmp3:picture.bmp")
run("convert", "-size", "40x30", "gradient:navy-orange", "-colors", "16", "picture.pcx")
run("zip", "-q", "-X", "archive.zip", "letter.txt", "program.exe", "umlaut.txt")
run("sqlite3", "ledger.db",
    "CREATE TABLE ledger(id INTEGER PRIMARY KEY, name TEXT, amount INTEGER);"
    + "".join("INSERT INTO ledger(name, amount) VALUES('customer %d', %d);" % (i, i * 37)
              for i in range(40)))
