// The encoder's walk of a superblock's partition tree, and its coding over a
// direction: the encoding direction codes on the partition's range encoder,
// a recording one (tests) logs every decision.
#pragma once

#include <cassert>
#include <cstdint>

#include "entropy/side_info_directions.h"
#include "entropy/side_info_syntax.h"
#include "motion/side_info_coder.h"

namespace vuk {

// The types the encoder may code: at the superblock, types 2..7 only when it
// is at least 12 units each way; a 32x32 node that the picture edge cuts is
// whole or split into quarters.
inline bool type_allowed(const side_info_state& s, uint32_t k, uint32_t type, int32_t x,
                         int32_t y) {
  if (type >= partition_type_count) return false;
  if (type < 2) return true;
  if (k == 3) return s.sb_width >= 12 && s.sb_height >= 12;
  if (k == 2) return x + 8 <= int32_t(s.sb_width) && y + 8 <= int32_t(s.sb_height);
  return true;
}

// The coding of a superblock's elements through a direction.
template <class direction>
struct side_info_writer {
  side_info_coder& c;
  direction& dir;

  void header_form(uint32_t form) { code_header_form(dir, header_form_index(c.state), form); }

  void partition_flags(uint32_t type, uint32_t node, uint32_t k, uint32_t a) {
    code_partition_type(dir, partition_flags_index(c.state, node, k, a), type);
  }

  // The node of level k at (x, y) and its subtree.
  void partition_tree(uint32_t k, int32_t x, int32_t y) {
    walk_partition_node(c.state, *this, k, x, y);
  }

  void ref_index(const uint8_t* entry, uint32_t a, int32_t w, int32_t h, uint32_t ref) {
    code_ref_index(dir, ref_index_base(c.state, entry, a, w, h), ref, c.state.ref_count);
  }

  void mvd_component(int32_t d, uint32_t component) {
    code_mvd_component(dir, mvd_neighbours_of(c.state, component), component, d);
  }

  // The motion element of the partition of w x h units at (x, y): its
  // reference index, then the two components of its vector's difference
  // from the base vector, with the candidates of its neighbours.
  void mv(uint32_t vector, int32_t x, int32_t y, int32_t w, int32_t h, uint32_t ref) {
    side_info_state& s = c.state;
    const uint32_t a = local_availability(s, x, y);
    ref_index(s.cur_maps.reference_map + unit_offset(s.cur_maps, x, y), a, w, h, ref);
    form_partition_candidates(s, x, y, w, h, ref, a);
    const side_info_vector v = unpack_mv(vector);
    mvd_component(v.x - s.base_vector.x, 0);
    mvd_component(v.y - s.base_vector.y, 1);
  }

  // The walk's visitor: the types of the maps and the motion the header-form
  // choice stored.
  uint32_t node(uint32_t type, uint32_t node, uint32_t k, [[maybe_unused]] int32_t x,
                [[maybe_unused]] int32_t y, uint32_t a) {
    assert(type_allowed(c.state, k, type, x, y));
    partition_flags(type, node, k, a);
    return type;
  }
  void partition(uint32_t, const node_part& p) {
    const block_maps& m = c.state.cur_maps;
    const ptrdiff_t at = unit_offset(m, p.x, p.y);
    mv(m.vector_map[at], p.x, p.y, p.w, p.h, m.reference_map[at]);
  }
};

// The current superblock of the walk: chooses the header form and writes the
// superblock's motion into the maps, then codes the form, the tree and the
// motion. Returns the form.
template <class direction>
uint32_t code_side_info_superblock(side_info_coder& c, direction& dir) {
  side_info_state& s = c.state;
  point_decision_cursors(c);
  const uint32_t form = choose_header_form(c, header_form_index(s));
  side_info_writer<direction> w{c, dir};
  w.header_form(form);
  s.cur_maps.superblock_map[0] = form != 0 ? 1 : 0;
  s.base_vector = c.form_base_vectors[form];
  w.partition_tree(3, 0, 0);
  return form;
}

}  // namespace vuk
