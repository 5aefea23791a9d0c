// Candidate patterns of the encoder's mode evaluators: one 2x2 or 4x4 block
// of a level plane, drawn as the level-0 pattern of the matching node writer
// and nothing else (no other level, no DC, no type map). Pitches are in
// samples; the values' low 16 bits are the samples.
#pragma once

#include <cstdint>

namespace vuk {

// v v / v v
void fill_block_2x2(int16_t* dst, int32_t pitch, int32_t v);
// a b / a b
void fill_block_2x2_vert(int16_t* dst, int32_t pitch, int32_t a, int32_t b);
// a a / b b
void fill_block_2x2_gor(int16_t* dst, int32_t pitch, int32_t a, int32_t b);
// a c / c b, c = (a + b + 1) >> 1 of the 16-bit values
void fill_block_2x2_diag_r(int16_t* dst, int32_t pitch, int32_t a, int32_t b);
// c b / a c
void fill_block_2x2_diag_l(int16_t* dst, int32_t pitch, int32_t a, int32_t b);
// every row p0 p1 p2 p3
void fill_block_4x4_vert4(int16_t* dst, int32_t pitch, const int16_t* p);
// row r: p_r p_r p_r p_r
void fill_block_4x4_gor4(int16_t* dst, int32_t pitch, const int16_t* p);

}  // namespace vuk
