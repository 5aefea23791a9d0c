// What every window predictor does, as data: for each plane, window level
// and edge code, the regions it predicts (from which unit, where in the
// window, where in scratch) and the blends it calls (role, the two scratch
// buffers, the destination). The predictors are generated from these tables
// (window_predictors.cpp).
//
// A window is N x N samples (luma 16, 8, 4; chroma 8, 4, 2), H = N / 2. A
// region covers its own half or quarter of the window and one line across
// each internal edge it touches. Offsets count samples from the start of
// scratch; a chroma region's second-plane buffer lies `plane_gap` samples
// after its first-plane buffer. The second prediction of a horizontal-edge
// blend in 16x16 and 8x8 luma and 8x8 chroma windows is passed one row
// before its region (the blends never read that row).
#pragma once

#include <cstdint>

#include "predict/blend_family.h"

namespace vuk {

// The four units a window straddles: the units of its top-left, top-right,
// bottom-left and bottom-right quarters.
enum class window_unit : uint8_t { tl, tr, bl, br };

enum class region_shape : uint8_t {
  top,           // rows 0..H, all columns
  bottom,        // rows H-1..N-1, all columns
  left,          // all rows, columns 0..H
  right,         // all rows, columns H-1..N-1
  q_tl,          // rows 0..H, columns 0..H
  q_tr,          // rows 0..H, columns H-1..N-1
  q_bl,          // rows H-1..N-1, columns 0..H
  q_br,          // rows H-1..N-1, columns H-1..N-1
  top_right,     // rows 0..H, columns H..N-1
  bottom_right,  // rows H-1..N-1, columns H..N-1
  left_bottom,   // rows H..N-1, columns 0..H
  right_bottom,  // rows H..N-1, columns H-1..N-1
};

// A rectangle of a window: first row and column, width, rows.
struct window_rect {
  int row, col, width, rows;
};

constexpr window_rect region_rect(region_shape s, int n) {
  const int h = n / 2;
  switch (s) {
    case region_shape::top:
      return {0, 0, n, h + 1};
    case region_shape::bottom:
      return {h - 1, 0, n, h + 1};
    case region_shape::left:
      return {0, 0, h + 1, n};
    case region_shape::right:
      return {0, h - 1, h + 1, n};
    case region_shape::q_tl:
      return {0, 0, h + 1, h + 1};
    case region_shape::q_tr:
      return {0, h - 1, h + 1, h + 1};
    case region_shape::q_bl:
      return {h - 1, 0, h + 1, h + 1};
    case region_shape::q_br:
      return {h - 1, h - 1, h + 1, h + 1};
    case region_shape::top_right:
      return {0, h, h, h + 1};
    case region_shape::bottom_right:
      return {h - 1, h, h, h + 1};
    case region_shape::left_bottom:
      return {h, 0, h + 1, h};
    case region_shape::right_bottom:
      return {h, h - 1, h + 1, h};
  }
  return {};
}

struct window_region {
  window_unit unit;
  region_shape shape;
  int16_t at;  // scratch offset
};

constexpr int16_t to_output = -1;

struct window_blend {
  blend_role role;
  int16_t p, q;  // scratch offsets of the first and second prediction
  int16_t dst;   // scratch offset, or to_output
};

struct window_desc {
  int8_t stride;      // scratch row stride of every buffer
  int16_t plane_gap;  // chroma only
  int8_t region_count;
  window_region region[4];
  int8_t blend_count;
  window_blend blend[3];
};

// Where the output blend writes: the right-half blend from column H, the
// bottom-half blend from row H, every other from the window's first sample.
constexpr window_rect output_origin(blend_role r, int n) {
  if (r == role_hedge_right) return {0, n / 2, 0, 0};
  if (r == role_vedge_bottom) return {n / 2, 0, 0, 0};
  return {0, 0, 0, 0};
}

// The edge-code members and their flag forms, in table order. Code 5 with
// window flag bit 0 clear predicts only the right half; code 10 with bit 1
// clear only the bottom half.
enum window_form : int {
  form_code5,
  form_code5_right,
  form_code10,
  form_code10_bottom,
  form_code7,
  form_code13,
  form_code11,
  form_code14,
  form_code15,
  window_form_count
};

constexpr int form_code(int form) {
  constexpr int codes[window_form_count] = {5, 5, 10, 10, 7, 13, 11, 14, 15};
  return codes[form];
}

// The form a member of `code` takes under a window flag.
constexpr int window_form_of(int code, int32_t flag) {
  switch (code) {
    case 5:
      return flag & 1 ? form_code5 : form_code5_right;
    case 10:
      return flag & 2 ? form_code10 : form_code10_bottom;
    case 7:
      return form_code7;
    case 13:
      return form_code13;
    case 11:
      return form_code11;
    case 14:
      return form_code14;
    default:
      return form_code15;
  }
}

// The edge-code-0 members: per window flag, the parts predicted straight
// into the output with the top-left unit's vector, in order.
struct window_part0 {
  int8_t count;
  window_rect part[2];
};

namespace window_desc_entries {
using enum window_unit;
using enum region_shape;
constexpr window_region R(window_unit u, region_shape s, int at) {
  return {u, s, static_cast<int16_t>(at)};
}
constexpr window_blend B(blend_role r, int p, int q, int dst) {
  return {r, static_cast<int16_t>(p), static_cast<int16_t>(q), static_cast<int16_t>(dst)};
}
constexpr int out = to_output;
constexpr blend_role hfull = role_hedge_full, hhalf = role_hedge_half, hright = role_hedge_right,
                     vfull = role_vedge_full, vhalf = role_vedge_half, vbottom = role_vedge_bottom;

// [level][form], luma levels 16, 8, 4.
inline constexpr window_desc luma_window_descs[3][window_form_count] = {
    {
        {16, 0, 2, {R(tl, top, 0), R(bl, bottom, 272)}, 1, {B(hfull, 0, 256, out)}},
        {8, 0, 2, {R(tl, top_right, 0), R(bl, bottom_right, 136)}, 1, {B(hright, 0, 128, out)}},
        {16, 0, 2, {R(tl, left, 0), R(tr, right, 256)}, 1, {B(vfull, 0, 256, out)}},
        {16, 0, 2, {R(tl, left_bottom, 0), R(tr, right_bottom, 256)}, 1, {B(vbottom, 0, 256, out)}},
        {16,
         0,
         3,
         {R(tl, top, 0), R(bl, q_bl, 272), R(br, q_br, 528)},
         2,
         {B(vhalf, 272, 528, 784), B(hfull, 0, 768, out)}},
        {16,
         0,
         3,
         {R(tl, q_tl, 0), R(tr, q_tr, 256), R(bl, bottom, 528)},
         2,
         {B(vhalf, 0, 256, 768), B(hfull, 768, 512, out)}},
        {16,
         0,
         3,
         {R(tl, left, 0), R(tr, q_tr, 256), R(br, q_br, 528)},
         2,
         {B(hhalf, 256, 512, 768), B(vfull, 0, 768, out)}},
        {16,
         0,
         3,
         {R(tl, q_tl, 0), R(tr, right, 256), R(bl, q_bl, 528)},
         2,
         {B(hhalf, 0, 512, 768), B(vfull, 768, 256, out)}},
        {16,
         0,
         4,
         {R(tl, q_tl, 0), R(tr, q_tr, 256), R(bl, q_bl, 528), R(br, q_br, 784)},
         3,
         {B(vhalf, 0, 256, 1024), B(vhalf, 528, 784, 1296), B(hfull, 1024, 1280, out)}},
    },
    {
        {8, 0, 2, {R(tl, top, 0), R(bl, bottom, 72)}, 1, {B(hfull, 0, 64, out)}},
        {4, 0, 2, {R(tl, top_right, 0), R(bl, bottom_right, 68)}, 1, {B(hright, 0, 64, out)}},
        {8, 0, 2, {R(tl, left, 0), R(tr, right, 64)}, 1, {B(vfull, 0, 64, out)}},
        {8, 0, 2, {R(tl, left_bottom, 0), R(tr, right_bottom, 64)}, 1, {B(vbottom, 0, 64, out)}},
        {8,
         0,
         3,
         {R(tl, top, 0), R(bl, q_bl, 72), R(br, q_br, 136)},
         2,
         {B(vhalf, 72, 136, 200), B(hfull, 0, 192, out)}},
        {8,
         0,
         3,
         {R(tl, q_tl, 0), R(tr, q_tr, 64), R(bl, bottom, 136)},
         2,
         {B(vhalf, 0, 64, 192), B(hfull, 192, 128, out)}},
        {8,
         0,
         3,
         {R(tl, left, 0), R(tr, q_tr, 64), R(br, q_br, 136)},
         2,
         {B(hhalf, 64, 128, 192), B(vfull, 0, 192, out)}},
        {8,
         0,
         3,
         {R(tl, q_tl, 0), R(tr, right, 64), R(bl, q_bl, 136)},
         2,
         {B(hhalf, 0, 128, 192), B(vfull, 192, 64, out)}},
        {8,
         0,
         4,
         {R(tl, q_tl, 0), R(tr, q_tr, 64), R(bl, q_bl, 136), R(br, q_br, 200)},
         3,
         {B(vhalf, 0, 64, 256), B(vhalf, 136, 200, 328), B(hfull, 256, 320, out)}},
    },
    {
        {4, 0, 2, {R(tl, top, 0), R(bl, bottom, 16)}, 1, {B(hfull, 0, 16, out)}},
        {4, 0, 2, {R(tl, top_right, 0), R(bl, bottom_right, 16)}, 1, {B(hright, 0, 16, out)}},
        {4, 0, 2, {R(tl, left, 0), R(tr, right, 16)}, 1, {B(vfull, 0, 16, out)}},
        {4, 0, 2, {R(tl, left_bottom, 0), R(tr, right_bottom, 16)}, 1, {B(vbottom, 0, 16, out)}},
        {4,
         0,
         3,
         {R(tl, top, 0), R(bl, q_bl, 16), R(br, q_br, 32)},
         2,
         {B(vhalf, 16, 32, 48), B(hfull, 0, 48, out)}},
        {4,
         0,
         3,
         {R(tl, q_tl, 0), R(tr, q_tr, 16), R(bl, bottom, 32)},
         2,
         {B(vhalf, 0, 16, 48), B(hfull, 48, 32, out)}},
        {4,
         0,
         3,
         {R(tl, left, 0), R(tr, q_tr, 16), R(br, q_br, 32)},
         2,
         {B(hhalf, 16, 32, 48), B(vfull, 0, 48, out)}},
        {4,
         0,
         3,
         {R(tl, q_tl, 0), R(tr, right, 32), R(bl, q_bl, 16)},
         2,
         {B(hhalf, 0, 16, 48), B(vfull, 48, 32, out)}},
        {4,
         0,
         4,
         {R(tl, q_tl, 0), R(tr, q_tr, 16), R(bl, q_bl, 32), R(br, q_br, 48)},
         3,
         {B(vhalf, 0, 16, 64), B(vhalf, 32, 48, 80), B(hfull, 64, 80, out)}},
    },
};

// [level][form], chroma levels 8, 4, 2 (first-plane offsets).
inline constexpr window_desc chroma_window_descs[3][window_form_count] = {
    {
        {8, 256, 2, {R(tl, top, 0), R(bl, bottom, 72)}, 1, {B(hfull, 0, 64, out)}},
        {8, 256, 2, {R(tl, top_right, 0), R(bl, bottom_right, 72)}, 1, {B(hright, 0, 64, out)}},
        {8, 256, 2, {R(tl, left, 0), R(tr, right, 64)}, 1, {B(vfull, 0, 64, out)}},
        {8, 256, 2, {R(tl, left_bottom, 0), R(tr, right_bottom, 64)}, 1, {B(vbottom, 0, 64, out)}},
        {8,
         256,
         3,
         {R(tl, top, 0), R(bl, q_bl, 72), R(br, q_br, 136)},
         2,
         {B(vhalf, 72, 136, 200), B(hfull, 0, 192, out)}},
        {8,
         256,
         3,
         {R(tl, q_tl, 0), R(tr, q_tr, 64), R(bl, bottom, 136)},
         2,
         {B(vhalf, 0, 64, 192), B(hfull, 192, 128, out)}},
        {8,
         256,
         3,
         {R(tl, left, 0), R(tr, q_tr, 64), R(br, q_br, 136)},
         2,
         {B(hhalf, 64, 128, 192), B(vfull, 0, 192, out)}},
        {8,
         256,
         3,
         {R(tl, q_tl, 0), R(tr, right, 64), R(bl, q_bl, 136)},
         2,
         {B(hhalf, 0, 128, 192), B(vfull, 192, 64, out)}},
        {8,
         512,
         4,
         {R(tl, q_tl, 0), R(tr, q_tr, 64), R(bl, q_bl, 136), R(br, q_br, 200)},
         3,
         {B(vhalf, 0, 64, 256), B(vhalf, 136, 200, 328), B(hfull, 256, 320, out)}},
    },
    {
        {4, 64, 2, {R(tl, top, 0), R(bl, bottom, 16)}, 1, {B(hfull, 0, 16, out)}},
        {4, 64, 2, {R(tl, top_right, 0), R(bl, bottom_right, 16)}, 1, {B(hright, 0, 16, out)}},
        {4, 64, 2, {R(tl, left, 0), R(tr, right, 16)}, 1, {B(vfull, 0, 16, out)}},
        {4, 64, 2, {R(tl, left_bottom, 0), R(tr, right_bottom, 16)}, 1, {B(vbottom, 0, 16, out)}},
        {4,
         64,
         3,
         {R(tl, top, 0), R(bl, q_bl, 16), R(br, q_br, 32)},
         2,
         {B(vhalf, 16, 32, 48), B(hfull, 0, 48, out)}},
        {4,
         64,
         3,
         {R(tl, q_tl, 0), R(tr, q_tr, 16), R(bl, bottom, 32)},
         2,
         {B(vhalf, 0, 16, 48), B(hfull, 48, 32, out)}},
        {4,
         64,
         3,
         {R(tl, left, 0), R(tr, q_tr, 16), R(br, q_br, 32)},
         2,
         {B(hhalf, 16, 32, 48), B(vfull, 0, 48, out)}},
        {4,
         64,
         3,
         {R(tl, q_tl, 0), R(tr, right, 16), R(bl, q_bl, 32)},
         2,
         {B(hhalf, 0, 32, 48), B(vfull, 48, 16, out)}},
        {4,
         96,
         4,
         {R(tl, q_tl, 0), R(tr, q_tr, 16), R(bl, q_bl, 32), R(br, q_br, 48)},
         3,
         {B(vhalf, 0, 16, 64), B(vhalf, 32, 48, 80), B(hfull, 64, 80, out)}},
    },
    {
        {2, 4, 2, {R(tl, top, 0), R(bl, bottom, 8)}, 1, {B(hfull, 0, 8, out)}},
        {2, 4, 2, {R(tl, top_right, 0), R(bl, bottom_right, 8)}, 1, {B(hright, 0, 8, out)}},
        {2, 4, 2, {R(tl, left, 0), R(tr, right, 8)}, 1, {B(vfull, 0, 8, out)}},
        {2, 4, 2, {R(tl, left_bottom, 0), R(tr, right_bottom, 8)}, 1, {B(vbottom, 0, 8, out)}},
        {2,
         4,
         3,
         {R(tl, top, 0), R(bl, q_bl, 8), R(br, q_br, 16)},
         2,
         {B(vhalf, 8, 16, 24), B(hfull, 0, 24, out)}},
        {2,
         4,
         3,
         {R(tl, q_tl, 0), R(tr, q_tr, 8), R(bl, bottom, 16)},
         2,
         {B(vhalf, 0, 8, 24), B(hfull, 24, 16, out)}},
        {2,
         4,
         3,
         {R(tl, left, 0), R(tr, q_tr, 8), R(br, q_br, 16)},
         2,
         {B(hhalf, 8, 16, 24), B(vfull, 0, 24, out)}},
        {2,
         4,
         3,
         {R(tl, q_tl, 0), R(tr, right, 16), R(bl, q_bl, 8)},
         2,
         {B(hhalf, 0, 8, 24), B(vfull, 24, 16, out)}},
        {2,
         4,
         4,
         {R(tl, q_tl, 0), R(tr, q_tr, 8), R(bl, q_bl, 16), R(br, q_br, 24)},
         3,
         {B(vhalf, 0, 8, 32), B(vhalf, 16, 24, 40), B(hfull, 32, 40, out)}},
    },
};

// The edge-code-0 members, [level][flag], luma levels 16, 8, 4.
inline constexpr window_part0 luma_part0_descs[3][8] = {
    {{1, {{8, 8, 8, 8}}}, {1, {{8, 0, 16, 8}}}, {1, {{0, 8, 8, 16}}}, {1, {{0, 0, 16, 16}}}},
    {{1, {{4, 4, 4, 4}}}, {1, {{4, 0, 8, 4}}}, {1, {{0, 4, 4, 8}}}, {1, {{0, 0, 8, 8}}}},
    {{1, {{2, 2, 2, 2}}},
     {1, {{2, 0, 4, 2}}},
     {1, {{0, 2, 2, 4}}},
     {2, {{0, 2, 2, 2}, {2, 0, 4, 2}}},
     {2, {{0, 0, 2, 2}, {2, 2, 2, 2}}},
     {2, {{0, 0, 2, 2}, {2, 0, 4, 2}}},
     {2, {{0, 0, 4, 2}, {2, 2, 2, 2}}},
     {1, {{0, 0, 4, 4}}}},
};

// [level][flag], chroma levels 8, 4, 2; width 1 is the one-column kernel.
inline constexpr window_part0 chroma_part0_descs[3][8] = {
    {{1, {{4, 4, 4, 4}}}, {1, {{4, 0, 8, 4}}}, {1, {{0, 4, 4, 8}}}, {1, {{0, 0, 8, 8}}}},
    {{1, {{2, 2, 2, 2}}}, {1, {{2, 0, 4, 2}}}, {1, {{0, 2, 2, 4}}}, {1, {{0, 0, 4, 4}}}},
    {{1, {{1, 1, 1, 1}}},
     {1, {{1, 0, 2, 1}}},
     {1, {{0, 1, 1, 2}}},
     {2, {{0, 1, 1, 1}, {1, 0, 2, 1}}},
     {2, {{0, 0, 1, 1}, {1, 1, 1, 1}}},
     {2, {{0, 0, 1, 1}, {1, 0, 2, 1}}},
     {2, {{0, 0, 2, 1}, {1, 1, 1, 1}}},
     {1, {{0, 0, 2, 2}}}},
};
}  // namespace window_desc_entries

using window_desc_entries::chroma_part0_descs;
using window_desc_entries::chroma_window_descs;
using window_desc_entries::luma_part0_descs;
using window_desc_entries::luma_window_descs;

}  // namespace vuk
