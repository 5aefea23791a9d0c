// A 16-bit plane with a border on every side, for the transform's unit tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vuk::test {

struct test_plane {
  int width, height, border;
  ptrdiff_t pitch;
  std::vector<int16_t> samples;

  test_plane(int w, int h, int b = 16, int16_t fill = 0)
      : width(w),
        height(h),
        border(b),
        pitch(w + 2 * b),
        samples(static_cast<size_t>((h + 2 * b) * (w + 2 * b)), fill) {}

  int16_t* row(int r) { return samples.data() + (r + border) * pitch + border; }
  int16_t& at(int r, int c) { return row(r)[c]; }

  // Every sample of the plane, borders included.
  void fill_random(uint32_t seed, int lo = -32768, int hi = 32767) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> any(lo, hi);
    for (int16_t& s : samples) s = static_cast<int16_t>(any(rng));
  }
};

}  // namespace vuk::test
