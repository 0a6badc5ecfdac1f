#!/usr/bin/env bash
# Files that a run of mirelok1 left part-way, mended by --restore: FILES
# files (200 by default) of many kinds (text, CSV, fixed records, a .COM
# program, gzip, ZIP, bzip2, xz, tar, and raw compressed data with no format
# around it), 5 to 300 KiB, crypted by the real mirelok1 with a password,
# then torn at a random 4 KiB page or 16 KiB block: the bytes from there on
# put back as they were (what a device error or kill -9 within a block's
# write leaves). With TEARS=sector each file is torn instead at every
# 512-byte sector of one page (what a crash leaves on a floppy, FAT or a
# 1 KiB-block ext4), and the kinds include SQLite, ELF, TrueType, WAV and
# BMP. Counts the copies that are exact, refused with undecided bytes, and
# wrong. A measurement: it judges nothing.
#
#   bash bench/recover_torn.sh                      (after the normal build)
#   TEARS=sector FILES=60 bash bench/recover_torn.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
recover=${RECOVER:-$root/build/src/recover/mirelok1-recover}
mirelok=${MIRELOK:-$root/build/src/mirelok1}
files=${FILES:-200}
tears=${TEARS:-page}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

/usr/bin/python3 - "$files" "$tears" <<'PY'
import bz2, glob, gzip, io, lzma, math, os, random, sqlite3, struct, sys, tarfile, zipfile, zlib
n = int(sys.argv[1])
sector = sys.argv[2] == "sector"
rng = random.Random(19941225)
words = "the of and invoice total ledger disk copy March shipped office Novak order".split()
def text(size):
    return " ".join(rng.choice(words) for _ in range(size // 4)).encode()[:size]
def csv(size):
    return "".join('"%s",%d,"%s"\r\n' % (rng.choice(words), rng.randint(0, 99999),
                   rng.choice(words)) for _ in range(size // 20 + 1)).encode()[:size]
def records(size):
    return b"".join(struct.pack("<HH12s", i, rng.randint(0, 999), rng.choice(words).encode())
                    for i in range(size // 16 + 1))[:size]
def com(size):
    code = bytes.fromhex("b409ba0e01cd21b8004ccd21") + b"Hello, DOS!\r\n$"
    return (code * (size // len(code) + 1))[:size]
def zipped(size):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("LETTER.TXT", text(size))
        z.writestr("DATA.BIN", rng.randbytes(size // 3))
    return out.getvalue()
def tarred(size):
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w") as t:
        data = text(size)
        info = tarfile.TarInfo("LETTER.TXT")
        info.size = len(data)
        t.addfile(info, io.BytesIO(data))
    return out.getvalue()
def sqlite(size):
    path = "sqlite.tmp"
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.execute("create table orders (id integer primary key, who text, total integer, note text)")
    db.executemany("insert into orders (who, total, note) values (?, ?, ?)",
                   [(rng.choice(words), rng.randint(0, 99999), text(rng.randint(10, 60)).decode())
                    for _ in range(size // 60)])
    db.commit()
    db.close()
    data = open(path, "rb").read()
    os.remove(path)
    return data
def wav(size):
    frames = size // 4
    pcm = b"".join(struct.pack("<hh", int(9000 * math.sin(i / 17.0)) + rng.randint(-300, 300),
                               int(7000 * math.sin(i / 23.0)) + rng.randint(-300, 300))
                   for i in range(frames))
    return (b"RIFF" + struct.pack("<I", 36 + len(pcm)) + b"WAVEfmt " +
            struct.pack("<IHHIIHH", 16, 1, 2, 22050, 88200, 4, 16) + b"data" +
            struct.pack("<I", len(pcm)) + pcm)
def bmp(size):
    w = 256
    h = max(8, size // (3 * w))
    rows = b"".join(bytes(v for x in range(w) for v in
                          ((x + y) // 3 % 256, (x * 2) % 256, (y + rng.randint(0, 3)) % 256))
                    for y in range(h))
    return (b"BM" + struct.pack("<IHHI", 54 + len(rows), 0, 0, 54) +
            struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, len(rows), 2835, 2835, 0, 0) + rows)
elves = sorted(f for f in glob.glob("/usr/bin/*") if os.path.isfile(f) and not os.path.islink(f)
               and open(f, "rb").read(4) == b"\x7fELF" and 20000 < os.path.getsize(f) < 400000)
fonts = sorted(f for f in glob.glob("/usr/share/fonts/**/*.ttf", recursive=True)
               if os.path.getsize(f) < 1200000)
def elf(size):
    return open(rng.choice(elves), "rb").read()
def ttf(size):
    return open(rng.choice(fonts), "rb").read()
kinds = [("txt", text), ("csv", csv), ("dat", records), ("com", com),
         ("gz", lambda s: gzip.compress(text(s * 3), mtime=0) + b""),
         ("zip", zipped), ("bz2", lambda s: bz2.compress(text(s * 3))),
         ("xz", lambda s: lzma.compress(text(s * 3))), ("tar", tarred),
         ("deflate", lambda s: zlib.compress(text(s * 3))[2:-4])]
if sector:
    kinds = [k for k in kinds if k[0] in ("txt", "csv", "dat", "gz", "zip", "bz2", "deflate")]
    kinds += [("sqlite", sqlite), ("wav", wav), ("bmp", bmp)]
    kinds += [("elf", elf)] if elves else []
    kinds += [("ttf", ttf)] if fonts else []
for i in range(n):
    ext, make = kinds[i % len(kinds)]
    data = make(rng.randint(5 * 1024, 300 * 1024))
    pages = (len(data) - 1) // 4096
    if sector:
        # Every sector of one page, the page's own start included.
        page = 4096 * rng.randint(0, pages)
        stops = [page + 512 * j for j in range(8) if 0 < page + 512 * j < len(data)]
    else:
        stop = 4096 * rng.randint(1, max(1, pages)) if rng.random() < 0.8 else len(data)
        if rng.random() < 0.5:
            stop = min(len(data), (stop + 16383) // 16384 * 16384)
        stops = [stop]
    open("P%04d.%s" % (i, ext), "wb").write(data)
    open("F%04d.%s" % (i, ext), "wb").write(data)
    open("F%04d.%s.stop" % (i, ext), "w").write(" ".join(map(str, stops)))
PY

for f in F*; do
  case $f in *.stop) continue ;; esac
  "$mirelok" --display=headless "$f" /PASSWORD:torn </dev/null >/dev/null 2>&1
done
/usr/bin/python3 - "$recover" <<'PY'
import collections, glob, subprocess, sys
recover = sys.argv[1]
counts, kinds = collections.Counter(), collections.defaultdict(collections.Counter)
wrong = []
for f in sorted(glob.glob("F*.stop")):
    name = f[:-5]
    plain = open("P" + name[1:], "rb").read()
    crypted = open(name, "rb").read()
    for stop in map(int, open(f).read().split()):
        torn = "T%d-%s" % (stop, name)
        open(torn, "wb").write(crypted[:stop] + plain[stop:])
        r = subprocess.run([recover, "--mode=password", "--restore", torn + ".out", torn],
                           capture_output=True, text=True)
        try:
            got = open(torn + ".out", "rb").read()
            verdict = "exact" if got == plain else "WRONG"
        except FileNotFoundError:
            verdict = "refused, bytes named" if "may be crypted or plain" in r.stdout else "no key"
        if verdict == "WRONG":
            wrong.append("%s torn at %d (+%d in its page)" % (name, stop, stop % 4096))
        counts[verdict] += 1
        kinds[name.split(".", 1)[1]][verdict] += 1
total = sum(counts.values())
print("torn files: %d" % total)
for verdict, count in sorted(counts.items()):
    print("  %-22s %4d  (%.1f%%)" % (verdict, count, 100.0 * count / total))
for kind, c in sorted(kinds.items()):
    print("  %-8s %s" % (kind, ", ".join("%s %d" % kv for kv in sorted(c.items()))))
for w in wrong:
    print("  wrong: " + w)
PY
