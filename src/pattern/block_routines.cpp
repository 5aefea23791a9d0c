#include "pattern/block_routines.h"

#include <cstddef>

#include "core/sample_arith.h"

namespace vuk {

namespace {

// dst(r, q) = f(src(r, q)) over W x H.
template <int W, int H, typename F>
void map_block(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch, F f) {
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q)
      dst[ptrdiff_t{r} * dst_pitch + q] = f(src[ptrdiff_t{r} * src_pitch + q]);
}

template <int W, int H>
void add_block(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
               int16_t value) {
  map_block<W, H>(src, dst, src_pitch, dst_pitch, [value](int16_t r) { return sat16(r + value); });
}

template <int W, int H>
void diff_block(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch,
                int16_t value) {
  map_block<W, H>(src, dst, src_pitch, dst_pitch, [value](int16_t r) { return sat16(value - r); });
}

template <int W, int H, typename T>
void fill_block(T* dst, int32_t pitch, T value) {
  for (int r = 0; r < H; ++r)
    for (int q = 0; q < W; ++q) dst[ptrdiff_t{r} * pitch + q] = value;
}

}  // namespace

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
  map_block<16, 4>(src, dst, sp, dp, [](int16_t r) { return r; });
}
void copy_block_8x4(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp) {
  map_block<8, 4>(src, dst, sp, dp, [](int16_t r) { return r; });
}

}  // namespace vuk
