// The block routines of the portable writers: flat pieces of a node's
// pattern written into a plane, or combined with the reference rows. Pitches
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

}  // namespace vuk
