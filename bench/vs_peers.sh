#!/usr/bin/env bash
# Times vuk1enc and vuk1dec against x264 and ffmpeg (Debian's packages, as
# speed yardsticks only) on the same clips, whole process, with farm-bench:
# runs alternate A B A B and the figure is the median of the pair ratios.
# Prints one table: "speed" is the peer's wall time over ours (>= 1: at
# least as fast as the peer). Not run by CI.
#
# Usage: bench/vs_peers.sh [BUILD_DIR]   (default ./build; run from the checkout)
# Environment: RUNS (pairs per row, default 5), FRAMES (default 60),
# SIZES (default "768x576 1920x1080"), THREADS (default "1 8"),
# WORK (clip and stream folder, default /tmp/vuk_vs_peers).
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath "${1:-build}")
runs=${RUNS:-5}
frames=${FRAMES:-60}
sizes=${SIZES:-"768x576 1920x1080"}
thread_counts=${THREADS:-"1 8"}
work=${WORK:-/tmp/vuk_vs_peers}
mkdir -p "$work"

for tool in x264 ffmpeg; do
  if ! command -v "$tool" >/dev/null; then
    apt-get update -qq && apt-get install -y -qq x264 ffmpeg >/dev/null
    break
  fi
done
command -v farm-bench >/dev/null || { echo "farm-bench is needed" >&2; exit 1; }
[ -x "$build/vuk1enc" ] && [ -x "$build/vuk1dec" ] || { echo "build vuk1enc and vuk1dec first" >&2; exit 1; }

# The median wall ratio A/B of a farm-bench pair run.
wall_ratio() {
  local timeout=$1; shift
  farm-bench -n "$runs" --timeout "$timeout" "$@" 2>&1 | awk '$1 == "A/B" && $2 == "wall" { print $4 }'
}

# Bytes per second of a stream of $frames frames at 25 frames/s, as kbit/s.
kbits() { echo $(( $(stat -c %s "$1") * 8 * 25 / frames / 1000 )); }

row() {  # label ratio
  if [ -n "$2" ]; then
    printf '%-44s %8s %8.2f\n' "$1" "$2" "$(echo "1 / $2" | bc -l)"
  else
    printf '%-44s %8s %8s\n' "$1" "-" "-"
  fi
}

printf '%-44s %8s %8s\n' "row (ours vs peer)" "time A/B" "speed"
for size in $sizes; do
  w=${size%x*}; h=${size#*x}
  clip="$work/clip_${size}_${frames}.y4m"
  [ -s "$clip" ] || python3 scripts/make_clip.py "$clip" "$w" "$h" "$frames"
  # Long rows: give farm-bench room for RUNS pairs and a warm-up pair.
  bound=$(( (runs + 1) * (w * h / 20000 + 20) ))
  [ "$bound" -gt 3600 ] && bound=3600
  for t in $thread_counts; do
    enc="$build/vuk1enc $clip --raw_outp -t $t"
    key="$work/key_${size}_t$t.vuk"
    row "$size t$t key frames, default vs x264 medium" "$(wall_ratio "$bound" \
      --vs "x264 --quiet --preset medium --keyint 1 --threads $t --crf 23 -o $work/key.264 $clip" \
      -- $enc --keyint=0 -o "$key")"
    row "$size t$t key frames, fast vs x264 veryfast" "$(wall_ratio "$bound" \
      --vs "x264 --quiet --preset veryfast --keyint 1 --threads $t --crf 23 -o $work/keyf.264 $clip" \
      -- $enc --keyint=0 --vuk_tr_mode=fast --first_pass_mode=fast --me_mode=ultrafast -o "$work/keyf.vuk")"
    row "$size t$t default settings vs x264 medium" "$(wall_ratio "$bound" \
      --vs "x264 --quiet --preset medium --threads $t --crf 23 -o $work/def.264 $clip" \
      -- $enc -o "$work/def_${size}_t$t.vuk")"
    # Decoding: x264 codes the clip at the bit rate of our key-frame stream.
    [ -s "$key" ] || $enc --keyint=0 -o "$key" 2>/dev/null
    x264 --quiet --preset medium --keyint 1 --threads "$t" --bitrate "$(kbits "$key")" \
      -o "$work/dec_ref.264" "$clip" 2>/dev/null
    row "$size t$t decode key frames vs ffmpeg" "$(wall_ratio "$bound" \
      --vs "ffmpeg -v error -threads $t -i $work/dec_ref.264 -f null -" \
      -- "$build/vuk1dec" "$key" --input_raw -t "$t" --no_out)"
    # The same for the default settings' predicted stream, against x264's
    # default-settings stream at its bit rate.
    def="$work/def_${size}_t$t.vuk"
    [ -s "$def" ] || $enc -o "$def" 2>/dev/null
    x264 --quiet --preset medium --threads "$t" --bitrate "$(kbits "$def")" \
      -o "$work/dec_def.264" "$clip" 2>/dev/null
    row "$size t$t decode default settings vs ffmpeg" "$(wall_ratio "$bound" \
      --vs "ffmpeg -v error -threads $t -i $work/dec_def.264 -f null -" \
      -- "$build/vuk1dec" "$def" --input_raw -t "$t" --no_out)"
  done
done
