/*
 * Prices and encodes the side information of superblocks: the header form, the partition tree and
 * the motion vector differences, with one coder state per region. A pass starts in
 * begin_side_info_pass, which binds the motion field, its decision lists and the range encoder;
 * point_decision_cursors then aligns the lists with the current superblock. Pricing walks the tree
 * and adds up costs, taking motion from the decisions and storing it in the maps on the first
 * walk, and reading it back from the maps on later ones. Encoding goes through a writer over the
 * same state, so it needs a pass with an encoder bound.
 */
#include "motion/side_info_coder.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "core/stream_format.h"
#include "entropy/side_info_directions.h"
#include "motion/motion_field.h"
#include "motion/side_info_walk.h"

namespace vuk {

namespace {

// Prices the tree of a node: the flags of every node's type and the
// differences of every partition's motion. The store variant takes the
// motion from the decisions and writes it into the maps; the other reads it
// back from them.
struct tree_pricing {
  side_info_coder& c;
  bool store;
  uint32_t cost = 0;

  // Adds the price of the flags and hands the type back unchanged, so pricing does not alter the
  // tree being walked.
  uint32_t node(uint32_t type, uint32_t node, uint32_t k, int32_t, int32_t, uint32_t a) {
    cost += partition_flags_cost(c, type, node, k, a);
    return type;
  }
  void partition(uint32_t k, const node_part& p) {
    decided_motion d;
    if (store) {
      d = motion_of_partition(c, k, p);
    } else {
      // This branch relies on an earlier store walk over the same node; otherwise the maps hold
      // motion that does not belong to the current decisions.
      const block_maps& m = c.state.cur_maps;
      const ptrdiff_t at = unit_offset(m, p.x, p.y);
      d = {m.vector_map[at], m.reference_map[at]};
    }
    cost += motion_partition_cost(c, d.vector, p.x, p.y, p.w, p.h, d.ref);
    // Storing comes after pricing, so the candidates are formed before this call writes the
    // partition's own motion into the maps.
    if (store) store_partition(c.state, k, p, d.vector, d.ref);
  }
};

uint32_t price_tree(side_info_coder& c, bool store, uint32_t k, int32_t x, int32_t y) {
  tree_pricing v{c, store};
  walk_partition_node(c.state, v, k, x, y);
  return v.cost;
}

// The vector of a block (first) or of the half it carries (second), each
// component limited to +-16383.
uint32_t clamped_vector(const motion_entry& e, bool second) {
  // The record is copied into 16-bit words because the clamp functions take words; memcpy avoids
  // reading the record through a pointer of another type.
  int16_t words[sizeof(motion_entry) / 2];
  std::memcpy(words, &e, sizeof e);
  uint32_t v;
  second ? clamp_mv_second(&v, words) : clamp_mv_first(&v, words);
  return v;
}

}  // namespace

uint8_t* init_side_info_coders(side_info_coder* coders, uint8_t* next, int32_t width,
                               int32_t height, int32_t log2_partitions) {
  // Every slot up to max_partitions is set up, whatever the number of partitions in use. The
  // memory cursor is returned as it came, in line with the extra size of 0 reported below.
  for (int i = 0; i < max_partitions; ++i) {
    side_info_coder& c = coders[i];
    set_side_info_geometry(c.state, width, height);
    c.coder = nullptr;
    std::fill(std::begin(c.form_base_vectors), std::end(c.form_base_vectors), side_info_vector{});
    c.decisions = decision_cursors{};
    // Whatever the contexts hold now, no pass reads them before a reset.
    c.field = nullptr;
    c.field_layout = block_maps_layout{};
  }
  // The exponent is limited to 0..3, giving 1, 2, 4 or 8 regions: a value of 5 gives 8 and a
  // negative one gives 1.
  split_side_info_coder_regions(coders, 1 << std::clamp(log2_partitions, 0, 3));
  return next;
}

int64_t side_info_coders_extra_mem_size(int32_t, int32_t) { return 0; }

void split_side_info_coder_regions(side_info_coder* coders, int32_t partitions) {
  for (int i = 0; i < max_partitions; ++i) split_side_info_regions(coders[i].state, i, partitions);
}

// The view points into the field, so the field has to outlive its use.
field_view side_info_field_view(motion_field& field) {
  return {&field.maps, field.ref_ages, &field.ref_age_count};
}

void reset_side_info_contexts(side_info_coder* coders, uint32_t partition, const void* field_pair) {
  motion_field* const* pair = static_cast<motion_field* const*>(field_pair);
  set_side_info_region_start(coders[partition].state, side_info_field_view(*pair[0]),
                             side_info_field_view(*pair[1]), partition == 0);
  // The null field marks the contexts as due for a reset, which the next begin_side_info_pass
  // carries out.
  coders[partition].field = nullptr;
}

void begin_side_info_pass(side_info_coder& c, const void* field_pair, range_encoder* encoder) {
  motion_field* const* pair = static_cast<motion_field* const*>(field_pair);
  motion_field& current = *pair[0];
  // Only the first pass after reset_side_info_contexts resets the contexts; further passes go on
  // with what they hold. This test must come before c.field is set below.
  if (c.field == nullptr) reset_contexts(c.state.contexts, side_info_context_count);
  c.coder = encoder;
  c.field = &current;
  c.field_layout = current.maps;
  set_side_info_fields(c.state, side_info_field_view(current), side_info_field_view(*pair[1]));
  c.state.ref_count = current.ref_age_count;
  c.form_base_vectors[0] = {0, 0};
  for (int g = 0; g < block_grid_count; ++g) {
    c.decisions.square[g] = current.ref_lists[g];
    c.decisions.half[g] = current.half_ref_lists[g];
  }
}

void encode_partition_side_info(side_info_coder* coders, uint32_t partition, const void* field_pair,
                                range_encoder* encoder) {
  side_info_coder& c = coders[partition];
  begin_side_info_pass(c, field_pair, encoder);
  side_info_encoding dir(c.state, *encoder);
  walk_side_info_region(c.state, side_info_field::current, [&](side_info_state&) {
    code_side_info_superblock(c, dir);
    return true;
  });
}

// The address stays the same across passes, while begin_side_info_pass replaces the contents with
// the layout of the current field.
const block_maps_layout* side_info_motion_field_ref(side_info_coder* coders) {
  return &coders[0].field_layout;
}

void point_decision_cursors(side_info_coder& c) {
  const side_info_state& s = c.state;
  for (int g = 0; g < block_grid_count; ++g) {
    const uint32_t side = superblock_units >> g;  // blocks of grid g across a superblock
    // The index of the superblock's first block in grid g. With side 4, grid_width 40, sb_row 1
    // and sb_col 3 it is 4 * (40 + 3) = 172, which is row 4, column 12.
    c.decisions.superblock[g] = side * (s.sb_row * s.grid_width[g] + s.sb_col);
  }
}

uint32_t choose_header_form(side_info_coder& c, uint32_t i0) {
  side_info_state& s = c.state;
  header_form_bases(s, c.form_base_vectors);
  s.cur_maps.superblock_map[0] = 0;
  uint32_t tree[header_form_count];
  uint32_t best_form = 0, best = 0;
  for (uint32_t f = 0; f < header_form_count; ++f) {
    side_info_pricing form_cost(s);
    code_header_form(form_cost, i0, f);
    // The motion differences are taken from this vector, so it is set before the tree is priced.
    s.base_vector = c.form_base_vectors[f];
    // Form 0 has to come first: its walk writes the decided motion into the maps, and the walks
    // for later forms read it there.
    if (f == 0) {
      tree[f] = cost_store_superblock_tree(c);
    } else {
      // Under an earlier form's base vector the tree costs what it cost there.
      uint32_t same = f;
      // With several equal vectors the last match stands; any of them serves, as their tree costs
      // are the same.
      for (uint32_t j = 0; j < f; ++j)
        if (c.form_base_vectors[j] == c.form_base_vectors[f]) same = j;
      tree[f] = same < f ? tree[same] : cost_superblock_tree(c);
    }
    const uint32_t cost = form_cost.cost + tree[f];
    // A later form only when strictly cheaper: ties keep the lower form.
    if (f == 0 || static_cast<int32_t>(cost - best) < 0) {
      best = cost;
      best_form = f;
    }
  }
  return best_form;
}

namespace {

side_info_writer<side_info_encoding> encoding_writer(side_info_coder& c, side_info_encoding& dir) {
  return {c, dir};
}

}  // namespace

void encode_header_form(side_info_coder& c, uint32_t form) {
  // c.coder is null until begin_side_info_pass has been given an encoder, and it is dereferenced
  // here and in the encode functions below.
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).header_form(form);
}

void encode_partition_flags(side_info_coder& c, uint32_t type, uint32_t node, uint32_t k,
                            uint32_t a) {
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).partition_flags(type, node, k, a);
}

void encode_partition_tree_level1(side_info_coder& c, int32_t x, int32_t y) {
  side_info_encoding dir(c.state, *c.coder);
  // The levels in these names count from 1, the node levels passed on count from 0.
  encoding_writer(c, dir).partition_tree(0, x, y);
}

void encode_partition_tree_level2(side_info_coder& c, int32_t x, int32_t y) {
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).partition_tree(1, x, y);
}

void encode_partition_tree_level3(side_info_coder& c, int32_t x, int32_t y) {
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).partition_tree(2, x, y);
}

void encode_mv(side_info_coder& c, uint32_t vector, int32_t x, int32_t y, int32_t w, int32_t h,
               uint32_t ref) {
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).mv(vector, x, y, w, h, ref);
}

void encode_ref_index(side_info_coder& c, const uint8_t* entry, uint32_t a, int32_t w, int32_t h,
                      uint32_t ref) {
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).ref_index(entry, a, w, h, ref);
}

void encode_mvd_component(side_info_coder& c, int32_t d, uint32_t component) {
  side_info_encoding dir(c.state, *c.coder);
  encoding_writer(c, dir).mvd_component(d, component);
}

// Level 3 at (0, 0) is the whole superblock. The variant without store is valid only after this
// one has filled the maps for the same decisions.
uint32_t cost_store_superblock_tree(side_info_coder& c) { return price_tree(c, true, 3, 0, 0); }
uint32_t cost_superblock_tree(side_info_coder& c) { return price_tree(c, false, 3, 0, 0); }

uint32_t cost_store_partition_tree(side_info_coder& c, uint32_t k, int32_t x, int32_t y) {
  // Level 3 is left to the superblock functions above.
  assert(k < 3);
  return price_tree(c, true, k, x, y);
}

uint32_t cost_partition_tree(side_info_coder& c, uint32_t k, int32_t x, int32_t y) {
  assert(k < 3);
  return price_tree(c, false, k, x, y);
}

uint32_t partition_flags_cost(const side_info_coder& c, uint32_t type, uint32_t node, uint32_t k,
                              uint32_t a) {
  side_info_pricing price(c.state);
  code_partition_type(price, partition_flags_index(c.state, node, k, a), type);
  return price.cost;
}

uint32_t motion_partition_cost(side_info_coder& c, uint32_t vector, int32_t x, int32_t y, int32_t w,
                               int32_t h, uint32_t ref) {
  side_info_state& s = c.state;
  // The candidates are formed for this partition before either component is priced, since the
  // prices depend on c.state. The sum covers the two vector components; no cost of the reference
  // index is added.
  form_partition_candidates(s, x, y, w, h, ref, local_availability(s, x, y));
  const side_info_vector v = unpack_mv(vector);
  return mvd_component_cost(c, v.x - s.base_vector.x, 0) +
         mvd_component_cost(c, v.y - s.base_vector.y, 1);
}

uint32_t mvd_component_cost(const side_info_coder& c, int32_t d, uint32_t component) {
  side_info_pricing price(c.state);
  code_mvd_component(price, mvd_neighbours_of(c.state, component), component, d);
  return price.cost;
}

decided_motion motion_of_partition(const side_info_coder& c, uint32_t k, const node_part& p) {
  const decision_cursors& d = c.decisions;
  // A whole node: its own block one grid up; a unit of a level-0 node: its
  // 4x4 block; a half: the quarter that carries it (left: top-left, right:
  // top-right, top: bottom-left, bottom: bottom-right) on the node's own grid.
  uint32_t g = k;
  int32_t x = p.x, y = p.y;
  bool half = false;
  const block_ref_list* lists = nullptr;
  if (p.kind == part_kind::whole) {
    // A node of level k spans 2 << k units and a block of grid g spans 1 << g, so the block of the
    // node's size is on grid k + 1.
    g = k + 1;
    lists = d.square[g];
  } else if (p.kind == part_kind::quarter) {
    g = 0;
    lists = d.square[0];
  } else {
    half = true;
    lists = d.half[g];
    // The top and left halves start at the same corner, so the top one is moved to another quarter
    // to get a record of its own. At k = 1 the bottom half of a node at (4, 8) starts at (4, 10)
    // and moves to (6, 10), which is column 3, row 5 of grid 1.
    if (p.kind == part_kind::half_top) y += 1 << k;
    if (p.kind == part_kind::half_bottom) x += 1 << k;
  }
  // Continuing from a superblock start of 172 on grid 2 with grid_width 40, x = 8 and y = 4 give
  // 172 + 40 + 2 = 214. The start is right only if point_decision_cursors has run for this
  // superblock.
  const uint32_t index = d.superblock[g] + (static_cast<uint32_t>(y) >> g) * c.state.grid_width[g] +
                         (static_cast<uint32_t>(x) >> g);
  const uint8_t ref = chosen_ref(lists[index]);
  assert(ref < c.state.ref_count);
  // The same index serves the decision list and the entries of the chosen reference; for a half,
  // the record's second vector is taken.
  return {clamped_vector(c.field->ref_entries[ref][g][index], half), ref};
}

}  // namespace vuk
