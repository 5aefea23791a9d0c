// Planes around one 2x2-cell group and a cursor on them, for the unit tests of
// the kernels that filter a whole group (level and group types). Each
// upsampling half has its own buffer, so element 1 is not four pitches below
// element 0; cursor fields a form must not read stay null.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "transform/cell_forms.h"

namespace vuk::test {

using block = std::array<std::array<int, 4>, 4>;
using source_fn = std::function<int(int row, int col)>;

inline constexpr int src_pitch = 24;  // columns -8..15
inline constexpr int src_rows = 20;   // rows -8..11
inline constexpr int anchor = 8;      // row and column of the group's first sample
inline constexpr int out_pitch = 10;
inline constexpr int map_stride = 6;

struct group_rig {
  std::vector<int16_t> value = std::vector<int16_t>(src_rows * src_pitch);
  std::vector<int16_t> diff = std::vector<int16_t>(src_rows * src_pitch);
  std::vector<int16_t> second = std::vector<int16_t>(8 * src_pitch);  // same-level: at src_pitch
  std::vector<int16_t> pred = std::vector<int16_t>(4 * 8, -7);
  int32_t pred_pitch = 8;
  std::vector<int16_t> value_out[2], diff_out[2], second_up[2];
  std::vector<uint16_t> map = std::vector<uint16_t>(5 * map_stride, 0xC041);
  mb_level_context c{};

  group_rig() {
    for (int h = 0; h < 2; ++h) {
      value_out[h].assign(4 * out_pitch, -9);
      diff_out[h].assign(4 * out_pitch, -9);
      second_up[h].assign(4 * out_pitch, 0);
    }
  }

  int16_t& at(std::vector<int16_t>& plane, int row, int col) {
    return plane[(anchor + row) * src_pitch + anchor + col];
  }
  void fill(std::vector<int16_t>& plane, const source_fn& f) {
    for (int r = -anchor; r < src_rows - anchor; ++r)
      for (int x = -anchor; x < src_pitch - anchor; ++x) at(plane, r, x) = int16_t(f(r, x));
  }
  // The same samples in the value and the difference source.
  void fill_sources(const source_fn& f) {
    fill(value, f);
    diff = value;
  }
  void fill_second(int v) {
    std::fill(second.begin(), second.end(), int16_t(v));
    for (auto& s : second_up) std::fill(s.begin(), s.end(), int16_t(v));
  }

  // Positions the cursor for a kernel of form m that reads the source bands
  // first_band..last_band (the others stay null).
  void load(cell_form m, int first_band, int last_band) {
    const bool from_diff = reads_difference(m);
    c = {};
    c.cell_src_pitch = src_pitch;
    c.cell_src_pitch3 = 3 * src_pitch;
    c.cell_out_pitch = out_pitch;
    c.cell_out_pitch3 = 3 * out_pitch;
    c.cell_entry_stride = map_stride;
    c.cell_pred_pitch = pred_pitch;
    c.cell_pred_pitch3 = 3 * pred_pitch;
    for (int k = first_band; k <= last_band; ++k) {
      int16_t* band = &at(from_diff ? diff : value, 4 * (k - 2), 0);
      (from_diff ? c.cell_diff_rows : c.cell_value_rows)[k] = band;
    }
    if (predicts(m)) {
      c.cell_pred_out = pred.data();
      if (m == cell_form::predict_inter) c.cell_second_in[0] = second.data();
    } else {
      c.cell_finer_entry = map.data();
      for (int h = 0; h < 2; ++h) {
        c.cell_value_out[h] = value_out[h].data();
        if (m != cell_form::upsample) {
          c.cell_diff_out[h] = diff_out[h].data();
          c.cell_second_in[h] = second_up[h].data();
        }
      }
    }
  }

  // Calls k with an entry of `type` under node-size and flag bits, which do
  // not count.
  void call(cell_kernel k, uint16_t type) {
    uint16_t entry = uint16_t(0xFFC0 | type);
    c.cell_entry = &entry;
    k(&c, &entry);
  }

  block pred_block() const {
    block b;
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < 4; ++x) b[r][x] = pred[r * pred_pitch + x];
    return b;
  }
  int16_t value_at(int row, int col) const {
    return value_out[row >> 2][(row & 3) * out_pitch + col];
  }
  int16_t diff_at(int row, int col) const {
    return diff_out[row >> 2][(row & 3) * out_pitch + col];
  }
};

// Everything a kernel may have written.
inline std::vector<int16_t> outputs(const group_rig& rig) {
  std::vector<int16_t> all(rig.pred);
  for (int h = 0; h < 2; ++h) {
    all.insert(all.end(), rig.value_out[h].begin(), rig.value_out[h].end());
    all.insert(all.end(), rig.diff_out[h].begin(), rig.diff_out[h].end());
  }
  for (uint16_t e : rig.map) all.push_back(int16_t(e));
  return all;
}

// After an upsampling kernel of form m whose filtered group is f, run on a
// rig whose outputs held -9 and whose map held 0xC041: each f(r, c) over its
// 2x2 finer samples, paired with the second input as the form says, columns
// 8 and up untouched, and the 4x4 finer entries rewritten whole around the
// handed-down type.
inline void expect_upsampled(const group_rig& rig, const block& f, cell_form m, uint16_t hand_down,
                             const std::string& what) {
  const bool inter = m == cell_form::upsample_diff_inter;
  for (int h = 0; h < 2; ++h)
    for (int r = 0; r < 4; ++r)
      for (int x = 0; x < out_pitch; ++x) {
        const int row = 4 * h + r;
        const int u = f[row / 2][x / 2 % 4];
        const int s = rig.second_up[h][r * out_pitch + x];
        const int16_t value = rig.value_out[h][r * out_pitch + x];
        const int16_t diff = rig.diff_out[h][r * out_pitch + x];
        if (x >= 8) {
          EXPECT_EQ(value, -9) << what;
          EXPECT_EQ(diff, -9) << what;
        } else if (m == cell_form::upsample) {
          EXPECT_EQ(value, u) << what;
          EXPECT_EQ(diff, -9) << what;
        } else {
          EXPECT_EQ(inter ? diff : value, u) << what;
          EXPECT_EQ(inter ? value : diff, inter ? u + s : u - s) << what;
        }
      }
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < map_stride; ++j) {
      const uint16_t want = i == 4 || j >= 4 ? 0xC041 : ((i | j) & 1) ? 32 : hand_down;
      EXPECT_EQ(rig.map[i * map_stride + j], want) << what << ", entry " << i << "," << j;
    }
}

inline std::string set_name(bool simd) { return simd ? "SIMD" : "portable"; }

}  // namespace vuk::test
