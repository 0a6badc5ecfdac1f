#!/usr/bin/env bash
# Builds mirelok1 and runs the whole test suite: the normal build, the long
# tests (a real run over a file of more than 4 GiB), then the Debian package (built, checked, installed, used and removed; root only), the
# Release and Debug builds, the same tests under AddressSanitizer and
# UndefinedBehaviorSanitizer, then the fuzzers for a bounded time. Every build
# treats warnings as errors.
#
#   FUZZ_SECONDS=N   how long each fuzzer runs (default 20)
#   JOBS=N           parallel build and test jobs (default: the number of cores)
#   TEST_STAGES="normal long package warnings asan fuzz web"   the stages to run, in this order
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
fuzz_seconds=${FUZZ_SECONDS:-20}
stages=${TEST_STAGES:-normal long package warnings asan fuzz web}
summary=()

# The normal build (build/), configured once for the stages that use it.
normal_configured=0
configure_normal() {
  if [ $normal_configured = 0 ]; then
    cmake --preset default -DMIRELOK_WERROR=ON >/dev/null
    normal_configured=1
  fi
}

stage_start() {
  echo "=== test.sh: $1"
  stage_began=$(date +%s)
}
stage_done() {
  summary+=("$1 ($(($(date +%s) - stage_began)) s)")
}

for stage in $stages; do
  case $stage in
    normal)
      stage_start "normal build and tests (build/)"
      bash scripts/deps.sh --check suite test.sh
      configure_normal
      cmake --build build -j"$jobs"
      status=0
      # The long tests have a stage of their own.
      ctest --test-dir build --output-on-failure -j"$jobs" -LE long || status=$?
      bash scripts/skipped.sh build
      if [ $status -ne 0 ]; then exit $status; fi
      stage_done "normal: ctest passed ($(bash scripts/skipped.sh build | tail -n 1 | sed 's/^skipped: //') skipped)"
      ;;

    long)
      stage_start "long tests (build/, ctest -L long)"
      configure_normal
      cmake --build build -j"$jobs"
      ctest --test-dir build --output-on-failure -j"$jobs" -L long
      stage_done "long: ctest -L long passed"
      ;;

    package)
      stage_start "Debian package: build, lintian, install, use, remove (build-deb/)"
      if [ "$(id -u)" != 0 ]; then
        echo "package: skipped: installing the package needs root (CI runs as root)"
        stage_done "package: skipped, not root"
        continue
      fi
      if dpkg-query -W -f='${Status}' mirelok1 2>/dev/null | grep -q 'ok installed'; then
        echo "package: skipped: a mirelok1 package is installed already; remove it first" \
          "(apt-get remove mirelok1)"
        stage_done "package: skipped, mirelok1 installed"
        continue
      fi
      bash scripts/package.sh --try
      stage_done "package: built, lintian clean, installed, used and removed"
      ;;

    warnings)
      stage_start "Release and Debug builds, warnings as errors (build-release/, build-debug/)"
      bash scripts/deps.sh --check build test.sh
      for preset in release debug; do
        cmake --preset $preset -DMIRELOK_WERROR=ON >/dev/null
        cmake --build build-$preset -j"$jobs"
      done
      stage_done "warnings: Release and Debug built without a warning"
      ;;

    asan)
      stage_start "AddressSanitizer + UndefinedBehaviorSanitizer build and tests (build-asan/)"
      bash scripts/deps.sh --check suite test.sh
      cmake --preset asan -DMIRELOK_WERROR=ON >/dev/null
      cmake --build build-asan -j"$jobs"
      # The tests that run the binary run the sanitized binary too, and a
      # child's report fails its test through the exit code.
      status=0
      ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:exitcode=99 \
        LSAN_OPTIONS=suppressions=$PWD/scripts/lsan.supp:print_suppressions=0 \
        UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
        ctest --test-dir build-asan --output-on-failure -j"$jobs" || status=$?
      bash scripts/skipped.sh build-asan
      if [ $status -ne 0 ]; then exit $status; fi
      stage_done "asan: ctest passed ($(bash scripts/skipped.sh build-asan | tail -n 1 | sed 's/^skipped: //') skipped)"
      ;;

    fuzz)
      stage_start "fuzzers, ${fuzz_seconds} s each (build-fuzz/)"
      bash scripts/deps.sh --check fuzz test.sh
      cmake --preset fuzz -DMIRELOK_WERROR=ON >/dev/null
      cmake --build build-fuzz -j"$jobs"
      passed=0
      failed=()
      for seeds in fuzz/corpus/*/; do
        name=$(basename "$seeds")
        # New inputs go to a corpus of the build's own; the seeds stay as they are.
        work=build-fuzz/corpus/$name
        artifacts=build-fuzz/artifacts/$name/
        log=build-fuzz/fuzz-$name.log
        mkdir -p "$work" "$artifacts"
        echo "fuzz: $name for ${fuzz_seconds} s"
        if ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
          "build-fuzz/fuzz/fuzz_$name" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 \
          -timeout=10 -print_final_stats=1 -artifact_prefix="$artifacts" \
          "$work" "$seeds" >"$log" 2>&1; then
          passed=$((passed + 1))
          grep -E '^stat::number_of_executed_units' "$log" | sed "s/^/fuzz: $name: /" || true
        else
          failed+=("$name")
          echo "fuzz: $name FAILED; the end of $log:"
          tail -n 60 "$log"
          ls "$artifacts"
        fi
      done
      echo "fuzz: $passed passed, ${#failed[@]} failed${failed:+ (${failed[*]})}"
      if [ ${#failed[@]} -ne 0 ]; then exit 1; fi
      stage_done "fuzz: $passed fuzzers passed"
      ;;

    web)
      stage_start "browser build in Chromium, against the native program (build-web/)"
      # The native binary is the reference the page's results are held against.
      configure_normal
      cmake --build build -j"$jobs" --target mirelok1
      WEB_JOBS=$jobs bash scripts/web.sh
      /usr/bin/python3 tests/web/test_web.py --site build-web --native build/src/mirelok1
      stage_done "web: browser tests passed"
      ;;

    *)
      echo "test.sh: unknown stage '$stage' (normal, long, package, warnings, asan, fuzz, web)" >&2
      exit 2
      ;;
  esac
done

echo "=== test.sh: all stages passed"
for line in "${summary[@]}"; do echo "  $line"; done
