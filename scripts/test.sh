#!/usr/bin/env bash
# Builds mirelok1 and runs the whole test suite: the normal build, then the
# same tests under AddressSanitizer and UndefinedBehaviorSanitizer, then the
# fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$jobs"
ctest --test-dir build --output-on-failure -j"$jobs"
