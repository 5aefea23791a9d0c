#include "analysis/second_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <memory>
#include <set>
#include <utility>
#include <vector>

#include "analysis/node_weights.h"
#include "analysis/second_pass_nodes.h"
#include "core/block_select.h"
#include "pattern/node_contract.h"
#include "tests/analysis/decision_grammar.h"
#include "tests/analysis/second_pass_rig.h"
#include "tests/entropy/partition_rig.h"
#include "transform/cell_kernels.h"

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

// Every partition's streams follow the coders' grammar after each form of
// the first pass, for key, intra and inter frames over randomized content.
TEST(SecondPass, StreamsFollowTheGrammar) {
  std::set<std::pair<int, int>> seen[2];
  for (const frame_case& fc : frame_cases) {
    second_pass_frame frame(fc.width, fc.height, fc.log2_partitions);
    for (uint32_t kind = 0; kind < 3; ++kind) {
      for (uint32_t run = 0; run < 24; ++run) {
        // After each form of the first pass: fast, medium, slow.
        const uint32_t seed = run / 3 + 1;
        const int32_t tr_mode = static_cast<int32_t>(run % 3);
        SCOPED_TRACE(::testing::Message() << fc.width << "x" << fc.height << " kind " << kind
                                          << " seed " << seed << " work mode " << tr_mode);
        frame.randomize(kind, seed * 7 + kind);
        frame.decide(tr_mode);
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
  // Chroma: the luma leaves of the macroblock are mixed, and how many inter
  // 4x4 nodes stopped below such a root.
  bool root_mixed = false;
  int inter_4x4_under_mixed = 0;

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
    if (chroma && level == 1 && inter && root_mixed) ++inter_4x4_under_mixed;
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
  int inter_4x4_under_mixed = 0;
  for (uint32_t kind = 0; kind < 3; ++kind) {
    second_pass_frame frame(96, 64, 1);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      SCOPED_TRACE(::testing::Message() << "kind " << kind << " seed " << seed);
      frame.randomize(kind, seed);
      frame.decide(0);
      std::vector<bool> mixed_mb;
      for (int plane = 0; plane < 3; ++plane) {
        const test::plane_decisions d = frame_decisions(frame, plane);
        tree_check t{frame, plane, d};
        for (int32_t row = 0; row < frame.rows; ++row) {
          for (int32_t col = 0; col < frame.cols; ++col) {
            frame.position(plane, col, row);
            if (plane == plane_luma) {
              mixed_mb.push_back(t.node(3, 0, 0) == -1);
            } else {
              t.root_mixed = mixed_mb[static_cast<size_t>(row * frame.cols + col)];
              t.node(2, 0, 0);
            }
          }
        }
        inter_4x4_under_mixed += t.inter_4x4_under_mixed;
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
  // A chroma 4x4 node with uniform inter flags stops below a root whose
  // flags are mixed.
  EXPECT_GT(inter_4x4_under_mixed, 0);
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

// The streams of a few frames (key, intra, two inter; after the fast,
// medium, slow and fast first pass) go through the real partition coders, and a reader walk with
// the decoder's syntax readers takes every node code of every plane back and ends at each
// partition's last byte.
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
    frame.decide(k % 3);  // fast, medium, slow, fast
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

// --- Ties ---------------------------------------------------------------

// Cell kernels that predict zero, and a node coder that reconstructs the
// values exactly at no bits: a try then costs the squares of its source
// samples plus its rate offset term.
template <int Slot>
void zero_prediction(mb_level_context* c, uint16_t*) {
  const int n = Slot >= enc_group_vert4 && Slot != enc_vert4_inter ? 4 : 2;
  for (int r = 0; r < n; ++r)
    for (int k = 0; k < n; ++k) c->cell_pred_out[r * c->cell_pred_pitch + k] = 0;
}

const cell_kernel_set* zero_prediction_kernels() {
  static const cell_kernel_set set = [] {
    cell_kernel_set s = *init_cell_kernel_tables(1);
    [&]<int... I>(std::integer_sequence<int, I...>) {
      ((s.predict_enc[I] = zero_prediction<I>), ...);
    }
    (std::make_integer_sequence<int, enc_slot_count>{});
    return s;
  }();
  return &set;
}

void exact_coder(mb_level_context* ctx, const int16_t* values, uint32_t mode) {
  const uint32_t m = mode & 7;
  const int n = m == 0 ? 1 : (m == 1 || m >= 6) ? 4 : 2;
  for (int i = 0; i < n; ++i) ctx->node_params[i] = values[i];
  ctx->node_bits = 0;
}

// Four samples whose squares sum to s (every count is a sum of four squares).
std::array<int16_t, 4> four_squares(uint32_t s) {
  const auto root = [](uint32_t v) {
    uint32_t r = static_cast<uint32_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
  };
  for (uint32_t a = root(s); a + 64 > root(s) && a <= root(s); --a) {
    for (uint32_t b = root(s - a * a); b + 64 > root(s - a * a) && b <= a; --b) {
      const uint32_t r = s - a * a - b * b;
      for (uint32_t c = root(r); c + 1 > 0 && c <= b; --c) {
        const uint32_t d = root(r - c * c);
        if (d * d == r - c * c) {
          return {static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(c),
                  static_cast<int16_t>(d)};
        }
        if (c == 0) break;
      }
      if (b == 0) break;
    }
    if (a == 0) break;
  }
  ADD_FAILURE() << "no four squares for " << s;
  return {};
}

// One macroblock's luma context at the weights a 4x4 node at (0, 0) and its
// first cell see, with the test's kernels and coder; appends go to
// partition 0.
struct tie_rig {
  second_pass_frame frame{32, 32, 0};
  plane_analysis_context& p = frame.plane(plane_luma);
  uint32_t bi = 0;
  explicit tie_rig(uint32_t kind) {
    frame.randomize(kind, 17);
    p.cell_kernels = zero_prediction_kernels();
    p.node_coder = exact_coder;
    frame.rewind_streams();
    frame.position(plane_luma, 0, 0);
    const partition_cursor_set& cur = p.partition_cursors;
    p.active_streams = {cur.param[0], cur.weight[0], cur.mode[0]};
  }
  // The ancestors' weights, as the 4x4 node at (0, 0) finds them.
  void weigh_ancestors() {
    mb_level_context* lc = &p.level_context;
    select_luma_block_16x16(lc);
    p.node_position[0] = p.node_position[1] = 0;
    block_factor_luma(&p);
    node_weight_luma_16x16(&p);
    select_luma_block_8x8(lc, 0, 0);
    node_weight_luma_8x8(&p);
  }
  // The weights down to the first cell; returns the cell's NW.
  uint32_t weigh_first_cell() {
    weigh_ancestors();
    select_luma_block_4x4(&p.level_context, 0, 0);
    node_weight_luma_4x4(&p);
    bi = luma_4x4_inverse_brightness(&p);
    select_luma_block_2x2(&p.level_context, 0, 0);
    return node_weight_luma_cell(&p, bi).nw;
  }
  uint8_t first_mode() const { return *p.partition_cursors.mode[0]; }
  void put_cell(int16_t* plane, int level, const std::array<int16_t, 4>& v) {
    const ptrdiff_t pitch = p.level_pitch_of[level];
    for (int i = 0; i < 4; ++i) plane[(i >> 1) * pitch + (i & 1)] = v[i];
  }
};

// Every acceptance test is strict: at equality the try is refused, one
// below it is taken. A cell whose Rest cost plus 12288 equals NW; an inter
// cell whose zero-cell distortion equals (24 NW + 8) >> 4; a 4x4 node whose
// 2 x (Rest cost + Fa) equals NW.
TEST(SecondPass, TiesReject) {
  for (int below = 0; below < 2; ++below) {
    SCOPED_TRACE(::testing::Message() << "below " << below);
    {
      tie_rig t(0);
      const uint32_t nw = t.weigh_first_cell();
      const uint32_t rate = (32 * nw + 256) >> 9;
      ASSERT_GT(nw, 12288 + rate + 1);
      t.put_cell(t.p.at_mb.source_pyramid[0], 0, four_squares(nw - 12288 - rate - below));
      decide_cell_luma_intra(&t.p, t.bi);
      EXPECT_EQ(t.first_mode() == mode_rest, below == 1) << "intra cell, NW " << nw;
    }
    {
      tie_rig t(2);
      const uint32_t nw = t.weigh_first_cell();
      t.put_cell(t.p.at_mb.residual_pyramid[0], 0,
                 four_squares(((24 * nw + 8) >> 4) - static_cast<uint32_t>(below)));
      decide_cell_luma_inter(&t.p, t.bi);
      EXPECT_EQ(t.first_mode() == mode_vert4_inter, below == 1) << "inter cell, NW " << nw;
    }
    {
      // Fa = 0; the own energy moves NW until it is even.
      tie_rig t(0);
      uint32_t* f0 = t.p.at_mb.energy_l1_at_l2;
      uint32_t* own = t.p.at_mb.energy_l2;
      f0[0] = 0;
      uint32_t nw = 1;
      for (uint32_t o = 1000; (nw & 1) != 0 && o < 200000; o += 997) {
        own[0] = o;
        t.weigh_ancestors();
        select_luma_block_4x4(&t.p.level_context, 0, 0);
        nw = node_weight_luma_4x4(&t.p).nw;
      }
      ASSERT_EQ(nw & 1, 0u);
      const uint32_t rate = (32 * node_lambda_of(nw, 1) + 256) >> 9;
      ASSERT_GT(nw / 2, rate + 1);
      t.put_cell(t.p.at_mb.source_pyramid[1], 1, four_squares(nw / 2 - rate - below));
      t.weigh_ancestors();
      t.p.node_position[0] = t.p.node_position[1] = 0;
      decide_block_luma_4x4(&t.p);
      EXPECT_EQ(t.first_mode() == mode_rest, below == 1) << "4x4 node, NW " << nw;
    }
  }
}

// --- The directional refinement's switch --------------------------------

// Cell kernels that predict what the test sets per slot, and level kernels
// that hand down the replicated prediction unchanged (they copy the
// cursor's group), so that the refinement measures each candidate's own
// prediction against the finer source.
int16_t slot_prediction[enc_slot_count][4];

template <int Slot>
void table_prediction(mb_level_context* c, uint16_t*) {
  const bool level_slot = Slot >= enc_level23 && Slot <= enc_level29_inter;
  const bool inter = (Slot & 1) != 0;
  for (int r = 0; r < (level_slot ? 4 : 2); ++r) {
    for (int k = 0; k < (level_slot ? 4 : 2); ++k) {
      const int16_t* rows = inter ? c->cell_diff_rows[2] : c->cell_value_rows[2];
      c->cell_pred_out[r * c->cell_pred_pitch + k] =
          level_slot ? rows[r * c->cell_src_pitch + k] : slot_prediction[Slot][2 * r + k];
    }
  }
}

const cell_kernel_set* table_prediction_kernels() {
  static const cell_kernel_set set = [] {
    cell_kernel_set s = *init_cell_kernel_tables(1);
    [&]<int... I>(std::integer_sequence<int, I...>) {
      ((s.predict_enc[I] = table_prediction<I>), ...);
    }
    (std::make_integer_sequence<int, enc_slot_count>{});
    return s;
  }();
  return &set;
}

// An intra 4x4 node whose cheapest direction is DiagR and second DiagL
// (distortions 100 and 121 at equal rates): when the finer source is
// DiagL's prediction doubled, the refinement switches, and the node is
// stored as DiagL with DiagL's values; when it is DiagR's, it stays DiagR.
TEST(SecondPass, DirectionalSwitchStoresTheSecondDirection) {
  constexpr int16_t level = 1000;
  const int16_t diag_r[4] = {level, level, level, level + 10};
  const int16_t diag_l[4] = {level + 11, level, level, level};
  for (int16_t v = 0; v < 4; ++v) {
    slot_prediction[enc_rest][v] = level + 3000;
    slot_prediction[enc_vert][v] = level + 2000;
    slot_prediction[enc_gor][v] = level - 2000;
    slot_prediction[enc_diag_r][v] = diag_r[v];
    slot_prediction[enc_diag_l][v] = diag_l[v];
  }
  for (int switched = 0; switched < 2; ++switched) {
    SCOPED_TRACE(::testing::Message() << "switched " << switched);
    tie_rig t(0);
    t.p.cell_kernels = table_prediction_kernels();
    t.p.at_mb.energy_l1_at_l2[0] = 0;  // Fa = 0
    t.put_cell(t.p.at_mb.source_pyramid[1], 1, {level, level, level, level});
    const int16_t* finer = switched ? diag_l : diag_r;
    const ptrdiff_t pitch0 = t.p.level_pitch_of[0];
    for (int r = 0; r < 4; ++r)
      for (int k = 0; k < 4; ++k)
        t.p.at_mb.source_pyramid[0][r * pitch0 + k] = finer[(r >> 1) * 2 + (k >> 1)];
    t.weigh_ancestors();
    t.p.node_position[0] = t.p.node_position[1] = 0;
    decide_block_luma_4x4(&t.p);
    const int d = switched ? 3 : 2;
    EXPECT_EQ(t.first_mode(), mode_vert + d);
    const int16_t* stored = t.p.partition_cursors.param[0];
    EXPECT_EQ(stored[0], t.p.cand[d].values[0]);
    EXPECT_EQ(stored[1], t.p.cand[d].values[1]);
    EXPECT_EQ(t.p.active_streams.param - stored, 2);
    // The other diagonal's values differ, so the check tells them apart.
    EXPECT_TRUE(t.p.cand[2].values[0] != t.p.cand[3].values[0] ||
                t.p.cand[2].values[1] != t.p.cand[3].values[1]);
  }
}

// The quantiser index each kind of try gets, node by node, worked from the
// rule: R = ((p_ref + 90) >> 2) x w, q = (qs x R + 8) >> 4, index =
// max(qmin, map(q)) - offset. With w = 1, qs = 64 and qmin 0 the products
// below give R = 5000, 20000, 70000 and 250000, so q = 4R = 20000, 80000,
// 280000 and 1000000, which the map takes to 18 (p2), 21 (p4), 24 (p8 and
// the chroma root) and 27 (p16).
TEST(SecondPass, QuantIndexOfEveryKindOfTry) {
  const uint32_t products[4] = {19910, 79910, 279910, 999910};  // p2, p4, p8 (or pr), p16
  const uint32_t weights[4] = {5000, 20000, 70000, 250000};
  const struct {
    const char* what;
    int level, root;
    try_kind kind;
    int product;  // the reference product, by level
    uint32_t index;
  } rows[] = {
      {"luma 16x16 Rest: p16, offset 8", 3, 3, try_kind::rest, 3, 19},
      {"luma 16x16 direction: p16, 7", 3, 3, try_kind::direction, 3, 20},
      {"luma 16x16 group: p16, 6", 3, 3, try_kind::group, 3, 21},
      {"luma 8x8 Rest: p16, 6", 2, 3, try_kind::rest, 3, 21},
      {"luma 8x8 direction: p16, 5", 2, 3, try_kind::direction, 3, 22},
      {"luma 8x8 group: p8, 4", 2, 3, try_kind::group, 2, 20},
      {"luma 4x4 Rest: p8, 4", 1, 3, try_kind::rest, 2, 20},
      {"luma 4x4 direction: p8, 3", 1, 3, try_kind::direction, 2, 21},
      {"luma 4x4 group: p4, 2", 1, 3, try_kind::group, 1, 19},
      {"2x2 Rest: p4, 2", 0, 1, try_kind::rest, 1, 19},
      {"2x2 direction: p4, 1", 0, 1, try_kind::direction, 1, 20},
      {"2x2 Rest 4x4: p2, 0", 0, 1, try_kind::group, 0, 18},
      {"chroma 8x8 Rest: pr, 6", 2, 2, try_kind::rest, 2, 18},
      {"chroma 8x8 direction: pr, 5", 2, 2, try_kind::direction, 2, 19},
      {"chroma 8x8 group: pr, 4", 2, 2, try_kind::group, 2, 20},
      {"chroma 4x4 Rest: pr, 4", 1, 2, try_kind::rest, 2, 20},
      {"chroma 4x4 direction: pr, 3", 1, 2, try_kind::direction, 2, 21},
      {"chroma 4x4 group: p4, 2", 1, 2, try_kind::group, 1, 19},
  };
  auto p = std::make_unique<plane_analysis_context>();
  std::copy(std::begin(products), std::end(products), p->node_product);
  p->node_scale = 1;
  p->quant_scaling = 64;
  p->min_quant_index = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    p->level_context.block_quant = 99;
    EXPECT_EQ(set_quant_for(p.get(), r.level, r.root, r.kind), weights[r.product]);
    EXPECT_EQ(p->level_context.block_quant, r.index);
  }
}

}  // namespace
}  // namespace vuk
