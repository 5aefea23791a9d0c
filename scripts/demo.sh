#!/usr/bin/env bash
# Builds the programs and runs the main job: encode a short generated clip
# (to a raw stream and to an AVI file, with the quality report), then encode
# it with key pictures only and decode that stream again.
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
# Every picture a key picture: the decoder gives back the encoder's
# reconstruction byte for byte, as raw video and as YUV4MPEG2.
"$root/build/vuk1enc" clip.y4m -o key.vuk --keyint=0 --recon=rec.yuv
"$root/build/vuk1dec" key.vuk -o dec.yuv
cmp dec.yuv rec.yuv
"$root/build/vuk1dec" key.vuk -o dec.y4m
ls -l key.vuk rec.yuv dec.yuv dec.y4m
echo "The decoded clip equals the encoder's reconstruction."
