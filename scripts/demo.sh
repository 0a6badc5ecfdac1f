#!/usr/bin/env bash
# Installs what building needs (only what is missing), builds the two
# programs alone in build-demo/, and crypts a demo file with a password typed
# at the prompt; run it again with the same password to get the file back, or
# let mirelok1-recover find the password.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
echo "demo: building mirelok1 and mirelok1-recover in build-demo/ (the log is build-demo/build.log)"
mkdir -p build-demo
if ! { cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DMIRELOK_TESTS=OFF &&
  cmake --build build-demo -j"$(nproc)" --target mirelok1 mirelok1-recover; } >build-demo/build.log 2>&1; then
  tail -n 30 build-demo/build.log
  echo "demo: the build failed; the whole log is build-demo/build.log" >&2
  exit 1
fi
mkdir -p demo
printf 'This is a demo file.\r\nCrypt it, then crypt it again to get it back.\r\n' >demo/DEMO.TXT
cat <<'TEXT'

demo: crypting demo/DEMO.TXT with a password. The logo fades in, then
      "ENTER P/W..." asks for it: type any password (each key shows as a dot,
      Backspace deletes) and press Enter. At "DONE!" press any key to end.

TEXT
cd demo
../build-demo/src/mirelok1 DEMO.TXT '/PASSWORD:?'
echo "demo: demo/DEMO.TXT is now crypted:"
od -c DEMO.TXT | head -3
cat <<'TEXT'

demo: to restore it, run the same command again and type the same password:

        cd demo && ../build-demo/src/mirelok1 DEMO.TXT '/PASSWORD:?'

      (a wrong password gives garbage, without complaint: the cipher has no check)

      forgot the password? mirelok1-recover finds it and says how to restore:

        cd demo && ../build-demo/src/recover/mirelok1-recover DEMO.TXT
TEXT
