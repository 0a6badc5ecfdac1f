#!/usr/bin/env bash
# Installs what the build needs, builds mirelok1 and runs it on a demo file:
# type a password at the prompt, then run it again with the same password to
# get the file back.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j"$(nproc)"
mkdir -p demo
printf 'This is a demo file.\r\nCrypt it, then crypt it again to get it back.\r\n' > demo/DEMO.TXT
cd demo
../build/src/mirelok1 DEMO.TXT /PASSWORD:?
echo "demo/DEMO.TXT is now crypted:"; od -c DEMO.TXT | head -3
