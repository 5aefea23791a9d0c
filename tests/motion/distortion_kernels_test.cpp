// The distortion kernels on hand-built blocks: the worked sums, the wrap of
// the pyramid composites, where the luma tile order puts each sample, which
// tiles the clipped members sum, the samples the 4x4 chroma member ignores,
// and that no member changes any field but its result. The harness
// (distortion_kernels_families.cpp) checks every member against the model on
// random and extreme data.
#include "motion/distortion_kernels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "core/threads.h"

namespace {

using namespace vuk;

// Planes and source copies for one full-resolution block of up to 64x64:
// a luma plane, two chroma planes, the luma and chroma tile buffers, and a
// context pointing at them.
struct block_rig {
  static constexpr int luma_pitch = 80, chroma_pitch = 48;
  std::vector<uint8_t> luma = std::vector<uint8_t>(64 * luma_pitch, 0);
  std::vector<uint8_t> chroma[2] = {std::vector<uint8_t>(32 * chroma_pitch, 0),
                                    std::vector<uint8_t>(32 * chroma_pitch, 0)};
  std::vector<int16_t> luma_src = std::vector<int16_t>(16 * luma_tile_stride, 0);
  std::vector<int16_t> chroma_src = std::vector<int16_t>(16 * chroma_tile_stride, 0);
  block_search_context ctx{};

  block_rig() {
    ctx.ref8[0] = luma.data();
    ctx.ref8[1] = chroma[0].data();
    ctx.ref8[2] = chroma[1].data();
    ctx.level0_geometry.luma_pitch = luma_pitch;
    ctx.level0_geometry.chroma_pitch = chroma_pitch;
    ctx.source_tiles = luma_src.data();
    ctx.source_tiles_chroma = chroma_src.data();
    ctx.block_source16[0] = luma_src.data();
    ctx.block_source16[1] = chroma_src.data();
    set_inside(32, 32, 64, 64);
  }
  void set_inside(int bw, int bh, int pw, int ph) {
    ctx.block_size[0] = bw;
    ctx.block_size[1] = bh;
    ctx.parent_size[0] = pw;
    ctx.parent_size[1] = ph;
  }
  uint32_t run(block_kernel k) {
    ctx.block_cost = 0xDEADBEEF;
    k(&ctx);
    return ctx.block_cost;
  }
};

class DistortionKernels : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

// A pyramid block pair: source and candidate planes of 16-bit samples.
uint32_t sse16_of(pyramid_kernel k, int w, int h, int16_t src, int16_t cand) {
  const int pitch = 40;
  std::vector<int16_t> s(h * pitch, src), c(h * pitch, cand);
  pyramid_search_context ctx{};
  ctx.src = s.data();
  ctx.cand = c.data();
  ctx.pitch = pitch;
  ctx.pitch_bytes = 2 * pitch;
  k(&ctx);
  (void)w;
  return ctx.dist;
}

TEST_F(DistortionKernels, WorkedSumsAndTheWrapOfTheComposites) {
  struct example {
    int w, h;
    int16_t src, cand;
    uint32_t dist;
  };
  const example examples[] = {
      {32, 32, 0, 4080, 4161011712u},  // 1024 x 4080^2 modulo 2^32
      {16, 16, 0, 4080, 4261478400u},  // exact
      {8, 8, 0, 255, 4161600u},
      {12, 4, 100, 100, 0u},
      // Differences saturate: -65535 to -32768 (squares 2^30, 576 of them wrap
      // to 0), 65535 to 32767.
      {24, 24, 32767, -32768, 0u},
      {4, 4, -32768, 32767, static_cast<uint32_t>(16ull * 32767 * 32767)},
  };
  for (const example& e : examples) {
    SCOPED_TRACE(std::to_string(e.w) + "x" + std::to_string(e.h));
    EXPECT_EQ(sse16_of(me_sse16_kernel(e.w, e.h), e.w, e.h, e.src, e.cand), e.dist);
  }
}

TEST_F(DistortionKernels, EqualBlocksCostNothingAndFullContrastCosts65025PerSample) {
  for (const sse8_member* set : {me_sse8_luma_members, me_sse8_chroma_members}) {
    for (size_t i = 0; i < 17; ++i) {
      const sse8_member& m = set[i];
      SCOPED_TRACE(std::string(m.name));
      const bool chroma = set == me_sse8_chroma_members;
      block_rig rig;
      EXPECT_EQ(rig.run(m.fn), 0u);
      std::fill(rig.luma.begin(), rig.luma.end(), 255);
      for (auto& p : rig.chroma) std::fill(p.begin(), p.end(), 255);
      const uint32_t samples = chroma ? m.width * m.height / 2 : m.width * m.height;
      EXPECT_EQ(rig.run(m.fn), samples * 65025u);
    }
  }
}

// Where the 16x16 member compares each reference sample: a 1 at one reference
// sample costs nothing only against a 1 at its source index.
TEST_F(DistortionKernels, LumaTileOrder) {
  struct placed {
    int row, col, index;
  };
  const placed spots[] = {{0, 8, 0},  {0, 15, 7},   {1, 8, 8},    {1, 15, 15},
                          {0, 0, 16}, {0, 7, 23},   {1, 0, 24},   {1, 7, 31},
                          {2, 8, 32}, {14, 0, 240}, {15, 7, 255}, {15, 15, 239}};
  block_rig rig;
  for (const placed& p : spots) {
    SCOPED_TRACE(std::to_string(p.row) + "," + std::to_string(p.col));
    rig.luma[p.row * block_rig::luma_pitch + p.col] = 1;
    for (int i = 0; i < 256; ++i) {
      rig.luma_src[i] = 1;
      EXPECT_EQ(rig.run(me_sse8_luma_16x16), i == p.index ? 0u : 2u) << "index " << i;
      rig.luma_src[i] = 0;
    }
    rig.luma[p.row * block_rig::luma_pitch + p.col] = 0;
  }
}

// The tiles a grid member sums: each tile is lit by one reference sample of 1
// in turn.
TEST_F(DistortionKernels, ClippedMembersSumTheTilesInsideThePicture) {
  struct clip_case {
    const char* member;
    int block_w, block_h, parent_w, parent_h;
    int cols, rows;  // the tiles expected, from the top-left
  };
  const clip_case cases[] = {
      {"32x32_clipped", 16, 32, 64, 64, 1, 2}, {"32x32_clipped", 16, 16, 64, 64, 1, 1},
      {"32x32_clipped", 32, 16, 64, 64, 2, 1}, {"32x32_clipped", 32, 32, 16, 16, 2, 2},
      {"32x64_clipped", 16, 32, 64, 48, 1, 3}, {"32x64_clipped", 32, 16, 64, 64, 2, 4},
      {"32x64_clipped", 32, 32, 64, 16, 2, 1}, {"64x32_clipped", 32, 32, 48, 64, 3, 2},
      {"64x32_clipped", 16, 16, 64, 64, 4, 1}, {"64x32_clipped", 32, 16, 48, 64, 3, 1},
      {"64x64_clipped", 16, 16, 16, 64, 1, 4}, {"64x64_clipped", 32, 32, 48, 32, 3, 2},
      {"64x64_clipped", 16, 16, 64, 16, 4, 1}, {"64x64", 16, 16, 16, 16, 4, 4},
      {"32x64", 16, 16, 16, 16, 2, 4},         {"32x32", 16, 16, 16, 16, 2, 2},
  };
  for (bool chroma : {false, true})
    for (const clip_case& k : cases) {
      const std::string name = std::string(chroma ? "me_sse8_chroma_" : "me_sse8_luma_") + k.member;
      SCOPED_TRACE(name + " inside " + std::to_string(k.block_w) + "x" + std::to_string(k.block_h) +
                   " / " + std::to_string(k.parent_w) + "x" + std::to_string(k.parent_h));
      block_kernel fn = nullptr;
      for (const sse8_member& m : chroma ? me_sse8_chroma_members : me_sse8_luma_members)
        if (m.name == name) fn = m.fn;
      ASSERT_NE(fn, nullptr);
      block_rig rig;
      rig.set_inside(k.block_w, k.block_h, k.parent_w, k.parent_h);
      for (int r = 0; r < 4; ++r)
        for (int t = 0; t < 4; ++t) {
          uint8_t& s = chroma ? rig.chroma[1][(8 * r + 3) * block_rig::chroma_pitch + 8 * t + 5]
                              : rig.luma[(16 * r + 7) * block_rig::luma_pitch + 16 * t + 9];
          s = 1;
          const bool summed = r < k.rows && t < k.cols;
          const int w = std::stoi(std::string(k.member)), h = std::stoi(k.member + 3);
          if (16 * r < h && 16 * t < w) {
            EXPECT_EQ(rig.run(fn), summed ? 1u : 0u) << r << "," << t;
          }
          s = 0;
        }
    }
}

// The 4x4 chroma member compares samples 0-3 and 8-11 of its source with
// columns 0 and 1 of two rows of each chroma plane, nothing else.
TEST_F(DistortionKernels, Chroma4x4IgnoresItsPaddingSamplesAndColumnsTwoAndThree) {
  block_rig rig;
  for (int i : {4, 5, 6, 7, 12, 13, 14, 15}) rig.chroma_src[i] = 200;
  for (int p = 0; p < 2; ++p)
    for (int r = 0; r < 2; ++r)
      for (int col : {2, 3}) rig.chroma[p][r * block_rig::chroma_pitch + col] = 77;
  EXPECT_EQ(rig.run(me_sse8_chroma_4x4), 0u);
  const int used[] = {0, 1, 2, 3, 8, 9, 10, 11};
  for (int i : used) {
    rig.chroma_src[i] = 3;
    EXPECT_EQ(rig.run(me_sse8_chroma_4x4), 9u) << i;
    rig.chroma_src[i] = 0;
  }
  // Source sample i meets plane i / 8, row (i / 2) % 2, column i % 2.
  for (int i : used) {
    rig.chroma[i / 8][((i / 2) % 2) * block_rig::chroma_pitch + i % 2] = 3;
    rig.chroma_src[i] = 3;
    EXPECT_EQ(rig.run(me_sse8_chroma_4x4), 0u) << i;
    rig.chroma[i / 8][((i / 2) % 2) * block_rig::chroma_pitch + i % 2] = 0;
    rig.chroma_src[i] = 0;
  }
}

// Every member changes its result field and nothing else: pointers (the
// reference pointer of the 64x64 members included) stay as they were.
TEST_F(DistortionKernels, MembersLeaveEveryFieldButTheResult) {
  std::mt19937 rng(5);
  auto scramble = [&](auto& v) {
    for (auto& x : v) x = static_cast<std::remove_reference_t<decltype(x)>>(rng() & 255);
  };
  for (const sse8_member* set : {me_sse8_luma_members, me_sse8_chroma_members})
    for (size_t i = 0; i < 17; ++i) {
      SCOPED_TRACE(std::string(set[i].name));
      block_rig rig;
      scramble(rig.luma);
      scramble(rig.chroma[0]);
      scramble(rig.chroma[1]);
      scramble(rig.luma_src);
      scramble(rig.chroma_src);
      rig.set_inside(32, 16, 48, 32);
      block_search_context before;
      std::memcpy(&before, &rig.ctx, sizeof before);
      set[i].fn(&rig.ctx);
      before.block_cost = rig.ctx.block_cost;
      EXPECT_EQ(std::memcmp(&before, &rig.ctx, sizeof before), 0);
    }
  for (const sse16_member& m : me_sse16_members) {
    SCOPED_TRACE(std::string(m.name));
    std::vector<int16_t> s(32 * 40, 9), c(32 * 40, 3);
    pyramid_search_context ctx;
    std::memset(&ctx, 0x5A, sizeof ctx);
    ctx.src = s.data();
    ctx.cand = c.data();
    ctx.pitch = 40;
    ctx.pitch_bytes = 80;
    pyramid_search_context before;
    std::memcpy(&before, &ctx, sizeof before);
    m.fn(&ctx);
    EXPECT_EQ(ctx.dist, 36u * m.width * m.height);
    before.dist = ctx.dist;
    EXPECT_EQ(std::memcmp(&before, &ctx, sizeof before), 0);
  }
}

TEST(DistortionKernelLists, EveryMemberIsFoundBySize) {
  EXPECT_EQ(me_sse8_luma_kernel(64, 64, true), me_sse8_luma_64x64_clipped);
  EXPECT_EQ(me_sse8_luma_kernel(16, 8), me_sse8_luma_16x8);
  EXPECT_EQ(me_sse8_chroma_kernel(4, 8), me_sse8_chroma_4x8);
  EXPECT_EQ(me_sse8_luma_kernel(16, 16, true), nullptr);
  EXPECT_EQ(me_sse16_kernel(24, 32), me_sse16_24x32);
  EXPECT_EQ(me_sse16_kernel(12, 24), nullptr);
  for (const sse16_member& m : me_sse16_members)
    EXPECT_EQ(m.name, "me_sse16_" + std::to_string(m.width) + "x" + std::to_string(m.height));
  for (const sse8_member* set : {me_sse8_luma_members, me_sse8_chroma_members})
    for (size_t i = 0; i < 17; ++i) {
      const sse8_member& m = set[i];
      const std::string plane = set == me_sse8_luma_members ? "luma" : "chroma";
      EXPECT_EQ(m.name, "me_sse8_" + plane + "_" + std::to_string(m.width) + "x" +
                            std::to_string(m.height) + (m.clipped ? "_clipped" : ""));
      EXPECT_EQ(find_sse8_kernel(
                    set == me_sse8_luma_members ? me_sse8_luma_members : me_sse8_chroma_members,
                    m.width, m.height, m.clipped),
                m.fn);
    }
}

}  // namespace
