#!/usr/bin/env bash
# How often mirelok1-recover claims a key for data that has none: random
# files of many lengths, and text crypted with a key file that no key disk
# holds (random bytes). Prints the number of false "found" verdicts and the
# highest best score seen, against the 20 bits the verdict needs. A
# measurement: it judges nothing.
#
#   bash bench/recover_false_alarms.sh            (after the normal build)
#   FILES=1000 RECOVER=path/to/mirelok1-recover bash bench/recover_false_alarms.sh
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${RECOVER:-$root/build/src/recover/mirelok1-recover}
files=${FILES:-200}
if [ ! -x "$bin" ]; then
  echo "bench: no binary at $bin (build first)" >&2
  exit 1
fi
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

/usr/bin/python3 - "$dir" "$files" <<'PY'
import os, random, sys
out, n = sys.argv[1], int(sys.argv[2])
rng = random.Random(19941222)
sizes = [16, 100, 300, 1000, 5000, 20000, 70000, 300000]
words = "the of and invoice total ledger disk copy March shipped office".split()
for i in range(n):
    size = sizes[i % len(sizes)]
    with open(os.path.join(out, "random-%04d" % i), "wb") as f:
        f.write(rng.randbytes(size))
    # Text crypted with a key file of random bytes: not a key disk.
    text = " ".join(rng.choice(words) for _ in range(size // 5 + 4)).encode()[:size]
    key = rng.randbytes(len(text))
    with open(os.path.join(out, "foreign-%04d" % i), "wb") as f:
        f.write(bytes(a ^ b for a, b in zip(text, key)))
PY

summary() {
  /usr/bin/python3 -c '
import json, sys
found, best, scores = 0, None, []
text, at, decoder = sys.stdin.read(), 0, json.JSONDecoder()
docs = []
while text[at:].strip():  # one document from each run, each over many lines
    doc, at = decoder.raw_decode(text, len(text) - len(text[at:].lstrip()))
    docs.append(doc)
for doc in docs:
    for f in doc["files"]:
        s = f["candidates"][0]["score"]
        scores.append(s)
        found += f["verdict"] == "found"
scores.sort()
print("| %s | %d | %d | %.1f | %.1f |" % (sys.argv[1], len(scores), found,
      scores[len(scores) // 2], scores[-1]))' "$1"
}

echo "| files | tried | found (false) | median best score (bits) | highest best score (bits) |"
echo "|---|---:|---:|---:|---:|"
for kind in random foreign; do
  (cd "$dir" && ls | grep "^$kind-" | xargs -n 25 "$bin" --json || true) | summary "$kind"
done
