// The block rate-distortion kernels and intra_rd_cost_8x8 in the kernel-check
// harness, against the cell model of cell_rd_model.h summed over the cells
// each member visits. The 8-bit planes are exactly the visited cells with the
// two rows and columns around them that the window builders read; the
// quantiser maps are exactly the visited entries. The members that read the
// inside sizes run over a table of them.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "motion/cell_rd.h"
#include "motion/rd_kernels.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/motion/cell_rd_model.h"
#include "tests/motion/motion_kcheck.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::inside_sizes;
using vuk::test::register_model_case;

// The visited area in luma samples, by the member's rule.
struct area {
  int w, h;
};
// Picks the size a member really walks. At 32 or 64 in both dimensions the nominal size is only an
// upper bound: a width or height of 32 is replaced by the block's inside size and one of 64 by the
// parent's. A 32x64 member with block_w 16 and parent_h 48 covers 16x48. Members with a side below
// 32 cover their nominal size.
area visited(const rd_cost_member& m, const inside_sizes& s) {
  if (m.width == 32 && m.height == 32) return {s.block_w, s.block_h};
  if (m.width == 32 && m.height == 64) return {s.block_w, s.parent_h};
  if (m.width == 64 && m.height == 32) return {s.parent_w, s.block_h};
  if (m.width == 64 && m.height == 64) return {s.parent_w, s.parent_h};
  return {m.width, m.height};
}

// Members that ignore the inside sizes get a single row, so they register once per map range. In
// the other rows at least one size the member should ignore differs from the one it should use, so
// reading the wrong pair changes the visited area and the cost.
std::vector<inside_sizes> inside_table(const rd_cost_member& m) {
  if (m.width < 32 || m.height < 32) return {{16, 16, 16, 16}};
  if (m.width == 32 && m.height == 32)
    return {{16, 16, 64, 64}, {32, 16, 64, 64}, {32, 32, 16, 16}};
  if (m.width == 32) return {{16, 32, 64, 48}, {32, 16, 64, 64}, {32, 32, 64, 16}};
  if (m.height == 32) return {{32, 16, 48, 64}, {16, 32, 64, 16}};
  return {{16, 16, 16, 64}, {16, 16, 48, 32}, {16, 16, 64, 64}, {32, 32, 32, 16}};
}

constexpr int map_pad = 3;  // quarter_width beyond the visited cells

// One plane of the visited area with its two-sample border: region bytes and
// the offset of the area's top-left sample.
struct bordered {
  // The last row ends at its last border sample instead of running to the full pitch. For 8x8 at
  // pitch 24 that is 11 * 24 + 12 = 276 bytes with the origin at 50, and the furthest border
  // sample, two below and two right of the area, is byte 275.
  int cols, rows, pitch;
  size_t bytes() const { return static_cast<size_t>((rows + 3) * pitch + cols + 4); }
  ptrdiff_t origin() const { return 2 * pitch + 2; }
};

void register_rd_member(const rd_cost_member& m, const inside_sizes& s, bool wide_map) {
  const area a = visited(m, s);
  // A cell is 4x4 samples of its own plane, which for chroma spans 8 luma samples each way.
  const int div = m.chroma ? 2 : 1, cell = m.chroma ? 8 : 4;
  const bordered plane{a.w / div, a.h / div, a.w / div + 12};
  const int cells_x = a.w / cell, cells_y = a.h / cell;
  // quarter_width is even so that a chroma row is exactly half of it.
  const int quarter_width = 2 * ((m.chroma ? 2 * cells_x : cells_x) + map_pad);
  // With two chroma cells across, quarter_width is 2 * (4 + 3) = 14 and the map pitch 7.
  const int map_pitch = m.chroma ? quarter_width / 2 : quarter_width;
  const int planes = m.chroma ? 2 : 1;
  const size_t map_entries = static_cast<size_t>((cells_y - 1) * map_pitch + cells_x);

  kernel_case c;
  // Source and reference alternate per plane, so plane p sits at inputs 2p and 2p + 1, the map
  // follows at 2 * planes, and the scales come last.
  for (int k = 0; k < 2 * planes; ++k) c.inputs.push_back({plane.bytes(), u8_domain()});
  c.inputs.push_back({map_entries * 2, wide_map ? u16_range(0, 65535) : u16_range(0, 4095)});
  c.inputs.push_back({4, u16_range(1, 1024)});  // block_scale, quant_scaling
  c.outputs = {{4, u8_domain()}};
  // Shared by both lambdas, which outlive this function. The context is reused between runs, so
  // run must set each field that a kernel or the model reads.
  auto record = std::make_shared<block_search_context>();
  auto run = [=](const args& in, bool use_model) {
    block_search_context& ctx = *record;
    vuk::test::set_inside_sizes(ctx, s);
    ctx.quarter_width = quarter_width;
    (m.chroma ? ctx.level0_geometry.chroma_pitch : ctx.level0_geometry.luma_pitch) = plane.pitch;
    for (int p = 0; p < planes; ++p) {
      ctx.block_source8[m.chroma ? 1 + p : 0] = in.in[2 * p] + plane.origin();
      ctx.ref8[m.chroma ? 1 + p : 0] = in.in[2 * p + 1] + plane.origin();
    }
    const uint16_t* map = reinterpret_cast<const uint16_t*>(in.in[2 * planes]);
    ctx.rd_plane_entries[m.chroma ? 1 : 0] = map;
    // Only the map of the member's own plane type is supplied.
    ctx.rd_plane_entries[m.chroma ? 0 : 1] = nullptr;
    uint16_t scale[2];
    std::memcpy(scale, in.in[2 * planes + 1], 4);
    ctx.block_scale = scale[0];
    ctx.quant_scaling = scale[1];
    if (use_model) {
      uint32_t total = 0;
      for (int cy = 0; cy < cells_y; ++cy)
        for (int cx = 0; cx < cells_x; ++cx) {
          model::set_cell_quant(ctx, map[cy * map_pitch + cx]);
          for (int p = 0; p < planes; ++p) {
            const int pl = m.chroma ? 1 + p : 0;
            // One cell down is four rows: at pitch 20, cell (1, 1) starts at 4 * (20 + 1) = 84.
            const ptrdiff_t at = 4 * (cy * plane.pitch + cx);
            const uint8_t* pred[4];
            // All four predictions point at the same reference cell, at the source cell's own
            // offset.
            for (auto& q : pred) q = ctx.ref8[pl] + at;
            model::load_window(ctx, ctx.block_source8[pl] + at, pred, plane.pitch);
            total += model::cell_model{ctx}.cost(false);
          }
        }
      ctx.block_cost = total;
    } else {
      m.fn(&ctx);
    }
    std::memcpy(in.out[0], &ctx.block_cost, 4);
  };
  c.reference = [=](const args& in) { run(in, true); };
  c.simd = [=](const args& in) { run(in, false); };
  std::string name(m.name.substr(8));
  // The sizes keep the names of one member's several rows distinct.
  if (m.width >= 32 && m.height >= 32)
    name += case_name("_in%dx%d_%dx%d", s.block_w, s.block_h, s.parent_w, s.parent_h);
  name += wide_map ? "_wide_map" : "";
  register_model_case(std::move(c), "rd_cost_kernels", name, 3, 2, 4);
}

void register_intra_8x8() {
  const bordered plane{8, 8, 24};
  constexpr int quarter_width = 5;
  kernel_case c;
  c.inputs = {{plane.bytes(), u8_domain()},
              {static_cast<size_t>(quarter_width + 2) * 2, u16_range(0, 4095)},
              {4, u16_range(1, 1024)}};
  c.outputs = {{8, u8_domain()}};
  auto record = std::make_shared<block_search_context>();
  auto run = [=](const args& in, bool use_model) {
    block_search_context& ctx = *record;
    // For luma this is the map's row pitch in entries, so the two rows of two cells need 5 + 2 = 7
    // entries.
    ctx.quarter_width = quarter_width;
    ctx.level0_geometry.luma_pitch = plane.pitch;
    ctx.block_source8[0] = in.in[0] + plane.origin();
    const uint16_t* map = reinterpret_cast<const uint16_t*>(in.in[1]);
    ctx.rd_plane_entries[0] = map;
    uint16_t scale[2];
    std::memcpy(scale, in.in[2], 4);
    ctx.block_scale = scale[0];
    ctx.quant_scaling = scale[1];
    // Whatever the output's second word held goes into block_cost and is stored back after the
    // run, so a write to it by the kernel shows up there.
    std::memcpy(&ctx.block_cost, in.out[0] + 4, 4);  // must stay as it is
    uint32_t total = 0;
    if (use_model) {
      for (int cy = 0; cy < 2; ++cy)
        for (int cx = 0; cx < 2; ++cx) {
          // The intra cost takes no prediction, hence the null pointers here and cost(true) below.
          const uint8_t* none[4] = {nullptr, nullptr, nullptr, nullptr};
          model::load_window(ctx, ctx.block_source8[0] + 4 * (cy * plane.pitch + cx), none,
                             plane.pitch);
          model::set_cell_quant(ctx, map[cy * quarter_width + cx]);
          total += model::cell_model{ctx}.cost(true);
        }
    } else {
      // The result is the return value, unlike the rd_cost_members, which leave theirs in
      // block_cost.
      total = intra_rd_cost_8x8(&ctx);
    }
    std::memcpy(in.out[0], &total, 4);
    std::memcpy(in.out[0] + 4, &ctx.block_cost, 4);
  };
  c.reference = [=](const args& in) { run(in, true); };
  c.simd = [=](const args& in) { run(in, false); };
  register_model_case(std::move(c), "rd_cost_kernels", "intra_8x8", 6, 2, 4);
}

void register_rd_kernels() {
  for (const rd_cost_member& m : rd_cost_members)
    for (const inside_sizes& s : inside_table(m))
      for (bool wide : {false, true}) register_rd_member(m, s, wide);
  register_intra_8x8();
}

}  // namespace

VUK_KCHECK_FAMILY(register_rd_kernels);
