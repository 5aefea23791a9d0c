/*
 * Chooses, for each 16-sample window, between one kernel call and a 2x2 division into 8-level
 * windows, which may divide again, from the split and edge bits of the outline maps at three block
 * sizes. A row starts with its edge or corner window and then takes one window per macroblock. An
 * inner divided area starts 4 luma samples further up and left than an undivided one, so the
 * choice of parts and strips also depends on the neighbours' split bits. Position and cursors are
 * shared state in the context: each temporary move has to be undone before the next window.
 */
#include "predict/window_walkers.h"

#include <cassert>
#include <cstddef>

#include "core/block_maps.h"
#include "predict/gap_strips.h"
#include "predict/plane_position.h"

namespace vuk {

namespace {

// Outline entries around a cursor: (i, j) is unit row i, column j from it.
struct flags_view {
  // A copy of the cursor pointer, so a view goes stale when the cursor advances; take a new one
  // after next_macroblock.
  const uint8_t* at;
  ptrdiff_t stride;
  uint8_t operator()(int32_t i, int32_t j) const { return at[i * stride + j]; }
};

flags_view f16(const pred_context* c) { return {c->flag16_cursor, c->map_stride[2]}; }
flags_view f8(const pred_context* c) { return {c->flag8_cursor, c->map_stride[1]}; }
flags_view f4(const pred_context* c) { return {c->flag4_cursor, c->map_stride[0]}; }

// True when any of the units is split.
template <class... T>
bool split(T... f) {
  return ((f & outline_split) || ...);
}
// A block edge between a unit and its right or lower neighbour.
bool vedge(uint8_t left, uint8_t right) { return (left & outline_right) && (right & outline_left); }
bool hedge(uint8_t above, uint8_t below) {
  return (above & outline_bottom) && (below & outline_top);
}

// Window levels: 16, 8 and 4 luma samples.
constexpr int level16 = 0, level8 = 1, level4 = 2;

template <int Plane>
void window(pred_context* c, int level, int code, int32_t x, int32_t y, int32_t flag) {
  assert(edge_code_in_use(code));
  // The table holds luma levels in slots 0-2 and chroma in 3-5; chroma level4 is 1 * 3 + 2 = 5.
  c->kernels->window[Plane * 3 + level][code](c, x, y, flag);
}

// The 4-level window (x, y) with the edge code of its four 4x4 units.
template <int Plane>
void window4(pred_context* c, int32_t x, int32_t y, int32_t flag) {
  const flags_view F4 = f4(c);
  const int32_t u = x >> 1;
  // In the code, bits 8 and 2 are the upper and lower vertical edge, bits 4 and 1 the left and
  // right horizontal edge. A horizontal edge right across is therefore 4 + 1 = 5, a vertical one 8
  // + 2 = 10.
  window<Plane>(c, level4, window_edge_code(F4(y, u), F4(y, u + 1), F4(y + 1, u), F4(y + 1, u + 1)),
                x, y, flag);
}

template <int Plane>
void one(pred_context* c, one_strip s, int32_t x, int32_t y, int32_t flag) {
  predict_one_strip<Plane>(c, s, x, y, flag);
}
template <int Plane>
void pair(pred_context* c, pair_strip s, int32_t x, int32_t y, int32_t flag) {
  predict_pair_strip<Plane>(c, s, x, y, flag);
}

// Rectangles of an 8-level area relative to its origin, in luma samples;
// chroma halves them.
struct plain_rect {
  // Both ends are inclusive; negative values reach into the strips above and to the left of the
  // area.
  int8_t col0, col1, row0, row1;
};

template <int Plane>
void plain(pred_context* c, int32_t x, int32_t y, plain_rect r) {
  // The unit is looked up with the unscaled x and y, so both planes take the same vector. x counts
  // steps of 2 luma samples, y steps of 4 rows.
  const ptrdiff_t unit = unit_from_cursor(c, x, y);
  int32_t col0 = 2 * x + r.col0, col1 = 2 * x + r.col1;
  int32_t row0 = 4 * y + r.row0, row1 = 4 * y + r.row1;
  if constexpr (Plane == pred_plane_chroma) {
    col0 /= 2, row0 /= 2;
    // The inclusive end is halved as an exclusive one, which is even for the rectangles used here:
    // columns 4..7 become 2..3, and the strip -2..-1 becomes the single column -1.
    col1 = (col1 + 1) / 2 - 1, row1 = (row1 + 1) / 2 - 1;
  }
  predict_rect_out<Plane>(c, unit, row0, col0, col1 - col0 + 1, row1 - row0 + 1);
}

template <int Plane>
void parts_plain(pred_context* c, int32_t x, int32_t y, int32_t shape, int32_t near) {
  constexpr plain_rect corner = {-2, -1, -2, -1}, tl = {0, 3, 0, 3}, br = {4, 7, 4, 7},
                       bottom = {0, 7, 4, 7};
  // Bit 4 of the shape is the top-left quarter, 2 the top-right, 1 the bottom-left; the
  // bottom-right is always written. Shape 5 = 4 + 1 thus gives top-left plus the whole bottom
  // half. `near` matters only in shapes with the top-left quarter, since the strips adjoin that
  // side.
  switch (shape) {
    case 0:
      return plain<Plane>(c, x, y, br);
    case 1:
      return plain<Plane>(c, x, y, bottom);
    case 2:
      return plain<Plane>(c, x, y, {4, 7, 0, 7});
    case 3:
      plain<Plane>(c, x, y, {4, 7, 0, 3});
      return plain<Plane>(c, x, y, bottom);
    case 4:
      if (near & 4) plain<Plane>(c, x, y, corner);
      plain<Plane>(c, x, y, tl);
      return plain<Plane>(c, x, y, br);
    case 5:
      if (near & 4) plain<Plane>(c, x, y, corner);
      plain<Plane>(c, x, y, tl);
      if (near & 1) plain<Plane>(c, x, y, {-2, -1, 0, 5});
      return plain<Plane>(c, x, y, bottom);
    case 6:
      if (near & 4) plain<Plane>(c, x, y, corner);
      plain<Plane>(c, x, y, {0, 7, static_cast<int8_t>(near & 2 ? -2 : 0), 3});
      return plain<Plane>(c, x, y, br);
    default:
      // Shape 7 does not belong here: the callers in this file then predict the three windows
      // separately, as the units may differ in their vectors.
      assert(false);
  }
}

template <int Plane>
void subwindows(pred_context* c, int32_t cx, int32_t d, int32_t flag) {
  const flags_view F8 = f8(c);
  const uint8_t TL8 = F8(d, cx), TR8 = F8(d, cx + 1), BL8 = F8(d + 1, cx), BR8 = F8(d + 1, cx + 1);
  const uint8_t L8 = F8(d, cx - 1), UL8 = F8(d - 1, cx - 1), U8 = F8(d - 1, cx),
                UR8 = F8(d - 1, cx + 1), BLL8 = F8(d + 1, cx - 1);
  const int32_t x = 4 * cx, y = 2 * d;
  // inner_window passes flag 1 or 2 only when the macroblocks under this window are unsplit, so a
  // division needs to be considered for flag 3 alone.
  if (flag == 3 && split(TL8, TR8, BL8, BR8)) {
    move_position<Plane>(c, -2, -2);
    // Each bit stands for a neighbouring 8-level window that is divided and so left its overlap
    // with this area unwritten: 4 the one diagonally above-left, 2 above, 1 to the left. With only
    // UR8 split, the mask is 2.
    const int corner =
        4 * split(UL8, U8, TL8, L8) + 2 * split(UR8, U8, TL8, TR8) + split(BL8, BLL8, TL8, L8);
    if (corner == 7) {
      window4<Plane>(c, x, y, 7);
      window4<Plane>(c, x + 2, y, 7);
      window4<Plane>(c, x, y + 1, 7);
    } else {
      // A clear bit means a neighbouring window is undivided, and all three tests include TL8, so
      // TL8 is unsplit. The four 4x4 units of this window lie inside it and share one vector,
      // hence edge code 0; the mask itself serves as the flag.
      window<Plane>(c, level4, 0, x, y, corner);
      // Flag 7 writes the whole 4-level window; 1 keeps to the lower half and 2 to the right half,
      // because the undivided neighbour already covers the rest.
      window4<Plane>(c, x + 2, y, corner & 2 ? 7 : 1);
      window4<Plane>(c, x, y + 1, corner & 1 ? 7 : 2);
    }
    window4<Plane>(c, x + 2, y + 1, 7);
    move_position<Plane>(c, 2, 2);
    return;
  }
  if (flag == 3) {
    // The window's own four units are known to be unsplit here, so testing the outer units is
    // enough to tell whether the window above was divided and ended 2 rows short.
    if (split(UR8, U8)) {
      // The strip spans two units; a vertical edge between them needs both vectors and a blend,
      // otherwise one vector serves.
      if (vedge(TL8, TR8))
        pair<Plane>(c, pair_strip::e2, x, y, 0);
      else
        one<Plane>(c, one_strip::s8x2, x, y, 0);
    }
    if (split(BLL8, L8)) {
      const int t = split(U8, UL8, L8);
      if (hedge(TL8, BL8))
        pair<Plane>(c, pair_strip::e2x3, x, y, t);
      else
        one<Plane>(c, one_strip::s2, x, y, t);
    }
  }
  window<Plane>(c, level8, window_edge_code(TL8, TR8, BL8, BR8), x, y, flag);
}

// Advances position and cursors by one macroblock.
template <int Plane>
void next_macroblock(pred_context* c) {
  // One macroblock is 16 luma samples, four 4x4 units, two 8x8 units and one 16x16 unit; all
  // cursors must step together or the maps no longer describe the same place.
  move_position<Plane>(c, 16, 0);
  c->vector_cursor += 4;
  c->ref_cursor += 4;
  c->flag4_cursor += 4;
  c->flag8_cursor += 2;
  c->flag16_cursor += 1;
}

// The upper (d = 0) or lower (d = 1) 8-level window of a divided left-edge
// window, with the position at the divided area's origin.
template <int Plane>
void left_edge_half(pred_context* c, int32_t d, bool top_quarter) {
  const flags_view F8 = f8(c), F4 = f4(c);
  const uint8_t u = F8(d - 1, 0), a = F8(d, 0), b = F8(d + 1, 0);
  if (split(a, b)) {
    // Centres the 4-wide windows on the left picture edge again and starts them 2 rows higher, on
    // the centres of the 8x8 blocks.
    move_position<Plane>(c, 2, -2);
    for (int32_t j = 0; j < 2; ++j) {
      const int32_t y = 2 * d + j;
      const int code = hedge(F4(y, 0), F4(y + 1, 0)) ? 5 : 0;
      // Flag 2 writes the right half, the part inside the picture. The first window drops to flag
      // 0, its bottom-right quarter, when the window above is undivided and has already written
      // the upper rows.
      window<Plane>(c, level4, code, 0, y, j == 1 || split(u, a) ? 2 : 0);
    }
    move_position<Plane>(c, -2, 2);
    return;
  }
  // The 8-level window above was divided and ended 2 rows early; this strip closes the gap.
  if (split(u)) one<Plane>(c, one_strip::s4x2, 0, 2 * d, 0);
  window<Plane>(c, level8, hedge(a, b) ? 5 : 0, 0, 2 * d, top_quarter ? 2 : 0);
}

template <int Plane>
void left_edge_window(pred_context* c) {
  const flags_view F16 = f16(c);
  const uint8_t A = F16(0, 0), B = F16(1, 0), U = F16(-1, 0);
  if (split(A, B)) {
    move_position<Plane>(c, 4, -4);
    // The upper half of this first window is free only if the 16-level window above was divided;
    // the second window has no such overlap.
    left_edge_half<Plane>(c, 0, split(U, A));
    left_edge_half<Plane>(c, 1, true);
    move_position<Plane>(c, -4, 4);
  } else {
    // The last argument reports whether the 8x8 block just above is split too, in which case the
    // 4-level windows there ended 2 rows higher still.
    if (split(U)) one<Plane>(c, one_strip::s8, 0, 0, split(f8(c)(-1, 0)));
    window<Plane>(c, level16, hedge(A, B) ? 5 : 0, 0, 0, 2);
  }
  // Only the position moves: the first window's top-left macroblock is the
  // cursor's.
  move_position<Plane>(c, 16, 0);
}

template <int Plane>
void inner_window(pred_context* c) {
  const flags_view F16 = f16(c), F8 = f8(c);
  const uint8_t TL = F16(0, 0), TR = F16(0, 1), BL = F16(1, 0), BR = F16(1, 1), L = F16(0, -1),
                BLL = F16(1, -1), U = F16(-1, 0), UL = F16(-1, -1), UR = F16(-1, 1);
  if (split(TL, TR, BL, BR)) {
    move_position<Plane>(c, -4, -4);
    // The same mask as in subwindows, one level up: the neighbouring 16-level windows that are
    // divided and left their part of this area open.
    const int corner = 4 * split(U, UL, L, TL) + 2 * split(UR, U, TL, TR) + split(BL, BLL, L, TL);
    if (corner == 7) {
      subwindows<Plane>(c, 0, 0, 3);
      subwindows<Plane>(c, 1, 0, 3);
      subwindows<Plane>(c, 0, 1, 3);
    } else {
      // Finds which neighbours were divided down to 4-level windows and so stopped 2 samples
      // further away. The blocks of TL need no test: parts_plain is reached only with TL unsplit,
      // which is also why its single vector is enough.
      const int near = split(F8(1, -1), F8(0, -1)) + 2 * split(F8(-1, 0), F8(-1, 1)) +
                       4 * split(F8(-1, 0), F8(-1, -1), F8(0, -1));
      parts_plain<Plane>(c, 0, 0, corner, near);
      // Flag 1 leaves out the upper half and flag 2 the left half, where an undivided neighbour
      // has already written.
      subwindows<Plane>(c, 1, 0, corner & 2 ? 3 : 1);
      subwindows<Plane>(c, 0, 1, corner & 1 ? 3 : 2);
    }
    subwindows<Plane>(c, 1, 1, 3);
    move_position<Plane>(c, 4, 4);
    return;
  }
  if (split(UR, U)) {  // the window above stopped 4 rows short
    move_position<Plane>(c, -4, -4);
    // This 8-sample strip lies under TL alone, so one vector does; the next one, at x = 4,
    // straddles TL and TR and may need a blend.
    if (split(F8(-1, 0), F8(-1, 1))) one<Plane>(c, one_strip::s8x2, 0, 0, 0);
    const bool e = vedge(TL, TR);
    if (split(F8(-1, 1), F8(-1, 2))) {
      if (e)
        pair<Plane>(c, pair_strip::e2, 4, 0, 0);
      else
        one<Plane>(c, one_strip::s8x2, 4, 0, 0);
    }
    move_position<Plane>(c, 4, 4);
    if (e)
      pair<Plane>(c, pair_strip::e9, 0, 0, 0);
    else
      one<Plane>(c, one_strip::s16x4, 0, 0, 0);
  }
  if (split(BLL, L)) {  // the window on the left stopped 4 columns short
    move_position<Plane>(c, -4, -4);
    if (split(F8(0, -1), F8(1, -1)))
      one<Plane>(c, one_strip::s2, 0, 0, split(F8(-1, 0), F8(-1, -1), F8(0, -1)));
    const bool h = hedge(TL, BL);
    const int t = split(U, UL, L);
    // The lower strip spans TL and BL, so here the horizontal edge decides between one vector and
    // two.
    if (split(F8(1, -1), F8(2, -1))) {
      if (h)
        pair<Plane>(c, pair_strip::e2x3, 0, 2, 1);
      else
        one<Plane>(c, one_strip::s2, 0, 2, 1);
    }
    move_position<Plane>(c, 4, 4);
    if (h)
      pair<Plane>(c, pair_strip::e4, 0, 0, t);
    else
      one<Plane>(c, one_strip::s4, 0, 0, t);
  }
  window<Plane>(c, level16, window_edge_code(TL, TR, BL, BR), 0, 0, 3);
}

// Moves the cursors from macroblock column `cols` of their row to column 0
// of the next macroblock row.
void cursors_down(pred_context* c, int32_t cols) {
  // Four 4x4 rows, two 8x8 rows or one 16x16 row down, less the columns walked: after 3
  // macroblocks the 4x4 cursors move by 4 * s0 - 12.
  const ptrdiff_t s0 = c->map_stride[0];
  c->vector_cursor += 4 * s0 - 4 * cols;
  c->ref_cursor += 4 * s0 - 4 * cols;
  c->flag4_cursor += 4 * s0 - 4 * cols;
  c->flag8_cursor += 2 * ptrdiff_t{c->map_stride[1]} - 2 * cols;
  c->flag16_cursor += c->map_stride[2] - cols;
}

template <int Plane>
void window_row(pred_context* c) {
  const int32_t n = static_cast<int32_t>(c->windows_per_row);
  left_edge_window<Plane>(c);
  for (int32_t k = 0; k < n; ++k) {
    inner_window<Plane>(c);
    next_macroblock<Plane>(c);
  }
  // n + 1 because the left-edge window moved the position without the cursors; those go back by n
  // only.
  move_position<Plane>(c, -16 * (n + 1), 16);
  cursors_down(c, n);
}

// The top window row: only vertical edges count, between the two units of
// row 0 that a window straddles.
int top_code(uint8_t left, uint8_t right) { return vedge(left, right) ? 10 : 0; }

// One 8-level window of a divided top window, cx 0 or 1, with the position
// at the divided area's origin; left_flag is its flag when undivided.
template <int Plane>
void top_half(pred_context* c, int32_t cx, int left_flag) {
  const flags_view F8 = f8(c), F4 = f4(c);
  const int32_t j = cx;  // the window's top-left 8x8 unit from the cursor's
  if (split(F8(0, j), F8(0, j + 1))) {
    // Vertical counterpart of left_edge_half: 2 columns left, and 2 rows down so that the 4-high
    // windows stay centred on the picture's top edge.
    move_position<Plane>(c, -2, 2);
    for (int32_t i = 0; i < 2; ++i) {
      const int32_t x = 4 * cx + 2 * i;
      // Flag 1 writes the lower half; the first window falls back to its bottom-right quarter when
      // the window to its left is undivided and has written the other one.
      const int flag = i == 1 || split(F8(0, j - 1), F8(0, j)) ? 1 : 0;
      window<Plane>(c, level4, top_code(F4(0, x >> 1), F4(0, (x >> 1) + 1)), x, 0, flag);
    }
    move_position<Plane>(c, 2, -2);
    return;
  }
  if (split(F8(0, j - 1))) one<Plane>(c, one_strip::s2x4, 4 * cx, 0, 0);
  window<Plane>(c, level8, top_code(F8(0, j), F8(0, j + 1)), 4 * cx, 0, left_flag);
}

template <int Plane>
void top_row(pred_context* c) {
  const flags_view F16 = f16(c), F8 = f8(c);
  // The corner window writes only its bottom-right quarter.
  if (split(F16(0, -1), F16(0, 0))) {
    // Each division moves the origin inwards by half the smaller window, 4 and then 2 samples, so
    // the window stays centred on the picture corner.
    move_position<Plane>(c, 4, 4);
    if (split(F8(0, -1), F8(0, 0))) {
      move_position<Plane>(c, 2, 2);
      window<Plane>(c, level4, 0, 0, 0, 0);
      move_position<Plane>(c, -2, -2);
    } else {
      window<Plane>(c, level8, 0, 0, 0, 0);
    }
    move_position<Plane>(c, -4, -4);
  } else {
    window<Plane>(c, level16, 0, 0, 0, 0);
  }
  move_position<Plane>(c, 16, 0);

  const int32_t n = static_cast<int32_t>(c->windows_per_row);
  // The chroma top row also writes the upper half of undivided windows, on
  // the border rows above the picture.
  constexpr int whole_flag = Plane == pred_plane_luma ? 1 : 3;
  for (int32_t k = 0; k < n; ++k) {
    // Taken anew for each window, since the cursors have moved.
    const flags_view G16 = f16(c), G8 = f8(c);
    const uint8_t TL = G16(0, 0), TR = G16(0, 1), L = G16(0, -1);
    if (split(TL, TR)) {
      move_position<Plane>(c, -4, 4);
      // Only the first 8-level window can overlap the 16-level window on the left; if that one is
      // undivided, its left half is skipped.
      top_half<Plane>(c, 0, split(TL, L) ? 1 : 0);
      top_half<Plane>(c, 1, 1);
      move_position<Plane>(c, 4, -4);
    } else {
      if (split(L)) one<Plane>(c, one_strip::col4x8, 0, 0, split(G8(0, -1)));
      window<Plane>(c, level16, top_code(TL, TR), 0, 0, whole_flag);
    }
    next_macroblock<Plane>(c);
  }
  // Back to the corner window without going down: these windows read macroblock row 0, as the
  // first full window row does, and that row lies 16 luma rows below.
  move_position<Plane>(c, -16 * (n + 1), 0);
  c->vector_cursor -= 4 * n;
  c->ref_cursor -= 4 * n;
  c->flag4_cursor -= 4 * n;
  c->flag8_cursor -= 2 * n;
  c->flag16_cursor -= n;
}

}  // namespace

// The templates above have internal linkage; these functions fix the plane and are the way in from
// other files.
void predict_luma_window_row(pred_context* c) { window_row<pred_plane_luma>(c); }
void predict_chroma_window_row(pred_context* c) { window_row<pred_plane_chroma>(c); }
void predict_luma_top_row(pred_context* c) { top_row<pred_plane_luma>(c); }
void predict_chroma_top_row(pred_context* c) { top_row<pred_plane_chroma>(c); }
void predict_luma_subwindows(pred_context* c, int32_t cx, int32_t d, int32_t flag) {
  subwindows<pred_plane_luma>(c, cx, d, flag);
}
void predict_chroma_subwindows(pred_context* c, int32_t cx, int32_t d, int32_t flag) {
  subwindows<pred_plane_chroma>(c, cx, d, flag);
}
// `shape` must be 0 to 6; `near` bits that do not fit the shape are ignored.
void pred_luma_parts_plain(pred_context* c, int32_t x, int32_t y, int32_t shape, int32_t near) {
  parts_plain<pred_plane_luma>(c, x, y, shape, near);
}
void pred_chroma_parts_plain(pred_context* c, int32_t x, int32_t y, int32_t shape, int32_t near) {
  parts_plain<pred_plane_chroma>(c, x, y, shape, near);
}

}  // namespace vuk
