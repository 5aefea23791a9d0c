// The source loaders: which tiles the block loaders fill for each inside size
// and where they leave block_source16, that widening keeps the 8-bit value,
// the luma tile order of the copy, and that no loader moves the 8-bit source
// pointers. The harness (source_loaders_families.cpp) compares every sample
// with the model.
#include "motion/source_loaders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/threads.h"
#include "motion/distortion_kernels.h"

namespace {

using namespace vuk;

constexpr int16_t untouched = -7;

struct loader_rig {
  static constexpr int luma_pitch = 96, chroma_pitch = 64;
  std::vector<uint8_t> luma = std::vector<uint8_t>(64 * luma_pitch);
  std::vector<uint8_t> chroma[2] = {std::vector<uint8_t>(32 * chroma_pitch),
                                    std::vector<uint8_t>(32 * chroma_pitch)};
  std::vector<int16_t> luma_tiles = std::vector<int16_t>(16 * luma_tile_stride, untouched);
  std::vector<int16_t> chroma_tiles = std::vector<int16_t>(16 * chroma_tile_stride, untouched);
  block_search_context ctx{};

  loader_rig() {
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i * 7 + 3);
    for (auto& p : chroma)
      for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(255 - i * 5);
    ctx.block_source8[0] = luma.data();
    ctx.block_source8[1] = chroma[0].data();
    ctx.block_source8[2] = chroma[1].data();
    ctx.level0_geometry.luma_pitch = luma_pitch;
    ctx.level0_geometry.chroma_pitch = chroma_pitch;
    ctx.source_tiles = luma_tiles.data();
    ctx.source_tiles_chroma = chroma_tiles.data();
  }
};

class SourceLoaders : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
};

TEST_F(SourceLoaders, BlockLoadersFillTheTilesInsideThePicture) {
  struct placement {
    block_kernel loader;
    bool chroma;
    int inside_w, inside_h;
    std::vector<int> tiles;  // tile indices written
    int left_at;             // block_source16, in tiles from the base
  };
  const placement table[] = {
      {load_source_block64, false, 48, 32, {0, 1, 2, 4, 5, 6}, 7},
      {load_source_block64,
       false,
       64,
       64,
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15},
       16},
      {load_source_block64, false, 16, 16, {0}, 1},
      {load_source_block64, false, 16, 48, {0, 4, 8}, 9},
      {load_source_block64, false, 64, 16, {0, 1, 2, 3}, 4},
      {load_source_block64_chroma, true, 48, 32, {0, 1, 2, 4, 5, 6}, 7},
      {load_source_block64_chroma, true, 32, 64, {0, 1, 4, 5, 8, 9, 12, 13}, 14},
      {load_source_block32, false, 32, 32, {0, 1, 2, 3}, 3},
      {load_source_block32, false, 16, 32, {0, 2}, 2},
      {load_source_block32, false, 32, 16, {0, 1}, 1},
      {load_source_block32, false, 16, 16, {0}, 0},
      {load_source_block32_chroma, true, 16, 32, {0, 2}, 2},
      {load_source_block32_chroma, true, 32, 32, {0, 1, 2, 3}, 3},
  };
  for (const placement& p : table) {
    SCOPED_TRACE(std::to_string(p.inside_w) + "x" + std::to_string(p.inside_h) +
                 (p.chroma ? " chroma" : " luma") + " tiles " + std::to_string(p.tiles.size()));
    loader_rig rig;
    rig.ctx.parent_size[0] = p.inside_w;
    rig.ctx.parent_size[1] = p.inside_h;
    p.loader(&rig.ctx);
    const int stride = p.chroma ? chroma_tile_stride : luma_tile_stride;
    const int size = p.chroma ? 128 : 256;
    const std::vector<int16_t>& copy = p.chroma ? rig.chroma_tiles : rig.luma_tiles;
    for (int t = 0; t < 16; ++t) {
      const bool written = std::find(p.tiles.begin(), p.tiles.end(), t) != p.tiles.end();
      int changed = 0;
      for (int i = 0; i < stride; ++i) changed += copy[t * stride + i] != untouched;
      EXPECT_EQ(changed, written ? size : 0) << "tile " << t;
    }
    EXPECT_EQ(rig.ctx.block_source16[p.chroma ? 1 : 0], copy.data() + p.left_at * stride);
    EXPECT_EQ(rig.ctx.block_source8[0], rig.luma.data());
    EXPECT_EQ(rig.ctx.block_source8[1], rig.chroma[0].data());
    EXPECT_EQ(rig.ctx.block_source8[2], rig.chroma[1].data());
  }
}

// Tile (1, 2) of a 64x64 block comes from 16 rows down and 32 samples right,
// in the luma tile order; chroma tile (1, 2) from 8 rows down and 16 right,
// first plane then second.
TEST_F(SourceLoaders, TilesComeFromTheirPlaceInTheBlock) {
  loader_rig rig;
  rig.ctx.parent_size[0] = rig.ctx.parent_size[1] = 64;
  load_source_block64(&rig.ctx);
  load_source_block64_chroma(&rig.ctx);
  const int16_t* tile = rig.luma_tiles.data() + 6 * luma_tile_stride;
  const uint8_t* at = rig.luma.data() + 16 * loader_rig::luma_pitch + 32;
  EXPECT_EQ(tile[0], at[8]);
  EXPECT_EQ(tile[8], at[loader_rig::luma_pitch + 8]);
  EXPECT_EQ(tile[16], at[0]);
  EXPECT_EQ(tile[31], at[loader_rig::luma_pitch + 7]);
  EXPECT_EQ(tile[255], at[15 * loader_rig::luma_pitch + 7]);
  const int16_t* ctile = rig.chroma_tiles.data() + 6 * chroma_tile_stride;
  for (int p = 0; p < 2; ++p) {
    const uint8_t* cat = rig.chroma[p].data() + 8 * loader_rig::chroma_pitch + 16;
    EXPECT_EQ(ctile[64 * p], cat[0]);
    EXPECT_EQ(ctile[64 * p + 9], cat[loader_rig::chroma_pitch + 1]);
    EXPECT_EQ(ctile[64 * p + 63], cat[7 * loader_rig::chroma_pitch + 7]);
  }
}

TEST_F(SourceLoaders, SingleLoadersWriteAtTheirPointerAndKeepIt) {
  loader_rig rig;
  std::fill(rig.luma.begin(), rig.luma.end(), 255);
  int16_t* luma_at = rig.luma_tiles.data() + 100;
  int16_t* chroma_at = rig.chroma_tiles.data() + 50;
  rig.ctx.block_source16[0] = luma_at;
  rig.ctx.block_source16[1] = chroma_at;
  load_source_tile16(&rig.ctx);
  EXPECT_EQ(luma_at[0], 255);  // widened, not scaled
  EXPECT_EQ(luma_at[255], 255);
  EXPECT_EQ(luma_at[256], untouched);
  EXPECT_EQ(luma_at[-1], untouched);
  std::fill(rig.luma_tiles.begin(), rig.luma_tiles.end(), untouched);
  load_source_luma_16x8(&rig.ctx);
  EXPECT_EQ(luma_at[127], 255);
  EXPECT_EQ(luma_at[128], untouched);
  load_source_chroma_8x16(&rig.ctx);
  EXPECT_EQ(chroma_at[31], rig.chroma[0][7 * loader_rig::chroma_pitch + 3]);
  EXPECT_EQ(chroma_at[32], rig.chroma[1][0]);
  EXPECT_EQ(chroma_at[64], untouched);
  load_source_chroma_tile(&rig.ctx);
  EXPECT_EQ(chroma_at[127], rig.chroma[1][7 * loader_rig::chroma_pitch + 7]);
  EXPECT_EQ(chroma_at[128], untouched);
  EXPECT_EQ(rig.ctx.block_source16[0], luma_at);
  EXPECT_EQ(rig.ctx.block_source16[1], chroma_at);
}

}  // namespace
