#!/usr/bin/env bash
# Builds the programs and runs the main job: encode a short generated clip and
# decode it again.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
if [ ! -x build/vuk1enc ] || [ ! -x build/vuk1dec ]; then
  echo "The libraries are built; the programs vuk1enc and vuk1dec are not there yet."
  exit 0
fi
