#!/usr/bin/env bash
# Disk images of crypted files, recovered as they are kept: a full 1.44 MB
# floppy of 40 files (FAT12) or a 32 MB hard disk of 500 files with an MBR
# partition table (FAT16), the files 1 to 30 KiB of DOS kinds (bench/dos_files.py)
# in folders,
# crypted by the real mirelok1 with two passwords and one key disk and put in
# the image with mtools. Times `mirelok1-recover --json --restore-into=DIR
# IMAGE` and counts, per file, found / restored exactly / wrong. A
# measurement: it judges nothing.
#
#   bash bench/recover_images.sh floppy     (after the normal build)
#   bash bench/recover_images.sh hd
#   THREADS=4 bash bench/recover_images.sh floppy
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
recover=${RECOVER:-$root/build/src/recover/mirelok1-recover}
mirelok=${MIRELOK:-$root/build/src/mirelok1}
kind=${1:-floppy}
threads=${THREADS:+--threads=$THREADS}
case $kind in
  floppy) files=40 ;;
  hd) files=500 ;;
  *)
    echo "usage: bench/recover_images.sh floppy|hd" >&2
    exit 2
    ;;
esac
for bin in "$recover" "$mirelok"; do
  if [ ! -x "$bin" ]; then
    echo "bench: no binary at $bin (build first)" >&2
    exit 1
  fi
done
for tool in mkfs.fat mcopy mmd sfdisk; do
  if ! command -v $tool >/dev/null; then
    echo "bench: $tool is missing (apt-get install dosfstools mtools fdisk)" >&2
    exit 1
  fi
done
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir "$dir/disk" "$dir/keydisk"

/usr/bin/python3 - "$dir" "$files" "$root/bench" <<'PY'
import os, sys
out, n = sys.argv[1], int(sys.argv[2])
sys.path.insert(0, sys.argv[3])
import dos_files
rng, kinds = dos_files.kinds(19941225)
for i in range(n):
    ext, make = kinds[i % len(kinds)]
    folder = os.path.join("disk", "DIR%02d" % (i % 7))
    os.makedirs(os.path.join(out, folder), exist_ok=True)
    with open(os.path.join(out, folder, "F%04d.%s" % (i, ext)), "wb") as f:
        f.write(make(rng.randint(1024, 30720)))
PY
cp -r "$dir/disk" "$dir/plain"

(cd "$dir" && "$mirelok" --display=headless --clock=09:41:07.33 --mount=A:keydisk /CREATEKEY \
  >/dev/null 2>&1)
i=0
while IFS= read -r -d '' file; do
  case $((i % 3)) in
    0) key=(/PASSWORD:ledger) ;;
    1) key=(/PASSWORD:novak1994) ;;
    2) key=(/KEY:A) ;;
  esac
  (cd "$(dirname "$file")" && "$mirelok" --display=headless "--mount=A:$dir/keydisk" \
    "$(basename "$file")" "${key[@]}" </dev/null >/dev/null 2>&1)
  i=$((i + 1))
done < <(find "$dir/disk" -type f -print0 | sort -z)

cd "$dir"
if [ "$kind" = floppy ]; then
  image=DISK.IMG top=DISK.IMG
  mkfs.fat -C -F 12 $image 1440 >/dev/null
  at=$image
else
  image=HD.IMG top=HD.IMG/partition=1
  truncate -s 32M $image
  printf 'label: dos\nstart=2048, type=6\n' | sfdisk -q $image
  mkfs.fat -F 16 --offset 2048 $image $(((32 * 1024 * 1024 / 512 - 2048) / 2)) >/dev/null
  at=$image@@$((2048 * 512))
fi
mcopy -s -i "$at" disk/* ::/
used=$(du -k --apparent-size -s disk | cut -f1)

before=$(date +%s.%N)
set +e
# shellcheck disable=SC2086
"$recover" --json $threads --restore-into=restored $image >result.json 2>errors.txt
status=$?
set -e
after=$(date +%s.%N)
/usr/bin/python3 - "$status" "$before" "$after" "$top" "$used" <<'PY'
import json, os, sys
status, before, after, top, used = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4], sys.argv[5]
r = json.load(open("result.json"))
s = r["summary"]
exact = wrong = 0
for root, _, names in os.walk("plain"):
    for name in names:
        rel = os.path.relpath(os.path.join(root, name), "plain")
        copy = os.path.join("restored", top, rel)
        if os.path.exists(copy):
            same = open(copy, "rb").read() == open(os.path.join(root, name), "rb").read()
            exact += same
            wrong += not same
print("image: %s, %s KiB of files in it" % (top.split("/")[0], used))
print("files: %d, found %d, none %d, errors %d; copies exact %d, wrong %d; exit status %d"
      % (s["files"], s["found"], s["none"], s["errors"], exact, wrong, status))
print("mirelok1-recover over the image, with --restore-into: %.2f s" % (after - before))
for f in r["files"]:
    if f["verdict"] != "found":
        print("not found: %s (%s)" % (f["file"], f.get("reason", f.get("error", ""))))
    u = f.get("restore", {}).get("undecided", [])
    if u:
        print("undecided: %s %s" % (f["file"], u))
PY
