// The block routines of the portable writers: flat pieces and 4x4 tiles of a
// node's pattern written into a plane, or combined with the reference rows. Pitches
// are in 16-bit units; `src` is the reference block, `dst` the value or
// difference block. Sums (source + value) and differences (value - source)
// saturate to 16 bits, as the SIMD writers' vector arithmetic does.
#pragma once

#include <cstdint>

namespace vuk {

// An 8x8 block of entries = value (the level-0 type-map entries of a 16x16
// node).
void fill_block_8x8(uint16_t* dst, int32_t pitch, uint16_t value);
// A 16 x 4 block of samples = value.
void fill_block_16x4(int16_t* dst, int32_t pitch, int16_t value);

// dst = src + value over W x H.
void add_block_16x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                    int16_t value);
void add_block_8x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                   int16_t value);
void add_block_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                   int16_t value);

// dst = value - src over W x H.
void diff_block_16x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                     int16_t value);
void diff_block_8x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                    int16_t value);
void diff_block_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                    int16_t value);

// dst = src over W x H (the value planes of inter zero nodes).
void copy_block_16x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch);
void copy_block_8x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch);

// The 4x4 tiles of the diagonal and stripe modes. Sample (r, q) of an n x n
// diagonal block with c the mid value of a and b: DiagR a above the
// anti-diagonal, c on it, b below; DiagL a below the main diagonal, c on it,
// b above.
constexpr int32_t diag_r_sample(int n, int r, int q, int32_t a, int32_t c, int32_t b) {
  return r + q < n - 1 ? a : r + q == n - 1 ? c : b;
}
constexpr int32_t diag_l_sample(int r, int q, int32_t a, int32_t c, int32_t b) {
  return r > q ? a : r == q ? c : b;
}

// dst = src + the 4x4 DiagR / DiagL tile of (a, b), and the tile - src.
void add_diag_r_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                         int16_t a, int16_t b);
void add_diag_l_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                         int16_t a, int16_t b);
void diff_diag_r_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                          int16_t a, int16_t b);
void diff_diag_l_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                          int16_t a, int16_t b);

// The 4x4 block of one-sample stripes: p[q] (Vert4) or p[r] (Gor4) at
// (r, q); dst = src + it, or it - src.
void add_vert4_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                        const int16_t* p);
void add_gor4_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                       const int16_t* p);
void diff_vert4_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                         const int16_t* p);
void diff_gor4_tile_4x4(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                        const int16_t* p);

// A two-row stripe of an eight-sample Gor4 block: dst = src + value, or
// value - src, over 8 x 2.
void add_block_8x2(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                   int16_t value);
void diff_block_8x2(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                    int16_t value);

}  // namespace vuk
