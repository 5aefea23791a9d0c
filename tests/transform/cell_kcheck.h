// Cell kernels in the kernel-check harness: turns the harness's flat regions
// into the planes and type map behind a cell-kernel cursor, so that a family
// registers a kernel pair with its footprint and input domains only.
//
// Regions. Inputs: the value and difference sources (rows -8..11 around the
// anchor, columns -8..11 plus what the source pitch adds), and the second
// input (same-level passes: 4 rows at the source pitch; upsampling: 8 finer
// rows at the output pitch). Outputs: the prediction output (4 rows), the
// finer value and difference planes (8 rows: element 1 of each pair is row 4)
// and the finer type map (4 rows of entries). The difference output is an
// output region because the with-difference kernels write it; the
// pass-through kernels only read it, so their footprint leaves it out.
#pragma once

#include <cstring>
#include <string>
#include <utility>

#include "tests/kcheck/kernel_check.h"
#include "transform/cell_forms.h"

namespace vuk::cellcheck {

enum input_region { in_value_src, in_diff_src, in_second };
enum output_region { out_pred, out_value, out_diff, out_finer_map };

enum class cell_pass { same_level, upsampling };

inline constexpr int src_rows = 20;   // rows -8..11
inline constexpr int src_anchor = 8;  // row and column of the anchor
inline constexpr int finer_rows = 8;
inline constexpr int pred_rows = 4;
inline constexpr int finer_map_rows = 4;

struct cell_geometry {
  cell_pass pass = cell_pass::upsampling;
  int32_t src_pitch = 20;  // columns -8..11
  int32_t out_pitch = 12;  // columns 0..7, then 4 that no kernel may write
  int32_t pred_pitch = 6;  // columns 0..3, then 2 that no kernel may write
  int32_t map_stride = 6;  // entries 0..3, then 2 that no kernel may write
};

// Rows and columns a kernel may write in one output region; rows == 0: none.
struct rect {
  int row0 = 0, rows = 0, col0 = 0, cols = 0;
  bool holds(int r, int c) const {
    return r >= row0 && r < row0 + rows && c >= col0 && c < col0 + cols;
  }
};

struct cell_footprint {
  rect pred, value, diff, finer_map;
};

// The 4x4 finer block of the upper (half 0) or lower (half 1) coarse cell,
// and the 2x2 finer entries under it.
inline rect finer_cell_block(int half) { return {4 * half, 4, 0, 4}; }
inline rect finer_cell_entries() { return {0, 2, 0, 2}; }
// The 2x2 prediction of the upper (half 0) or lower (half 1) cell.
inline rect pred_cell(int half) { return {2 * half, 2, 0, 2}; }

inline int32_t second_pitch(const cell_geometry& g) {
  return g.pass == cell_pass::same_level ? g.src_pitch : g.out_pitch;
}

inline std::vector<kcheck::region> cell_inputs(const cell_geometry& g, kcheck::domain value,
                                               kcheck::domain diff, kcheck::domain second) {
  const size_t src_bytes = size_t(src_rows) * g.src_pitch * 2;
  const int second_rows = g.pass == cell_pass::same_level ? pred_rows : finer_rows;
  return {
      {src_bytes, value}, {src_bytes, diff}, {size_t(second_rows) * second_pitch(g) * 2, second}};
}

inline std::vector<kcheck::region> cell_outputs(const cell_geometry& g, kcheck::domain samples) {
  return {{size_t(pred_rows) * g.pred_pitch * 2, samples},
          {size_t(finer_rows) * g.out_pitch * 2, samples},
          {size_t(finer_rows) * g.out_pitch * 2, samples},
          {size_t(finer_map_rows) * g.map_stride * 2, kcheck::u16_range(0, 65535)}};
}

// Points the whole cursor at the regions of one harness call.
inline void load_cell_cursor(mb_level_context& c, const kcheck::args& a, const cell_geometry& g) {
  auto in16 = [&](int k) { return reinterpret_cast<int16_t*>(const_cast<uint8_t*>(a.in[k])); };
  auto out16 = [&](int k) { return reinterpret_cast<int16_t*>(a.out[k]); };
  c.cell_src_pitch = g.src_pitch;
  c.cell_src_pitch3 = 3 * g.src_pitch;
  c.cell_out_pitch = g.out_pitch;
  c.cell_out_pitch3 = 3 * g.out_pitch;
  c.cell_entry_stride = g.map_stride;
  c.cell_coarse_entry_stride = g.map_stride;
  c.cell_pred_pitch = g.pred_pitch;
  c.cell_pred_pitch3 = 3 * g.pred_pitch;
  c.cell_finer_entry = reinterpret_cast<uint16_t*>(a.out[out_finer_map]);
  for (int k = 0; k < 5; ++k) {
    const ptrdiff_t at = ptrdiff_t(src_anchor + 4 * (k - 2)) * g.src_pitch + src_anchor;
    c.cell_value_rows[k] = in16(in_value_src) + at;
    c.cell_diff_rows[k] = in16(in_diff_src) + at;
  }
  const ptrdiff_t half = ptrdiff_t(4) * g.out_pitch;
  for (int k = 0; k < 2; ++k) {
    c.cell_value_out[k] = out16(out_value) + k * half;
    c.cell_diff_out[k] = out16(out_diff) + k * half;
  }
  c.cell_second_in[0] = in16(in_second);
  c.cell_second_in[1] = g.pass == cell_pass::same_level ? nullptr : in16(in_second) + half;
  c.cell_pred_out = out16(out_pred);
  c.cell_entry = nullptr;
  c.cell_frame_plane = nullptr;
}

inline kcheck::call cell_call(cell_kernel k, cell_geometry g) {
  return [k, g](const kcheck::args& a) {
    mb_level_context c;  // kernels read nothing but the cursor, which is loaded whole
    load_cell_cursor(c, a, g);
    uint16_t entry = 0;
    c.cell_entry = &entry;
    k(&c, &entry);
  };
}

inline kcheck::byte_pred footprint_pred(const cell_geometry& g, const cell_footprint& f) {
  return [g, f](size_t out, size_t byte) {
    const size_t e = byte / 2;
    switch (out) {
      case out_pred:
        return f.pred.holds(int(e / g.pred_pitch), int(e % g.pred_pitch));
      case out_value:
        return f.value.holds(int(e / g.out_pitch), int(e % g.out_pitch));
      case out_diff:
        return f.diff.holds(int(e / g.out_pitch), int(e % g.out_pitch));
      default:
        return f.finer_map.holds(int(e / g.map_stride), int(e % g.map_stride));
    }
  };
}

// A row member over `groups` groups (its geometry from row_geometry).
inline kcheck::call row_call(cell_row_kernel k, cell_geometry g, int32_t groups) {
  return [k, g, groups](const kcheck::args& a) {
    mb_level_context c;
    load_cell_cursor(c, a, g);
    uint16_t entries[64] = {};
    c.cell_entry = entries;
    k(&c, entries, groups);
  };
}

// The regions of a row of `groups` groups: each group after the first
// widens the sources by 4 columns, the prediction by 4, the finer outputs by
// 8 and the finer map by 4 entries.
inline cell_geometry row_geometry(cell_pass pass, int32_t groups) {
  cell_geometry g;
  g.pass = pass;
  g.src_pitch += 4 * (groups - 1);
  g.pred_pitch += 4 * (groups - 1);
  g.out_pitch += 8 * (groups - 1);
  g.map_stride += 4 * (groups - 1);
  return g;
}

struct cell_pair {
  std::string family;
  std::string name;
  cell_kernel simd = nullptr;
  cell_kernel reference = nullptr;  // the portable twin, or
  kcheck::call model;               // a test-only model (reference_kind "model")
  // Calls that take the place of `simd` and `reference` (row members).
  kcheck::call simd_call;
  kcheck::call reference_call;
  cell_geometry geometry;
  cell_footprint footprint;
  kcheck::domain value = kcheck::i16_domain();
  kcheck::domain diff = kcheck::i16_domain();
  kcheck::domain second = kcheck::i16_domain();
  kcheck::domain outputs = kcheck::i16_domain();
};

inline void register_cell_pair(cell_pair p) {
  kcheck::kernel_case c;
  c.family = std::move(p.family);
  c.name = std::move(p.name);
  c.inputs = cell_inputs(p.geometry, p.value, p.diff, p.second);
  c.outputs = cell_outputs(p.geometry, p.outputs);
  c.writable = footprint_pred(p.geometry, p.footprint);
  c.simd = p.simd_call ? std::move(p.simd_call) : cell_call(p.simd, p.geometry);
  if (p.model) {
    c.reference = std::move(p.model);
    c.reference_kind = "model";
  } else {
    c.reference =
        p.reference_call ? std::move(p.reference_call) : cell_call(p.reference, p.geometry);
  }
  const cell_footprint& f = p.footprint;
  c.misalign = 6;
  c.bench_bytes = size_t(2) * (f.pred.rows * f.pred.cols + f.value.rows * f.value.cols +
                               f.diff.rows * f.diff.cols + f.finer_map.rows * f.finer_map.cols);
  kcheck::register_case(std::move(c));
}

// A test-only model over the same cursor: `fn(c)` computes what the kernel
// must write.
template <typename Fn>
kcheck::call cell_model(cell_geometry g, Fn fn) {
  return [g, fn](const kcheck::args& a) {
    mb_level_context c;
    load_cell_cursor(c, a, g);
    fn(c);
  };
}

// The footprint of a kernel of form m: a cell kernel of the upper (half 0) or
// lower (half 1) cell, or a group kernel (half -1).
inline cell_footprint form_footprint(cell_form m, int half) {
  cell_footprint f;
  const bool group = half < 0;
  if (predicts(m)) {
    f.pred = group ? rect{0, 4, 0, 4} : pred_cell(half);
  } else {
    f.value = group ? rect{0, 8, 0, 8} : finer_cell_block(half);
    if (m != cell_form::upsample) f.diff = f.value;
    f.finer_map = group ? rect{0, 4, 0, 4} : finer_cell_entries();
  }
  return f;
}

// Registers a member of form m twice: over the whole 16-bit range, where
// sums and stage results saturate, and over small samples ("_small"), whose
// sums often end in an exact half and so check the rounding.
inline void register_form_pair(const std::string& family, const std::string& name, cell_kernel simd,
                               cell_kernel portable, cell_form m, int half) {
  for (bool small : {false, true}) {
    cell_pair p;
    p.family = family;
    p.name = name + (small ? "_small" : "");
    p.simd = simd;
    p.reference = portable;
    if (predicts(m)) p.geometry.pass = cell_pass::same_level;
    p.footprint = form_footprint(m, half);
    if (small) p.value = p.diff = p.second = kcheck::i16_range(-300, 300);
    register_cell_pair(std::move(p));
  }
}

}  // namespace vuk::cellcheck
