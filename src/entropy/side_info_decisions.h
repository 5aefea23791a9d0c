// The binary decisions of the side information, one function per context
// set, each coding (or decoding, or pricing) one symbol through the one
// back-off rule at the set's fine index. Symbols are masks: symbol_low (a 1
// in the syntax) or symbol_high (a 0).
#pragma once

#include <cstdint>

#include "entropy/side_info_state.h"

namespace vuk {

struct range_encoder;
struct range_decoder;

// The sets by the suffix of their functions' names.
#define VUK_SIDE_INFO_SETS(X) X(a) X(c1) X(c2) X(c3) X(c4) X(b) X(r)

// Encoder only: code one decision on the partition's range encoder and adapt
// the set.
void encode_bit_set_a(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);
void encode_bit_set_c1(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);
void encode_bit_set_c2(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);
void encode_bit_set_c3(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);
void encode_bit_set_c4(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);
void encode_bit_set_b(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);
void encode_bit_set_r(side_info_state& s, range_encoder& e, uint32_t index, uint32_t symbol);

// Encoder only: the cost (1/1024 bit) of coding the symbol now; nothing
// changes. The reference index is never priced, so set R has none.
uint32_t bit_cost_set_a(const side_info_state& s, uint32_t index, uint32_t symbol);
uint32_t bit_cost_set_c1(const side_info_state& s, uint32_t index, uint32_t symbol);
uint32_t bit_cost_set_c2(const side_info_state& s, uint32_t index, uint32_t symbol);
uint32_t bit_cost_set_c3(const side_info_state& s, uint32_t index, uint32_t symbol);
uint32_t bit_cost_set_c4(const side_info_state& s, uint32_t index, uint32_t symbol);
uint32_t bit_cost_set_b(const side_info_state& s, uint32_t index, uint32_t symbol);
uint32_t bit_cost_set_b_zero(const side_info_state& s, uint32_t index);

// Both libraries: decode one decision and adapt the set; returns the
// symbol.
uint32_t decode_bit_set_a(side_info_state& s, range_decoder& d, uint32_t index);
uint32_t decode_bit_set_c1(side_info_state& s, range_decoder& d, uint32_t index);
uint32_t decode_bit_set_c2(side_info_state& s, range_decoder& d, uint32_t index);
uint32_t decode_bit_set_c3(side_info_state& s, range_decoder& d, uint32_t index);
uint32_t decode_bit_set_c4(side_info_state& s, range_decoder& d, uint32_t index);
uint32_t decode_bit_set_b(side_info_state& s, range_decoder& d, uint32_t index);
uint32_t decode_bit_set_r(side_info_state& s, range_decoder& d, uint32_t index);

}  // namespace vuk
