/*
 * Turns neighbouring and previous-field map entries into context indices, and keeps the maps those
 * derivations read. For a partition, form_partition_candidates writes its reference, runs the
 * predictors and leaves the candidates relative to base_vector. store_partition records the final
 * vector and reference, which later partitions and header_form_bases then see as neighbours. The
 * cursors must already point at the current superblock, since map accesses here are relative to
 * them.
 */
#include "entropy/side_info_syntax.h"

#include <cstddef>

#include "entropy/mv_prediction.h"

namespace vuk {

namespace {

ptrdiff_t unit_stride(const side_info_state& s) { return static_cast<ptrdiff_t>(s.map_stride[0]); }

int32_t clamp_candidate(int32_t v) {
  return std::clamp(v, -candidate_component_limit, candidate_component_limit);
}

}  // namespace

uint32_t header_form_index(const side_info_state& s) {
  const uint8_t* flags = s.cur_maps.superblock_map;
  const ptrdiff_t stride = static_cast<ptrdiff_t>(s.grid_width[4]);
  uint32_t n = 0;
  switch (s.sb_neighbours & 3) {
    case 3:
      n = 32 * (flags[-stride - 1] & 1u) + 16 * (flags[-stride] & 1u) + 8 * (flags[-1] & 1u);
      break;
    case 1:
      // A lone neighbour gets the weight 56 = 32 + 16 + 8, the same as three neighbours that are
      // all set.
      n = 56 * (flags[-1] & 1u);
      break;
    case 2:
      n = 56 * (flags[-stride] & 1u);
      break;
    default:
      break;
  }
  // The shifted position context holds the column band from bit 6 and the row band from bit 8,
  // above the flags. Column band 2 and row band 1 give 1536 >> 2 = 384; with all the flags set the
  // index is 384 + 56 + 4 = 444. The low two bits stay zero.
  return (s.position_context >> 2) + n + 4 * (s.prev_maps.superblock_map[0] & 1u);
}

uint8_t* type_map_at(const block_maps& maps, uint32_t k) {
  uint8_t* const maps_by_level[side_info_node_levels] = {maps.node_map_8, maps.node_map_16,
                                                         maps.node_map_32, maps.node_map_64};
  return maps_by_level[k];
}

namespace {

// The index rule of a node's type flags, each entry read only where it exists.
uint32_t flags_index(const side_info_state& s, uint32_t node, uint32_t k, uint32_t a, bool own,
                     bool upper, bool left_entry) {
  const uint8_t* cur = type_map_at(s.cur_maps, k);
  const ptrdiff_t at = node, stride = static_cast<ptrdiff_t>(s.grid_width[k + 1]);
  // Types from 3 up share one class, so each neighbour fits in two bits of the index.
  auto capped = [](uint8_t t) { return t < 3 ? uint32_t{t} : 3u; };
  uint32_t up = (a & 2) && upper ? capped(cur[at - stride]) : 0;
  uint32_t left = (a & 1) && left_entry ? capped(cur[at - 1]) : 0;
  // With one side available, its class stands in for the other as well. A side whose entry does
  // not exist has already been read as 0.
  if ((a & 3) == 1) up = left;
  if ((a & 3) == 2) left = up;
  const uint32_t previous = own ? type_map_at(s.prev_maps, k)[node] & 7u : 0;
  // The fields do not overlap: k from bit 3, the previous type from bit 5, left from bit 8, up
  // from bit 10 and the two bands from bits 12 and 14. The low three bits stay zero.
  return 16 * s.position_context + 1024 * up + 256 * left + 32 * previous + 8 * k;
}

}  // namespace

uint32_t partition_flags_index(const side_info_state& s, uint32_t node, uint32_t k, uint32_t a) {
  return flags_index(s, node, k, a, true, true, true);
}

uint32_t partition_flags_index(const side_info_state& s, uint32_t node, uint32_t k, int32_t x,
                               int32_t y, uint32_t a) {
  // The node's side in units of 4 samples, from 2 at k = 0 to 16 at k = 3. Stepping back by it
  // reaches the upper and left nodes whose entries are tested.
  const int32_t n = 2 << k;
  return flags_index(s, node, k, a, type_entry_exists(s, x, y), type_entry_exists(s, x, y - n),
                     type_entry_exists(s, x - n, y));
}

uint32_t ref_index_base(const side_info_state& s, const uint8_t* at, uint32_t a, int32_t w,
                        int32_t h) {
  const ptrdiff_t stride = unit_stride(s);
  // Each neighbour is sampled at the middle of the shared edge, and only if its bit in a is set,
  // as the entry may otherwise lie outside the region.
  const uint32_t left = (a & 1) ? at[(h / 2) * stride - 1] & 15u : 0;
  const uint32_t up = (a & 2) ? at[w / 2 - stride] & 15u : 0;
  switch (a & 3) {
    case 1:
      // 272 is 16 + 256, so a lone neighbour counts as both: reference 3 gives 816 = 48 + 768. The
      // low four bits stay zero.
      return 272 * left;
    case 2:
      return 272 * up;
    case 3:
      return 16 * left + 256 * up;
    default:
      return 0;
  }
}

uint32_t mvd_zero_index(const mvd_neighbours& n, uint32_t component) {
  // Each bit length has a four-bit field of its own, so it must stay below 16 or it would spill
  // into the next one. The component takes bit 4.
  return 32 * bit_length(magnitude(n.left)) + 512 * bit_length(magnitude(n.above)) +
         8192 * bit_length(magnitude(n.colocated)) + 16 * component;
}

uint32_t mvd_sign_index(const mvd_neighbours& n, uint32_t component) {
  auto sign_bits = [](int32_t v, uint32_t weight) {
    // Zero adds nothing, a positive value its weight and a negative one three times its weight.
    // For component 1, left -4 and above 7 with the rest zero, the index is 1 + 6 + 8 = 15.
    return (v != 0 ? weight : 0u) + (v < 0 ? 2 * weight : 0u);
  };
  return component + sign_bits(n.left, 2) + sign_bits(n.above, 8) + sign_bits(n.colocated, 32) +
         sign_bits(n.right, 128) + sign_bits(n.combined, 512);
}

void form_partition_candidates(side_info_state& s, int32_t x, int32_t y, int32_t w, int32_t h,
                               uint32_t ref, uint32_t a) {
  block_maps& m = s.cur_maps;
  const ptrdiff_t at = unit_offset(m, x, y);
  // This write must come before the spatial predictors: they are given no reference argument, only
  // a pointer to this entry.
  m.reference_map[at] = static_cast<uint8_t>(ref);
  // Set when the partition ends before the right edge of the superblock's part inside the picture:
  // x = 8 and w = 8 in a 16-unit superblock give 0.
  const uint32_t edge = x + w < static_cast<int32_t>(s.sb_width) ? 1u : 0u;
  predict_mv_temporal(s, static_cast<int32_t>(at), edge, ref, w, h);
  switch (a & 3) {
    case 3:
      predict_mv_spatial(s, m.vector_map + at, m.reference_map + at, w, h);
      break;
    case 1:
      predict_mv_left_only(s, m.vector_map + at, m.reference_map + at, h);
      break;
    case 2:
      predict_mv_top_only(s, m.vector_map + at, m.reference_map + at, w);
      break;
    default:
      s.candidates[cand_left] = s.candidates[cand_above] = s.candidates[cand_combined] = {0, 0};
      break;
  }
  // This runs after all the predictors, so the slots zeroed above are also made relative: with
  // base (4, -2) they become (-4, 2) before clamping.
  for (side_info_vector& c : s.candidates) {
    c = {clamp_candidate(c.x - s.base_vector.x), clamp_candidate(c.y - s.base_vector.y)};
  }
}

// Picks the store routine by level and shape. Quarters are valid only at k = 0; at higher levels
// any kind that is neither whole nor vertical is stored as a horizontal half. The whole 32x32
// block and the 64-sample shapes also receive the superblock's size inside the picture.
void store_partition(side_info_state& s, uint32_t k, const node_part& p, uint32_t vector,
                     uint8_t ref) {
  block_maps* m = &s.cur_maps;
  const int32_t sw = static_cast<int32_t>(s.sb_width), sh = static_cast<int32_t>(s.sb_height);
  const uint32_t* v = &vector;
  const bool whole = p.kind == part_kind::whole;
  const bool vertical = p.kind == part_kind::half_left || p.kind == part_kind::half_right;
  switch (k) {
    case 0:
      if (p.kind == part_kind::quarter) return store_block_4x4(m, p.x, p.y, v, ref);
      if (whole) return store_block_8x8(m, p.x, p.y, v, ref);
      return vertical ? store_block_4x8(m, p.x, p.y, v, ref) : store_block_8x4(m, p.x, p.y, v, ref);
    case 1:
      if (whole) return store_block_16x16(m, p.x, p.y, v, ref);
      return vertical ? store_block_8x16(m, p.x, p.y, v, ref)
                      : store_block_16x8(m, p.x, p.y, v, ref);
    case 2:
      if (whole) return store_block_32x32(m, p.x, p.y, v, sw, sh, ref);
      return vertical ? store_block_16x32(m, p.x, p.y, v, ref)
                      : store_block_32x16(m, p.x, p.y, v, ref);
    default:
      if (whole) return store_block_64x64(m, v, sw, sh, ref);
      return vertical ? store_block_32x64(m, p.x, v, sw, sh, ref)
                      : store_block_64x32(m, p.y, v, sw, sh, ref);
  }
}

void header_form_bases(const side_info_state& s, side_info_vector bases[header_form_count]) {
  // The middle of the part inside the picture, so that a cut-off superblock still samples a unit
  // it covers: a width of 4 units gives column 2.
  const int32_t cx = static_cast<int32_t>(s.sb_width / 2),
                cy = static_cast<int32_t>(s.sb_height / 2);
  const side_info_vector centre =
      unpack_mv(s.prev_maps.vector_map[unit_offset(s.prev_maps, cx, cy)]);
  const uint32_t* cur = s.cur_maps.vector_map;
  const bool has_left = s.sb_neighbours & 1, has_up = s.sb_neighbours & 2;
  const side_info_vector left = has_left ? unpack_mv(cur[unit_offset(s.cur_maps, -1, cy)]) : centre;
  const side_info_vector up = has_up ? unpack_mv(cur[unit_offset(s.cur_maps, cx, -1)]) : centre;
  bases[0] = {0, 0};
  bases[1] = centre;
  // Bases 2 and 3 prefer left and up, and each falls back to the other neighbour. With only one
  // neighbour both hold its vector; with none both hold the previous field's centre vector, the
  // same as base 1.
  bases[2] = has_left ? left : up;
  bases[3] = has_up ? up : left;
}

}  // namespace vuk
