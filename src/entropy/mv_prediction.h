// Motion-vector candidates of a partition: three spatial ones from its
// neighbours in the current field and two temporal ones from the previous
// field, a neighbour's vector scaled by the ratio of reference ages where its
// reference differs. They select the contexts of the vector difference, so
// the encoder and the decoder must form them identically: both call these
// four predictors on their shared side-information state.
#pragma once

#include <array>
#include <cstdint>

#include "entropy/side_info_state.h"

namespace vuk {

// Entry 0 = 16384, entry i = floor((16384 + floor(i / 2)) / i): 1 / i in Q14
// rounded to nearest.
constexpr std::array<uint32_t, 256> make_mv_scale_table() {
  std::array<uint32_t, 256> t{};
  t[0] = 16384;
  for (uint32_t i = 1; i < 256; ++i) t[i] = (16384 + i / 2) / i;
  return t;
}
inline constexpr std::array<uint32_t, 256> mv_scale_table = make_mv_scale_table();

// A vector of a neighbour whose reference has age `from`, brought to a
// reference of age `to` (ages 0..255).
side_info_vector scale_mv(side_info_vector v, uint32_t from, uint32_t to);

// The partition's position and size in units inside the current superblock
// are (x, y) and w x h; its reference index is already in the current
// field's reference map at (x, y).

// cand_colocated and cand_right from the previous field. unit_index is
// (x, y) in the unit maps of the superblock (row x map_stride[0] + column);
// edge_flags bit 0: x + w < sb_width.
void predict_mv_temporal(side_info_state& s, int32_t unit_index, uint32_t edge_flags, uint32_t ref,
                         int32_t w, int32_t h);

// cand_left, cand_above and cand_combined, with left and upper neighbours;
// vectors and refs are the current field's vector and reference maps at
// (x, y).
void predict_mv_spatial(side_info_state& s, const uint32_t* vectors, const uint8_t* refs, int32_t w,
                        int32_t h);
// The same with only a left neighbour.
void predict_mv_left_only(side_info_state& s, const uint32_t* vectors, const uint8_t* refs,
                          int32_t h);
// The same with only an upper neighbour.
void predict_mv_top_only(side_info_state& s, const uint32_t* vectors, const uint8_t* refs,
                         int32_t w);
// Without neighbours the caller sets the three spatial candidates to (0, 0).

}  // namespace vuk
