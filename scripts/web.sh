#!/usr/bin/env bash
# Builds the browser version of mirelok1 with Debian's emscripten: CMake
# (emcmake) builds the program and mirelok1-recover as WebAssembly and lays
# out the site (src/web/CMakeLists.txt); this copies it to the site folder.
# The site folder (build-web/) gets only the files to put on a server:
# index.html, the page's scripts and style, mirelok1.js and mirelok1.wasm,
# mirelok1-recover.js and mirelok1-recover.wasm, the recovery workers'
# mirelok1-recover-worker.js and .wasm, fflate.js (the ZIP writer),
# the web app manifest, its icon and the service worker that keeps them all
# for offline use. The build itself (objects, the host-built asset tool, the
# npm packages) is in build-web-obj/. The npm packages come from the
# registry at build time, as package-lock.json pins them (npm ci); nothing
# is fetched when the page runs.
# Serve it with:  cd build-web && python3 -m http.server
#
#   WEB_OUT=DIR   the site folder to build (default build-web)
#   WEB_OBJ=DIR   the CMake build folder (default DIR-obj)
#   WEB_JOBS=N    compilers run at once (default 6)
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh --check web web.sh
out=${WEB_OUT:-build-web}
obj=${WEB_OBJ:-$out-obj}
# Debian's emscripten finds its node modules here.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

# Warnings are shown, not fatal: the native builds hold them as errors.
emcmake cmake -S . -B "$obj" -DCMAKE_BUILD_TYPE=Release -DMIRELOK_WERROR=OFF >/dev/null
cmake --build "$obj" -j"${WEB_JOBS:-6}"

# The site folder holds the new build and nothing else.
rm -rf "$out"
cp -r "$obj/site" "$out"
echo "web.sh: built $out/ ($(du -cb "$out"/* | tail -1 | cut -f1) bytes in $(ls "$out" | wc -l) files)"
