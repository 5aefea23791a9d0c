// The block rate-distortion kernels: the cells each member visits (counted on
// planes whose every cell costs the same), one quantiser per chroma cell for
// both chroma planes, and intra_rd_cost_8x8 leaving block_cost alone. The
// harness (rd_kernels_families.cpp) compares every member with the model.
#include "motion/rd_kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/threads.h"
#include "motion/cell_rd.h"

namespace {

using namespace vuk;

// Planes of 64x64 luma samples with a border, source and candidate flat, so
// that every cell of a plane has the same window; the quantiser map is flat.
struct rd_rig {
  static constexpr int luma_pitch = 80, chroma_pitch = 48, quarter_width = 20;
  std::vector<uint8_t> src[3], ref[3];
  std::vector<uint16_t> luma_map = std::vector<uint16_t>(16 * quarter_width, 700);
  std::vector<uint16_t> chroma_map = std::vector<uint16_t>(8 * quarter_width / 2, 700);
  block_search_context ctx{};

  rd_rig() {
    for (int p = 0; p < 3; ++p) {
      const int pitch = p ? chroma_pitch : luma_pitch, rows = p ? 36 : 68;
      src[p].assign(rows * pitch, static_cast<uint8_t>(100 + 20 * p));
      ref[p].assign(rows * pitch, 90);
      ctx.block_source8[p] = src[p].data() + 2 * pitch + 2;
      ctx.ref8[p] = ref[p].data() + 2 * pitch + 2;
    }
    ctx.level0_geometry.luma_pitch = luma_pitch;
    ctx.level0_geometry.chroma_pitch = chroma_pitch;
    ctx.quarter_width = quarter_width;
    ctx.rd_plane_entries[0] = luma_map.data();
    ctx.rd_plane_entries[1] = chroma_map.data();
    ctx.block_scale = 256;
    ctx.quant_scaling = 64;
  }
  // The cost of cell (cx, cy) of plane p under map value v.
  uint32_t cell_cost(int p, uint32_t v, int cx = 0, int cy = 0) {
    block_search_context c = ctx;
    const int pitch = p ? c.level0_geometry.chroma_pitch : c.level0_geometry.luma_pitch;
    const ptrdiff_t at = 4 * (cy * pitch + cx);
    load_cell_residual(&c, c.block_source8[p] + at, c.ref8[p] + at, pitch);
    set_cell_quant(&c, v);
    return cell_rd_cost(&c);
  }
};

class RdKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

TEST_F(RdKernels, CellsVisitedByInsideSizes) {
  struct visit {
    const char* member;
    int block_w, block_h, parent_w, parent_h;
    int cols, rows;  // cells of the plane (4x4 luma or 4x4 chroma)
  };
  const visit table[] = {
      {"rd_cost_luma_64x64", 16, 16, 16, 64, 4, 16},
      {"rd_cost_chroma_64x64", 16, 16, 16, 64, 2, 8},
      {"rd_cost_luma_64x64", 32, 32, 48, 32, 12, 8},
      {"rd_cost_luma_16x16", 16, 16, 16, 16, 4, 4},
      {"rd_cost_luma_16x16", 0, 0, 0, 0, 4, 4},  // whatever the inside sizes say
      {"rd_cost_luma_32x32", 16, 32, 64, 64, 4, 8},
      {"rd_cost_chroma_32x32", 32, 16, 64, 64, 4, 2},
      {"rd_cost_luma_32x64", 16, 16, 64, 48, 4, 12},
      {"rd_cost_luma_64x32", 16, 16, 48, 64, 12, 4},
      {"rd_cost_chroma_64x32", 16, 32, 64, 64, 8, 4},
      {"rd_cost_luma_8x4", 0, 0, 0, 0, 2, 1},
      {"rd_cost_luma_4x8", 0, 0, 0, 0, 1, 2},
      {"rd_cost_chroma_16x8", 0, 0, 0, 0, 2, 1},
      {"rd_cost_chroma_8x16", 0, 0, 0, 0, 1, 2},
      {"rd_cost_chroma_32x16", 0, 0, 0, 0, 4, 2},
  };
  for (const visit& v : table) {
    SCOPED_TRACE(std::string(v.member) + " inside " + std::to_string(v.block_w) + "x" +
                 std::to_string(v.block_h) + " / " + std::to_string(v.parent_w) + "x" +
                 std::to_string(v.parent_h));
    const rd_cost_member* m = nullptr;
    for (const rd_cost_member& r : rd_cost_members)
      if (r.name == v.member) m = &r;
    ASSERT_NE(m, nullptr);
    rd_rig rig;
    rig.ctx.block_size[0] = v.block_w;
    rig.ctx.block_size[1] = v.block_h;
    rig.ctx.parent_size[0] = v.parent_w;
    rig.ctx.parent_size[1] = v.parent_h;
    const uint32_t per_cell =
        m->chroma ? rig.cell_cost(1, 700) + rig.cell_cost(2, 700) : rig.cell_cost(0, 700);
    ASSERT_GT(per_cell, 0u);
    m->fn(&rig.ctx);
    EXPECT_EQ(rig.ctx.block_cost, per_cell * v.cols * v.rows);
    const cell_extent e = rd_cost_cells(m->width, m->height, m->chroma, rig.ctx);
    EXPECT_EQ(e.cols, v.cols);
    EXPECT_EQ(e.rows, v.rows);
  }
}

// A chroma cell's quantiser comes from its own entry of the chroma map and
// serves the first and then the second chroma plane.
TEST_F(RdKernels, ChromaCellsShareOneQuantiserBetweenThePlanes) {
  rd_rig rig;
  for (int p = 1; p <= 2; ++p)
    for (size_t i = 0; i < rig.src[p].size(); ++i)
      rig.src[p][i] = static_cast<uint8_t>((i * (5 + 2 * p) + i / 7) % 200);
  rig.chroma_map.assign(rig.chroma_map.size(), 0);
  const uint16_t q[2][2] = {{1500, 40000}, {50000, 9000}};  // [cy][cx]
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 2; ++cx) rig.chroma_map[cy * rd_rig::quarter_width / 2 + cx] = q[cy][cx];
  rd_cost_chroma_8x8(&rig.ctx);
  EXPECT_EQ(rig.ctx.block_cost, rig.cell_cost(1, 1500) + rig.cell_cost(2, 1500));
  EXPECT_NE(rig.cell_cost(1, 1500), rig.cell_cost(2, 1500));
  rd_cost_chroma_16x16(&rig.ctx);
  uint32_t expected = 0;
  for (int cy = 0; cy < 2; ++cy)
    for (int cx = 0; cx < 2; ++cx)
      expected += rig.cell_cost(1, q[cy][cx], cx, cy) + rig.cell_cost(2, q[cy][cx], cx, cy);
  EXPECT_EQ(rig.ctx.block_cost, expected);
}

TEST_F(RdKernels, IntraCostOf8x8ReturnsItsSumAndLeavesTheBlockCost) {
  rd_rig rig;
  rig.ctx.block_cost = 12345;
  const uint32_t cost = intra_rd_cost_8x8(&rig.ctx);
  block_search_context c = rig.ctx;
  load_cell_source16(&c, c.block_source8[0], rd_rig::luma_pitch);
  set_cell_quant(&c, 700);
  EXPECT_EQ(cost, 4 * intra_cell_rd_cost(&c));
  EXPECT_EQ(rig.ctx.block_cost, 12345u);
}

TEST(RdKernelList, EveryMemberIsFoundBySize) {
  for (const rd_cost_member& m : rd_cost_members) {
    EXPECT_EQ(rd_cost_kernel(m.width, m.height, m.chroma), m.fn);
    EXPECT_EQ(m.name, std::string("rd_cost_") + (m.chroma ? "chroma_" : "luma_") +
                          std::to_string(m.width) + "x" + std::to_string(m.height));
  }
  EXPECT_EQ(rd_cost_kernel(4, 4, true), nullptr);
}

}  // namespace
