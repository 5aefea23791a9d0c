#!/usr/bin/env bash
# Builds the programs and runs the main job: encode a short generated clip
# (to a raw stream and to an AVI file, with the quality report) and decode it
# again once the decoder program exists.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)"
if [ ! -x build/vuk1enc ]; then
  echo "The libraries are built; the program vuk1enc is not there yet."
  exit 0
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
python3 "$root/scripts/make_clip.py" clip.y4m
"$root/build/vuk1enc" clip.y4m -o clip.vuk --metrics
"$root/build/vuk1enc" clip.y4m -o clip.avi --metrics
ls -l clip.y4m clip.vuk clip.avi
if [ ! -x "$root/build/vuk1dec" ]; then
  echo "The program vuk1dec is not there yet: the clip is encoded, not decoded."
fi
