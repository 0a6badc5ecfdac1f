# The files of a DOS user's disk, for the recovery benchmarks: letters,
# batch files, INI, CSV, sources, fixed records and a .COM program, each
# made by a generator seeded once, so that a benchmark's folder is the same
# on every run.
import random
import struct


def kinds(seed):
    """The kinds as (extension, make(size)) pairs, in the order files take them."""
    rng = random.Random(seed)
    words = "the of and invoice total ledger disk copy March shipped office Novak order".split()
    def text(size):
        lines = []
        while sum(len(l) + 2 for l in lines) < size:
            lines.append(" ".join(rng.choice(words) for _ in range(rng.randint(3, 12))))
        return ("\r\n".join(lines) + "\r\n").encode()[:size]
    def ini(size):
        body = "".join("[%s]\r\nPath=C:\\%s\r\nSize=%d\r\n" % (rng.choice(words).upper(),
                       rng.choice(words).upper(), rng.randint(1, 9999)) for _ in range(size // 30 + 1))
        return body.encode()[:size]
    def csv(size):
        rows = "".join('"%s",%d,"%s"\r\n' % (rng.choice(words), rng.randint(0, 99999),
                       rng.choice(words)) for _ in range(size // 20 + 1))
        return rows.encode()[:size]
    def records(size):
        return b"".join(struct.pack("<HH12s", i, rng.randint(0, 999),
                                    rng.choice(words).encode()) for i in range(size // 16 + 1))[:size]
    def com(size):
        code = bytes.fromhex("b409ba0e01cd21b8004ccd21") + b"Hello, DOS!\r\n$"
        return (code * (size // len(code) + 1))[:size]
    kinds = [("TXT", text), ("BAT", text), ("INI", ini), ("CSV", csv), ("DAT", records),
             ("COM", com), ("PAS", text), ("C", text)]
    return rng, kinds
