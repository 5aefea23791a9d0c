#!/usr/bin/env bash
# Builds the libFuzzer targets of the file readers and the decoder with clang
# (in build-fuzz, nothing else of the tree) and runs each one briefly.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
need=()
command -v clang++ >/dev/null || need+=(clang)
# libFuzzer's runtime is only recommended by clang's packages.
compgen -G '/usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a' >/dev/null ||
  need+=(libclang-rt-dev)
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO=sudo
  $SUDO apt-get update -q
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -q "${need[@]}"
fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVUK_BENCH=OFF >/dev/null
mapfile -t targets < <(ninja -C build-fuzz -t targets all | grep -o '^vuk_fuzz_[a-z0-9_]*:' | tr -d : |
  sort -u)
if [ ${#targets[@]} -eq 0 ]; then
  echo "fuzz.sh: clang offers no libFuzzer here" >&2
  exit 1
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]}"
ctest --test-dir build-fuzz -R '^fuzz_' --output-on-failure
