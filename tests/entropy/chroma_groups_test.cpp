#include "entropy/chroma_groups.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/block_select.h"
#include "tests/core/level_fixture.h"

namespace vuk {
namespace {

using test::fresh_context;
using test::level_planes;

struct leaf {
  int32_t x, y, level;
  uint32_t group;  // 8 inter, 0 intra
};

// A random luma tree in walk order (split nodes are not listed: they store
// nothing); `mixed` gives each leaf its own random group, otherwise the
// leaves of a subtree share one now and then.
void grow(std::mt19937& rng, std::vector<leaf>& out, int32_t x, int32_t y, int32_t level) {
  if (level > 0 && rng() % 100 < 60) {
    const int32_t h = 1 << (level - 1);
    for (int k = 0; k < 4; ++k) grow(rng, out, x + (k & 1) * h, y + (k >> 1) * h, level - 1);
    return;
  }
  out.push_back({x, y, level, rng() % 4 ? 8u : 0u});
}

// The chroma group by its definition: inter when every luma leaf meeting the
// co-located area (the luma node at level k + 1 over chroma entry (i, j)) is
// inter.
uint32_t derived_group(const std::vector<leaf>& leaves, int32_t k, int32_t i, int32_t j) {
  const int32_t size = 2 << k, ax = i * size, ay = j * size;
  uint32_t g = 8;
  for (const leaf& n : leaves) {
    const int32_t ns = 1 << n.level;
    const bool meets = n.x < ax + size && ax < n.x + ns && n.y < ay + size && ay < n.y + ns;
    if (meets) g &= n.group;
  }
  return g;
}

// Random trees walked as the luma walk does (store at every leaf, merge at
// every climb, moves from the walk-step table): every chroma entry of both
// planes at every level holds the derived group, and nothing outside the
// macroblock changes.
TEST(ChromaGroups, EveryChromaEntryHoldsTheGroupOfItsLumaArea) {
  std::mt19937 rng(5);
  level_planes luma_planes(64, 48, false), cr_planes(64, 48, true), cb_planes(64, 48, true);
  auto luma = fresh_context(), cr = fresh_context(), cb = fresh_context();
  luma_planes.init(luma.get(), 0, 0);
  cr_planes.init(cr.get(), 0, 0);
  cb_planes.init(cb.get(), 0, 0);
  const int mx = 2, my = 1;
  luma_planes.point_mb(luma.get(), mx, my);
  cr_planes.point_mb(cr.get(), mx, my);
  cb_planes.point_mb(cb.get(), mx, my);
  link_chroma_type_maps(luma.get(), cr.get(), cb.get());
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(::testing::Message() << "round " << round);
    for (level_planes* p : {&cr_planes, &cb_planes})
      for (int k = 0; k < chroma_levels; ++k)
        for (uint16_t& e : p->type_store[k]) e = 0x5A5A;
    std::vector<leaf> leaves;
    grow(rng, leaves, 0, 0, 3);
    if (round % 10 == 0)
      for (leaf& n : leaves) n.group = 8;  // all inter
    reset_node_inter_flags(luma.get());
    for (size_t i = 0; i < leaves.size(); ++i) {
      const leaf& n = leaves[i];
      store_node_inter_flag(luma.get(), n.level, n.x, n.y, n.group);
      if (n.level == 3) break;
      const walk_step& s = luma_walk_steps.at[n.level][n.y][n.x];
      merge_node_inter_flags(luma.get(), n.level, n.x, n.y, s.climb);
      if (i + 1 < leaves.size()) {
        // The next leaf lies inside the node the step leads to.
        const int32_t tx = n.x + s.dx, ty = n.y + s.dy, tl = n.level + s.climb;
        ASSERT_EQ(leaves[i + 1].x, tx);
        ASSERT_EQ(leaves[i + 1].y, ty);
        ASSERT_LE(leaves[i + 1].level, tl);
      } else {
        ASSERT_EQ(n.level + s.climb, 3);
      }
    }
    for (level_planes* p : {&cr_planes, &cb_planes}) {
      for (int k = 0; k < chroma_levels; ++k) {
        const int32_t n = 4 >> k;
        const uint16_t* mb = p->types[k] + my * n * p->type_stride[k] + mx * n;
        std::vector<uint16_t> expect = p->type_store[k];
        for (uint16_t& e : expect) e = 0x5A5A;
        for (int32_t j = 0; j < n; ++j) {
          for (int32_t i = 0; i < n; ++i) {
            EXPECT_EQ(mb[j * p->type_stride[k] + i], derived_group(leaves, k, i, j))
                << "level " << k << " entry " << i << "," << j;
            expect[(mb - p->type_store[k].data()) + j * p->type_stride[k] + i] =
                mb[j * p->type_stride[k] + i];
          }
        }
        EXPECT_EQ(p->type_store[k], expect) << "level " << k;
      }
    }
  }
}

// The accumulators by hand: a split 8x8 node whose first 4x4 child is split
// into inter cells with one intra cell, the rest inter.
TEST(ChromaGroups, AccumulatorsRestartAtEveryFinishedParent) {
  level_planes luma_planes(64, 48, false), cr_planes(64, 48, true), cb_planes(64, 48, true);
  auto luma = fresh_context(), cr = fresh_context(), cb = fresh_context();
  luma_planes.init(luma.get(), 0, 0);
  cr_planes.init(cr.get(), 0, 0);
  cb_planes.init(cb.get(), 0, 0);
  luma_planes.point_mb(luma.get(), 0, 0);
  cr_planes.point_mb(cr.get(), 0, 0);
  cb_planes.point_mb(cb.get(), 0, 0);
  link_chroma_type_maps(luma.get(), cr.get(), cb.get());
  reset_node_inter_flags(luma.get());
  const uint32_t* acc = luma->inter_flag_acc;
  store_node_inter_flag(luma.get(), 0, 0, 0, 8);
  merge_node_inter_flags(luma.get(), 0, 0, 0, 0);
  store_node_inter_flag(luma.get(), 0, 1, 0, 0);
  EXPECT_EQ(acc[0], 0u);
  merge_node_inter_flags(luma.get(), 0, 1, 0, 0);
  store_node_inter_flag(luma.get(), 0, 0, 1, 8);
  merge_node_inter_flags(luma.get(), 0, 0, 1, 0);
  store_node_inter_flag(luma.get(), 0, 1, 1, 8);
  merge_node_inter_flags(luma.get(), 0, 1, 1, 1);
  EXPECT_EQ(acc[0], 8u);
  EXPECT_EQ(acc[1], 0u);
  EXPECT_EQ(cr->mb_type_map[0][0], 0);
  // Three inter 4x4 leaves finish the 8x8 node: its chroma level-1 entry is
  // intra, the level-0 entries of the inter leaves inter.
  store_node_inter_flag(luma.get(), 1, 2, 0, 8);
  merge_node_inter_flags(luma.get(), 1, 2, 0, 0);
  store_node_inter_flag(luma.get(), 1, 0, 2, 8);
  merge_node_inter_flags(luma.get(), 1, 0, 2, 0);
  store_node_inter_flag(luma.get(), 1, 2, 2, 8);
  merge_node_inter_flags(luma.get(), 1, 2, 2, 1);
  EXPECT_EQ(acc[1], 8u);
  EXPECT_EQ(acc[2], 0u);
  EXPECT_EQ(cr->mb_type_map[1][0], 0);
  EXPECT_EQ(cb->mb_type_map[1][0], 0);
  EXPECT_EQ(cr->mb_type_map[0][1], 8);
  EXPECT_EQ(cr->mb_type_map[0][cr->entry_stride[0]], 8);
  EXPECT_EQ(cr->mb_type_map[0][cr->entry_stride[0] + 1], 8);
  reset_node_inter_flags(luma.get());
  for (int l = 0; l < 4; ++l) EXPECT_EQ(acc[l], 8u);
}

}  // namespace
}  // namespace vuk
