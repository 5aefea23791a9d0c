#!/usr/bin/env bash
# Builds and runs every test. VUK_SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-asan), VUK_TSAN=1 with ThreadSanitizer
# (in build-tsan); otherwise a Release build in build. VUK_TEST_LABEL=L runs
# only the tests labelled L (CI runs the "threaded" ones under
# ThreadSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
source scripts/build_config.sh
configure_build
# On a machine that others load too, the build starts no more compiles
# while the load average is above the core count (ninja still runs one).
cmake --build "$build_dir" -j "$(nproc)" -- -l "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
ctest --test-dir "$build_dir" -j "$(nproc)" --output-on-failure ${VUK_TEST_LABEL:+-L "$VUK_TEST_LABEL"}
