#!/usr/bin/env bash
# Makes the README's screenshots with the headless display.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(pwd)/build/src/mirelok1
if [ ! -x "$bin" ]; then
  echo "screenshots.sh: build/src/mirelok1 is not built yet: run cmake -S . -B build && cmake --build build" >&2
  exit 1
fi
out=$(pwd)/docs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin" --display=headless --screenshot="$out/screen-logo.png"
"$bin" --display=headless --screenshot="$out/screen-help.png" /?
printf 'x%.0s' $(seq 1 40000) > REPORT.DOC
"$bin" --display=headless --keys='secret\r' --screenshot="prompt%d.png" REPORT.DOC '/PASSWORD:?'
cp "prompt$(ls prompt*.png | wc -l).png" "$out/screen-done.png"
