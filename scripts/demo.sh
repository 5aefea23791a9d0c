#!/usr/bin/env bash
# The main job: builds the two programs (in build, configured as test.sh
# configures it), encodes a short generated clip to a raw stream and to an
# AVI file with the quality report, on the encoder's default settings (key,
# intra and predicted pictures), decodes the raw stream, checks it against the
# encoder's reconstruction and measures it against the source. Every file it
# makes stays in demo-out/.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash scripts/setup.sh
source scripts/build_config.sh
VUK_SANITIZE=0 VUK_TSAN=0 configure_build
cmake --build "$build_dir" -j "$(nproc)" --target vuk1enc vuk1dec -- -l "$(nproc)"
enc="$root/$build_dir/vuk1enc"
dec="$root/$build_dir/vuk1dec"
rm -rf demo-out
mkdir demo-out
cd demo-out
python3 "$root/scripts/make_clip.py" clip.y4m
"$enc" clip.y4m -o clip.vuk --metrics --recon=rec.yuv
"$enc" clip.y4m -o clip.avi --metrics
# The decoder gives back the encoder's reconstruction byte for byte, as raw
# video and as YUV4MPEG2.
"$dec" clip.vuk -o dec.yuv
cmp dec.yuv rec.yuv
"$dec" clip.vuk -o dec.y4m
echo "The decoded clip equals the encoder's reconstruction."
python3 "$root/scripts/luma_psnr.py" clip.y4m dec.yuv
ls -l
