#!/usr/bin/env python3
"""Writes a short YUV4MPEG2 clip for the main job: moving gradients, a
sharp-edged bar and a patch of noise, 8-bit 4:2:0.

Usage: make_clip.py OUTPUT [WIDTH HEIGHT FRAMES]
"""
import random
import sys


def frame_planes(width, height, t, rng):
    luma = bytearray(width * height)
    for y in range(height):
        row = y * width
        for x in range(width):
            luma[row + x] = (x * 2 + y + t * 3) & 0xFF
    # A bright bar that moves right by 4 samples a frame: hard vertical edges.
    bar = (t * 4) % width
    for y in range(height // 4, height // 2):
        row = y * width
        for x in range(bar, min(bar + width // 8, width)):
            luma[row + x] = 235
    # Noise in the lower right quarter.
    for y in range(height * 3 // 4, height):
        row = y * width
        for x in range(width * 3 // 4, width):
            luma[row + x] = rng.randrange(16, 236)
    cw, ch = (width + 1) // 2, (height + 1) // 2
    cb = bytearray(((x * 4 + t * 2) & 0xFF) for y in range(ch) for x in range(cw))
    cr = bytearray(((y * 4 + t) & 0xFF) for y in range(ch) for x in range(cw))
    return luma + cb + cr


def main():
    if len(sys.argv) not in (2, 5):
        sys.exit(__doc__.strip())
    width, height, frames = (int(v) for v in sys.argv[2:5]) if len(sys.argv) == 5 else (176, 144, 30)
    rng = random.Random(1)
    with open(sys.argv[1], "wb") as out:
        out.write(b"YUV4MPEG2 W%d H%d F25:1 Ip A1:1 C420jpeg\n" % (width, height))
        for t in range(frames):
            out.write(b"FRAME\n")
            out.write(frame_planes(width, height, t, rng))


if __name__ == "__main__":
    main()
