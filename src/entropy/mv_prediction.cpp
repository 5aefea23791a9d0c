#include "entropy/mv_prediction.h"

#include <cassert>
#include <cstddef>

namespace vuk {

namespace {

// Reference indices read from the maps are masked before they index the
// 16-entry age lists; fields written by either library never hold more.
uint32_t age_of(const uint32_t* ages, uint32_t ref) { return ages[ref & 15]; }

struct pick {
  side_info_vector v;
  bool scaled;
};

// The neighbours of a partition at (x, y) with reference `ref`, as offsets
// from (x, y) in the unit maps.
struct neighbourhood {
  const uint32_t* vectors;
  const uint8_t* refs;
  const uint32_t* ages;  // the current field's
  uint32_t ref;

  bool matches(ptrdiff_t at) const { return refs[at] == ref; }
  side_info_vector vector(ptrdiff_t at) const { return unpack_mv(vectors[at]); }
  side_info_vector scaled(ptrdiff_t at) const {
    return scale_mv(vector(at), age_of(ages, refs[at]), age_of(ages, ref));
  }
  // The first of `at` whose reference matches, else the first one scaled.
  template <size_t n>
  pick first_match(const ptrdiff_t (&at)[n]) const {
    for (ptrdiff_t a : at)
      if (matches(a)) return {vector(a), false};
    return {scaled(at[0]), true};
  }
};

neighbourhood current_neighbours(const side_info_state& s, const uint32_t* vectors,
                                 const uint8_t* refs) {
  return {vectors, refs, s.cur_field.ages, refs[0]};
}

ptrdiff_t unit_stride(const side_info_state& s) { return static_cast<ptrdiff_t>(s.map_stride[0]); }

// L = (x - 1, y + floor(h / 2)), then L0 = (x - 1, y).
pick left_candidate(const neighbourhood& n, ptrdiff_t stride, int32_t h) {
  const ptrdiff_t at[] = {(h / 2) * stride - 1, -1};
  return n.first_match(at);
}

// T = (x + floor(w / 2), y - 1), then T0 = (x, y - 1), with both neighbours
// also TL = (x - 1, y - 1).
pick above_candidate(const neighbourhood& n, ptrdiff_t stride, int32_t w, bool with_corner) {
  if (with_corner) {
    const ptrdiff_t at[] = {w / 2 - stride, -stride, -stride - 1};
    return n.first_match(at);
  }
  const ptrdiff_t at[] = {w / 2 - stride, -stride};
  return n.first_match(at);
}

// One candidate for all three spatial slots.
void set_spatial(side_info_state& s, side_info_vector v) {
  s.candidates[cand_left] = s.candidates[cand_above] = s.candidates[cand_combined] = v;
}

}  // namespace

side_info_vector scale_mv(side_info_vector v, uint32_t from, uint32_t to) {
  assert(from < mv_scale_table.size() && to < mv_scale_table.size());
  // At most 65280, so v x s stays within 32 bits for 16-bit components.
  const int32_t s = static_cast<int32_t>((mv_scale_table[from] * to + 32) >> 6);
  return {(v.x * s + 128) >> 8, (v.y * s + 128) >> 8};
}

void predict_mv_temporal(side_info_state& s, int32_t unit_index, uint32_t edge_flags, uint32_t ref,
                         int32_t w, int32_t h) {
  const ptrdiff_t stride = unit_stride(s);
  const uint32_t* pv = s.prev_maps.vector_map + unit_index;
  const uint8_t* pr = s.prev_maps.reference_map + unit_index;
  const uint32_t a = age_of(s.cur_field.ages, ref);
  const ptrdiff_t centre = (h / 2) * stride + w / 2;
  const side_info_vector vc = unpack_mv(pv[centre]);
  const uint32_t ac = age_of(s.prev_field.ages, pr[centre]);
  side_info_vector& colocated = s.candidates[cand_colocated];
  side_info_vector& right = s.candidates[cand_right];
  // The right unit is read only where it lies inside the superblock or a
  // superblock lies to the right.
  if (!((edge_flags | s.sb_temporal_flags) & 1)) {
    colocated = right = ac == a ? vc : scale_mv(vc, ac, a);
    return;
  }
  const ptrdiff_t at_right = (h - (h + 3) / 4) * stride + w;
  const side_info_vector vr = unpack_mv(pv[at_right]);
  const uint32_t ar = age_of(s.prev_field.ages, pr[at_right]);
  if (ac == a) {
    colocated = vc;
    right = ar == a ? vr : scale_mv(vr, ar, a);
  } else if (ar == a) {
    colocated = right = vr;
  } else {
    colocated = scale_mv(vc, ac, a);
    right = scale_mv(vr, ar, a);
  }
}

void predict_mv_spatial(side_info_state& s, const uint32_t* vectors, const uint8_t* refs, int32_t w,
                        int32_t h) {
  const neighbourhood n = current_neighbours(s, vectors, refs);
  const ptrdiff_t stride = unit_stride(s);
  pick left = left_candidate(n, stride, h);
  pick above = above_candidate(n, stride, w, true);
  const ptrdiff_t corner = -stride - 1;
  side_info_vector combined;
  if (n.matches(corner)) {
    combined = n.vector(corner);
  } else if (left.scaled != above.scaled) {
    // The scaled one takes the other's value.
    combined = left.scaled ? above.v : left.v;
    left.v = above.v = combined;
  } else {
    combined = {(left.v.x + above.v.x + 1) >> 1, (left.v.y + above.v.y + 1) >> 1};
  }
  s.candidates[cand_left] = left.v;
  s.candidates[cand_above] = above.v;
  s.candidates[cand_combined] = combined;
}

void predict_mv_left_only(side_info_state& s, const uint32_t* vectors, const uint8_t* refs,
                          int32_t h) {
  set_spatial(s, left_candidate(current_neighbours(s, vectors, refs), unit_stride(s), h).v);
}

void predict_mv_top_only(side_info_state& s, const uint32_t* vectors, const uint8_t* refs,
                         int32_t w) {
  set_spatial(s, above_candidate(current_neighbours(s, vectors, refs), unit_stride(s), w, false).v);
}

}  // namespace vuk
