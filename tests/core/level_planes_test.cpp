#include "core/level_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <vector>

#include "core/geometry.h"

namespace vuk {
namespace {

struct interval {
  int64_t begin, end;
  const char* what;
};

// Every plane block and map of a plan with its extent in bytes: plane blocks
// from their first bordered sample (plus the 256 bytes the chroma levels
// reach into), maps from their spare row. Each block starts a 64-byte
// boundary.
std::vector<interval> plan_intervals(const level_planes_plan& plan, int32_t w, int32_t h) {
  std::vector<interval> out;
  for (int c = 0; c < 3; ++c) {
    const int chroma = c != 0;
    for (uint32_t l = 0; l < (chroma ? 3u : 4u); ++l) {
      const int64_t origin = 2 * int64_t{level_origin_offset(w, l, chroma)};
      const int64_t bytes = 2 * level_plane_size(w, h, l, chroma) + plane_gap_bytes;
      for (auto [offset, what] :
           {std::pair{plan.value[c][l], "value"}, std::pair{plan.diff[c][l], "diff"},
            std::pair{plan.ref[c][l], "ref"}}) {
        if (offset < 0) continue;
        out.push_back({offset - origin, offset - origin + bytes, what});
      }
      const int shift = static_cast<int>(l) + 1 + chroma;
      const int64_t row = 2 * int64_t{w >> shift};
      out.push_back({plan.type_map[c][l] - row, plan.type_map[c][l] + row * (h >> shift), "map"});
    }
  }
  return out;
}

TEST(LevelPlanes, PlanIsDisjointAlignedAndInside) {
  const std::pair<int32_t, int32_t> sizes[] = {
      {64, 32}, {64, 48}, {176, 144}, {1920, 1088}, {16384, 16384}, {16384, 32}, {64, 16384}};
  for (auto [w, h] : sizes) {
    for (bool refs : {false, true}) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + (refs ? " refs" : ""));
      const level_planes_plan plan = plan_level_planes(w, h, refs);
      std::vector<interval> parts = plan_intervals(plan, w, h);
      EXPECT_EQ(parts.size(), refs ? 37u : 30u);
      std::sort(parts.begin(), parts.end(),
                [](const interval& a, const interval& b) { return a.begin < b.begin; });
      EXPECT_GE(parts.front().begin, 256);
      for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].begin % 64, 0) << parts[i].what;
        if (i + 1 < parts.size()) {
          EXPECT_LE(parts[i].end, parts[i + 1].begin) << parts[i].what;
        }
      }
      EXPECT_LE(parts.back().end + 192 + 256, plan.size);
      EXPECT_EQ(plan.size % 64, 0);
      // Reference planes only from level 1, only when asked for.
      for (int c = 0; c < 3; ++c) {
        EXPECT_EQ(plan.ref[c][0], -1);
        EXPECT_EQ(plan.ref[c][1] >= 0, refs);
      }
      EXPECT_EQ(plan.value[1][3], -1);
      EXPECT_EQ(plan.type_map[2][3], -1);
    }
  }
}

// The largest picture's plan is computed in 64 bits: it exceeds 2^31 bytes.
TEST(LevelPlanes, LargestPictureSize) {
  const int64_t size = plan_level_planes(16384, 16384, true).size;
  const int64_t luma0 = 2 * level_plane_size(16384, 16384, 0, 0);
  EXPECT_GT(size, int64_t{1} << 31);
  EXPECT_GT(size, 4 * luma0);
  EXPECT_LT(size, 6 * luma0);
}

// A layout into poisoned memory zeroes the whole region and points every set
// at the plan's offsets; absent reference planes take the value planes.
TEST(LevelPlanes, LayoutZeroesAndPoints) {
  for (bool refs : {false, true}) {
    const level_planes_plan plan = plan_level_planes(64, 48, refs);
    void* mem = std::aligned_alloc(64, static_cast<size_t>(plan.size));
    auto* start = static_cast<uint8_t*>(mem);
    std::memset(start, 0xA5, static_cast<size_t>(plan.size));
    level_plane_sets sets{};
    EXPECT_EQ(layout_level_planes(plan, start, sets), start + plan.size);
    EXPECT_TRUE(std::all_of(start, start + plan.size, [](uint8_t b) { return b == 0; }));
    for (int c = 0; c < 3; ++c)
      for (int l = 0; l < (c ? 3 : 4); ++l) {
        EXPECT_EQ(reinterpret_cast<uint8_t*>(sets[c].value[l]), start + plan.value[c][l]);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(sets[c].diff[l]), start + plan.diff[c][l]);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(sets[c].type_map[l]), start + plan.type_map[c][l]);
        if (l == 0 || !refs)
          EXPECT_EQ(sets[c].ref[l], sets[c].value[l]);
        else
          EXPECT_EQ(reinterpret_cast<uint8_t*>(sets[c].ref[l]), start + plan.ref[c][l]);
      }
    EXPECT_EQ(sets[1].value[3], nullptr);
    std::free(mem);
  }
}

// A deferred layout writes nothing into the region and records it whole: the
// threads' shares then leave the memory as the immediate layout does.
TEST(LevelPlanes, DeferredZeroingMatchesTheImmediateLayout) {
  const level_planes_plan plan = plan_level_planes(96, 64, true);
  const size_t bytes = static_cast<size_t>(plan.size);
  void* mem = std::aligned_alloc(64, bytes);
  auto* start = static_cast<uint8_t*>(mem);
  std::memset(start, 0xA5, bytes);
  level_plane_sets now{};
  layout_level_planes(plan, start, now);
  const std::vector<uint8_t> immediate(start, start + bytes);

  std::memset(start, 0xA5, bytes);
  zero_spans spans{};
  level_plane_sets later{};
  EXPECT_EQ(layout_level_planes(plan, start, later, &spans), start + plan.size);
  EXPECT_TRUE(std::all_of(start, start + bytes, [](uint8_t b) { return b == 0xA5; }));
  ASSERT_EQ(spans.count, 1);
  EXPECT_EQ(spans.start[0], start);
  EXPECT_EQ(spans.bytes[0], plan.size);
  EXPECT_EQ(std::memcmp(&now, &later, sizeof now), 0);
  for (int32_t t = 0; t < 3; ++t) zero_thread_share(spans, t, 3);
  EXPECT_EQ(std::vector<uint8_t>(start, start + bytes), immediate);
  std::free(mem);
}

}  // namespace
}  // namespace vuk
