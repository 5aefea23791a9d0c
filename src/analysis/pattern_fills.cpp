/*
 * Draws small two-value, four-value or flat patterns into a plane of 16-bit samples. The 2x2 fills
 * reduce their arguments to 16 bits and share store_2x2, while the 4x4 fills store whole rows;
 * both end in store_row.
 */
#include "analysis/pattern_fills.h"

#include <cstddef>
#include <cstring>

namespace vuk {

namespace {

// One row of two or four samples, stored as one 32-bit or 64-bit word.
template <int N>
void store_row(int16_t* dst, const int16_t (&row)[N]) {
  static_assert(N == 2 || N == 4);
  // Copying bytes lets a row go out as one word without any demand on the alignment of dst.
  std::memcpy(dst, row, sizeof row);
}

void store_2x2(int16_t* dst, int32_t pitch, int16_t a, int16_t b, int16_t c, int16_t d) {
  const int16_t top[2] = {a, b}, bottom[2] = {c, d};
  store_row(dst, top);
  store_row(dst + pitch, bottom);
}

// The mid value of the diagonal patterns, from the sign-extended samples.
int16_t mid16(int32_t a, int32_t b) {
  // Halves round up, also below zero: 3 and 4 give 4, -3 and -4 give -3. An argument of 65535
  // counts as -1.
  return static_cast<int16_t>((static_cast<int16_t>(a) + static_cast<int16_t>(b) + 1) >> 1);
}

}  // namespace

void fill_block_2x2(int16_t* dst, int32_t pitch, int32_t v) {
  const auto s = static_cast<int16_t>(v);
  store_2x2(dst, pitch, s, s, s, s);
}

void fill_block_2x2_vert(int16_t* dst, int32_t pitch, int32_t a, int32_t b) {
  const auto x = static_cast<int16_t>(a), y = static_cast<int16_t>(b);
  store_2x2(dst, pitch, x, y, x, y);
}

void fill_block_2x2_gor(int16_t* dst, int32_t pitch, int32_t a, int32_t b) {
  const auto x = static_cast<int16_t>(a), y = static_cast<int16_t>(b);
  store_2x2(dst, pitch, x, x, y, y);
}

void fill_block_2x2_diag_r(int16_t* dst, int32_t pitch, int32_t a, int32_t b) {
  const int16_t c = mid16(a, b);
  store_2x2(dst, pitch, static_cast<int16_t>(a), c, c, static_cast<int16_t>(b));
}

void fill_block_2x2_diag_l(int16_t* dst, int32_t pitch, int32_t a, int32_t b) {
  const int16_t c = mid16(a, b);
  store_2x2(dst, pitch, c, static_cast<int16_t>(b), static_cast<int16_t>(a), c);
}

void fill_block_4x4_vert4(int16_t* dst, int32_t pitch, const int16_t* p) {
  const int16_t row[4] = {p[0], p[1], p[2], p[3]};
  for (int r = 0; r < 4; ++r) store_row(dst + ptrdiff_t{r} * pitch, row);
}

void fill_block_4x4_gor4(int16_t* dst, int32_t pitch, const int16_t* p) {
  // p[r] is read after the rows above are stored, so p must not lie inside the block; the Vert4
  // fill copies its values first.
  for (int r = 0; r < 4; ++r) {
    const int16_t row[4] = {p[r], p[r], p[r], p[r]};
    store_row(dst + ptrdiff_t{r} * pitch, row);
  }
}

}  // namespace vuk
