// The side-information syntax that the encoder writes and the decoder reads,
// per superblock of a partition's region: a header form that selects the
// base vector, the partition tree with the three type flags of each node,
// and for every partition its reference index and the two components of its
// vector's difference from the base vector.
//
// Both libraries take from here the context index of every element, its
// binarisation written once over the direction (side_info_directions.h:
// encoding, decoding, pricing), the partitions of a node by type, the
// candidates of a partition, and the write-back of a partition's motion
// into the current field's maps. Everything works on the shared state with
// the walk of side_info_state.h positioned at the superblock.
#pragma once

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "entropy/range_coder.h"
#include "entropy/side_info_contexts.h"
#include "entropy/side_info_state.h"

namespace vuk {

// Node levels 0..3: nodes of 8x8, 16x16, 32x32 and 64x64 samples (the
// superblock), 2 << k units on a side.
constexpr uint32_t side_info_node_levels = 4;
constexpr uint32_t header_form_count = 4;
constexpr uint32_t partition_type_count = 8;
// Candidate components, made relative to the base vector, are held within
// this limit before they select contexts.
constexpr int32_t candidate_component_limit = 32256;
// A difference component has at most 15 significant bits.
constexpr uint32_t mvd_max_exponent = 14;

inline uint32_t bit_length(uint32_t n) { return static_cast<uint32_t>(std::bit_width(n)); }
inline uint32_t magnitude(int32_t v) {
  return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

// Unit (x, y) of the current superblock (x or y may be -1) in a cursor's
// unit maps.
inline ptrdiff_t unit_offset(const block_maps& m, int32_t x, int32_t y) {
  return static_cast<ptrdiff_t>(m.unit_row_offset[y < 0 ? 0 : y]) -
         (y < 0 ? m.unit_row_offset[1] : 0) + x;
}

// --- Header form (set B) ---------------------------------------------------

// The base index of the current superblock's header form: the header-form
// flags of its left, upper and upper-left neighbours in the region (current
// field) and its own flag in the previous field.
uint32_t header_form_index(const side_info_state& s);

// Form f: a 0 at B[i0 + j] for j < f, then a 1 at B[i0 + f] unless f is 3.
// Returns the form coded or read.
template <class direction>
uint32_t code_header_form(direction& dir, uint32_t i0, uint32_t form) {
  assert(form < header_form_count);
  for (uint32_t j = 0; j + 1 < header_form_count; ++j) {
    if (dir.decide(side_info_set_b, i0 + j, symbol_of(form == j))) return j;
  }
  return header_form_count - 1;
}

// --- Partition type (set A) ------------------------------------------------

// The type maps of node level k (one byte per node, rows of grid_width[k + 1])
// at the current superblock.
uint8_t* type_map_at(const block_maps& maps, uint32_t k);
// Index of the node at units (x, y) of the superblock in its level's type
// map, from the cursor.
inline uint32_t type_map_index(const side_info_state& s, uint32_t k, int32_t x, int32_t y) {
  return (static_cast<uint32_t>(y) >> (k + 1)) * s.grid_width[k + 1] +
         (static_cast<uint32_t>(x) >> (k + 1));
}

// Availability of a node or partition at units (x, y): bit 0 a left
// neighbour, bit 1 an upper one, inside the superblock or from the region.
inline uint32_t local_availability(const side_info_state& s, int32_t x, int32_t y) {
  return (x > 0 ? 1u : 0u) | (y > 0 ? 2u : 0u) | s.sb_neighbours;
}

// Whether the node with its corner at units (x, y) of the current superblock
// (negative: in the superblock to the left or above) has an entry in its
// level's type map. The type maps have no border: only the nodes of a 32x32
// node that the picture's edge cuts, under types 4 to 7, lie past it (the
// encoder codes none); their entries read as 0 and are never written.
inline bool type_entry_exists(const side_info_state& s, int32_t x, int32_t y) {
  return x < static_cast<int32_t>(s.sb_width) && y < static_cast<int32_t>(s.sb_height);
}

// The fine index of a node's type flags: the types of its upper and left
// neighbours (capped at 3) and its own previous type, by availability a.
// The first form is for a node that has its entry; the second takes any node
// of level k at units (x, y), entries past the grid read as 0.
uint32_t partition_flags_index(const side_info_state& s, uint32_t node, uint32_t k, uint32_t a);
uint32_t partition_flags_index(const side_info_state& s, uint32_t node, uint32_t k, int32_t x,
                               int32_t y, uint32_t a);

// The type as three flags b2, b1, b0 (a 1 for a set bit), each at its node of
// a binary tree from i. Returns the type coded or read.
template <class direction>
uint32_t code_partition_type(direction& dir, uint32_t i, uint32_t type) {
  assert(type < partition_type_count);
  const uint32_t b2 = dir.decide(side_info_set_a, i + 1, symbol_of(type & 4)) & 1;
  const uint32_t b1 = dir.decide(side_info_set_a, i + 2 + b2, symbol_of(type & 2)) & 1;
  const uint32_t b0 = dir.decide(side_info_set_a, i + 4 + 2 * b2 + b1, symbol_of(type & 1)) & 1;
  return 4 * b2 + 2 * b1 + b0;
}

// --- Reference index (set R) -----------------------------------------------

// The base index of a partition of w x h units whose reference-map entry is
// `at` (current field): the references of its left neighbour at row h / 2
// and its upper neighbour at column w / 2, by availability a.
uint32_t ref_index_base(const side_info_state& s, const uint8_t* at, uint32_t a, int32_t w,
                        int32_t h);

// Index r of `count`: a 0 at R[i0 + j] for j < r, then a 1 at R[i0 + r]
// unless r is the last; nothing with fewer than two references. Returns the
// index coded or read.
template <class direction>
uint32_t code_ref_index(direction& dir, uint32_t i0, uint32_t ref, uint32_t count) {
  assert(count <= 16 && (count == 0 || ref < count));
  uint32_t r = 0;
  while (r + 1 < count && !dir.decide(side_info_set_r, i0 + r, symbol_of(ref == r))) ++r;
  return r;
}

// --- Difference component (sets C1..C4) ------------------------------------

// The one component (0 x, 1 y) of the five candidates, relative to the base
// vector: left, above, co-located, right and combined.
struct mvd_neighbours {
  int32_t left, above, colocated, right, combined;
};
inline mvd_neighbours mvd_neighbours_of(const side_info_state& s, uint32_t component) {
  auto of = [&](int slot) { return component == 0 ? s.candidates[slot].x : s.candidates[slot].y; };
  return {of(cand_left), of(cand_above), of(cand_colocated), of(cand_right), of(cand_combined)};
}

// The three bits after the leading 1 of n, padded with zeros.
inline uint32_t bits_after_lead(uint32_t n) {
  const uint32_t len = bit_length(n);
  return (len >= 4 ? n >> (len - 4) : n << (4 - len)) & 7;
}

// Context indices of a component that depend on the candidates alone.
uint32_t mvd_zero_index(const mvd_neighbours& n, uint32_t component);
uint32_t mvd_sign_index(const mvd_neighbours& n, uint32_t component);

// Difference d of component c: a zero flag, the exponent e (bit length - 1)
// in unary, the sign, up to four leading mantissa bits as a binary tree, and
// the bits below them with contexts from the candidate closer in its top
// bits. Returns the difference coded or read.
template <class direction>
int32_t code_mvd_component(direction& dir, const mvd_neighbours& n, uint32_t c, int32_t d) {
  const uint32_t z = mvd_zero_index(n, c);
  if (dir.decide(side_info_set_c1, z, symbol_of(d == 0))) return 0;
  const uint32_t want = magnitude(d);
  assert(want < (2u << mvd_max_exponent));
  const uint32_t want_e = bit_length(want) - 1;
  uint32_t e = 0;
  while (e < mvd_max_exponent && !dir.decide(side_info_set_c1, z + e + 1, symbol_of(e == want_e)))
    ++e;
  const uint32_t negative =
      dir.decide(side_info_set_c2, mvd_sign_index(n, c), symbol_of(d < 0)) & 1;
  uint32_t m = 1;
  if (e >= 1) {
    const uint32_t a = magnitude(n.left), b = magnitude(n.above);
    const uint32_t q = 4096 * bits_after_lead(b) + 512 * bits_after_lead(a) + 256 * c +
                       32 * (e < 7 ? e : 7) - (negative ? 16 : 0);
    const uint32_t low = e >= 4 ? e - 4 : 0;
    for (uint32_t i = e; i-- > low;) {
      const uint32_t bit = dir.decide(side_info_set_c3, q + m, symbol_of((want >> i) & 1)) & 1;
      m = 2 * m + bit;
    }
    if (e >= 5) {
      // m now holds the top five bits; the candidate closer to them in its own
      // top bits (the left one on a tie) gives the context of the rest.
      const uint32_t s = e - 4;
      const auto distance = [&](uint32_t v) {
        const uint32_t t = v >> s;
        return t > m ? t - m : m - t;
      };
      const uint32_t chosen = distance(a) <= distance(b) ? a : b;
      const uint32_t g = (e >= 7 ? chosen >> (e - 7) : chosen << (7 - e)) & 7;
      for (uint32_t i = e - 4; i-- > 0;) {
        const uint32_t bit =
            dir.decide(side_info_set_c4, 128 * e + 16 * g + i, symbol_of((want >> i) & 1)) & 1;
        m = 2 * m + bit;
      }
    }
  }
  return negative ? -static_cast<int32_t>(m) : static_cast<int32_t>(m);
}

// --- Partitions --------------------------------------------------------------

// What a node of a type is cut into, in coding order: partitions (the whole
// node, a half, or at level 0 a single unit) and child nodes one level down.
enum class part_kind : uint8_t {
  whole,
  half_left,
  half_right,
  half_top,
  half_bottom,
  quarter,  // a child node, or at level 0 a unit
};

struct node_part {
  part_kind kind;
  uint32_t quarter;    // of a quarter: 0 top-left, 1 top-right, 2 bottom-left, 3 bottom-right
  int32_t x, y, w, h;  // units inside the superblock
  bool is_child(uint32_t k) const { return kind == part_kind::quarter && k > 0; }
};

// Calls visit(part) for every part of the node of level k and type t at
// units (x, y) of a superblock of sw x sh units. A superblock's halves and
// whole 32x32 nodes are clipped to it; a type-1 node of level 2 or 3 skips
// the quarters that start outside it.
template <class visit>
void for_each_node_part(uint32_t k, uint32_t t, int32_t x, int32_t y, int32_t sw, int32_t sh,
                        visit&& on_part) {
  assert(k < side_info_node_levels && t < partition_type_count);
  const int32_t n = 2 << k, half = n / 2;
  auto quarter = [&](uint32_t q) {
    const int32_t qx = x + static_cast<int32_t>(q & 1) * half;
    const int32_t qy = y + static_cast<int32_t>(q >> 1) * half;
    // Only type 1 of a superblock or 32x32 node may start a quarter outside
    // the superblock.
    if (t == 1 && k >= 2 && (qx >= sw || qy >= sh)) return;
    on_part(node_part{part_kind::quarter, q, qx, qy, half, half});
  };
  // The superblock's halves and whole node are clipped; so is a 32x32 node.
  const int32_t cw = k >= 2 ? std::min(n, sw - x) : n, ch = k >= 2 ? std::min(n, sh - y) : n;
  const int32_t hw = k == 3 ? cw - half : half, hh = k == 3 ? ch - half : half;
  const int32_t side_w = k == 3 ? cw : n, side_h = k == 3 ? ch : n;
  const node_part left{part_kind::half_left, 0, x, y, half, side_h};
  const node_part right{part_kind::half_right, 1, x + half, y, hw, side_h};
  const node_part top{part_kind::half_top, 2, x, y, side_w, half};
  const node_part bottom{part_kind::half_bottom, 3, x, y + half, side_w, hh};
  switch (t) {
    case 0:
      on_part(node_part{part_kind::whole, 0, x, y, cw, ch});
      break;
    case 1:
      for (uint32_t q = 0; q < 4; ++q) quarter(q);
      break;
    case 2:
      on_part(left);
      on_part(right);
      break;
    case 3:
      on_part(top);
      on_part(bottom);
      break;
    case 4:
      on_part(left);
      quarter(1);
      quarter(3);
      break;
    case 5:
      quarter(0);
      quarter(2);
      on_part(right);
      break;
    case 6:
      on_part(top);
      quarter(2);
      quarter(3);
      break;
    default:
      quarter(0);
      quarter(1);
      on_part(bottom);
      break;
  }
}

// Walks the node of level k at units (x, y) of the current superblock and its
// subtree in coding order. v.node(type, node index, k, x, y, availability),
// given the type in the current field's type map (0 for a node past the
// grid), returns the node's type
// (the writer's own, or the one a reader took); then v.partition(k, part) for
// each partition and the walk of each child node, in the order of that type.
template <class visitor>
void walk_partition_node(side_info_state& s, visitor& v, uint32_t k, int32_t x, int32_t y) {
  const uint32_t node = type_map_index(s, k, x, y);
  const uint8_t stored = type_entry_exists(s, x, y) ? type_map_at(s.cur_maps, k)[node] : 0;
  const uint32_t type = v.node(stored, node, k, x, y, local_availability(s, x, y));
  for_each_node_part(k, type, x, y, static_cast<int32_t>(s.sb_width),
                     static_cast<int32_t>(s.sb_height), [&](const node_part& p) {
                       if (p.is_child(k)) {
                         walk_partition_node(s, v, k - 1, p.x, p.y);
                       } else {
                         v.partition(k, p);
                       }
                     });
}

// --- Motion of a partition -------------------------------------------------

// The candidates of the partition of w x h units at (x, y) with reference
// `ref`, relative to the base vector and held within the candidate limit:
// stores ref at the partition's first unit of the current reference map,
// then runs the temporal predictor and the spatial one of its availability a.
void form_partition_candidates(side_info_state& s, int32_t x, int32_t y, int32_t w, int32_t h,
                               uint32_t ref, uint32_t a);

// Stores the partition's vector word and reference over all its units of the
// current field, with its outline, through the block writer of its level and
// kind (large ones clipped to the superblock); the writer also zeroes the
// types of the nodes it covers.
void store_partition(side_info_state& s, uint32_t k, const node_part& p, uint32_t vector,
                     uint8_t ref);

// The base vector of each header form for the current superblock: 0 (0, 0);
// 1 the previous field's vector at the superblock's centre unit; 2 the left
// neighbour's vector at (-1, sh / 2), else the upper one's at (sw / 2, -1),
// else form 1's; 3 the upper, else the left, else form 1's.
void header_form_bases(const side_info_state& s, side_info_vector bases[header_form_count]);

}  // namespace vuk
