#include "analysis/second_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <utility>

#include "pattern/node_contract.h"
#include "tests/analysis/decision_grammar.h"
#include "tests/analysis/second_pass_rig.h"
#include "tests/entropy/partition_rig.h"

namespace vuk {
namespace {

using namespace analysis_test;

struct frame_case {
  int32_t width, height, log2_partitions;
};
constexpr frame_case frame_cases[] = {{64, 48, 0}, {96, 64, 2}, {128, 80, 3}};

// (level, mode byte) of every node of a plane's stream, read as the
// grammar reads it.
void collect_codes(const test::plane_decisions& d, int root, std::set<std::pair<int, int>>& seen) {
  size_t at = 0;
  auto node = [&](auto&& self, int level) -> void {
    if (at >= d.modes.size()) return;
    const int mode = d.modes[at++];
    seen.insert({level, mode});
    if (level > 0 && mode == 1)
      for (int j = 0; j < 4; ++j) self(self, level - 1);
  };
  while (at < d.modes.size()) node(node, root);
}

// Every partition's streams follow the coders' grammar after the fast first
// pass, for key, intra and inter frames over randomized content.
TEST(SecondPass, StreamsFollowTheGrammar) {
  std::set<std::pair<int, int>> seen[2];
  for (const frame_case& fc : frame_cases) {
    second_pass_frame frame(fc.width, fc.height, fc.log2_partitions);
    for (uint32_t kind = 0; kind < 3; ++kind) {
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE(::testing::Message()
                     << fc.width << "x" << fc.height << " kind " << kind << " seed " << seed);
        frame.randomize(kind, seed * 7 + kind);
        frame.decide(0);
        for (int32_t s = 0; s < frame.partitions; ++s) {
          const test::partition_decisions d =
              test::gather_decisions(*frame.context().slice_table, s, 1);
          for (const std::string& m :
               test::check_decision_grammar(d, frame.partition_mbs(s), kind == 2)) {
            ADD_FAILURE() << "partition " << s << ": " << m;
          }
          collect_codes(d.planes[plane_luma], 3, seen[0]);
          collect_codes(d.planes[plane_cr], 2, seen[1]);
          collect_codes(d.planes[plane_cb], 2, seen[1]);
        }
      }
    }
  }
  // The content reached the codes of every kind of node: Rest 4x4, zero
  // cells and zero nodes, groups and inter directions, splits.
  const std::pair<int, int> luma_codes[] = {{0, 1}, {0, 14}, {1, 9},  {2, 9},  {3, 9},
                                            {3, 1}, {2, 1},  {1, 1},  {3, 6},  {2, 7},
                                            {1, 6}, {2, 14}, {1, 15}, {2, 10}, {0, 2}};
  const std::pair<int, int> chroma_codes[] = {{0, 9}, {0, 14}, {1, 9}, {2, 9}, {2, 1},
                                              {1, 1}, {2, 15}, {1, 6}, {0, 5}, {1, 10}};
  for (const auto& c : luma_codes) EXPECT_TRUE(seen[0].count(c)) << c.first << ":" << c.second;
  for (const auto& c : chroma_codes) EXPECT_TRUE(seen[1].count(c)) << c.first << ":" << c.second;
}

// The whole frame's stream of one plane and kind: partitions in order,
// which is raster order.
test::plane_decisions frame_decisions(second_pass_frame& frame, int plane) {
  test::plane_decisions all;
  for (int32_t s = 0; s < frame.partitions; ++s) {
    const test::partition_decisions d = test::gather_decisions(*frame.context().slice_table, s, 1);
    const test::plane_decisions& p = d.planes[plane];
    all.modes.insert(all.modes.end(), p.modes.begin(), p.modes.end());
    all.weights.insert(all.weights.end(), p.weights.begin(), p.weights.end());
    all.values.insert(all.values.end(), p.values.begin(), p.values.end());
  }
  return all;
}

// Walks the trees of one plane against its type maps: an unsplit node's
// entry is the writer's code of its mode; a split node's the split code,
// with the all-inter mark where the luma pass sets it. Returns, per
// macroblock, the inter flags of the luma leaves by 2x2 cell.
struct tree_check {
  second_pass_frame& frame;
  int plane;
  const test::plane_decisions& d;
  size_t at = 0;
  size_t value_at = 0;
  bool leaves[8][8] = {};
  int splits[4] = {};
  int inter_splits[4] = {};  // split nodes whose leaves are all inter
  int mixed_splits[4] = {};

  int16_t sample(int16_t* const* pyramid, int level, int32_t x, int32_t y) {
    const plane_analysis_context& p = frame.plane(plane);
    const ptrdiff_t pitch =
        plane == plane_luma ? p.level_pitch_of[level] : p.chroma_pitch[std::min(level, 3)];
    return pyramid[level][y * pitch + x];
  }

  uint16_t entry(int level, int32_t x, int32_t y) {
    const mb_level_context& lc = frame.plane(plane).level_context;
    return lc.mb_type_map[level][lc.entry_row_offset[level][y] + x];
  }

  // Returns 1 when every leaf below is inter, 0 when none, -1 mixed.
  int node(int level, int32_t x, int32_t y) {
    const int mode = d.modes.at(at++);
    const bool chroma = plane != plane_luma;
    if (level > 0 && mode == 1) {
      ++splits[level];
      int all = -2;
      for (int j = 0; j < 4; ++j) {
        const int f = node(level - 1, 2 * x + (j & 1), 2 * y + (j >> 1));
        all = all == -2 ? f : all == f ? f : -1;
      }
      inter_splits[level] += all == 1 ? 1 : 0;
      mixed_splits[level] += all == -1 ? 1 : 0;
      uint16_t want;
      if (chroma) {
        want = level == 2 ? 0x81 : 0x41;
      } else {
        want = level == 3 ? (all == 1 ? 0x2C1 : 0xC1) : level == 2 ? 0x81 : 0x41;
        if (level < 3 && all == 1) want |= 0x200;
      }
      EXPECT_EQ(entry(level, x, y), want)
          << "split at level " << level << " (" << x << ", " << y << ")";
      return all;
    }
    EXPECT_EQ(entry(level, x, y), node_entry(level, mode, level))
        << "mode " << mode << " at level " << level << " (" << x << ", " << y << ")";
    const int32_t n = 1 << level;
    const bool inter = (mode & 8) != 0;
    // Rest carries the sample one level up, a cell's Rest 4x4 its four
    // samples, each from its own plane's source or residual pyramid.
    const plane_analysis_context& p = frame.plane(plane);
    int16_t* const* pyramid = inter ? p.at_mb.residual_pyramid : p.at_mb.source_pyramid;
    const int values = test::grammar_detail::node_values(level, static_cast<uint32_t>(mode));
    if ((mode & 7) == 0) {
      EXPECT_EQ(d.values.at(value_at), sample(pyramid, level + 1, x, y))
          << "Rest at level " << level << " (" << x << ", " << y << ")";
    } else if (level == 0 && (mode & 7) == 1) {
      for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(d.values.at(value_at + i), sample(pyramid, 0, 2 * x + (i & 1), 2 * y + (i >> 1)))
            << "Rest 4x4 at (" << x << ", " << y << ") value " << i;
      }
    }
    value_at += static_cast<size_t>(std::max(values, 0));
    if (!chroma)
      for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c) leaves[y * n + r][x * n + c] = inter;
    return inter ? 1 : 0;
  }
};

// After every pass of a frame the type maps hold what the streams say:
// each node's code, the split codes and the all-inter marks.
TEST(SecondPass, TypeMapsAgreeWithTheStreams) {
  int splits[2][4] = {}, inter_splits[2][4] = {}, mixed_splits[2][4] = {};
  for (uint32_t kind = 0; kind < 3; ++kind) {
    second_pass_frame frame(96, 64, 1);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " seed " << seed);
      frame.randomize(kind, seed);
      frame.decide(0);
      for (int plane = 0; plane < 3; ++plane) {
        const test::plane_decisions d = frame_decisions(frame, plane);
        tree_check t{frame, plane, d};
        for (int32_t row = 0; row < frame.rows; ++row) {
          for (int32_t col = 0; col < frame.cols; ++col) {
            frame.position(plane, col, row);
            t.node(plane == plane_luma ? 3 : 2, 0, 0);
          }
        }
        EXPECT_EQ(t.at, d.modes.size());
        EXPECT_EQ(t.value_at, d.values.size());
        const int c = plane == plane_luma ? 0 : 1;
        for (int l = 1; l < 4; ++l) {
          splits[c][l] += t.splits[l];
          inter_splits[c][l] += t.inter_splits[l];
          mixed_splits[c][l] += t.mixed_splits[l];
        }
      }
    }
  }
  // Splits happened at every level of both trees, all-inter ones and, above
  // the luma 4x4, mixed ones.
  for (int l = 1; l < 4; ++l) {
    EXPECT_GT(splits[0][l], 0) << "luma level " << l;
    EXPECT_GT(inter_splits[0][l], 0) << "luma level " << l;
    if (l > 1) {
      EXPECT_GT(mixed_splits[0][l], 0) << "luma level " << l;
    }
  }
  for (int l = 1; l < 3; ++l) {
    EXPECT_GT(splits[1][l], 0) << "chroma level " << l;
    EXPECT_GT(inter_splits[1][l], 0) << "chroma level " << l;
  }
}

// The luma pass leaves in both chroma type maps, at exactly the entries
// co-located with each macroblock, 8 where every luma leaf of the
// co-located area is inter and 0 elsewhere; everything else keeps its
// canary.
TEST(SecondPass, LumaMarksTheColocatedChromaEntries) {
  constexpr uint16_t canary = 0x7A5A;
  int shapes[3] = {};  // whole, split all alike, mixed
  for (uint32_t seed = 1; seed <= 6; ++seed) {
    second_pass_frame frame(64, 48, 0);
    frame.randomize(2, seed);
    frame.rewind_streams();
    frame.each_mb(plane_luma, select_first_pass(0, plane_luma), false);
    // Canaries over every chroma entry, the row above and the spare column.
    for (int pi : {plane_cr, plane_cb}) {
      plane_analysis_context& p = frame.plane(pi);
      for (int l = 0; l < 3; ++l) {
        const int32_t stride = p.level_context.entry_stride[l];
        const int32_t rows = 48 >> (l + 2);
        std::fill(p.type_map[l] - stride, p.type_map[l] + rows * stride, canary);
      }
    }
    frame.each_mb(plane_luma, decide_block_luma, true);
    frame.count_streams();
    const test::plane_decisions d = frame_decisions(frame, plane_luma);
    tree_check t{frame, plane_luma, d};
    for (int32_t row = 0; row < frame.rows; ++row) {
      for (int32_t col = 0; col < frame.cols; ++col) {
        frame.position(plane_luma, col, row);
        const int all = t.node(3, 0, 0);
        ++shapes[t.splits[3] == 0 ? 0 : all == -1 ? 2 : 1];
        t.splits[3] = 0;
        // Expected marks from the leaves: chroma level l entry (x, y)
        // covers the luma node of level l + 1.
        for (int pi : {plane_cr, plane_cb}) {
          const plane_analysis_context& p = frame.plane(pi);
          for (int l = 0; l < 3; ++l) {
            const int32_t n = 2 << l, per_mb = 4 >> l;
            const int32_t stride = p.level_context.entry_stride[l];
            for (int32_t y = 0; y < per_mb; ++y) {
              for (int32_t x = 0; x < per_mb; ++x) {
                bool inter = true;
                for (int32_t r = 0; r < n; ++r)
                  for (int32_t c = 0; c < n; ++c) inter = inter && t.leaves[y * n + r][x * n + c];
                const uint16_t got = p.type_map[l][(row * per_mb + y) * stride + col * per_mb + x];
                EXPECT_EQ(got, inter ? 8 : 0)
                    << "plane " << pi << " level " << l << " mb (" << col << ", " << row
                    << ") entry (" << x << ", " << y << ")";
              }
            }
          }
        }
      }
    }
    for (int pi : {plane_cr, plane_cb}) {
      plane_analysis_context& p = frame.plane(pi);
      for (int l = 0; l < 3; ++l) {
        const int32_t stride = p.level_context.entry_stride[l];
        const int32_t width = 64 >> (l + 2), rows = 48 >> (l + 2);
        for (int32_t y = -1; y < rows; ++y) {
          for (int32_t x = 0; x < stride; ++x) {
            if (y < 0 || x >= width) {
              EXPECT_EQ(p.type_map[l][y * stride + x], canary);
            }
          }
        }
      }
    }
  }
  for (int k = 0; k < 3; ++k) EXPECT_GT(shapes[k], 0) << "macroblock shape " << k;
}

// The streams of a few frames (key, intra, two inter) go through the real
// partition coders, and a reader walk with the decoder's syntax readers
// takes every node code of every plane back and ends at each partition's
// last byte.
TEST(SecondPass, StreamsCodeAndReadBack) {
  constexpr int32_t width = 96, height = 64, log2_partitions = 1;
  second_pass_frame frame(width, height, log2_partitions);
  const test::reference_levels refs(width, height, 9);
  test::coder_rig rig(width, height, log2_partitions, 1, refs.planes);
  test::coder_rig reader(width, height, log2_partitions, 1, refs.planes);
  const uint32_t kinds[] = {0, 1, 2, 2};
  for (int k = 0; k < 4; ++k) {
    SCOPED_TRACE(::testing::Message() << "frame " << k);
    frame.randomize(kinds[k], 40 + static_cast<uint32_t>(k));
    frame.decide(0);
    const bool inter = kinds[k] == 2;
    const int32_t mode = kinds[k] == 0 ? partitions_key
                         : inter       ? partitions_residual
                                       : partitions_intra;
    if (inter) test::run_stage(rig, 1, nullptr, partitions_side_info);
    test::run_stage(rig, 1, frame.context().slice_table, mode);
    for (int32_t s = 0; s < frame.partitions; ++s) {
      SCOPED_TRACE(::testing::Message() << "partition " << s);
      EXPECT_EQ(rig.table.overflow[s], 0u);
      const test::partition_readout r = test::read_partition(
          reader, s, rig.table.data[s], rig.table.sizes[s], mode == partitions_key, inter);
      EXPECT_FALSE(r.overrun);
      EXPECT_TRUE(r.ended_at_last_byte);
      const test::partition_decisions d =
          test::gather_decisions(*frame.context().slice_table, s, 1);
      for (int p = 0; p < 3; ++p) EXPECT_EQ(r.codes[p], d.planes[p].modes) << "plane " << p;
    }
  }
}

}  // namespace
}  // namespace vuk
