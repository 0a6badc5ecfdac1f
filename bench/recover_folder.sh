#!/usr/bin/env bash
# A disk's worth of files crypted with a few keys, recovered as one folder:
# FILES files (1,000 by default) of DOS kinds (letters, batch files, INI,
# CSV, sources, fixed records, a .COM program), 1 to 40 KiB, in a tree of
# folders, crypted by the real mirelok1 with two passwords and one key disk.
# Times `mirelok1-recover --json --restore-into=DIR FOLDER` and checks that
# every file was found and restored exactly. A measurement: it judges nothing.
#
#   bash bench/recover_folder.sh            (after the normal build)
#   FILES=200 THREADS=4 bash bench/recover_folder.sh
#   PLAIN=100 bash bench/recover_folder.sh   (and 100 files left plain, of
#                                             the same kinds, in PLAIN/)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
recover=${RECOVER:-$root/build/src/recover/mirelok1-recover}
mirelok=${MIRELOK:-$root/build/src/mirelok1}
files=${FILES:-1000}
plainFiles=${PLAIN:-0}
threads=${THREADS:+--threads=$THREADS}
for bin in "$recover" "$mirelok"; do
  if [ ! -x "$bin" ]; then
    echo "bench: no binary at $bin (build first)" >&2
    exit 1
  fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/disk" "$dir/plain" "$dir/keydisk"

/usr/bin/python3 - "$dir" "$files" "$plainFiles" "$root/bench" <<'PY'
import os, sys
out, n, left = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
sys.path.insert(0, sys.argv[4])
import dos_files
rng, kinds = dos_files.kinds(19941224)
for i in range(n):
    ext, make = kinds[i % len(kinds)]
    folder = os.path.join("disk", "DIR%02d" % (i % 17), "SUB%d" % (i % 3))
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    os.makedirs(os.path.join(out, "plain", folder), exist_ok=True)
    name = os.path.join(folder, "F%04d.%s" % (i, ext))
    data = make(rng.randint(1024, 40960))
    for base in (out, os.path.join(out, "plain")):
        with open(os.path.join(base, name), "wb") as f:
            f.write(data)
# Files nobody crypted, in a folder of their own: each has no key to find.
for i in range(left):
    ext, make = kinds[i % len(kinds)]
    name = os.path.join("PLAIN", "P%04d.%s" % (i, ext))
    data = make(rng.randint(1024, 40960))
    for base in (os.path.join(out, "disk"), os.path.join(out, "plain", "disk")):
        os.makedirs(os.path.join(base, "PLAIN"), exist_ok=True)
        with open(os.path.join(base, name), "wb") as f:
            f.write(data)
PY

# Three keys: two passwords and a key disk, one file in three each.
(cd "$dir" && "$mirelok" --display=headless --clock=09:41:07.33 --mount=A:keydisk /CREATEKEY \
  >/dev/null 2>&1)
start=$(date +%s.%N)
i=0
while IFS= read -r -d '' file; do
  folder=$(dirname "$file") name=$(basename "$file")
  case $((i % 3)) in
    0) key=(/PASSWORD:ledger) ;;
    1) key=(/PASSWORD:novak1994) ;;
    2) key=(/KEY:A) ;;
  esac
  (cd "$folder" && "$mirelok" --display=headless "--mount=A:$dir/keydisk" "$name" "${key[@]}" \
    </dev/null >/dev/null 2>&1)
  i=$((i + 1))
done < <(find "$dir/disk" -path "$dir/disk/PLAIN" -prune -o -type f -print0 | sort -z)
crypted=$(date +%s.%N)

cd "$dir"
# The search alone, then the search with every copy written (each one
# synced to the disk before it gets its name).
search_start=$(date +%s.%N)
# shellcheck disable=SC2086
"$recover" --json $threads disk >search.json 2>/dev/null || true
search_end=$(date +%s.%N)
before=$(date +%s.%N)
set +e
# shellcheck disable=SC2086
"$recover" --json $threads --restore-into=restored disk >result.json 2>errors.txt
status=$?
set -e
after=$(date +%s.%N)
exact=$(diff -r -x PLAIN plain/disk restored/disk >/dev/null && echo yes || echo no)
/usr/bin/python3 - "$status" "$exact" "$files" "$before" "$after" "$crypted" "$start" \
  "$search_start" "$search_end" <<'PY'
import json, sys
status, exact, n = int(sys.argv[1]), sys.argv[2], int(sys.argv[3])
before, after, crypted, start, search_start, search_end = map(float, sys.argv[4:10])
r = json.load(open("result.json"))
s = r["summary"]
early = sum(1 for f in r["files"] if f.get("key_of_an_earlier_file"))
print("files: %d, found %d, none %d, errors %d, restored %d, found by a key tried first %d"
      % (s["files"], s["found"], s["none"], s["errors"], s["restored"], early))
print("every copy exact: %s; exit status %d" % (exact, status))
print("crypting with mirelok1: %.1f s (not part of the figure)" % (crypted - start))
print("mirelok1-recover over the folder, keys only: %.2f s" % (search_end - search_start))
print("mirelok1-recover over the folder, with --restore-into: %.2f s" % (after - before))
left = [f for f in r["files"] if "/PLAIN/" in f["file"]]
if left:
    print("plain files: %d, verdict none %d, looked plain before the key-disk search %d"
          % (len(left), sum(f["verdict"] == "none" for f in left),
             sum("not crypted" in f.get("reason", "") for f in left)))
for f in r["files"]:
    if f["verdict"] != "found" and "/PLAIN/" not in f["file"]:
        best = f.get("candidates", [{}])[0]
        print("not found: %s (%s; best guess %s %s, %s bits)" % (f["file"], f.get("reason", ""),
              best.get("mode"), best.get("password", best.get("clock")), best.get("score")))
    u = f.get("restore", {}).get("undecided", [])
    if u:
        print("undecided: %s %s" % (f["file"], u))
PY
