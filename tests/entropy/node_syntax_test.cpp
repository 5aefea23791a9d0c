#include "entropy/node_syntax.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tests/entropy/syntax_trace.h"

namespace vuk {
namespace {

using test::decision;
using test::recording;

// The per-code tables by mode (rows) and level (columns).
TEST(NodeSyntax, PerCodeTables) {
  const struct {
    uint8_t cls[4], weight[4];
    int8_t offset[4];
  } modes[16] = {
      {{2, 3, 4, 5}, {1, 1, 1, 1}, {-2, -4, -6, -8}},  // Rest
      {{0, 2, 3, 4}, {4, 0, 0, 0}, {0, 0, 0, 0}},      // Rest 4x4
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // Vert
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // Gor
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // DiagR
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // DiagL
      {{2, 2, 3, 4}, {0, 4, 4, 4}, {0, -2, -4, -6}},   // Vert4
      {{2, 2, 3, 4}, {0, 4, 4, 4}, {0, -2, -4, -6}},   // Gor4
      {{2, 3, 4, 5}, {1, 1, 1, 1}, {-2, -4, -6, -8}},  // Inter Rest
      {{0, 3, 4, 5}, {4, 0, 0, 0}, {0, 0, 0, 0}},      // Inter Rest 4x4
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // Inter Vert
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // Inter Gor
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // Inter DiagR
      {{1, 2, 3, 4}, {2, 2, 2, 2}, {-1, -3, -5, -7}},  // Inter DiagL
      {{2, 2, 3, 4}, {0, 4, 4, 4}, {0, -2, -4, -6}},   // Inter Vert4
      {{2, 2, 3, 4}, {0, 4, 4, 4}, {0, -2, -4, -6}},   // Inter Gor4
  };
  for (uint32_t level = 0; level < 4; ++level) {
    for (uint32_t mode = 0; mode < 16; ++mode) {
      const uint32_t code = 16 * level + mode;
      EXPECT_EQ(node_class_table[code], modes[mode].cls[level]) << code;
      EXPECT_EQ(node_weight_table[code], modes[mode].weight[level]) << code;
      EXPECT_EQ(node_qoffset_table[code], modes[mode].offset[level]) << code;
      const bool invalid = code == 6 || code == 7 || code == 15;
      EXPECT_EQ(node_code_invalid_table[code], invalid ? 1 : 0) << code;
      EXPECT_EQ(node_code_splits(code), mode == 1 || code == 9) << code;
      EXPECT_EQ(node_code_skips(code), code == 14 || (level > 0 && mode == 9)) << code;
    }
  }
}

// The neighbour tables as rows of sixteen by size class.
TEST(NodeSyntax, NeighbourTables) {
  const uint8_t split[5][16] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 0, 0, 0, 0, 0, 0},
                                {1, 0, 1, 1, 1, 1, 0, 0, 10, 5, 10, 10, 10, 10, 6, 0},
                                {2, 0, 2, 2, 2, 2, 2, 2, 11, 7, 11, 11, 11, 11, 11, 11},
                                {3, 0, 3, 3, 3, 3, 3, 3, 12, 8, 12, 12, 12, 12, 12, 12},
                                {4, 0, 4, 4, 4, 4, 4, 4, 13, 9, 13, 13, 13, 13, 13, 13}};
  const uint8_t mode[5][16] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               {2, 0, 3, 3, 3, 3, 0, 0, 2, 0, 3, 3, 3, 3, 4, 0},
                               {5, 0, 6, 6, 6, 6, 7, 7, 5, 14, 6, 6, 6, 6, 7, 7},
                               {8, 0, 9, 9, 9, 9, 10, 10, 8, 15, 9, 9, 9, 9, 10, 10},
                               {11, 0, 12, 12, 12, 12, 13, 13, 11, 1, 12, 12, 12, 12, 13, 13}};
  const uint8_t pair[5][16] = {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                               {1, 0, 2, 3, 4, 5, 0, 0, 1, 0, 2, 3, 4, 5, 6, 0},
                               {7, 0, 8, 9, 10, 11, 12, 13, 7, 14, 8, 9, 10, 11, 12, 13},
                               {15, 0, 16, 17, 18, 19, 20, 21, 15, 22, 16, 17, 18, 19, 20, 21},
                               {23, 0, 24, 25, 26, 27, 28, 29, 23, 30, 24, 25, 26, 27, 28, 29}};
  for (uint32_t w = 0; w < node_word_limit; ++w) {
    EXPECT_EQ(split_nb_table[w], split[w / 16][w % 16]) << w;
    EXPECT_EQ(mode_nb_table[w], mode[w / 16][w % 16]) << w;
    EXPECT_EQ(mode_pair_nb_table[w], pair[w / 16][w % 16]) << w;
    // Exactly the neighbours coded with the skip flag set: Inter Vert4 of
    // size class 1 (a 2x2 node) and mode 9 of size classes 2-4.
    EXPECT_EQ(vert4_nb_table[w], w == 30 || w == 41 || w == 57 || w == 73 ? 1 : 0) << w;
  }
}

// Every context index of every element stays inside its table, over all
// neighbour words, levels, contexts of the mode tree, classes and bases.
TEST(NodeSyntax, ContextIndicesStayInTheirTables) {
  uint32_t most_split = 0, most_group = 0, most_skip = 0, most_first = 0, most_pair = 0;
  uint32_t w[4];
  for (w[0] = 0; w[0] < node_word_limit; ++w[0]) {
    for (w[1] = 0; w[1] < node_word_limit; ++w[1]) {
      for (w[3] = 0; w[3] < node_word_limit; ++w[3]) {
        for (w[2] = 0; w[2] < node_word_limit; ++w[2]) {
          for (uint32_t level = 0; level < 4; ++level) {
            most_group = std::max(most_group, group_context_index(w, level));
            most_skip = std::max(most_skip, skip_context_index(w, level));
          }
        }
        w[2] = 0;
        for (uint32_t level = 0; level < 4; ++level) {
          most_split = std::max(most_split, split_context_index(w, level));
        }
        for (uint32_t c = 0; c < 8; ++c) {
          const mode_tree_index i = mode_tree_contexts(w, c);
          most_first = std::max(most_first, i.first);
          most_pair = std::max(most_pair, i.pair + 3);
        }
      }
    }
  }
  EXPECT_LT(most_split, split_contexts.fine_size);
  EXPECT_LT(most_group, group_contexts.fine_size);
  EXPECT_LT(most_skip, inter_vert4_contexts.fine_size);
  EXPECT_LT(most_first, mode_zero_contexts.fine_size);
  EXPECT_LT(most_first, mode_high_contexts.fine_size);
  EXPECT_LT(most_pair, mode_pair_contexts.fine_size);

  // Quantiser bases: every state a stream can reach.
  auto pc = std::make_unique<plane_coder>();
  uint32_t most_qbase = 0, most_step = 0;
  for (uint32_t prev_class = 0; prev_class < 6; ++prev_class) {
    for (uint32_t cls = 0; cls < 6; ++cls) {
      for (uint32_t p = 0; p <= qbase_limit; ++p) {
        for (uint32_t run : {0u, qbase_run_length}) {
          for (uint32_t wanted : {0u, p, qbase_limit}) {
            for (uint32_t kept = 0; kept < 2; ++kept) {
              for (uint32_t sign : {0u, 0xFFFFFFFFu}) {
                pc->qbase_prev = p;
                pc->qbase_prev_class = prev_class;
                pc->qbase_run = run;
                pc->qbase_kept = kept;
                pc->qbase_last_sign = sign;
                recording rec;
                code_quant_base(rec, *pc, wanted, cls);
                for (const decision& d : rec.log) {
                  if (d.set == &qbase_contexts) most_qbase = std::max(most_qbase, d.index);
                  if (d.set == &qbase_step_contexts) most_step = std::max(most_step, d.index);
                }
              }
            }
          }
        }
      }
    }
  }
  EXPECT_LT(most_qbase, qbase_contexts.fine_size);
  EXPECT_LT(most_step, qbase_step_contexts.fine_size);
  EXPECT_GT(most_step, qbase_step_contexts.fine_size - 128);  // the largest base's steps are used
}

// Context indices of hand-built neighbourhoods, worked from the neighbour
// tables by hand: each neighbour word has another size class, group and
// table entry than the others, so a neighbour taken for another moves the
// index. Words are left, above, above-left, above-right.
//   split  = split_nb[AR] << 10 | split_nb[A] << 6 | split_nb[L] << 2 | level
//   group  = lvl(A) << 9 | lvl(L) << 6 | inter(AR) << 5 | inter(AL) << 4 |
//            inter(A) << 3 | inter(L) << 2 | level
//   skip   = lvl(A) << 9 | lvl(L) << 6 | v4[AR] << 5 | v4[AL] << 4 | v4[A] << 3 |
//            v4[L] << 2 | level
//   first  = mode_nb[AR] << 11 | mode_nb[A] << 7 | mode_nb[L] << 3 | c
//   pair   = (pair_nb[A] << 10 | pair_nb[L] << 5) + 4c
TEST(NodeSyntax, ContextIndicesWorkedByHand) {
  const struct {
    uint32_t words[4], level, c;
    uint32_t split, group, skip, first, pair;
  } rows[] = {
      // L 35 (size 2 Gor: split 2, mode 6, pair 9, intra), A 26 (size 1 Inter
      // Vert: 10, 3, 2, inter), AL 68 (size 4 DiagR, intra), AR 57 (size 3
      // mode 9: split 8, mode 15, skip 1, inter).
      {{35, 26, 68, 57},
       2,
       5,
       8 << 10 | 10 << 6 | 2 << 2 | 2,
       1 << 9 | 2 << 6 | 1 << 5 | 0 << 4 | 1 << 3 | 0 << 2 | 2,
       1 << 9 | 2 << 6 | 1 << 5 | 2,
       15 << 11 | 3 << 7 | 6 << 3 | 5,
       (2 << 10 | 9 << 5) + 20},
      // L 30 (size 1 Inter Vert4: split 6, mode 4, pair 6, skip 1), A 73
      // (size 4 mode 9: 9, 1, 30, skip 1), AL 41 (size 2 mode 9: inter, skip
      // 1), AR 20 (size 1 DiagR: split 1, mode 3, intra).
      {{30, 73, 41, 20},
       0,
       1,
       1 << 10 | 9 << 6 | 6 << 2 | 0,
       4 << 9 | 1 << 6 | 0 << 5 | 1 << 4 | 1 << 3 | 1 << 2 | 0,
       4 << 9 | 1 << 6 | 0 << 5 | 1 << 4 | 1 << 3 | 1 << 2 | 0,
       3 << 11 | 1 << 7 | 4 << 3 | 1,
       (30 << 10 | 6 << 5) + 4},
      // L 41 (split 7, mode 14, pair 14), A 20 (split 1, mode 3, pair 4,
      // intra, no skip), AL 73, AR 30 (split 6, mode 4).
      {{41, 20, 73, 30},
       3,
       6,
       6 << 10 | 1 << 6 | 7 << 2 | 3,
       1 << 9 | 2 << 6 | 1 << 5 | 1 << 4 | 0 << 3 | 1 << 2 | 3,
       1 << 9 | 2 << 6 | 1 << 5 | 1 << 4 | 0 << 3 | 1 << 2 | 3,
       4 << 11 | 3 << 7 | 14 << 3 | 6,
       (4 << 10 | 14 << 5) + 24},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.words[0] << " " << r.words[1] << " " << r.words[2] << " " << r.words[3]);
    EXPECT_EQ(split_context_index(r.words, r.level), r.split);
    EXPECT_EQ(group_context_index(r.words, r.level), r.group);
    EXPECT_EQ(skip_context_index(r.words, r.level), r.skip);
    const mode_tree_index i = mode_tree_contexts(r.words, r.c);
    EXPECT_EQ(i.first, r.first);
    EXPECT_EQ(i.pair, r.pair);
  }
}

// The mode tree for every mode it can give, against the decision list of its
// statement, with the index arithmetic written out separately.
TEST(NodeSyntax, ModeTreeDecisions) {
  const uint32_t words[4] = {35, 26, 68, 57};  // left, above, above-left, above-right
  for (uint32_t c = 0; c < 8; ++c) {
    const uint32_t i1 =
        mode_nb_table[57] * 2048 + mode_nb_table[26] * 128 + mode_nb_table[35] * 8 + c;
    const uint32_t i3 = mode_pair_nb_table[26] * 1024 + mode_pair_nb_table[35] * 32 + 4 * c;
    const uint32_t L = symbol_low, H = symbol_high;
    const struct {
      uint32_t m;
      std::vector<decision> expect;
    } rows[] = {
        {0, {{&mode_zero_contexts, i1, L}}},
        {2,
         {{&mode_zero_contexts, i1, H},
          {&mode_high_contexts, i1, H},
          {&mode_pair_contexts, i3, H}}},
        {3,
         {{&mode_zero_contexts, i1, H},
          {&mode_high_contexts, i1, H},
          {&mode_pair_contexts, i3, L}}},
        {4,
         {{&mode_zero_contexts, i1, H},
          {&mode_high_contexts, i1, L},
          {&mode_pair_contexts, i3 + 1, H},
          {&mode_pair_contexts, i3 + 2, H}}},
        {5,
         {{&mode_zero_contexts, i1, H},
          {&mode_high_contexts, i1, L},
          {&mode_pair_contexts, i3 + 1, H},
          {&mode_pair_contexts, i3 + 2, L}}},
        {6,
         {{&mode_zero_contexts, i1, H},
          {&mode_high_contexts, i1, L},
          {&mode_pair_contexts, i3 + 1, L},
          {&mode_pair_contexts, i3 + 3, H}}},
        {7,
         {{&mode_zero_contexts, i1, H},
          {&mode_high_contexts, i1, L},
          {&mode_pair_contexts, i3 + 1, L},
          {&mode_pair_contexts, i3 + 3, L}}},
    };
    for (const auto& r : rows) {
      SCOPED_TRACE(::testing::Message() << "c " << c << " m " << r.m);
      recording rec;
      EXPECT_EQ(code_mode_tree(rec, words, c, r.m), r.m);
      EXPECT_EQ(rec.log, r.expect);
      // Read back from the recorded symbols.
      test::replaying rep{rec.log};
      EXPECT_EQ(code_mode_tree(rep, words, c, 0), r.m);
      EXPECT_EQ(rep.asked, rec.log);
    }
  }
}

// Quantiser-base changes as a table of (state, wanted) -> decisions and the
// new state, against the indices written out separately.
TEST(NodeSyntax, QuantBaseDecisions) {
  const uint32_t L = symbol_low, H = symbol_high;
  struct state {
    uint32_t run, sign, prev, prev_class, kept;
  };
  const struct {
    const char* what;
    state before;
    uint32_t wanted, cls;
    uint32_t result;
    state after;
    std::vector<std::pair<uint32_t, uint32_t>> qbase;  // (index, symbol) in qbase_contexts
    uint32_t step_from, ones;                          // unary magnitude in qbase_step_contexts
    bool terminated;
  } rows[] = {
      {"first base after a key frame",
       {0, 0, 0, 0, 0},
       20,
       5,
       20,
       {1, 0, 20, 5, 0},
       {{5 * 512 + 256 + 0, H}, {5 * 512 + 256 + 2, H}},
       2,
       17,
       true},
      {"two above: kept",
       {1, 0, 20, 5, 0},
       22,
       4,
       20,
       {2, 0, 20, 4, 1},
       {{5 * 4096 + 4 * 512 + 256 + 80 + 0, L}},
       0,
       0,
       false},
      {"three below",
       {2, 0, 20, 4, 1},
       17,
       3,
       17,
       {3, 0xFFFFFFFF, 17, 3, 0},
       {{4 * 4096 + 3 * 512 + 256 + 80 + 1, H}, {4 * 4096 + 3 * 512 + 256 + 80 + 2, L}},
       20 * 128 + 64 + 2,
       0,
       true},
      {"the 25th call sends one step",
       {24, 0xFFFFFFFF, 17, 3, 0},
       18,
       3,
       18,
       {1, 0, 18, 3, 0},
       {{3 * 4096 + 3 * 512 + 68 + 0, H}, {3 * 4096 + 3 * 512 + 68 + 3, H}},
       17 * 128,
       0,
       true},
      {"kept at full precision",
       {24, 0, 18, 3, 0},
       18,
       2,
       18,
       {1, 0, 18, 2, 1},
       {{3 * 4096 + 2 * 512 + 72 + 0, L}},
       0,
       0,
       false},
      {"0 to 63: the last step needs no end",
       {3, 0, 0, 1, 0},
       63,
       1,
       63,
       {4, 0, 63, 1, 0},
       {{1 * 4096 + 1 * 512 + 256 + 0, H}, {1 * 4096 + 512 + 256 + 2, H}},
       2,
       60,
       false},
      {"63 to 0 at full precision",
       {24, 0, 63, 0, 0},
       0,
       0,
       0,
       {1, 0xFFFFFFFF, 0, 0, 0},
       {{252, H}, {254, L}},
       63 * 128 + 64,
       62,
       false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    auto pc = std::make_unique<plane_coder>();
    pc->qbase_run = r.before.run;
    pc->qbase_last_sign = r.before.sign;
    pc->qbase_prev = r.before.prev;
    pc->qbase_prev_class = r.before.prev_class;
    pc->qbase_kept = r.before.kept;
    recording rec;
    EXPECT_EQ(code_quant_base(rec, *pc, r.wanted, r.cls), r.result);
    EXPECT_EQ(pc->qbase_run, r.after.run);
    EXPECT_EQ(pc->qbase_last_sign, r.after.sign);
    EXPECT_EQ(pc->qbase_prev, r.after.prev);
    EXPECT_EQ(pc->qbase_prev_class, r.after.prev_class);
    EXPECT_EQ(pc->qbase_kept, r.after.kept);
    std::vector<decision> expect;
    for (auto [index, symbol] : r.qbase) expect.push_back({&qbase_contexts, index, symbol});
    if (r.qbase.size() > 1) {
      for (uint32_t k = 0; k < r.ones; ++k)
        expect.push_back({&qbase_step_contexts, r.step_from + k, L});
      if (r.terminated) expect.push_back({&qbase_step_contexts, r.step_from + r.ones, H});
    }
    EXPECT_EQ(rec.log, expect);

    // The reader ends in the same state with the same result.
    auto back = std::make_unique<plane_coder>();
    back->qbase_run = r.before.run;
    back->qbase_last_sign = r.before.sign;
    back->qbase_prev = r.before.prev;
    back->qbase_prev_class = r.before.prev_class;
    back->qbase_kept = r.before.kept;
    test::replaying rep{rec.log};
    EXPECT_EQ(code_quant_base(rep, *back, 0, r.cls), r.result);
    EXPECT_EQ(rep.asked, rec.log);
    EXPECT_EQ(back->qbase_prev, pc->qbase_prev);
    EXPECT_EQ(back->qbase_last_sign, pc->qbase_last_sign);
    EXPECT_EQ(back->qbase_kept, pc->qbase_kept);
    EXPECT_EQ(back->qbase_run, pc->qbase_run);
  }
}

// The timing of new bases over a walk, as a table of nodes: the first node
// with values always asks for one; then a weight of 17, or of 5 once the
// classes leave [class of the base, + 2]; split nodes and nodes without
// values widen the class window too.
TEST(NodeSyntax, QuantTiming) {
  quant_window q = start_quant_window();
  uint32_t next_base = 10, asked = 0;
  auto source = [&](uint32_t cls) {
    ++asked;
    (void)cls;
    const uint32_t b = next_base;
    next_base += 10;
    return b;
  };
  // A split root (class 4) and a split 8x8 node (class 3) carry no values.
  EXPECT_EQ(quant_index_of_node(q, 49, source), 0u);
  EXPECT_EQ(quant_index_of_node(q, 33, source), 0u);
  EXPECT_EQ(asked, 0u);
  EXPECT_EQ(q.lo, 3u);
  // The first node with values asks: Vert 4x4 (class 2, weight 2) takes
  // base 10 and offset -3.
  EXPECT_EQ(quant_index_of_node(q, 18, source), 7u);
  EXPECT_EQ(asked, 1u);
  EXPECT_EQ(q.weight, 2u);
  EXPECT_EQ(q.base_class, 2u);
  // Rest 4x4 (class 3, weight 1), Vert4 4x4 (class 2, weight 4) twice: the
  // weight reaches 11, the classes stay within [2, 4].
  EXPECT_EQ(quant_index_of_node(q, 16, source), 6u);
  EXPECT_EQ(quant_index_of_node(q, 22, source), 8u);
  EXPECT_EQ(quant_index_of_node(q, 22, source), 8u);
  EXPECT_EQ(asked, 1u);
  // A raw cell (class 0, weight 4) leaves the window at a weight of 15: a
  // new base (20).
  EXPECT_EQ(quant_index_of_node(q, 1, source), 20u);
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(q.weight, 4u);
  // Within the window [0, 2]: Vert 2x2 (class 1, weight 2) up to a weight of
  // 16, then the 17th asks.
  for (int k = 0; k < 6; ++k) EXPECT_EQ(quant_index_of_node(q, 2, source), 19u);
  EXPECT_EQ(q.weight, 16u);
  EXPECT_EQ(asked, 2u);
  EXPECT_EQ(quant_index_of_node(q, 0, source), 28u);  // Rest 2x2, base 30 - 2
  EXPECT_EQ(asked, 3u);
  // Indices are clamped to 0..47.
  q.base = 63;
  EXPECT_EQ(quant_index_of_node(q, 0, source), 47u);
  q.base = 0;
  EXPECT_EQ(quant_index_of_node(q, 0, source), 0u);
}

}  // namespace
}  // namespace vuk
