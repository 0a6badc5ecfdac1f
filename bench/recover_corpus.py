#!/usr/bin/python3
"""How often mirelok1-recover finds the right key on files shaped like a
1990s DOS user's disk: 37 kinds of file in four sizes, each crypted by the
real mirelok1 with 3 passwords and 3 key disks, then searched one by one.
Prints a table per kind: found with the right key, found with a wrong key
(never wanted), and "none". A measurement: it judges nothing.

    /usr/bin/python3 bench/recover_corpus.py [--build DIR] [--keep DIR]

Needs python3, gzip, compress (ncompress), zip, arj and tar; ImageMagick's
convert for GIF, PCX, BMP and TGA (those kinds are left out without it).
"""
import argparse
import gzip
import io
import json
import math
import os
import random
import shutil
import sqlite3
import struct
import subprocess
import sys
import tarfile
import tempfile

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
ap = argparse.ArgumentParser()
ap.add_argument("--build", default=os.path.join(root, "build"))
ap.add_argument("--keep", help="keep the corpus in this folder")
ap.add_argument("--threads", default="")
ap.add_argument("--groups-only", action="store_true", help="only the --same-key groups")
args = ap.parse_args()
mirelok = os.path.join(args.build, "src", "mirelok1")
recover = os.path.join(args.build, "src", "recover", "mirelok1-recover")
rng = random.Random(19941224)

WORDS = ("the of and to in is for invoice total ledger disk copy March shipped office "
         "customer account printer report quarter balance order paid due please call").split()


def prose(n, width=72, crlf=True, upper=False):
    out, line = [], ""
    while sum(len(x) + 2 for x in out) < n:
        w = rng.choice(WORDS)
        if len(line) + len(w) + 1 > width:
            out.append(line)
            line = ""
        line += (" " if line else "") + (w.upper() if upper else w)
    text = ("\r\n" if crlf else "\n").join(out) + "\r\n"
    return text[:n].encode("cp437")


def run(*cmd, cwd=None):
    subprocess.run(cmd, check=True, cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def have(tool):
    return shutil.which(tool) is not None


# ---- the kinds -----------------------------------------------------------

def letter(n):
    text = "Dear Mr. M\u00fcller,\r\n\r\n".encode("cp437") + prose(n)
    return text[:n]


def batch(n):
    lines = ["@ECHO OFF", "REM Nightly backup", "PATH C:\\DOS;C:\\UTIL", "IF EXIST C:\\TEMP\\*.TMP DEL C:\\TEMP\\*.TMP"]
    i = 0
    while sum(len(x) + 2 for x in lines) < n:
        i += 1
        lines.append(rng.choice(["COPY C:\\DATA\\FILE%d.DAT A:\\" % i, "IF ERRORLEVEL 1 GOTO FAIL%d" % i,
                                 "ECHO Copying part %d" % i, ":FAIL%d" % i, "PKZIP -a BACK%d.ZIP *.DBF" % i]))
    return ("\r\n".join(lines) + "\r\n").encode("ascii")[:n]


def basic(n):
    out, no = [], 10
    while sum(len(x) + 2 for x in out) < n:
        out.append("%d %s" % (no, rng.choice(["PRINT \"TOTAL: \"; T", "FOR I = 1 TO 100", "NEXT I",
                                              "IF A$ = \"Y\" THEN GOTO 200", "INPUT \"NAME\"; N$",
                                              "T = T + P(I) * Q(I)", "GOSUB 1000", "REM *** MAIN LOOP ***"])))
        no += 10
    return ("\r\n".join(out) + "\r\n").encode("ascii")[:n]


def pascal(n):
    out = ["program Ledger;", "uses Crt, Dos;", "var", "  Total: Real;", "  I: Integer;", "begin"]
    while sum(len(x) + 2 for x in out) < n:
        out.append(rng.choice(["  for I := 1 to 10 do", "    Total := Total + Amount[I];",
                               "  WriteLn('Total: ', Total:8:2);", "  if KeyPressed then Halt;",
                               "  { read the next record }", "  Assign(F, 'LEDGER.DAT'); Reset(F);"]))
    return ("\r\n".join(out) + "\r\nend.\r\n").encode("ascii")[:n]


def csource(n):
    out = ["#include <stdio.h>", "#include <dos.h>", "", "int main(int argc, char *argv[])", "{"]
    while sum(len(x) + 2 for x in out) < n:
        out.append(rng.choice(["    int i, total = 0;", "    for (i = 0; i < argc; i++) {",
                               "        printf(\"%s\\n\", argv[i]);", "    }", "    /* the records */",
                               "    fp = fopen(\"LEDGER.DAT\", \"rb\");", "    if (fp == NULL) return 1;"]))
    return ("\r\n".join(out) + "\r\n}\r\n").encode("ascii")[:n]


def ini(n):
    out = []
    while sum(len(x) + 2 for x in out) < n:
        out.append("[%s]" % rng.choice(["windows", "Desktop", "fonts", "ports", "Sound"]))
        for _ in range(rng.randint(3, 8)):
            out.append("%s=%s" % (rng.choice(["load", "run", "Beep", "Wallpaper", "COM1:", "device"]),
                                  rng.choice(["yes", "9600,n,8,1", "C:\\WINDOWS\\ARCADE.BMP", "0", "1"])))
    return ("\r\n".join(out) + "\r\n").encode("ascii")[:n]


def csv(n):
    out = ['"Id","Name","City","Amount","Date"']
    i = 0
    while sum(len(x) + 2 for x in out) < n:
        i += 1
        out.append('"%d","%s","%s","%d.%02d","%02d/%02d/94"' % (
            i, rng.choice(["Smith", "Novak", "Hartley", "Brown"]), rng.choice(["Leeds", "York", "Bath"]),
            rng.randint(1, 9999), rng.randint(0, 99), rng.randint(1, 12), rng.randint(1, 28)))
    return ("\r\n".join(out) + "\r\n").encode("ascii")[:n]


def box(n):
    w = 76
    head = ["\u2554" + "\u2550" * w + "\u2557", "\u2551" + " QUARTERLY REPORT 1994".center(w) + "\u2551",
            "\u255a" + "\u2550" * w + "\u255d", ""]
    return (("\r\n".join(head) + "\r\n").encode("cp437") + prose(n))[:n]


def code(n):
    ops = [b"\xB4\x09", b"\xBA\x00\x01", b"\xCD\x21", b"\xB8\x00\x4C", b"\x8B\xC3", b"\x50", b"\x53",
           b"\x5B", b"\x58", b"\xE8\x10\x00", b"\x74\x05", b"\xEB\xF0", b"\x3C\x0D", b"\x46", b"\xAC",
           b"\x88\x04", b"\x8A\x07", b"\x43", b"\xE2\xF8", b"\xC3", b"\x33\xC0", b"\xB9\x10\x00",
           b"\x89\x46\xFE", b"\x8B\x5E\x04", b"\x03\xC1", b"\x2B\xD2"]
    out = b""
    while len(out) < n:
        out += rng.choice(ops)
        if rng.random() < 0.02:
            out += b"Press any key to continue$"
    return out[:n]


def com(n):
    return (b"\xE9\x1D\x00" + code(n))[:n]


def mz(n):
    header = struct.pack("<2s13H", b"MZ", n % 512, (n + 511) // 512, 2, 4, 0x10, 0xFFFF, 0, 0xB8, 0, 0, 0,
                         0x1C, 0)
    header += struct.pack("<4H", 0x0010, 0, 0x0020, 0)
    return (header.ljust(64, b"\0") + code(n))[:n]


def picture(fmt):
    def make(n):
        side = max(8, int(math.sqrt(n)))
        with tempfile.TemporaryDirectory() as d:
            out = os.path.join(d, "p." + fmt)
            options = {"gif": ["-colors", "16"], "pcx": ["-colors", "16"], "bmp": ["-type", "palette"],
                    "tga": []}[fmt]
            name = ("bmp3:" if fmt == "bmp" else "") + out
            run("convert", "-size", "%dx%d" % (side, side), "plasma:navy-orange", "-seed", "7", *options, name)
            return open(out, "rb").read()
    return make


def png(n):
    side = max(8, int(math.sqrt(n / 2)))
    with tempfile.TemporaryDirectory() as d:
        run("convert", "-size", "%dx%d" % (side, side), "gradient:navy-orange", os.path.join(d, "p.png"))
        return open(os.path.join(d, "p.png"), "rb").read()


def voc(n):
    samples = bytes(int(128 + 90 * math.sin(i * 0.05) + rng.randint(-6, 6)) & 0xFF for i in range(n))
    head = b"Creative Voice File\x1A" + struct.pack("<HHH", 26, 0x010A, 0x1129)
    block = struct.pack("<B", 1) + struct.pack("<I", len(samples) + 2)[:3] + bytes([0xA5, 0])
    return (head + block + samples)[:n] + b"\0"


def wav(n):
    frames = b"".join(struct.pack("<h", int(8000 * math.sin(i * 0.07) + rng.randint(-300, 300)))
                      for i in range(n // 2))
    return (b"RIFF" + struct.pack("<I", 36 + len(frames)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 1, 11025, 22050, 2, 16) + b"data" + struct.pack("<I", len(frames)) +
            frames)[:n]


def midi(n):
    track = b""
    while len(track) < n:
        note = rng.choice([60, 62, 64, 65, 67, 69, 71, 72])
        track += bytes([0, 0x90, note, 0x64, 0x60, 0x80, note, 0x40])
    track += b"\0\xFF\x2F\0"
    return b"MThd" + struct.pack(">IHHH", 6, 0, 1, 96) + b"MTrk" + struct.pack(">I", len(track)) + track


def ole2(stream):
    # A compound document: header, one FAT sector, the directory, and the
    # stream in sectors of its own.
    sector = 512
    count = (len(stream) + sector - 1) // sector
    fat = [0xFFFFFFFD, 0xFFFFFFFE] + [i + 3 for i in range(2, 2 + count - 1)] + [0xFFFFFFFE]
    fat = struct.pack("<128I", *(fat + [0xFFFFFFFF] * (128 - len(fat)))[:128])

    def entry(name, kind, start, size):
        raw = name.encode("utf-16-le") + b"\0\0"
        e = raw.ljust(64, b"\0") + struct.pack("<HBB3I", len(raw), kind, 1, 0xFFFFFFFF, 0xFFFFFFFF,
                                               0xFFFFFFFF if kind == 2 else 1)
        return (e.ljust(116, b"\0") + struct.pack("<IQ", start, size)).ljust(128, b"\0")
    directory = entry("Root Entry", 5, 0xFFFFFFFE, 0) + entry("WordDocument", 2, 2, len(stream))
    directory = directory.ljust(sector, b"\0")
    head = b"\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1" + b"\0" * 16
    head += struct.pack("<5H", 0x3E, 3, 0xFFFE, 9, 6) + b"\0" * 6
    head += struct.pack("<9I", 0, 1, 1, 0, 0x1000, 0xFFFFFFFE, 0, 0xFFFFFFFE, 0)
    head += struct.pack("<109I", 0, *([0xFFFFFFFF] * 108))
    return head.ljust(sector, b"\0") + fat + directory + stream.ljust(count * sector, b"\0")


def word97(n):
    fib = struct.pack("<HHHH", 0xA5EC, 0xC1, 0x0409, 0) + b"\0" * 504
    return ole2(fib + prose(n).replace(b"\r\n", b"\r"))


def biff(version, n):
    recs = struct.pack("<HHHH", 0x0809, 8 if version == 5 else 16, 0x0500 if version == 5 else 0x0600, 0x10)
    recs += b"\0" * (4 if version == 5 else 12)
    row = 0
    while len(recs) < n:
        row += 1
        for col in range(4):
            recs += struct.pack("<HHHHHd", 0x0203, 14, row, col, 0x0F, rng.randint(1, 5000) / 4)
        recs += struct.pack("<HHHHH", 0x0204, 8 + 8, row, 4, 0x0F) + struct.pack("<H", 8) + b"CUSTOMER"
    return ole2(recs + struct.pack("<HH", 0x000A, 0))


def rtf(n):
    head = b"{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}}\\f0\\fs24 "
    return (head + prose(n).replace(b"\r\n", b"\\par\r\n"))[:n - 1] + b"}"


def dbase(n):
    fields = [(b"NAME", b"C", 20), (b"CITY", b"C", 12), (b"AMOUNT", b"N", 10), (b"DATE", b"D", 8)]
    reclen = 1 + sum(f[2] for f in fields)
    count = max(1, (n - 32 - 32 * len(fields) - 1) // reclen)
    head = struct.pack("<BBBBIHH", 3, 94, 12, 24, count, 32 + 32 * len(fields) + 1, reclen) + b"\0" * 20
    for name, kind, length in fields:
        head += name.ljust(11, b"\0") + kind + b"\0" * 4 + bytes([length, 0]) + b"\0" * 14
    head += b"\x0D"
    body = b""
    for i in range(count):
        body += b" " + rng.choice([b"SMITH", b"NOVAK", b"HARTLEY"]).ljust(20) + rng.choice(
            [b"LEEDS", b"YORK"]).ljust(12) + ("%10.2f" % (rng.randint(1, 99999) / 100)).encode() + b"19940%d%02d" % (
            rng.randint(1, 9), rng.randint(1, 28))
    return head + body + b"\x1A"


def records(n):
    out = b""
    i = 0
    while len(out) < n:
        i += 1
        out += struct.pack("<IH10sHB", i, rng.randint(0, 500), b"PART%05d" % i, rng.randint(0, 9999), i % 7)
    return out[:n]


def fat12(n):
    n = max(n, 16384)
    sectors = (n + 511) // 512
    boot = b"\xEB\x3C\x90MSDOS5.0" + struct.pack("<HBHBHHBHHHI", 512, 1, 1, 2, 224, sectors, 0xF0, 9, 18, 2, 0)
    boot = (boot + code(400)).ljust(510, b"\0") + b"\x55\xAA"
    fat = bytearray(9 * 512)
    fat[0:3] = b"\xF0\xFF\xFF"
    for c in range(2, 40):
        v = c + 1 if c < 39 else 0xFFF
        off = c * 3 // 2
        if c & 1:
            fat[off] = (fat[off] & 0x0F) | ((v << 4) & 0xF0)
            fat[off + 1] = v >> 4
        else:
            fat[off] = v & 0xFF
            fat[off + 1] = (fat[off + 1] & 0xF0) | (v >> 8)
    root = b""
    for i, name in enumerate([b"COMMAND COM", b"AUTOEXECBAT", b"CONFIG  SYS", b"LETTER  TXT"]):
        root += name + b"\x20" + b"\0" * 10 + struct.pack("<HHHI", 0x6000, 0x1E21, 2 + i * 8, 4000)
    root = root.ljust(224 * 32, b"\0")
    img = boot + bytes(fat) + bytes(fat) + root + letter(8000) + batch(2000)
    return img.ljust(sectors * 512, b"\xF6")[:n]


def sqlite(n):
    with tempfile.TemporaryDirectory() as d:
        path = os.path.join(d, "db")
        db = sqlite3.connect(path)
        db.execute("CREATE TABLE ledger(id INTEGER PRIMARY KEY, name TEXT, amount INTEGER)")
        i = 0
        while True:
            db.executemany("INSERT INTO ledger(name, amount) VALUES(?, ?)",
                           [("customer %d" % (i + k), (i + k) * 37) for k in range(20)])
            db.commit()
            i += 20
            if os.path.getsize(path) >= n:
                break
        db.close()
        return open(path, "rb").read()


def with_tool(maker):
    def make(n):
        with tempfile.TemporaryDirectory() as d:
            for k, text in enumerate([letter(n // 2), csv(n // 3), basic(n // 4)]):
                open(os.path.join(d, "F%d.TXT" % k), "wb").write(text)
            return maker(d)
    return make


def zip_(d):
    run("zip", "-q", "-X", "a.zip", "F0.TXT", "F1.TXT", "F2.TXT", cwd=d)
    return open(os.path.join(d, "a.zip"), "rb").read()


def arj_(d):
    run("arj", "a", "-y", "a.arj", "F0.TXT", "F1.TXT", "F2.TXT", cwd=d)
    return open(os.path.join(d, "a.arj"), "rb").read()


def tar_(d):
    t = io.BytesIO()
    with tarfile.open(fileobj=t, mode="w", format=tarfile.USTAR_FORMAT) as a:
        for k in range(3):
            a.add(os.path.join(d, "F%d.TXT" % k), arcname="F%d.TXT" % k)
    return t.getvalue()


def lzh(n):
    # LHA level-0 headers with stored (-lh0-) members, as LHA writes small
    # files that do not shrink.
    out = b""
    for k, data in enumerate([letter(n // 2), csv(n // 3)]):
        name = b"F%d.TXT" % k
        crc = 0
        for b in data:
            crc ^= b
            for _ in range(8):
                crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
        body = b"-lh0-" + struct.pack("<IIIBB", len(data), len(data), 0x1E210000, 0x20, 0) + bytes(
            [len(name)]) + name + struct.pack("<H", crc)
        out += bytes([len(body), sum(body) & 0xFF]) + body + data
    return out + b"\0"


def zoo(n):
    head = b"ZOO 2.10 Archive.\x1A".ljust(20, b"\0") + struct.pack("<IIIBB", 0xFDC4A7DC, 34, 0xFFFFFFDE, 2, 1)
    out = head
    for k, data in enumerate([letter(n // 2), batch(n // 3)]):
        entry = struct.pack("<IBBIIHHHIIHBB", 0xFDC4A7DC, 1, 0, 0, len(out) + 56, 0x1E21, 0x6000, 0,
                            len(data), len(data), 0x0210, 0, 0) + (b"F%d.TXT" % k).ljust(13, b"\0") + b"\0" * 2
        out += entry + data
    return out


def compressed_z(n):
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "a"), "wb").write(letter(n * 3))
        run("compress", "-f", "a", cwd=d)
        return open(os.path.join(d, "a.Z"), "rb").read()


def gz(n):
    with tempfile.TemporaryDirectory() as d:
        open(os.path.join(d, "REPORT.TXT"), "wb").write(letter(n * 3))
        run("gzip", "-f", "REPORT.TXT", cwd=d)  # the name stored, gzip's default
        return open(os.path.join(d, "REPORT.TXT.gz"), "rb").read()


def ansi(n):
    out = b""
    while len(out) < n:
        out += b"\x1B[%d;%dm" % (rng.choice([0, 1]), rng.choice(range(30, 38))) + bytes(
            [rng.choice([0xB0, 0xB1, 0xB2, 0xDB, 0xDC, 0xDF])]) * rng.randint(1, 12)
        if rng.random() < 0.1:
            out += b"\r\n"
    return out[:n]


def config(n):
    lines = ["DEVICE=C:\\DOS\\HIMEM.SYS", "DEVICE=C:\\DOS\\EMM386.EXE NOEMS", "DOS=HIGH,UMB", "FILES=40",
             "BUFFERS=20", "LASTDRIVE=Z", "SHELL=C:\\COMMAND.COM C:\\ /E:512 /P"]
    out = []
    while sum(len(x) + 2 for x in out) < n:
        out.append(rng.choice(lines))
    return ("\r\n".join(out) + "\r\n").encode("ascii")[:n]


def upper_notes(n):
    return prose(n, upper=True)


def hexdump(n):
    out = []
    addr = 0
    while sum(len(x) + 2 for x in out) < n:
        row = bytes(rng.randint(0, 255) for _ in range(16))
        out.append("%08X  %s" % (addr, " ".join("%02X" % b for b in row)))
        addr += 16
    return ("\r\n".join(out) + "\r\n").encode("ascii")[:n]


KINDS = [
    ("letter (CP437)", letter), ("batch file", batch), ("BASIC source", basic), ("Pascal source", pascal),
    ("C source", csource), ("INI file", ini), ("CSV with quotes", csv), ("text with box banner", box),
    (".COM program", com), ("MZ program", mz), ("VOC sound", voc), ("WAV sound", wav), ("MIDI", midi),
    ("Word 97", word97), ("RTF", rtf), ("Excel 97", lambda n: biff(8, n)), ("Excel 95", lambda n: biff(5, n)),
    ("dBase", dbase), ("ZIP", with_tool(zip_)), ("ARJ", with_tool(arj_)), ("LZH", lzh), ("ZOO", zoo),
    ("TAR", with_tool(tar_)), (".Z", compressed_z), (".gz (name stored)", gz), ("FAT12 image", fat12),
    ("SQLite", sqlite), ("fixed records", records), ("ANSI art", ansi), ("CONFIG.SYS", config),
    ("upper-case notes", upper_notes), ("hex dump", hexdump),
]
if have("convert"):
    KINDS += [("PCX", picture("pcx")), ("BMP", picture("bmp")), ("TGA", picture("tga")),
              ("GIF", picture("gif")), ("PNG", png)]
SIZES = [300, 1500, 9000, 60000]
PASSWORDS = ["secret", "Ledger94", "k\u00f6ln"]
CLOCKS = ["08:15:42.07", "13:45:30.25", "00:07:00.00"]


def crypt(folder, name, key):
    base = [mirelok, "--display=headless"]
    if key[0] == "password":
        # Typed at the prompt, so that a byte from 128 is one byte.
        keys = "".join("\\x%02X" % b for b in key[1].encode("cp437")) + "\\r"
        run(*base, "--keys=" + keys, "--", name, "/PASSWORD:?", cwd=folder)
    else:
        disk = os.path.join(folder, "disk")
        os.makedirs(disk, exist_ok=True)
        run(*base, "--clock=" + key[1], "--mount=A:disk", "/CREATEKEY", cwd=folder)
        run(*base, "--mount=A:disk", "--", name, "/KEY:A", cwd=folder)
        shutil.rmtree(disk)


def seed_of(key):
    if key[0] == "password":
        s = 0
        for b in key[1].encode("cp437"):
            s ^= b - 32 if 97 <= b <= 122 else b  # the program raises a to z only
        return s
    hh, mm, rest = key[1].split(":")
    ss, cc = rest.split(".")
    return int(ss) << 24 | int(cc) << 16 | int(hh) << 8 | int(mm)


def main():
    work = args.keep or tempfile.mkdtemp(prefix="recover-corpus-")
    os.makedirs(work, exist_ok=True)
    if args.groups_only:
        groups(work, ["--threads=" + args.threads] if args.threads else [])
        if not args.keep:
            shutil.rmtree(work)
        return
    keys = [("password", p) for p in PASSWORDS] + [("keydisk", c) for c in CLOCKS]
    jobs = []  # (kind, size, path, key)
    for k, (kind, make) in enumerate(KINDS):
        for size in SIZES:
            try:
                plain = make(size)
            except (subprocess.CalledProcessError, OSError) as e:
                print("bench: %s left out: %s" % (kind, e), file=sys.stderr)
                break
            for j, key in enumerate(keys):
                folder = os.path.join(work, "k%02d-%d-%d" % (k, size, j))
                os.makedirs(folder, exist_ok=True)
                name = "FILE%d.DAT" % j
                open(os.path.join(folder, name), "wb").write(plain)
                crypt(folder, name, key)
                jobs.append((kind, len(plain), os.path.join(folder, name), key))
    table = {}
    small = {"right": 0, "wrong": 0, "none": 0}  # files under 1 KiB
    threads = ["--threads=" + args.threads] if args.threads else []
    for kind, size, path, key in jobs:
        r = subprocess.run([recover, "--json", *threads, path], capture_output=True, text=True)
        try:
            entry = json.loads(r.stdout)["files"][0]
        except (ValueError, KeyError, IndexError):
            entry = {"verdict": "error", "candidates": []}
        want_mode, want_seed = key[0], seed_of(key)
        verdict = entry.get("verdict")
        best = entry["candidates"][0] if entry.get("candidates") else {}
        right = best.get("mode") == want_mode and best.get("seed") == want_seed
        # A key disk of 00:MM:00.00 and password seed MM restore the same
        # first 16 KiB: either is right for a file of that size.
        if not right and size <= 16384 and best.get("seed") == want_seed:
            right = True
        for same in best.get("same", []):
            right = right or (same.get("mode") == want_mode and same.get("seed") == want_seed)
        row = table.setdefault(kind, {"right": 0, "wrong": 0, "none": 0})
        if size < 1024:
            row = small
        if verdict == "found":
            row["right" if right else "wrong"] += 1
            if not right:
                print("bench: WRONG key for %s (%s): %s" % (path, kind, best), file=sys.stderr)
        else:
            row["none"] += 1
    total = {"right": 0, "wrong": 0, "none": 0}
    print("| kind | found, right key | found, wrong key | none |")
    print("|---|---:|---:|---:|")
    for kind, _ in KINDS:
        if kind not in table:
            continue
        row = table[kind]
        print("| %s | %d | %d | %d |" % (kind, row["right"], row["wrong"], row["none"]))
        for x in total:
            total[x] += row[x]
    n = sum(total.values())
    print("| **all %d crypted files of 1 KiB and more** | **%d (%.1f%%)** | **%d** | **%d** |" % (
        n, total["right"], 100.0 * total["right"] / max(n, 1), total["wrong"], total["none"]))
    print("| files under 1 KiB, every kind | %d | %d | %d |" % (small["right"], small["wrong"], small["none"]))
    groups(work, threads)
    if not args.keep:
        shutil.rmtree(work)


def groups(work, threads):
    """--same-key groups where a wrong key is easy to claim: files of 3 to 20
    bytes with one key disk, the same groups with one file named twice and
    a copy of another, and groups where one file has another key."""
    tried = wrong = found = misfit_named = misfits = 0
    mixed = mixed_found = mixed_wrong = 0
    for g in range(14):
        folder = os.path.join(work, "group%02d" % g)
        os.makedirs(folder, exist_ok=True)
        names = []
        for i in range(5):
            name = "T%d.TXT" % i
            open(os.path.join(folder, name), "wb").write(prose(rng.randint(3, 20), upper=True))
            names.append(name)
        clock = "%02d:%02d:%02d.%02d" % (rng.randint(0, 23), rng.randint(0, 59), rng.randint(0, 59),
                                         rng.randint(0, 99))
        for name in names:
            crypt_keep_disk(folder, name, clock)
        shutil.copy(os.path.join(folder, "T0.TXT"), os.path.join(folder, "COPY.TXT"))
        want = seed_of(("keydisk", clock))
        for files in (names, names + ["T1.TXT", "COPY.TXT"]):
            r = subprocess.run([recover, "--json", "--same-key", *threads, *files], capture_output=True,
                               text=True, cwd=folder)
            tried += 1
            try:
                entry = json.loads(r.stdout)["files"][0]
            except (ValueError, KeyError, IndexError):
                continue
            if entry.get("verdict") == "found":
                found += 1
                best = entry["candidates"][0]
                if best.get("seed") != want:
                    wrong += 1
                    print("bench: WRONG key for group %s: %s" % (folder, best), file=sys.stderr)
        # Longer files with one key, and one crypted with a password instead.
        for i in range(3):
            open(os.path.join(folder, "L%d.TXT" % i), "wb").write(letter(3000))
            crypt_keep_disk(folder, "L%d.TXT" % i, clock)
        open(os.path.join(folder, "P.TXT"), "wb").write(letter(3000))
        crypt(folder, "P.TXT", ("password", "other%d" % g))
        files = ["L0.TXT", "L1.TXT", "L2.TXT", "P.TXT"]
        r = subprocess.run([recover, "--json", "--same-key", *threads, *files], capture_output=True,
                           text=True, cwd=folder)
        try:
            entries = json.loads(r.stdout)["files"]
        except (ValueError, KeyError):
            entries = []
        for e in entries:
            if e.get("file") == "P.TXT":
                misfits += 1
                if e.get("verdict") != "found" or e.get("fits") is False or "fit" in json.dumps(e):
                    misfit_named += 1
            else:
                mixed += 1
                if e.get("verdict") == "found":
                    mixed_found += 1
                    if e["candidates"][0].get("seed") != want:
                        mixed_wrong += 1
        shutil.rmtree(os.path.join(folder, "disk"), ignore_errors=True)
    print()
    print("| --same-key groups | searched | found, right key | found, wrong key | none |")
    print("|---|---:|---:|---:|---:|")
    print("| 5 files of 3 to 20 bytes, one key disk; again with a file named twice and a copy | %d | %d | %d | %d |"
          % (tried, found - wrong, wrong, tried - found))
    print("| 3 letters of 3 KB with one key disk, in a group with a file crypted with a password: the letters | %d | %d | %d | %d |"
          % (mixed, mixed_found - mixed_wrong, mixed_wrong, mixed - mixed_found))
    print("| ... the file with the password, said not to fit the group's key | %d | | | %d not said |"
          % (misfits, misfits - misfit_named))


def crypt_keep_disk(folder, name, clock):
    base = [mirelok, "--display=headless"]
    disk = os.path.join(folder, "disk")
    if not os.path.isdir(disk):
        os.makedirs(disk)
        run(*base, "--clock=" + clock, "--mount=A:disk", "/CREATEKEY", cwd=folder)
    run(*base, "--mount=A:disk", "--", name, "/KEY:A", cwd=folder)


main()
