#include "decoder/node_readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "entropy/node_coders.h"
#include "entropy/node_decisions.h"
#include "entropy/node_fills.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "tests/entropy/coded_plane.h"
#include "tests/entropy/node_fill_model.h"
#include "tests/entropy/syntax_trace.h"

namespace vuk {
namespace {

using test::decision;

constexpr uint32_t L = symbol_low, H = symbol_high;

using test::coded_plane;
using test::reading_plane;
using test::same_contexts;

// ---- Node decisions --------------------------------------------------------

enum class pass { single, inter_luma, inter_chroma };

struct node_step {
  pass kind;
  uint32_t code;
  uint32_t words[4];
  bool group_here = false;    // inter luma, levels 0-1: the area's group is coded here
  uint32_t chroma_group = 0;  // inter chroma: the group the luma trees gave
  bool through_tree = false;  // an inter node of mode 14 sent as skip 0 and the tree
  bool model_only = false;    // a code our encoder never writes (the stream is valid)
  uint32_t level() const { return code >> 4; }
};

// The decisions of one node as the decoder's statement gives them, with its
// own index arithmetic.
std::vector<decision> model_decisions(const node_step& n) {
  const uint32_t lv = n.level(), w0 = n.words[0], w1 = n.words[1], w2 = n.words[2], w3 = n.words[3];
  const bool split = (n.code & 15) == 1 || n.code == 9;
  std::vector<decision> out;
  out.push_back(
      {&split_contexts,
       split_nb_table[w3] * 1024u + split_nb_table[w1] * 64u + split_nb_table[w0] * 4u + lv,
       split ? L : H});
  if (split && lv > 0) return out;
  auto group = [&] {
    const uint32_t i = (((w1 << 5) & 0xE00) | ((w0 << 2) & 0x1C0)) + ((w3 << 2) & 0x20) +
                       ((w2 << 1) & 0x10) + (w1 & 8) + ((w0 >> 1) & 4) + lv;
    out.push_back({&group_contexts, i, n.code & 8 ? L : H});
  };
  auto skip = [&](bool on) {
    const uint32_t i = (((w1 << 5) & 0xE00) | ((w0 << 2) & 0x1C0)) + vert4_nb_table[w3] * 32u +
                       vert4_nb_table[w2] * 16u + vert4_nb_table[w1] * 8u +
                       vert4_nb_table[w0] * 4u + lv;
    out.push_back({&inter_vert4_contexts, i, on ? L : H});
  };
  auto tree = [&](uint32_t a, uint32_t m) {
    const uint32_t i1 =
        mode_nb_table[w3] * 2048u + mode_nb_table[w1] * 128u + mode_nb_table[w0] * 8u + a;
    const uint32_t i3 = mode_pair_nb_table[w1] * 1024u + mode_pair_nb_table[w0] * 32u + 4 * a;
    out.push_back({&mode_zero_contexts, i1, m == 0 ? L : H});
    if (m == 0) return;
    out.push_back({&mode_high_contexts, i1, m >= 4 ? L : H});
    if (m < 4) {
      out.push_back({&mode_pair_contexts, i3, m == 3 ? L : H});
    } else {
      out.push_back({&mode_pair_contexts, i3 + 1, m >= 6 ? L : H});
      if (m >= 6) {
        out.push_back({&mode_pair_contexts, i3 + 3, m == 7 ? L : H});
      } else {
        out.push_back({&mode_pair_contexts, i3 + 2, m == 5 ? L : H});
      }
    }
  };
  const uint32_t g = (n.code >> 3) & 1;
  const uint32_t mode = n.code & 15;
  const bool skips = !n.through_tree && (lv == 0 ? mode == 14 : mode == 9);
  switch (n.kind) {
    case pass::single:
      if (!split) tree(2 * lv, n.code & 7);
      break;
    case pass::inter_luma:
      if (lv >= 2 || n.group_here) group();
      [[fallthrough]];
    case pass::inter_chroma:
      if (split) break;
      if (g) {
        skip(skips);
        if (skips) break;
      }
      tree(2 * lv + g, n.code & 7);
      break;
  }
  return out;
}

// The encoder's calls for one node, as its walks make them.
void encode_step(plane_coder& pc, const node_step& n) {
  std::memcpy(pc.nb_words, n.words, sizeof(n.words));
  const uint32_t lv = n.level();
  const uint32_t split = node_code_splits(n.code);
  encode_split_flag(pc, n.code);
  if (split && lv > 0) return;
  switch (n.kind) {
    case pass::single:
      if (!split) encode_mode_tree(pc, n.code, 2 * lv);
      break;
    case pass::inter_luma:
      if (lv >= 2) {
        encode_node_code(pc, lv, split, n.code);
        break;
      }
      if (n.group_here) encode_group_flag(pc, n.code);
      encode_node_code_level1(pc, lv, split, n.code);
      break;
    case pass::inter_chroma:
      encode_node_code_level1(pc, lv, split, n.code);
      break;
  }
}

// The decoder's calls for one node, as its walks make them; returns the code.
uint32_t decode_step(plane_coder& pc, const node_step& n, uint32_t& area_group) {
  std::memcpy(pc.nb_words, n.words, sizeof(n.words));
  const uint32_t lv = n.level();
  const uint32_t s = decode_split_flag(pc, lv);
  if (lv > 0 && s) return 16 * lv + 1;
  uint32_t mode = 0;
  switch (n.kind) {
    case pass::single:
      mode = s ? 1 : decode_mode_tree(pc, 2 * lv, 0);
      break;
    case pass::inter_luma:
      if (lv >= 2) {
        mode = decode_node_code(pc, lv, s);
        break;
      }
      if (n.group_here) area_group = decode_group_flag(pc, lv);
      mode = decode_node_code_level1(pc, lv, s, area_group);
      break;
    case pass::inter_chroma:
      mode = decode_node_code_level1(pc, lv, s, n.chroma_group);
      break;
  }
  return 16 * lv + mode;
}

const std::vector<std::vector<node_step>>& decision_cases() {
  using enum pass;
  static const std::vector<std::vector<node_step>> cases = {
      // A single level-3 node of a key frame, then of an intra frame.
      {{single, 48, {0, 0, 0, 0}}},
      {{single, 50, {48, 52, 48, 53}}},
      // A key-frame tree: split root and 8x8, raw 2x2 cells (mode 1) among
      // others, a Gor4 4x4 node, a DiagL 8x8 node.
      {{single, 49, {0, 0, 0, 0}},
       {single, 33, {0, 0, 0, 0}},
       {single, 17, {0, 0, 0, 0}},
       {single, 1, {0, 0, 0, 0}},
       {single, 2, {1, 0, 1, 1}},
       {single, 0, {0, 1, 1, 18}},
       {single, 5, {2, 1, 1, 1}},
       {single, 23, {21, 0, 0, 0}},
       {single, 19, {33, 23, 33, 23}},
       {single, 20, {35, 36, 23, 19}},
       {single, 37, {37, 0, 0, 0}},
       {single, 36, {54, 37, 53, 37}}},
      // Chroma key-frame levels.
      {{single, 34, {0, 0, 0, 0}},
       {single, 33, {34, 35, 36, 37}},
       {single, 22, {38, 34, 33, 35}},
       {single, 17, {22, 34, 22, 34}},
       {single, 1, {22, 23, 18, 22}},
       {single, 4, {1, 22, 22, 1}}},
      // Inter luma: value-less inter nodes (mode 9) at levels 3, 2 and 1.
      {{inter_luma, 57, {0, 0, 0, 0}}},
      {{inter_luma, 49, {57, 57, 57, 57}},
       {inter_luma, 41, {57, 57, 57, 57}},
       {inter_luma, 33, {41, 57, 57, 57}},
       {inter_luma, 25, {41, 41, 57, 41}, true},
       {inter_luma, 17, {25, 41, 41, 41}},
       {inter_luma, 9, {25, 25, 41, 41}, true},  // raw inter cell: the area's group
       {inter_luma, 14, {9, 25, 25, 25}},        // Inter Vert4 2x2: the skip flag
       {inter_luma, 11, {9, 30, 57, 25}},
       {inter_luma, 12, {11, 14, 9, 73}},
       {inter_luma, 30, {41, 25, 41, 41}, true},  // Inter Vert4 4x4: flag 0, the tree
       {inter_luma, 46, {57, 41, 57, 57}},        // Inter Vert4 8x8
       {inter_luma, 56, {73, 73, 73, 73}}},       // Inter Rest 16x16
      // Intra nodes in an inter frame, and an intra raw cell.
      {{inter_luma, 49, {0, 0, 0, 0}},
       {inter_luma, 32, {0, 0, 0, 0}},
       {inter_luma, 33, {32, 32, 32, 32}},
       {inter_luma, 18, {32, 34, 33, 32}, true},
       {inter_luma, 17, {18, 32, 32, 32}},
       {inter_luma, 1, {18, 18, 32, 18}, true},
       {inter_luma, 3, {1, 18, 18, 18}},
       {inter_luma, 7 + 16, {17, 35, 33, 36}, true},
       {inter_luma, 63, {55, 23, 37, 39}}},
      // Inter chroma: no group decisions; the group comes from the luma trees.
      {{inter_chroma, 42, {0, 0, 0, 0}, false, 8},
       {inter_chroma, 35, {42, 42, 42, 42}, false, 0},
       {inter_chroma, 33, {35, 42, 35, 42}, false, 8},
       {inter_chroma, 25, {33, 35, 33, 35}, false, 8},
       {inter_chroma, 17, {25, 25, 25, 25}, false, 0},
       {inter_chroma, 9, {17, 25, 25, 25}, false, 8},
       {inter_chroma, 14, {9, 25, 25, 25}, false, 8},
       {inter_chroma, 1, {14, 30, 25, 30}, false, 0},
       {inter_chroma, 13, {1, 30, 30, 30}, false, 8}},
      // Streams our encoder never writes, which the readers take as they are:
      // level-0 mode 14 through the tree; the invalid codes 6, 7 and 15.
      {{inter_luma, 14, {0, 0, 0, 0}, true, 0, true, true},
       {single, 6, {0, 0, 0, 0}, false, 0, false, true},
       {single, 7, {6, 7, 1, 2}, false, 0, false, true},
       {inter_luma, 15, {7, 14, 0, 0}, true, 0, false, true}},
  };
  return cases;
}

// Small trees coded through the encoder's decisions and read back through the
// decoder's readers, both held to the decision list of the syntax's
// statement: the model's stream (same bytes), its contexts afterwards (the
// same indices), and every code read back.
TEST(NodeReaders, DecisionTracesOfSmallTrees) {
  int case_number = 0;
  for (const auto& steps : decision_cases()) {
    SCOPED_TRACE(::testing::Message() << "case " << case_number++);
    coded_plane api, model;
    for (const node_step& n : steps) {
      const std::vector<decision> expect = model_decisions(n);
      for (const decision& d : expect)
        encode_in_set(*model.pc->encoder, model.pc->contexts, *d.set, d.index, d.symbol);
      if (n.model_only) {
        for (const decision& d : expect)
          encode_in_set(api.e, api.pc->contexts, *d.set, d.index, d.symbol);
      } else {
        encode_step(*api.pc, n);
      }
    }
    const std::vector<uint8_t> bytes = api.finish();
    EXPECT_EQ(bytes, model.finish());
    EXPECT_TRUE(same_contexts(*api.pc, *model.pc));

    reading_plane reader(bytes);
    uint32_t area_group = 0;
    for (const node_step& n : steps) {
      EXPECT_EQ(decode_step(*reader.pc, n, area_group), n.code) << "code " << n.code;
    }
    EXPECT_TRUE(same_contexts(*reader.pc, *model.pc));
    EXPECT_TRUE(reader.consumed_exactly());
  }
}

// A set skip flag gives mode 14 on a 2x2 cell and mode 9 above.
TEST(NodeReaders, SkipModes) {
  const uint8_t expect[8] = {0, 6, 0, 1, 0, 1, 0, 1};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(skip_mode_table[k], expect[k]) << k;
}

// ---- Quantiser bases ---------------------------------------------------------

// Bases the encoder asks for against the bases in force, read back by the
// decoder: small moves held back, the 25th call and every 24th after it
// sending any change, the
// extremes, classes changing.
TEST(NodeReaders, QuantBasesRoundTrip) {
  std::mt19937 rng(17);
  std::uniform_int_distribution<int> jump(-5, 5), far(0, 63), cls(0, 5);
  coded_plane coder;
  std::vector<std::pair<uint32_t, uint32_t>> calls;  // (class, base in force)
  uint32_t p = 0;
  for (int k = 0; k < 400; ++k) {
    uint32_t wanted =
        k % 37 == 0
            ? static_cast<uint32_t>(far(rng))
            : static_cast<uint32_t>(std::clamp<int>(static_cast<int>(p) + jump(rng), 0, 63));
    if (k == 100) wanted = 63;
    if (k == 101) wanted = 0;
    const uint32_t c = static_cast<uint32_t>(cls(rng));
    const uint32_t before = p;
    p = encode_quant_base(*coder.pc, wanted, c);
    // The base in force moves to the wanted one, unless the move is within
    // the dead zone: one and two steps, except at the 25th call after the
    // reset and every 24th call after that.
    const bool full = k > 0 && k % 24 == 0;
    const uint32_t move = wanted > before ? wanted - before : before - wanted;
    EXPECT_EQ(p, move < (full ? 1u : 3u) ? before : wanted) << k;
    calls.push_back({c, p});
  }
  reading_plane reader(coder.finish());
  for (size_t k = 0; k < calls.size(); ++k) {
    EXPECT_EQ(decode_quant_base(*reader.pc, calls[k].first), calls[k].second) << k;
  }
  EXPECT_TRUE(same_contexts(*reader.pc, *coder.pc));
  EXPECT_EQ(reader.pc->qbase_run, coder.pc->qbase_run);
  EXPECT_EQ(reader.pc->qbase_prev, coder.pc->qbase_prev);
  EXPECT_TRUE(reader.consumed_exactly());
}

// ---- Residual values ---------------------------------------------------------

// The encoder's value coding against the decoder's reading on the same grids:
// magnitudes 0..7, 4095, 16384 and 32767 (exponent 14, no terminating
// decision), both signs, intra and inter codes, several quantisers.
TEST(NodeReaders, ResidualValues) {
  const uint32_t magnitudes[] = {0, 1, 2, 3, 4, 5, 6, 7, 4095, 16384, 32767};
  struct grid_case {
    uint32_t code, q;
    int16_t cur, left, above, above_left, above_right;
  };
  const grid_case grids[] = {
      {0, 0, 2048, 2048, 2048, 2048, 2048}, {18, 13, 100, 200, -300, 50, 0},
      {58, 47, -2000, 3000, 30, -30, 12},   {9, 8, 0, 4, -4, 1, 0},
      {61, 21, 700, -700, 700, -700, 700},  {33, 40, 32767, -32768, 0, 32767, -1},
  };
  coded_plane coder;
  struct coded {
    const grid_case* g;
    uint32_t m, sign;
  };
  std::vector<coded> sent;
  auto grid_of = [](const grid_case& g, int16_t(&cells)[64]) {
    std::fill(std::begin(cells), std::end(cells), int16_t{0});
    const int32_t c = grid_cell(1, 1);
    cells[c] = g.cur;
    cells[c - 1] = g.left;
    cells[c - 8] = g.above;
    cells[c - 9] = g.above_left;
    cells[c - 7] = g.above_right;
    return cells + c;
  };
  for (const grid_case& g : grids) {
    for (uint32_t m : magnitudes) {
      for (uint32_t sign : {symbol_high, symbol_low}) {
        if (m == 0 && sign == symbol_low) continue;
        int16_t cells[64];
        encode_residual_value(*coder.pc, g.code, {m, sign}, grid_of(g, cells), g.q);
        sent.push_back({&g, m, sign});
      }
    }
  }
  reading_plane reader(coder.finish());
  for (const coded& c : sent) {
    SCOPED_TRACE(::testing::Message() << "code " << c.g->code << " m " << c.m);
    int16_t cells[64];
    uint32_t sign = 12345;
    EXPECT_EQ(decode_residual_value(*reader.pc, c.g->code, sign, grid_of(*c.g, cells), c.g->q),
              c.m);
    EXPECT_EQ(sign, c.sign);
  }
  EXPECT_TRUE(same_contexts(*reader.pc, *coder.pc));
  EXPECT_TRUE(reader.consumed_exactly());
}

// The four single-decision readers read through their own sets.
TEST(NodeReaders, ResidualBitReaders) {
  coded_plane coder;
  const context_set* sets[4] = {&value_level_contexts, &value_sign_contexts,
                                &value_exponent_contexts, &value_mantissa_contexts};
  uint32_t (*const readers[4])(plane_coder&, uint32_t) = {
      decode_residual_small_bit, decode_residual_sign_bit, decode_residual_exponent_bit,
      decode_residual_mantissa_bit};
  std::mt19937 rng(4);
  std::vector<std::tuple<int, uint32_t, uint32_t>> sent;
  for (int k = 0; k < 2000; ++k) {
    const int which = static_cast<int>(rng() % 4);
    const uint32_t index = rng() % sets[which]->fine_size;
    const uint32_t symbol = rng() % 3 ? symbol_low : symbol_high;
    encode_in_set(coder.e, coder.pc->contexts, *sets[which], index, symbol);
    sent.push_back({which, index, symbol});
  }
  reading_plane reader(coder.finish());
  for (auto [which, index, symbol] : sent) EXPECT_EQ(readers[which](*reader.pc, index), symbol);
  EXPECT_TRUE(same_contexts(*reader.pc, *coder.pc));
  EXPECT_TRUE(reader.consumed_exactly());
}

// ---- Node values through the shared fills ------------------------------------

// The reading shell of a node: the shared fills and value order, each value
// read with decode_residual_value and reconstructed as the value steps do.
template <node_shape Shape, node_form F>
void read_node(mb_level_context* ctx, plane_coder* pc) {
  code_node_values<Shape, F>(ctx, [pc](mb_level_context* c, uint32_t i, int32_t cell) {
    int16_t* g = c->node_grid + cell;
    const int16_t spatial = *g;
    const int16_t used =
        F == node_form::inter ? gate_prediction(spatial, c->value_activity) : spatial;
    *g = used;
    uint32_t sign = 0;
    const uint32_t m = decode_residual_value(*pc, c->node_code, sign, g, c->block_quant);
    const int16_t r = reconstruct_value(used, m, sign != 0, c->block_quant);
    *g = r;
    c->node_params[i] = r;
    if (F == node_form::inter)
      c->value_activity = update_value_activity(c->value_activity, r, spatial);
  });
}

using reader_fn = void (*)(mb_level_context*, plane_coder*);
template <node_form F>
constexpr reader_fn readers_of[8] = {read_node<shape_rest, F>,   read_node<shape_rest4x4, F>,
                                     read_node<shape_vert, F>,   read_node<shape_gor, F>,
                                     read_node<shape_diag_r, F>, read_node<shape_diag_l, F>,
                                     read_node<shape_vert4, F>,  read_node<shape_gor4, F>};

// Every coder slot and every mask: the nodes coded by the encoder's value
// coders read back through the shared fills give the same reconstructions,
// grids and activity, and the stream ends exactly.
TEST(NodeReaders, NodeValuesRoundTrip) {
  std::mt19937 rng(23);
  std::uniform_int_distribution<int> target(-4000, 4000), quant(0, 47);
  for (int round = 0; round < 3; ++round) {
    test::window_rig enc_rig, dec_rig;
    enc_rig.randomise(rng, -3000, 3000);
    dec_rig.value = enc_rig.value;
    dec_rig.diff = enc_rig.diff;
    dec_rig.ref = enc_rig.ref;
    coded_plane coder;
    mb_level_context* ctx = enc_rig.ctx.get();
    ctx->active_coder = coder.pc.get();
    struct node {
      uint32_t slot, mask, code, q;
      int16_t params[4];
      std::vector<int16_t> grid;
      int32_t activity;
    };
    std::vector<node> nodes;
    for (uint32_t slot = 0; slot < node_coder_slots; ++slot) {
      for (uint32_t mask = 0; mask < 16; ++mask) {
        int16_t targets[4];
        for (int16_t& t : targets) t = static_cast<int16_t>(target(rng));
        const uint32_t mode = slot & 15;
        node n{slot, mask, ((mode & 7) >= 6 ? 32 : 0) + mode, static_cast<uint32_t>(quant(rng)), {},
               {},   0};
        ctx->block_neighbours = mask;
        ctx->node_code = n.code;
        ctx->block_quant = n.q;
        ctx->node_targets = targets;
        pattern_coder_table[slot](ctx);
        std::memcpy(n.params, ctx->node_params, sizeof(n.params));
        n.grid.assign(ctx->node_grid, ctx->node_grid + 64);
        n.activity = ctx->value_activity;
        nodes.push_back(n);
      }
    }
    reading_plane reader(coder.finish());
    mb_level_context* back = dec_rig.ctx.get();
    for (const node& n : nodes) {
      SCOPED_TRACE(::testing::Message() << "slot " << n.slot << " mask " << n.mask);
      back->block_neighbours = n.mask;
      back->node_code = n.code;
      back->block_quant = n.q;
      const uint32_t shape = n.slot & 7;
      const reader_fn read = n.slot < 8 ? readers_of<node_form::intra>[shape]
                             : n.slot < 16 || n.slot >= 24
                                 ? readers_of<node_form::inter>[shape]
                                 : readers_of<node_form::intra_pframe>[shape];
      read(back, reader.pc.get());
      for (uint32_t i = 0; i < node_value_counts[shape]; ++i)
        EXPECT_EQ(back->node_params[i], n.params[i]) << i;
      EXPECT_EQ(std::vector<int16_t>(back->node_grid, back->node_grid + 64), n.grid);
      EXPECT_EQ(back->value_activity, n.activity);
    }
    EXPECT_TRUE(same_contexts(*reader.pc, *coder.pc));
    EXPECT_TRUE(reader.consumed_exactly());
  }
}

}  // namespace
}  // namespace vuk
