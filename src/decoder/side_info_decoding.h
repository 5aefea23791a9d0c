// The side-information pass of an inter frame over one partition's region:
// for every superblock its header form, its partition tree and the motion of
// every partition, read through the shared binarisations and written into
// the current field's maps through the shared block writers. The reading is
// written once over a direction (the decoding one, or a test's recording
// wrapper of it).
#pragma once

#include <algorithm>
#include <cstdint>

#include "core/block_maps.h"
#include "decoder/side_info_decoder.h"
#include "entropy/side_info_syntax.h"

namespace vuk {

// The superblock sizes below which only types 0 and 1 may split it.
constexpr uint32_t min_split_superblock_units = 12;

// The current superblock's vector window: from two superblocks left of (above)
// the picture to past its right (bottom) edge; the vertical bound is formed
// with the superblock's width, as the format has it.
void set_vector_window(side_info_decoder& d);

// The vector base + difference, formed in 32 bits: outside the window it
// sets the error flag; stored clamped to +-16383 per component (a hostile
// stream could otherwise wrap the 16-bit store).
inline uint32_t accept_vector(side_info_decoder& d, int32_t x, int32_t y) {
  if (x < d.window_min_x || x > d.window_max_x || y < d.window_min_y || y > d.window_max_y)
    d.error_flag = 1;
  return pack_mv(std::clamp(x, -mv_component_limit, mv_component_limit),
                 std::clamp(y, -mv_component_limit, mv_component_limit));
}

// The reading of a superblock's elements through a direction; also the
// visitor of the shared node walk.
template <class direction>
struct side_info_reader {
  side_info_decoder& d;
  direction& dir;
  // A superblock type its size does not allow: nothing more of it is read or
  // stored.
  bool refused = false;

  uint32_t header_form() { return code_header_form(dir, header_form_index(d.state), 0); }

  // Reads the type of the node of level k at units (x, y) and stores it
  // where the node has a type-map entry.
  uint32_t partition_flags(uint32_t node, uint32_t k, int32_t x, int32_t y, uint32_t a) {
    side_info_state& s = d.state;
    const uint32_t type = code_partition_type(dir, partition_flags_index(s, node, k, x, y, a), 0);
    if (type_entry_exists(s, x, y)) type_map_at(s.cur_maps, k)[node] = static_cast<uint8_t>(type);
    return type;
  }

  // Truncated unary against the filled count of the age list that the
  // current field copied, so the index is always below it.
  uint32_t ref_index(const uint8_t* entry, uint32_t a, int32_t w, int32_t h) {
    const side_info_state& s = d.state;
    return code_ref_index(dir, ref_index_base(s, entry, a, w, h), 0, s.ref_count);
  }

  int32_t mvd_component(uint32_t component) {
    return code_mvd_component(dir, mvd_neighbours_of(d.state, component), component, 0);
  }

  // The motion of the partition of w x h units at (x, y): its reference
  // index into *ref, and its vector word, checked against the window.
  uint32_t mv(int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* ref) {
    side_info_state& s = d.state;
    const uint32_t a = local_availability(s, x, y);
    const uint32_t r = ref_index(s.cur_maps.reference_map + unit_offset(s.cur_maps, x, y), a, w, h);
    form_partition_candidates(s, x, y, w, h, r, a);
    const int32_t dx = mvd_component(0);
    const int32_t dy = mvd_component(1);
    *ref = static_cast<uint8_t>(r);
    return accept_vector(d, s.base_vector.x + dx, s.base_vector.y + dy);
  }

  // The node of level k at (x, y) and its subtree.
  void partition_tree(uint32_t k, int32_t x, int32_t y) {
    walk_partition_node(d.state, *this, k, x, y);
  }

  uint32_t node(uint32_t, uint32_t node, uint32_t k, int32_t x, int32_t y, uint32_t a) {
    if (refused) return 0;
    const side_info_state& s = d.state;
    const uint32_t type = partition_flags(node, k, x, y, a);
    if (k == side_info_node_levels - 1 && type > 1 &&
        (s.sb_width < min_split_superblock_units || s.sb_height < min_split_superblock_units))
      refused = true;
    return type;
  }
  void partition(uint32_t k, const node_part& p) {
    if (refused) return;
    uint8_t ref;
    const uint32_t vector = mv(p.x, p.y, p.w, p.h, &ref);
    store_partition(d.state, k, p, vector, ref);
  }

  // The current superblock (the walk positioned at it, its outlines
  // cleared). Returns false to end the pass.
  bool superblock() {
    side_info_state& s = d.state;
    set_vector_window(d);
    if (d.error_flag) return false;
    side_info_vector bases[header_form_count];
    header_form_bases(s, bases);
    const uint32_t form = header_form();
    s.cur_maps.superblock_map[0] = form != 0 ? 1 : 0;
    s.base_vector = bases[form];
    partition_tree(side_info_node_levels - 1, 0, 0);
    return !refused;
  }
};

// Resets the contexts if a key packet left that to this pass, points the
// decoder at the pair's fields and at rd, takes the reference count that
// load_reference_ages copied, and clears the error flag.
void begin_side_info_decoding(side_info_decoder& d, range_decoder* rd);

// The pass over the decoder's region through `dir`: 0, or 1 when a vector
// left its window or a superblock type was not allowed.
template <class direction>
uint32_t read_side_info_region(side_info_decoder& d, direction& dir) {
  side_info_reader<direction> r{d, dir};
  const bool whole = walk_side_info_region(d.state, side_info_field::current,
                                           [&](side_info_state&) { return r.superblock(); });
  return whole && d.error_flag == 0 ? 0 : 1;
}

// The pass of decode mode 2 over the partition of this decoder, on its
// started range decoder; a read past the partition's end gives zeros and
// sets the range decoder's overrun, which the driver counts.
uint32_t decode_partition_side_info(side_info_decoder* decoder, range_decoder* rd);

// The elements of the current superblock on the decoder's range decoder
// (the pass reads through the same reader): the header form; the type of the
// node of level k at units (x, y), stored; the node of 8x8 (level1), 16x16
// (level2) or 32x32 (level3) samples at (x, y) with its subtree; the motion
// of a partition (reference into *ref, the vector word returned); its
// reference index against the reference-map entry at its place; one
// component of a vector difference.
uint32_t decode_header_form(side_info_decoder& d);
uint32_t decode_partition_flags(side_info_decoder& d, uint32_t k, int32_t x, int32_t y, uint32_t a);
void decode_partition_tree_level1(side_info_decoder& d, int32_t x, int32_t y);
void decode_partition_tree_level2(side_info_decoder& d, int32_t x, int32_t y);
void decode_partition_tree_level3(side_info_decoder& d, int32_t x, int32_t y);
uint32_t decode_mv(side_info_decoder& d, int32_t x, int32_t y, int32_t w, int32_t h, uint8_t* ref);
uint32_t decode_ref_index(side_info_decoder& d, const uint8_t* entry, uint32_t a, int32_t w,
                          int32_t h);
int32_t decode_mvd_component(side_info_decoder& d, uint32_t component);
// The base vector of header form k + 1 (1..3) of the current superblock.
side_info_vector fetch_neighbour_motion(const side_info_decoder& d, uint32_t k);

}  // namespace vuk
