// Scalar models of the detail energies and the energy-map reduction, written
// straight from their rules: the upsampled sample as two filter phases over a
// 5x5 window of the coarser level, the energy of a 2x2 cell, and the 1 9 22
// 22 9 1 reduction with edge rows and columns standing in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vuk::energy_model {

inline int16_t clamp16(int64_t v) { return int16_t(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }

// Upsampled sample (Y, X) of a coarse level (pointer at its row 0, column 0;
// the two border rows and columns around it are read).
inline int16_t upsampled(const int16_t* c, ptrdiff_t pitch, int Y, int X) {
  const int even[5] = {-7, 36, 116, -24, 7}, odd[5] = {7, -24, 116, 36, -7};
  const int* hv = (X & 1) ? odd : even;
  const int* vv = (Y & 1) ? odd : even;
  int64_t acc = 0;
  for (int j = 0; j < 5; ++j) {
    int64_t h = 0;
    for (int i = 0; i < 5; ++i) h += hv[i] * c[(Y / 2 - 2 + j) * pitch + X / 2 - 2 + i];
    acc += vv[j] * clamp16((h + 64) >> 7);
  }
  return clamp16((acc + 64) >> 7);
}

// Energy of coarse sample (y, x): the squared saturated differences of its
// 2x2 cell of the finer level, summed with a 32-bit wrap.
inline uint32_t energy(const int16_t* c, ptrdiff_t cp, const int16_t* f, ptrdiff_t fp, int y,
                       int x) {
  uint32_t e = 0;
  for (int dy = 0; dy < 2; ++dy)
    for (int dx = 0; dx < 2; ++dx) {
      const int Y = 2 * y + dy, X = 2 * x + dx;
      const int64_t d = clamp16(int64_t(upsampled(c, cp, Y, X)) - f[Y * fp + X]);
      e += uint32_t(d * d);
    }
  return e;
}

// Output rows 0..rows_out-1 of the reduction of a dense map (pitch win) whose
// band starts at row first_row and holds band_rows rows; rows beyond a band
// edge without a neighbour are the edge row.
inline std::vector<uint32_t> reduce(const uint32_t* map, int win, int first_row, int rows_out,
                                    int band_rows, bool above, bool below) {
  const uint32_t t[6] = {1, 9, 22, 22, 9, 1};
  std::vector<uint32_t> out;
  for (int i = 0; i < rows_out; ++i) {
    std::vector<uint32_t> v(win);
    for (int x = 0; x < win; ++x) {
      uint32_t s = 16;
      for (int k = 0; k < 6; ++k) {
        int y = 2 * i - 2 + k;
        if (!above && y < 0) y = 0;
        if (!below && y >= band_rows) y = band_rows - 1;
        s += t[k] * map[(first_row + y) * win + x];
      }
      v[x] = s >> 5;
    }
    for (int j = 0; j < win / 2; ++j) {
      uint32_t s = 64;
      for (int k = 0; k < 6; ++k) {
        int x = 2 * j - 2 + k;
        x = x < 0 ? 0 : (x >= win ? win - 1 : x);
        s += t[k] * v[x];
      }
      out.push_back(s >> 7);
    }
  }
  return out;
}

}  // namespace vuk::energy_model
