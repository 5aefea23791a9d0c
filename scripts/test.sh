#!/usr/bin/env bash
# Builds and runs every test. VUK_SANITIZE=1 builds with AddressSanitizer and
# UndefinedBehaviorSanitizer (in build-asan), VUK_TSAN=1 with ThreadSanitizer
# (in build-tsan); otherwise a Release build in build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
dir=build
flags=(-DCMAKE_BUILD_TYPE=Release)
if [ "${VUK_SANITIZE:-0}" = 1 ]; then
  dir=build-asan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_SANITIZE=ON -DVUK_BENCH=OFF)
elif [ "${VUK_TSAN:-0}" = 1 ]; then
  dir=build-tsan
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DVUK_TSAN=ON -DVUK_BENCH=OFF)
fi
# Where ccache is installed, compiles go through it; paths below the checkout
# are hashed relative to it, so another checkout of the same sources reuses
# the objects.
if command -v ccache >/dev/null; then
  flags+=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
  export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$PWD}" CCACHE_NOHASHDIR=1
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}"
# On a machine that others load too, the build starts no more compiles
# while the load average is above the core count (ninja still runs one).
cmake --build "$dir" -j "$(nproc)" -- -l "$(nproc)"
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
ctest --test-dir "$dir" -j "$(nproc)" --output-on-failure
