#!/usr/bin/env bash
# Speed, side by side in one run: mirelok1 crypting a file in place with a
# password and with a key file, against the physical limit of an in-place
# rewrite (dd, with and without fsync), against the least an in-place XOR
# crypt can cost (build/bench/inplace_reference: pread, XOR, pwrite at
# 16 KiB, early write-back, fsync at the end; in key-file mode plus the key
# read) and against ccrypt, all on the same file in the page cache. Also the
# time to create a key disk and the start-up time. A benchmark: it prints a
# table and judges nothing.
#
#   bash bench/speed.sh              (after the normal build)
#   BENCH_MIB=512 BENCH_REPEATS=3 BENCH_DIR=/some/disk MIRELOK1=path/to/mirelok1
#
# ccrypt (apt package ccrypt) is used when installed; its rows are left out
# otherwise, and BENCH_CCRYPT=0 leaves it out (its runs take most of the
# time). The crypt without a flush is measured on tmpfs (BENCH_TMPFS, by
# default /dev/shm when it is one): a file system with no disk behind it,
# where mirelok1 neither writes back nor flushes. A library that turns
# flushes into nothing (eatmydata) would measure the same only for the
# calls it knows of.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bin=${MIRELOK1:-$root/build/src/mirelok1}
ref=${INPLACE_REFERENCE:-$root/build/bench/inplace_reference}
mib=${BENCH_MIB:-1024}
repeats=${BENCH_REPEATS:-5}
if [ ! -x "$bin" ]; then
  echo "bench: no binary at $bin (build first: cmake -S . -B build && cmake --build build)" >&2
  exit 1
fi
if [ ! -x "$ref" ]; then
  echo "bench: no reference at $ref (it is built with the program)" >&2
  exit 1
fi

# On the same disk as the build, not a tmpfs /tmp, so that fsync means something.
dir=$(mktemp -d "${BENCH_DIR:-$root/build}/bench.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
file=DATA.BIN
# Times are in microseconds, read from $EPOCHREALTIME without starting a process.
declare -A best times

echo "bench: $mib MiB file in $dir, the median of $repeats interleaved rounds"
head -c $((mib * 1024 * 1024)) /dev/urandom >"$file"
sync
"$bin" --display=headless --clock=00:00:00.00 /CREATEKEY >/dev/null 2>&1 </dev/null
[ -s MIRELOK.KEY ] || { echo "bench: /CREATEKEY made no key file" >&2; exit 1; }

# The big runs go in rounds, each run once per round on a warm file, so that
# the disk's ups and downs fall on all of them alike.
names=()
declare -A commands
add_run() {
  names+=("$1")
  commands[$1]=$2
}
add_run dd "dd if=$file of=$file bs=16k conv=notrunc status=none"
add_run dd_fsync "dd if=$file of=$file bs=16k conv=notrunc,fsync status=none"
add_run ref_fsync "'$ref' --fsync $file"
add_run ref "'$ref' --writeback --fsync $file"
add_run ref_key "'$ref' --writeback --fsync --key=MIRELOK.KEY $file"
add_run password "'$bin' --display=headless $file /PASSWORD:X"
add_run keyfile "'$bin' --display=headless $file /KEY:A"
# The same crypts on tmpfs, where nothing is flushed: what is left is the
# crypt in memory, the figure to hold against the reference without a flush.
tmpfs=${BENCH_TMPFS:-}
if [ -z "$tmpfs" ] && [ "$(df --output=fstype /dev/shm 2>/dev/null | tail -n 1)" = tmpfs ] &&
  [ -w /dev/shm ]; then
  tmpfs=/dev/shm
fi
have_tmpfs=0
if [ -n "$tmpfs" ]; then
  have_tmpfs=1
  mem=$(mktemp -d "$tmpfs/bench.XXXXXX")
  trap 'rm -rf "$dir" "$mem"' EXIT
  cp "$file" MIRELOK.KEY "$mem/"
  add_run ref_nosync "'$ref' $mem/$file"
  add_run ref_key_nosync "'$ref' --key=$mem/MIRELOK.KEY $mem/$file"
  add_run password_nosync "(cd '$mem' && '$bin' --display=headless $file /PASSWORD:X)"
  add_run keyfile_nosync "(cd '$mem' && '$bin' --display=headless $file /KEY:A)"
fi
have_ccrypt=0
if [ "${BENCH_CCRYPT:-1}" != 0 ] && command -v ccrypt >/dev/null; then
  have_ccrypt=1
  printf 'benchmark key\n' >ccrypt.key
  # ccrypt renames the file as it goes: .cpt after -e, back after -d.
  add_run ccrypt_e "ccrypt -e -f -k ccrypt.key $file"
  add_run ccrypt_d "ccrypt -d -f -k ccrypt.key $file.cpt"
fi

for ((round = 0; round < repeats; round++)); do
  for name in "${names[@]}"; do
    cat "$file"* >/dev/null
    t0=${EPOCHREALTIME/./}
    if ! eval "${commands[$name]}" >/dev/null 2>&1 </dev/null; then
      echo "bench: failed: ${commands[$name]}" >&2
      exit 1
    fi
    t1=${EPOCHREALTIME/./}
    times[$name]+=" $((t1 - t0))"
  done
done
for name in "${names[@]}"; do
  best[$name]=$(printf '%s\n' ${times[$name]} | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }')
done
[ -e "$file" ] || { echo "bench: $file is gone after the runs" >&2; exit 1; }

# The small runs: best of ten.
repeats_small=10
small_best() {
  local name=$1
  shift
  local b=0 i t0 t1
  for ((i = 0; i < repeats_small; i++)); do
    rm -f MIRELOK.KEY
    t0=${EPOCHREALTIME/./}
    "$@" >/dev/null 2>&1 </dev/null
    t1=${EPOCHREALTIME/./}
    if ((b == 0 || t1 - t0 < b)); then b=$((t1 - t0)); fi
  done
  best[$name]=$b
}
small_best createkey "$bin" --display=headless --clock=00:00:00.00 /CREATEKEY
[ -s MIRELOK.KEY ] || { echo "bench: /CREATEKEY made no key file" >&2; exit 1; }
small_best banner "$bin" --display=headless
small_best version "$bin" --version
small_best true /bin/true

# The time to the first frame: from the start of the process to its trace's
# first line ("mode 13"), read from a pipe as it is written.
first_frame() {
  local b=0 i t0 t1 line
  mkfifo trace.fifo
  for ((i = 0; i < repeats_small; i++)); do
    t0=${EPOCHREALTIME/./}
    "$bin" --display=headless --keys='\r' --trace=trace.fifo >/dev/null 2>&1 </dev/null &
    {
      IFS= read -r line
      t1=${EPOCHREALTIME/./}
      cat >/dev/null
    } <trace.fifo
    wait $! || true
    [ "$line" = "mode 13" ] || { echo "bench: the first trace line is '$line'" >&2; exit 1; }
    if ((b == 0 || t1 - t0 < b)); then b=$((t1 - t0)); fi
  done
  best[first_frame]=$b
}
first_frame

ms() { awk -v us="$1" 'BEGIN { printf "%9.1f ms", us / 1e3 }'; }
rate() { awk -v us="$1" -v mib="$mib" 'BEGIN { printf "%6.0f MiB/s", mib / (us / 1e6) }'; }
ratio() { awk -v ref="$1" -v us="$2" 'BEGIN { printf "%5.2f", ref / us }'; }
# A row: its time, its speed, and its speed as a ratio to that of the run
# `against` (1.00 = as fast, above 1 faster).
row() {
  local label=$1 key=$2 against=$3
  printf '%-46s %s %s %6s  %s\n' "$label" "$(ms "${best[$key]}")" "$(rate "${best[$key]}")" \
    "$(ratio "${best[$against]}" "${best[$key]}")" "${labels[$against]}"
}
declare -A labels=(
  [dd]="dd" [dd_fsync]="dd+fsync" [ref]="reference" [ref_key]="reference+key"
  [ref_nosync]="reference, tmpfs" [ref_key_nosync]="reference+key, tmpfs"
)

echo
echo "In-place crypt of $mib MiB in the page cache (ratio: speed over the speed of the run named)"
printf '%-46s %12s %12s %6s  %s\n' "run" "time" "speed" "ratio" "against"
row "dd bs=16k conv=notrunc" dd dd_fsync
row "dd bs=16k conv=notrunc,fsync" dd_fsync dd_fsync
row "reference, fsync at the end" ref_fsync dd_fsync
row "reference, early write-back, fsync" ref dd_fsync
row "reference + key read, early write-back, fsync" ref_key dd_fsync
row "mirelok1 /PASSWORD:X (flushed as it goes)" password dd_fsync
row "" password ref
row "mirelok1 /KEY:A (flushed as it goes)" keyfile dd_fsync
row "" keyfile ref_key
if ((have_tmpfs)); then
  row "reference on tmpfs" ref_nosync dd
  row "reference + key read on tmpfs" ref_key_nosync dd
  row "mirelok1 /PASSWORD:X on tmpfs (no flush)" password_nosync ref_nosync
  row "mirelok1 /KEY:A on tmpfs (no flush)" keyfile_nosync ref_key_nosync
fi
if ((have_ccrypt)); then
  row "ccrypt -e (encrypt)" ccrypt_e dd_fsync
  row "ccrypt -d (decrypt)" ccrypt_d dd_fsync
fi
echo
echo "Small runs (best of $repeats_small, from the start of the process)"
printf '%-44s %s\n' "mirelok1 /CREATEKEY (1 MiB key, flushed)" \
  "$(ms "${best[createkey]}")"
printf '%-44s %s\n' "start-up to the first frame (mode 13)" \
  "$(ms "${best[first_frame]}")"
printf '%-44s %s\n' "whole headless banner run" "$(ms "${best[banner]}")"
printf '%-44s %s\n' "mirelok1 --version" "$(ms "${best[version]}")"
printf '%-44s %s\n' "/bin/true (starting any process)" "$(ms "${best[true]}")"
