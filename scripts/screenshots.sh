#!/usr/bin/env bash
# Makes the README's screenshots with the headless display.
set -euo pipefail
cd "$(dirname "$0")/.."
bin=$(pwd)/build/src/mirelok1
out=$(pwd)/docs
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
"$bin" --display=headless --screenshot="$out/screen-logo.png"
"$bin" --display=headless --screenshot="$out/screen-help.png" /?
printf 'x%.0s' $(seq 1 40000) > REPORT.DOC
"$bin" --display=headless --keys='secret\r' --screenshot="prompt%d.png" REPORT.DOC '/PASSWORD:?'
cp "prompt$(ls prompt*.png | wc -l).png" "$out/screen-done.png"
