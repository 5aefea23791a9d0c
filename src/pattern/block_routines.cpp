/*
 * Fills, copies or offsets small fixed-size blocks of 16-bit samples for the portable node
 * writers. The exported functions are thin wrappers that fix the block size and pass a pattern,
 * given as a function of row and column, to one of a few loop templates. Source and destination
 * each have their own pitch, and no state outlives a call. Combined samples are formed in 32 bits
 * and then clamped, while fills and copies store values unchanged.
 */
#include "pattern/block_routines.h"

#include <cstddef>

#include "core/sample_arith.h"
#include "pattern/node_contract.h"

namespace vuk {

namespace {

// dst(r, q) = f(src(r, q)) over W x H.
template <int W, int H, typename F>
void map_block(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch, F f) {
  // Widening r to ptrdiff_t keeps the row offset out of 32-bit arithmetic. Each sample is read
  // just before its own position is written, so src may equal dst when the pitches match.
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q)
      dst[ptrdiff_t{r} * dst_pitch + q] = f(src[ptrdiff_t{r} * src_pitch + q]);
}

// dst = src + P or P - src over W x H, P(r, q) the pattern.
template <int W, int H, typename P>
void add_pattern(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch, P p) {
  // Both operands promote to int, so the sum cannot wrap before sat16 sees it: 30000 + 10000 gives
  // 40000, stored as 32767.
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q)
      dst[ptrdiff_t{r} * dst_pitch + q] = sat16(src[ptrdiff_t{r} * src_pitch + q] + p(r, q));
}
template <int W, int H, typename P>
void diff_pattern(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch, P p) {
  // The pattern is the minuend, so swapping the operands would flip the sign of every difference.
  // With p = 0 and src = -32768 the result 32768 clamps to 32767.
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q)
      dst[ptrdiff_t{r} * dst_pitch + q] = sat16(p(r, q) - src[ptrdiff_t{r} * src_pitch + q]);
}

template <int W, int H>
void add_block(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
               int16_t value) {
  add_pattern<W, H>(src, dst, src_pitch, dst_pitch, [value](int, int) { return value; });
}

template <int W, int H>
void diff_block(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                int16_t value) {
  diff_pattern<W, H>(src, dst, src_pitch, dst_pitch, [value](int, int) { return value; });
}

// The mid value is computed once, at capture, and not per sample. For a = 3 and b = 8 it is (3 + 8
// + 1) >> 1 = 6, so row 0 reads 3 3 3 6 and row 1 reads 3 3 6 8.
auto diag_r_tile(int16_t a, int16_t b) {
  return [a, b, c = mean2_up(a, b)](int r, int q) { return diag_r_sample(4, r, q, a, c, b); };
}
auto diag_l_tile(int16_t a, int16_t b) {
  // No block size is needed here, since the main diagonal is r == q at any size. With a = 3 and b
  // = 8, row 0 is 6 8 8 8 and row 3 is 3 3 3 6.
  return [a, b, c = mean2_up(a, b)](int r, int q) { return diag_l_sample(r, q, a, c, b); };
}
// The closure copies p[0] to p[3] up front, so p must have four readable samples, and later writes
// to dst cannot alter the pattern. The row is ignored: every row repeats the four values.
auto vert4_tile(const int16_t* p) {
  return [p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3]](int, int q) {
    return int32_t{q == 0 ? p0 : q == 1 ? p1 : q == 2 ? p2 : p3};
  };
}
// Same capture as vert4_tile, but selected by row: with p = {1, 2, 3, 4}, all four samples of row
// 2 take 3.
auto gor4_tile(const int16_t* p) {
  return [p0 = p[0], p1 = p[1], p2 = p[2], p3 = p[3]](int r, int) {
    return int32_t{r == 0 ? p0 : r == 1 ? p1 : r == 2 ? p2 : p3};
  };
}

// T is deduced from both dst and value, so their types must match exactly; a plain int literal
// would not compile.
template <int W, int H, typename T>
void fill_block(T* dst, int32_t pitch, T value) {
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q) dst[ptrdiff_t{r} * pitch + q] = value;
}

}  // namespace

// Entries are unsigned because marked ones have the top two bits set (0xC000), which is beyond the
// int16_t range.
void fill_block_8x8(uint16_t* dst, int32_t pitch, uint16_t value) {
  fill_block<8, 8>(dst, pitch, value);
}
void fill_block_16x4(int16_t* dst, int32_t pitch, int16_t value) {
  fill_block<16, 4>(dst, pitch, value);
}

void add_block_16x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  add_block<16, 4>(src, dst, sp, dp, value);
}
void add_block_8x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  add_block<8, 4>(src, dst, sp, dp, value);
}
void add_block_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  add_block<4, 4>(src, dst, sp, dp, value);
}

void diff_block_16x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  diff_block<16, 4>(src, dst, sp, dp, value);
}
void diff_block_8x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  diff_block<8, 4>(src, dst, sp, dp, value);
}
void diff_block_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  diff_block<4, 4>(src, dst, sp, dp, value);
}

void copy_block_16x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp) {
  // The identity needs no clamp, and gives the same samples as adding a flat value of 0.
  map_block<16, 4>(src, dst, sp, dp, [](int16_t r) { return r; });
}
void copy_block_8x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp) {
  map_block<8, 4>(src, dst, sp, dp, [](int16_t r) { return r; });
}

void add_diag_r_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t a,
                         int16_t b) {
  add_pattern<4, 4>(src, dst, sp, dp, diag_r_tile(a, b));
}
void add_diag_l_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t a,
                         int16_t b) {
  add_pattern<4, 4>(src, dst, sp, dp, diag_l_tile(a, b));
}
void diff_diag_r_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t a,
                          int16_t b) {
  diff_pattern<4, 4>(src, dst, sp, dp, diag_r_tile(a, b));
}
void diff_diag_l_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t a,
                          int16_t b) {
  diff_pattern<4, 4>(src, dst, sp, dp, diag_l_tile(a, b));
}

void add_vert4_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp,
                        const int16_t* p) {
  add_pattern<4, 4>(src, dst, sp, dp, vert4_tile(p));
}
void add_gor4_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, const int16_t* p) {
  add_pattern<4, 4>(src, dst, sp, dp, gor4_tile(p));
}
void diff_vert4_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp,
                         const int16_t* p) {
  diff_pattern<4, 4>(src, dst, sp, dp, vert4_tile(p));
}
void diff_gor4_tile_4x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp,
                        const int16_t* p) {
  diff_pattern<4, 4>(src, dst, sp, dp, gor4_tile(p));
}

// Touches two rows only, so the caller advances src and dst to the first row of each stripe.
void add_block_8x2(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  add_block<8, 2>(src, dst, sp, dp, value);
}
void diff_block_8x2(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp, int16_t value) {
  diff_block<8, 2>(src, dst, sp, dp, value);
}

}  // namespace vuk
