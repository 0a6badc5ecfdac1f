#!/usr/bin/env bash
# Speed against an earlier build, side by side in one run: the start-up
# (what every crypt pays before its first block), the crypt of
# 20 MiB on tmpfs and on the disk, of 256 MiB on the disk (against dd with
# fsync) and on tmpfs (against the bare C in-place rewrite), and the search
# of every key disk on one crypted letter with all threads and with one
# (CPU time), for the earlier build and for this one, in interleaved rounds.
# It prints the medians and their ratios, and whether both searches gave
# the same verdict. A benchmark: it judges nothing, and its exit code says
# only whether it could run.
#
#   bash bench/compare.sh BASE [NEW]
#
# BASE and NEW are commits (any name git knows); NEW left out is the
# working tree as it is, uncommitted changes included. Each is built in
# Release in a folder of its own under COMPARE_DIR (default
# ${TMPDIR:-/tmp}/mirelok1-compare; a commit's build is kept and reused).
#   COMPARE_ROUNDS=7     rounds (the median of them is shown)
#   COMPARE_DISK=DIR     the disk folder for the crypts (default: the
#                        build folder of the working tree's file system)
#   COMPARE_TMPFS=DIR    a tmpfs folder (default /dev/shm when it is one)
#   COMPARE_JOBS=N       build jobs (default: up to 8)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [ $# -lt 1 ] || [ $# -gt 2 ] || [ "${1:-}" = --help ]; then
  sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
  exit 2
fi
rounds=${COMPARE_ROUNDS:-7}
work=${COMPARE_DIR:-${TMPDIR:-/tmp}/mirelok1-compare}
jobs=${COMPARE_JOBS:-$(($(nproc) < 8 ? $(nproc) : 8))}
mkdir -p "$work"

resolve() {
  git -C "$root" rev-parse --verify --quiet "$1^{commit}" || {
    echo "compare: '$1' is no commit of $root" >&2
    exit 1
  }
}

# Builds the program and the recovery tool of a source folder in Release.
build() {
  local src=$1 out=$2
  if ! cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DMIRELOK_TESTS=OFF >"$out.log" 2>&1 ||
    ! cmake --build "$out" -j"$jobs" --target mirelok1 mirelok1-recover >>"$out.log" 2>&1; then
    echo "compare: building $src failed; see $out.log" >&2
    exit 1
  fi
}

# A commit's tree, exported with git archive and built once.
build_commit() {
  local hash=$1 dir=$work/$1
  if [ ! -x "$dir/build/src/mirelok1" ] || [ ! -x "$dir/build/src/recover/mirelok1-recover" ]; then
    rm -rf "$dir"
    mkdir -p "$dir/src"
    git -C "$root" archive "$hash" | tar -x -C "$dir/src"
    build "$dir/src" "$dir/build"
  fi
  printf '%s\n' "$dir/build"
}

base_hash=$(resolve "$1")
echo "compare: building ${base_hash:0:10} (base)" >&2
base_build=$(build_commit "$base_hash")
if [ $# -eq 2 ]; then
  new_hash=$(resolve "$2")
  new_label=${new_hash:0:10}
  echo "compare: building $new_label (new)" >&2
  new_build=$(build_commit "$new_hash")
else
  new_label="working tree"
  new_build=$work/tree
  mkdir -p "$new_build"
  echo "compare: building the working tree (new)" >&2
  build "$root" "$new_build"
  new_build=$new_build
fi
# The bare C rewrite comes from the working tree's bench folder, built
# by hand so that no test build is needed.
ref=$work/inplace_reference
if [ ! -x "$ref" ] || [ "$root/bench/inplace_reference.cpp" -nt "$ref" ]; then
  "${CXX:-c++}" -O2 -std=c++20 -o "$ref" "$root/bench/inplace_reference.cpp"
fi

fstype() { df --output=fstype "$1" | tail -n 1; }
tmpfs=${COMPARE_TMPFS:-}
if [ -z "$tmpfs" ] && [ "$(stat -f -c %T /dev/shm 2>/dev/null)" = tmpfs ] && [ -w /dev/shm ]; then
  tmpfs=/dev/shm
fi
disk=${COMPARE_DISK:-$root}
diskdir=$(mktemp -d "$disk/.compare.XXXXXX")
tmpdir=
[ -n "$tmpfs" ] && tmpdir=$(mktemp -d "$tmpfs/mirelok1-compare.XXXXXX")
trap 'rm -rf "$diskdir" ${tmpdir:+"$tmpdir"}' EXIT

echo "compare: disk folder $diskdir ($(fstype "$diskdir")), tmpfs folder ${tmpdir:-none}" >&2
mib() { head -c $(($2 * 1024 * 1024)) /dev/urandom >"$1"; }
mib "$diskdir/D20.BIN" 20
mib "$diskdir/D256.BIN" 256
if [ -n "$tmpdir" ]; then
  mib "$tmpdir/T20.BIN" 20
  mib "$tmpdir/T256.BIN" 256
fi
sync

# The crypted letter of the search: a key disk made at 13:45:30.25.
letter=$diskdir/LETTER.TXT
for ((i = 1; i <= 300; i++)); do
  printf 'Invoice %d: 12 disks, shipped to the Leeds office.\r\n' "$((4000 + i))"
done >"$letter"
(cd "$diskdir" &&
  "$new_build/src/mirelok1" --display=headless --clock=13:45:30.25 /CREATEKEY &&
  "$new_build/src/mirelok1" --display=headless LETTER.TXT /KEY:A) >/dev/null 2>&1 </dev/null
rm -f "$diskdir/MIRELOK.KEY"

# Each run named, with its command and what is measured of it: wall time
# ("wall") or the CPU time of the process and its threads ("cpu").
names=()
declare -A command measure times
add() {
  names+=("$1")
  command[$1]=$2
  measure[$1]=$3
}
# The program takes a DOS name, not a host path: it runs in the file's folder.
crypt() { printf "cd '%s' && '%s/src/mirelok1' --display=headless %s /PASSWORD:X" "${2%/*}" "$1" "${2##*/}"; }
search() { printf "'%s/src/recover/mirelok1-recover' --threads=%s '%s'" "$1" "$2" "$letter"; }
all=$(nproc)
for build in base new; do
  b=$base_build
  [ $build = new ] && b=$new_build
  add "start_$build" "'$b/src/mirelok1' --version" wall
  if [ -n "$tmpdir" ]; then
    add "t20_$build" "$(crypt "$b" "$tmpdir/T20.BIN")" wall
    add "t256_$build" "$(crypt "$b" "$tmpdir/T256.BIN")" wall
  fi
  add "d20_$build" "$(crypt "$b" "$diskdir/D20.BIN")" wall
  add "d256_$build" "$(crypt "$b" "$diskdir/D256.BIN")" wall
  add "search_$build" "$(search "$b" "$all")" cpu
  add "search1_$build" "$(search "$b" 1)" cpu
done
add dd "dd if='$diskdir/D256.BIN' of='$diskdir/D256.BIN' bs=16k conv=notrunc,fsync status=none" wall
[ -n "$tmpdir" ] && add ref "'$ref' '$tmpdir/T256.BIN'" wall

TIMEFORMAT='%3U %3S'
one() {
  local name=$1 t0 t1 cpu
  if [ "${measure[$name]}" = wall ]; then
    t0=${EPOCHREALTIME/./}
    eval "${command[$name]}" >/dev/null 2>&1 </dev/null || return 1
    t1=${EPOCHREALTIME/./}
    times[$name]+=" $((t1 - t0))"
  else
    cpu=$({ time eval "${command[$name]}" >/dev/null 2>&1 </dev/null; } 2>&1) || return 1
    times[$name]+=" $(awk -v u="${cpu% *}" -v s="${cpu#* }" 'BEGIN { printf "%d", (u + s) * 1e6 }')"
  fi
}
echo "compare: $rounds interleaved rounds (${#names[@]} runs each; load $(cut -d' ' -f1-3 /proc/loadavg))" >&2
for ((round = 0; round < rounds; round++)); do
  # Base first in even rounds, new first in odd ones.
  order=("${names[@]}")
  if ((round % 2)); then
    order=()
    for ((i = ${#names[@]} - 1; i >= 0; i--)); do order+=("${names[i]}"); done
  fi
  for name in "${order[@]}"; do
    one "$name" || {
      echo "compare: failed: ${command[$name]}" >&2
      exit 1
    }
  done
done
load_after=$(cut -d' ' -f1-3 /proc/loadavg)

median() { printf '%s\n' ${times[$1]} | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }
declare -A med
for name in "${names[@]}"; do med[$name]=$(median "$name"); done
ms() { awk -v us="$1" 'BEGIN { printf "%9.1f ms", us / 1e3 }'; }
over() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%5.2f", a / b }'; }

# The verdicts of both searches, compared as the tools print them.
verdict() { (cd "$diskdir" && "$1/src/recover/mirelok1-recover" LETTER.TXT 2>/dev/null | sed -n 1p); }
base_verdict=$(verdict "$base_build")
new_verdict=$(verdict "$new_build")

echo
echo "mirelok1: ${base_hash:0:10} (base) against $new_label (new), Release builds"
echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) CPUs, load $load_after after the runs;" \
  "the median of $rounds interleaved rounds"
printf '%-44s %12s %12s %7s  %s\n' run base new new/base "against"
row() {
  local label=$1 key=$2 against=${3:-} note=""
  if [ -n "$against" ]; then
    note="$(over "${med[$against]}" "${med[${key}_base]}") and $(over "${med[$against]}" "${med[${key}_new]}")"
    note="$note the speed of $4 ($(ms "${med[$against]}" | tr -s ' '))"
  fi
  printf '%-44s %s %s %7s  %s\n' "$label" "$(ms "${med[${key}_base]}")" "$(ms "${med[${key}_new]}")" \
    "$(over "${med[${key}_new]}" "${med[${key}_base]}")" "$note"
}
row "start-up and exit (--version)" start
if [ -n "$tmpdir" ]; then
  row "crypt 20 MiB, tmpfs" t20
fi
row "crypt 20 MiB, $(fstype "$diskdir")" d20
row "crypt 256 MiB, $(fstype "$diskdir")" d256 dd "dd conv=notrunc,fsync"
if [ -n "$tmpdir" ]; then
  row "crypt 256 MiB, tmpfs" t256 ref "the bare C rewrite"
fi
row "all key disks, $all threads (CPU time)" search
row "all key disks, 1 thread (CPU time)" search1
echo
echo "verdict, base: $base_verdict"
echo "verdict, new:  $new_verdict"
if [ "$base_verdict" = "$new_verdict" ]; then echo "verdicts: the same"; else echo "verdicts: DIFFERENT"; fi
