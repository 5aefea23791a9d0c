#include "entropy/residual_value.h"

#include <bit>
#include <cassert>

#include "entropy/value_tables.h"

namespace vuk {

const uint8_t value_class_table[64] = {
    4,  0, 1,  2,  3,  3,  0,  0,  4,  0, 1,  2,  3,  3,  0,  0,   // level 0
    9,  0, 8,  7,  6,  6,  5,  5,  9,  0, 8,  7,  6,  6,  5,  5,   // level 1
    12, 0, 11, 11, 11, 11, 10, 10, 12, 0, 11, 11, 11, 11, 10, 10,  // level 2
    15, 0, 14, 14, 14, 14, 13, 13, 15, 0, 14, 14, 14, 14, 13, 13,  // level 3
};

namespace {

// Sign class of a difference from its scaled length n: 0, 1, 2 for a
// non-negative difference of length 0, 1, 2 or more; 0 or 3 for a negative
// one of length 0 or more.
uint32_t sign_class(int32_t d, uint32_t n) {
  if (n == 0) return 0;
  if (d < 0) return 3;
  return n == 1 ? 1 : 2;
}

uint32_t min_of(uint32_t a, uint32_t b) { return a < b ? a : b; }

}  // namespace

uint32_t scaled_length(int32_t d, uint32_t q) {
  assert(q < 48);
  const uint32_t a = (d < 0 ? 0u - static_cast<uint32_t>(d) : static_cast<uint32_t>(d)) & 4095;
  const uint32_t s = (q >> 2) + 4;
  return static_cast<uint32_t>(
      std::bit_width((quant_recip_table[q & 3][a] + (1u << (s - 1))) >> s));
}

residual_contexts residual_value_contexts(const int16_t* cell, uint32_t code, uint32_t q) {
  assert(code < 64 && q < 48);
  const int32_t h = cell[0];
  const int32_t da = cell[-1] - h;
  const int32_t db = cell[-8] - h;
  const int32_t dc = cell[-1] + cell[-8] - cell[-9] - h;
  const int32_t dd = cell[-7] - h;
  const uint32_t na = scaled_length(da, q), nb = scaled_length(db, q);
  const uint32_t nc = scaled_length(dc, q), nd = scaled_length(dd, q);
  const uint32_t e = value_class_table[code];
  const uint32_t g = (code >> 3) & 1;
  // Intra values take the size of the prediction itself, inter values the
  // quantiser (an inter prediction is mostly 0).
  const uint32_t z = g ? (q >> 1) & 15 : scaled_length(h, q);
  residual_contexts c;
  c.level =
      z << 13 | e << 9 | min_of(nc, 3) << 7 | min_of(nb, 3) << 5 | min_of(na, 3) << 3 | g << 2;
  c.sign = e << 9 | sign_class(dd, nd) << 7 | sign_class(dc, nc) << 5 | sign_class(db, nb) << 3 |
           sign_class(da, na) << 1 | g;
  c.exponent = e << 11 | min_of(nb, 7) << 8 | min_of(na, 7) << 5 | g << 4;
  c.mantissa = e << 9 | g << 4;
  return c;
}

}  // namespace vuk
