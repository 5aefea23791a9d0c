// Test-only scalar model of the interpolation kernels, one output sample at a
// time, written from the SIMD rules: general phases unfolded with the pass
// result clamped to 16 bits, half-sample passes folded with each pair sum
// clamped before weighting, two-pass cases vertical first. It shares no code
// and no tables with src/interp, so it also checks the kernels' filter tables.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vuk::interp_model {

enum class pass { none, general, half };

struct case_passes {
  pass h;
  pass v;
};

// By case 0..8: copy, h, h_half, v, v_half, hv_half, hhalf_v, h_vhalf, hv.
inline constexpr case_passes case_table[9] = {
    {pass::none, pass::none},    {pass::general, pass::none}, {pass::half, pass::none},
    {pass::none, pass::general}, {pass::none, pass::half},    {pass::half, pass::half},
    {pass::half, pass::general}, {pass::general, pass::half}, {pass::general, pass::general},
};

struct filter {
  int taps;          // 8 luma, 4 chroma
  int lead;          // inputs before the output position
  int shift;         // 8 luma, 6 chroma
  const int* table;  // phases x taps
  int half_phase;    // 2 luma, 4 chroma
};

inline constexpr int luma_table[4 * 8] = {
    0,  0,  0,   256, 0,   0,   0,  0,   //
    -2, 10, -36, 228, 71,  -20, 6,  -1,  //
    -2, 11, -38, 157, 157, -38, 11, -2,  //
    -1, 6,  -20, 71,  228, -36, 10, -2,
};
inline constexpr int chroma_table[8 * 4] = {
    0,  64, 0,  0,  -2, 59, 9,  -2, -5, 55, 16, -2, -6, 47, 27, -4,
    -4, 36, 36, -4, -4, 27, 47, -6, -2, 16, 55, -5, -2, 9,  59, -2,
};

inline constexpr filter luma{8, 3, 8, luma_table, 2};
inline constexpr filter chroma{4, 1, 6, chroma_table, 4};

inline int64_t clamp16(int64_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); }

// floor((sum + half) / 2^shift), written as a division so that it does not
// lean on the shift the kernels use.
inline int64_t round_down(int64_t sum, int shift) {
  const int64_t d = int64_t{1} << shift;
  const int64_t n = sum + d / 2;
  return n >= 0 ? n / d : -((-n + d - 1) / d);
}

inline int64_t apply(const filter& f, pass p, int phase, const int64_t* in) {
  int64_t sum = 0;
  if (p == pass::half) {
    const int* w = f.table + f.half_phase * f.taps;
    for (int k = 0; k < f.taps / 2; ++k) sum += w[k] * clamp16(in[k] + in[f.taps - 1 - k]);
  } else {
    const int* w = f.table + phase * f.taps;
    for (int k = 0; k < f.taps; ++k) sum += w[k] * in[k];
  }
  return clamp16(round_down(sum, f.shift));
}

// Output sample (x, y) of one plane for a case and the fractions.
inline int16_t sample(const filter& f, const int16_t* src, ptrdiff_t stride, int mc_case, int mx,
                      int my, int x, int y) {
  const case_passes cp = case_table[mc_case];
  auto at = [&](int r, int c) { return int64_t{src[r * stride + c]}; };
  auto vertical = [&](int c) -> int64_t {
    if (cp.v == pass::none) return at(y, c);
    int64_t in[8];
    for (int k = 0; k < f.taps; ++k) in[k] = at(y - f.lead + k, c);
    return apply(f, cp.v, my, in);
  };
  if (cp.h == pass::none) return static_cast<int16_t>(vertical(x));
  int64_t in[8];
  for (int k = 0; k < f.taps; ++k) in[k] = vertical(x - f.lead + k);
  return static_cast<int16_t>(apply(f, cp.h, mx, in));
}

// A whole block of one plane.
inline void block(const filter& f, const int16_t* src, ptrdiff_t src_stride, int16_t* dst,
                  ptrdiff_t dst_stride, int width, int height, int mc_case, int mx, int my) {
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      dst[y * dst_stride + x] = sample(f, src, src_stride, mc_case, mx, my, x, y);
}

// The source rectangle a case may read, relative to the block's top-left
// sample: the block plus the filter margin of each filtered direction.
struct rect {
  int top, bottom, left, right;  // inclusive
};
inline rect read_rect(const filter& f, int mc_case, int width, int height) {
  const case_passes cp = case_table[mc_case];
  const int after = f.taps - f.lead - 1;
  rect r{0, height - 1, 0, width - 1};
  if (cp.v != pass::none) r.top -= f.lead, r.bottom += after;
  if (cp.h != pass::none) r.left -= f.lead, r.right += after;
  return r;
}

}  // namespace vuk::interp_model
