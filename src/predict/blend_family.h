// What the luma and chroma edge blend families have in common: the record of
// one blend in a member list, the roles a window predictor calls blends in,
// the role tables built from the member lists, and the rectangles a blend
// reads and writes.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

namespace vuk {

// Which set a blend belongs to: the portable twin of a SIMD blend, the SIMD
// blend, or a blend both sets call.
enum class blend_kind : uint8_t { portable, simd, shared };

enum class edge_dir : uint8_t { horizontal, vertical };

// The roles a window predictor calls a blend in (bits, so that one blend can
// serve several); each is one column of the role tables.
enum blend_role : uint8_t {
  no_role = 0,
  role_hedge_full = 1 << 0,    // horizontal edge, whole width, into the picture
  role_hedge_half = 1 << 1,    // horizontal edge, one half and the line across, into scratch
  role_hedge_right = 1 << 2,   // horizontal edge, right half only
  role_vedge_full = 1 << 3,    // vertical edge, whole height, into the picture
  role_vedge_half = 1 << 4,    // vertical edge, one half and the line across, into scratch
  role_vedge_bottom = 1 << 5,  // vertical edge, bottom half only
};
inline constexpr int blend_role_count = 6;
// Window levels of a plane: 0 the largest window (luma 16, chroma 8), 2 the
// smallest.
inline constexpr int blend_window_levels = 3;

constexpr int blend_reach(int size) { return size / 2; }

// The second prediction of a horizontal edge in 16x16 and 8x8 windows starts
// one row above its extension sample: that row is never read.
constexpr int second_lead(int size, edge_dir d) {
  return d == edge_dir::horizontal && size >= 8 ? 1 : 0;
}

// Samples the SIMD blends load from each row they read: whole vectors of 8 in
// 16x16 and 8x8 windows (a 16x16 vertical blend adds the ninth column), 4 in
// 4x4 and 2x2 windows.
constexpr int simd_row_samples(int size) { return size >= 8 ? 8 : 4; }

// One blend of a member list.
template <typename Fn>
struct blend_member {
  const char* name;
  blend_kind kind;
  int8_t size;  // window size
  edge_dir edge;
  int8_t lines;   // lines blended (columns of a horizontal edge, rows of a vertical one)
  uint8_t roles;  // blend_role bits
  Fn fn;
};

// A record of blend_member from an entry of a family's member list.
#define VUK_BLEND_MEMBER(name, kind, size, edge, lines, roles) \
  {#name, blend_kind::kind, size, edge_dir::edge, lines, uint8_t(roles), name},

// A rectangle from a blend's pointer: rows and columns.
struct blend_rect {
  int rows, cols;
};

// Everything a blend may read of its first (second = false) or second
// prediction. The skipped row of a second prediction lies inside the
// rectangle but is never read. The SIMD blends read whole loads: columns
// 0..7 of every row in 8x8 vertical blends, 0..3 in 4x4 and 2x2 vertical
// blends and 0..3 of each row in 2x2 horizontal blends.
template <typename Fn>
constexpr blend_rect blend_read_rect(const blend_member<Fn>& m, bool second) {
  const int reach = blend_reach(m.size);
  const bool simd = m.kind == blend_kind::simd;
  if (m.edge == edge_dir::horizontal)
    return {(second ? second_lead(m.size, m.edge) : 0) + reach + 1,
            simd && m.size == 2 ? simd_row_samples(2) : m.lines};
  const int cols = reach + 1;
  return {m.lines, simd && simd_row_samples(m.size) > cols ? simd_row_samples(m.size) : cols};
}

// Exactly what a blend writes of its destination.
template <typename Fn>
constexpr blend_rect blend_write_rect(const blend_member<Fn>& m) {
  return m.edge == edge_dir::horizontal ? blend_rect{m.size, m.lines} : blend_rect{m.lines, m.size};
}

// The blend of each role at each window level of one set.
template <typename Fn>
struct blend_role_table {
  Fn blend[blend_window_levels][blend_role_count];

  constexpr Fn at(int level, blend_role r) const {
    return blend[level][std::countr_zero(unsigned(r))];
  }
};

// Members of one set (portable or SIMD) that can fill a role at a window
// size: that set's and the shared ones of that size serving the role.
template <typename Fn>
constexpr bool fills_role(const blend_member<Fn>& m, blend_kind set, int size, int role) {
  return (m.kind == set || m.kind == blend_kind::shared) && m.size == size &&
         (m.roles & (1u << role)) != 0;
}

// Whether every role at every window level has exactly one blend in the set.
// (Function pointers cannot be compared in constant expressions under the
// sanitizers, so the check looks at the records, not at the table.)
template <typename Fn, size_t N>
constexpr bool blend_roles_complete(const blend_member<Fn> (&members)[N],
                                    const int (&sizes)[blend_window_levels], blend_kind set) {
  for (int level = 0; level < blend_window_levels; ++level)
    for (int r = 0; r < blend_role_count; ++r) {
      int found = 0;
      for (const blend_member<Fn>& m : members) found += fills_role(m, set, sizes[level], r);
      if (found != 1) return false;
    }
  return true;
}

// The role table of one set, drawn from a member list.
template <typename Fn, size_t N>
constexpr blend_role_table<Fn> build_blend_roles(const blend_member<Fn> (&members)[N],
                                                 const int (&sizes)[blend_window_levels],
                                                 blend_kind set) {
  blend_role_table<Fn> t{};
  for (int level = 0; level < blend_window_levels; ++level)
    for (int r = 0; r < blend_role_count; ++r)
      for (const blend_member<Fn>& m : members)
        if (fills_role(m, set, sizes[level], r)) t.blend[level][r] = m.fn;
  return t;
}

}  // namespace vuk
