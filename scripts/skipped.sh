#!/usr/bin/env bash
# Says why tests were skipped in the last ctest run of a build folder: ctest
# itself shows only "***Skipped". The reasons are taken from the tests' own
# output, which ctest keeps in Testing/Temporary/LastTest.log.
#
#   bash scripts/skipped.sh [BUILD_DIR]     (default build)
set -euo pipefail
log=${1:-build}/Testing/Temporary/LastTest.log
if [ ! -f "$log" ]; then
  echo "skipped.sh: no test log in ${1:-build} (run ctest there first)" >&2
  exit 1
fi
# A test's name is on its "N/M Test: NAME" line; a skip prints
# "FILE:LINE: Skipped", the reason on the lines after it, then "[  SKIPPED ]".
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", name); next }
  / Skipped$/ && /:[0-9]+: / { reading = 1; reason = ""; next }
  reading && /^\[  SKIPPED \]/ {
    reading = 0
    if (reason == "") reason = "(no reason given)"
    printf "skipped: %s: %s\n", name, reason
    count++
    next
  }
  reading { reason = reason == "" ? $0 : reason " " $0 }
  END { printf "skipped: %d test%s\n", count, count == 1 ? "" : "s" }
' "$log"
