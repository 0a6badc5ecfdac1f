#!/usr/bin/env bash
# Files that a run of mirelok1 left part-way, mended by --restore: FILES
# files (200 by default) of many kinds (text, CSV, fixed records, a .COM
# program, gzip, ZIP, bzip2, xz, tar, and raw compressed data with no format
# around it), 5 to 300 KiB, crypted by the real mirelok1 with a password,
# then torn at a random 4 KiB page or 16 KiB block: the bytes from there on
# put back as they were (what a device error or kill -9 within a block's
# write leaves). Counts the copies that are exact, refused with undecided
# bytes, and wrong. A measurement: it judges nothing.
#
#   bash bench/recover_torn.sh            (after the normal build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
recover=${RECOVER:-$root/build/src/recover/mirelok1-recover}
mirelok=${MIRELOK:-$root/build/src/mirelok1}
files=${FILES:-200}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
cd "$dir"

/usr/bin/python3 - "$files" <<'PY'
import bz2, gzip, io, lzma, random, struct, sys, tarfile, zipfile, zlib
n = int(sys.argv[1])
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
kinds = [("txt", text), ("csv", csv), ("dat", records), ("com", com),
         ("gz", lambda s: gzip.compress(text(s * 3), mtime=0) + b""),
         ("zip", zipped), ("bz2", lambda s: bz2.compress(text(s * 3))),
         ("xz", lambda s: lzma.compress(text(s * 3))), ("tar", tarred),
         ("deflate", lambda s: zlib.compress(text(s * 3))[2:-4])]
for i in range(n):
    ext, make = kinds[i % len(kinds)]
    data = make(rng.randint(5 * 1024, 300 * 1024))
    pages = (len(data) - 1) // 4096
    stop = 4096 * rng.randint(1, max(1, pages)) if rng.random() < 0.8 else len(data)
    if rng.random() < 0.5:
        stop = min(len(data), (stop + 16383) // 16384 * 16384)
    open("P%04d.%s" % (i, ext), "wb").write(data)
    open("F%04d.%s" % (i, ext), "wb").write(data)
    open("F%04d.%s.stop" % (i, ext), "w").write(str(stop))
PY

for f in F*; do
  case $f in *.stop) continue ;; esac
  "$mirelok" --display=headless "$f" /PASSWORD:torn </dev/null >/dev/null 2>&1
done
/usr/bin/python3 - "$recover" <<'PY'
import collections, glob, subprocess, sys
recover = sys.argv[1]
counts, kinds = collections.Counter(), collections.defaultdict(collections.Counter)
for f in sorted(glob.glob("F*.stop")):
    name = f[:-5]
    stop = int(open(f).read())
    plain = open("P" + name[1:], "rb").read()
    crypted = open(name, "rb").read()
    open(name, "wb").write(crypted[:stop] + plain[stop:])
    r = subprocess.run([recover, "--mode=password", "--restore", name + ".out", name],
                       capture_output=True, text=True)
    try:
        got = open(name + ".out", "rb").read()
        verdict = "exact" if got == plain else "WRONG"
    except FileNotFoundError:
        verdict = "refused, bytes named" if "may be crypted or plain" in r.stdout else "no key"
    counts[verdict] += 1
    kinds[name.split(".", 1)[1]][verdict] += 1
total = sum(counts.values())
print("torn files: %d" % total)
for verdict, count in sorted(counts.items()):
    print("  %-22s %4d  (%.1f%%)" % (verdict, count, 100.0 * count / total))
for kind, c in sorted(kinds.items()):
    print("  %-8s %s" % (kind, ", ".join("%s %d" % kv for kv in sorted(c.items()))))
PY
