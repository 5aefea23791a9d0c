#!/usr/bin/env python3
"""Prints the luma PSNR of decoded 8-bit I420 pictures against a YUV4MPEG2
source of 8-bit 4:2:0 pictures: one figure from the mean squared error of
all pictures, and the lowest picture's.

Usage: luma_psnr.py SOURCE.y4m DECODED.yuv
"""
import math
import sys


def source_pictures(name):
    with open(name, "rb") as f:
        header = f.readline().split()
        width = int(next(t[1:] for t in header if t.startswith(b"W")))
        height = int(next(t[1:] for t in header if t.startswith(b"H")))
        size = width * height + 2 * ((width + 1) // 2) * ((height + 1) // 2)
        while f.readline().startswith(b"FRAME"):
            yield width, height, f.read(size)


def psnr(squared_error, samples):
    return 100.0 if squared_error == 0 else 10 * math.log10(255 * 255 * samples / squared_error)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__.strip())
    total = samples = 0
    lowest = None
    pictures = 0
    with open(sys.argv[2], "rb") as decoded:
        for width, height, source in source_pictures(sys.argv[1]):
            n = width * height
            picture = decoded.read(n * 3 // 2)
            if len(picture) < n * 3 // 2:
                sys.exit("luma_psnr.py: the decoded file has fewer pictures than the source")
            error = sum((a - b) * (a - b) for a, b in zip(source[:n], picture[:n]))
            total += error
            samples += n
            pictures += 1
            lowest = min(lowest, psnr(error, n)) if lowest is not None else psnr(error, n)
        if decoded.read(1):
            sys.exit("luma_psnr.py: the decoded file has more pictures than the source")
    if pictures == 0:
        sys.exit("luma_psnr.py: the source holds no picture")
    print("Decoded luma PSNR against the source: %.2f dB over %d pictures (lowest %.2f dB)"
          % (psnr(total, samples), pictures, lowest))


if __name__ == "__main__":
    main()
