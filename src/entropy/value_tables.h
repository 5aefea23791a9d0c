// The quantiser-step tables that the encoder and the decoder share. The step
// of quantiser index q is 2^(q/4) sample units: row q & 3 holds the fraction,
// a shift by q >> 2 the whole octaves.
#pragma once

#include <array>
#include <cstdint>

namespace vuk {

constexpr uint32_t value_index_limit = 4095;

// Entry [f][i] = floor(16 i / 2^(f/4)): |d| in sixteenths of a step, before
// the octave shift.
extern const std::array<std::array<uint16_t, 4096>, 4> quant_recip_table;

// Entry [q][i]: the bit length of i in quantiser steps of q (0..47), rounded:
// of (quant_recip_table[q & 3][i] + 2^(s - 1)) >> s with s = (q >> 2) + 4.
// The value contexts measure neighbour differences this way.
constexpr uint32_t quant_index_count = 48;
extern const std::array<std::array<uint8_t, 4096>, quant_index_count> scaled_length_table;

// Entry [f][i] = min(4095, floor(i x 2^(f/4) + 0.5)): a magnitude already
// shifted by the octaves, back in sample units.
extern const std::array<std::array<int16_t, 4096>, 4> dequant_table;

// Entry j = 2^(j - 1) (entry 0 = 0): the rounding of the quantiser's shift
// by j. Encoder only (the encoder part of this folder defines it).
extern const std::array<int32_t, 16> quant_bias_table;

}  // namespace vuk
