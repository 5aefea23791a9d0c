#include "decoder/node_decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "entropy/node_coders.h"
#include "entropy/node_fills.h"
#include "entropy/node_values.h"
#include "entropy/residual_value.h"
#include "entropy/value_tables.h"
#include "tests/entropy/coded_plane.h"
#include "tests/entropy/node_fill_model.h"
#include "tests/entropy/node_plane_rig.h"

namespace vuk {
namespace {

using test::coded_plane;
using test::plane_rig;
using test::reading_plane;
using test::same_contexts;
using test::window_rig;

// A node code the walks can give with values for a mode of key and intra
// frames: Rest 4x4 only on a 2x2 cell, Vert4 and Gor4 never there.
uint32_t valid_code(uint32_t mode, uint32_t level) {
  if (mode == 1) return 1;
  if (mode >= 6 && level == 0) level = 1;
  return 16 * level + mode;
}

void set_node(mb_level_context* ctx, uint32_t mask, uint32_t code, uint32_t q) {
  ctx->block_neighbours = mask;
  ctx->node_code = code;
  ctx->block_quant = q;
}

std::array<int16_t, 4> params_of(const mb_level_context* ctx) {
  std::array<int16_t, 4> p;
  std::memcpy(p.data(), ctx->node_params, sizeof(p));
  return p;
}

// The Part's table: the three forms of each mode, the inter decoders in
// slots 8-15 and again in 24-31.
TEST(NodeDecoders, Table) {
  const node_decoder_fn intra[8] = {
      decode_node_intra_rest,  decode_node_intra_rest4x4, decode_node_intra_vert,
      decode_node_intra_gor,   decode_node_intra_diag_r,  decode_node_intra_diag_l,
      decode_node_intra_vert4, decode_node_intra_gor4};
  const node_decoder_fn pframe[8] = {
      decode_node_intra_rest_pframe,   decode_node_intra_rest4x4_pframe,
      decode_node_intra_vert_pframe,   decode_node_intra_gor_pframe,
      decode_node_intra_diag_r_pframe, decode_node_intra_diag_l_pframe,
      decode_node_intra_vert4_pframe,  decode_node_intra_gor4_pframe};
  const node_decoder_fn inter[8] = {
      decode_node_inter_rest,  decode_node_inter_rest4x4, decode_node_inter_vert,
      decode_node_inter_gor,   decode_node_inter_diag_r,  decode_node_inter_diag_l,
      decode_node_inter_vert4, decode_node_inter_gor4};
  for (uint32_t m = 0; m < 8; ++m) {
    EXPECT_EQ(pattern_decoder_table[m], intra[m]) << m;
    EXPECT_EQ(pattern_decoder_table[8 + m], inter[m]) << m;
    EXPECT_EQ(pattern_decoder_table[16 + m], pframe[m]) << m;
    EXPECT_EQ(pattern_decoder_table[24 + m], inter[m]) << m;
  }
  std::vector<node_decoder_fn> all(pattern_decoder_table, pattern_decoder_table + 24);
  std::sort(all.begin(), all.end());
  EXPECT_EQ(std::unique(all.begin(), all.end()) - all.begin(), 24);
}

// A node code the walks can give with values for a slot's mode.
uint32_t valid_slot_code(uint32_t slot, uint32_t level) {
  return valid_code(slot & 7, level) + (slot & 8);
}

// The decoder reads what the encoder's value coders write, slot by slot over
// all 32 (the three forms of every mode): every neighbourhood mask, every
// quantiser index, random targets, neighbours and starting activity; equal
// values, grids and running activity node by node, the stream read to its
// last byte and the contexts equal at the end.
TEST(NodeDecoders, ReadWhatTheEncodersCodersWrite) {
  std::mt19937 rng(50);
  std::uniform_int_distribution<int> target(-4000, 8000), level(0, 3), activity(-300, 300);
  for (int round = 0; round < 4; ++round) {
    window_rig enc_rig, dec_rig;
    enc_rig.randomise(rng, round == 3 ? -32768 : -1000, round == 3 ? 32767 : 5000);
    dec_rig.value = enc_rig.value;
    dec_rig.diff = enc_rig.diff;
    dec_rig.ref = enc_rig.ref;
    coded_plane coder;
    mb_level_context* ctx = enc_rig.ctx.get();
    ctx->active_coder = coder.pc.get();
    struct node {
      uint32_t slot, mask, code, q;
      int32_t activity_before, activity_after;
      std::array<int16_t, 4> params;
      std::vector<int16_t> grid;
    };
    std::vector<node> nodes;
    uint32_t q = static_cast<uint32_t>(round);
    for (uint32_t slot = 0; slot < node_decoder_slots; ++slot) {
      for (uint32_t mask = 0; mask < 16; ++mask) {
        for (int rep = 0; rep < 3; ++rep) {
          int16_t targets[4];
          for (int16_t& t : targets) t = static_cast<int16_t>(target(rng));
          q = (q + 5) % 48;
          node n{slot, mask, valid_slot_code(slot, static_cast<uint32_t>(level(rng))), q, 0, 0,
                 {},   {}};
          // Activity runs on from node to node, and now and then starts over.
          if (rep == 0) ctx->value_activity = activity(rng);
          n.activity_before = ctx->value_activity;
          set_node(ctx, mask, n.code, n.q);
          ctx->node_targets = targets;
          pattern_coder_table[slot](ctx);
          n.params = params_of(ctx);
          n.grid.assign(ctx->node_grid, ctx->node_grid + 64);
          n.activity_after = ctx->value_activity;
          nodes.push_back(n);
        }
      }
    }
    reading_plane reader(coder.finish());
    mb_level_context* back = dec_rig.ctx.get();
    back->active_coder = reader.pc.get();
    for (const node& n : nodes) {
      SCOPED_TRACE(::testing::Message() << "round " << round << " slot " << n.slot << " mask "
                                        << n.mask << " code " << n.code << " q " << n.q);
      set_node(back, n.mask, n.code, n.q);
      back->value_activity = n.activity_before;
      pattern_decoder_table[n.slot](back);
      for (uint32_t i = 0; i < node_value_counts[n.slot & 7]; ++i)
        EXPECT_EQ(back->node_params[i], n.params[i]) << i;
      EXPECT_EQ(std::vector<int16_t>(back->node_grid, back->node_grid + 64), n.grid);
      EXPECT_EQ(back->value_activity, n.activity_after);
    }
    EXPECT_TRUE(same_contexts(*reader.pc, *coder.pc));
    EXPECT_TRUE(reader.consumed_exactly());
  }
}

// The dispatchers: decode_node reaches slot `mode`, decode_node_pframe slot
// 16 + mode (the intra forms of inter frames, then the inter decoders).
TEST(NodeDecoders, DispatchersReachTheirSlots) {
  std::mt19937 rng(54);
  for (uint32_t slot = 0; slot < node_decoder_slots; ++slot) {
    if (slot >= 8 && slot < 16) continue;  // reached by no dispatcher
    SCOPED_TRACE(slot);
    window_rig rig;
    rig.randomise(rng, -1000, 5000);
    mb_level_context* ctx = rig.ctx.get();
    std::vector<uint8_t> bytes(64);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
    std::array<int16_t, 4> got[2];
    for (int direct = 0; direct < 2; ++direct) {
      reading_plane reader(bytes);
      set_node(ctx, 15, valid_slot_code(slot, 2), 20);
      ctx->active_coder = reader.pc.get();
      ctx->value_activity = 40;
      if (direct) {
        pattern_decoder_table[slot](ctx);
      } else if (slot < 8) {
        decode_node(ctx, slot);
      } else {
        decode_node_pframe(ctx, slot - node_decoder_pframe_base);
      }
      got[direct] = params_of(ctx);
    }
    EXPECT_EQ(got[0], got[1]);
  }
}

// Chosen residuals: writes each value's magnitude and sign as given, through
// the shared value order with the encoder's residual writer, and keeps the
// reconstruction the decoder must reach.
// In the inter form the writer codes against the cell as the decoder gates
// it and leaves the activity untouched: the tests give each value's
// starting activity.
template <node_shape Shape, node_form F = node_form::intra>
void write_script(mb_level_context* ctx, plane_coder* pc, const residual_value* script) {
  code_node_values<Shape, F>(ctx, [pc, script](mb_level_context* c, uint32_t i, int32_t cell) {
    int16_t* g = c->node_grid + cell;
    if (F == node_form::inter && c->value_activity <= 0) *g = 0;
    encode_residual_value(*pc, c->node_code, script[i], g, c->block_quant);
    *g = reconstruct_value(*g, script[i].m, script[i].sign != 0, c->block_quant);
    c->node_params[i] = *g;
  });
}
using script_fn = void (*)(mb_level_context*, plane_coder*, const residual_value*);
constexpr script_fn script_writers[8] = {write_script<shape_rest>,   write_script<shape_rest4x4>,
                                         write_script<shape_vert>,   write_script<shape_gor>,
                                         write_script<shape_diag_r>, write_script<shape_diag_l>,
                                         write_script<shape_vert4>,  write_script<shape_gor4>};

constexpr uint32_t neg = ~0u;

// Worked nodes: the predictions without neighbours and the dequantisation,
// with values worked out by hand.
TEST(NodeDecoders, WorkedValues) {
  struct worked {
    const char* what;
    uint32_t mode, mask, q;
    residual_value script[4];
    int16_t expect[4];
  };
  const worked cases[] = {
      {"no neighbour: the first value predicts 2048", 0, 0, 20, {{0, 0}}, {2048}},
      {"mask 8 predicts as no neighbour", 0, 8, 20, {{0, 0}}, {2048}},
      // u1 = u0 keeps u2's prediction at u0; u3 = (2 u2 + 3 u1 - u0 + 2) >> 2.
      {"Rest 4x4 without neighbours, u1 = u0",
       1,
       0,
       0,
       {{100, 0}, {0, 0}, {7, 0}, {0, 0}},
       {2148, 2148, 2155, 2152}},
      // u2 predicts (3 u0 + u1 + 2) >> 2 = 2141; u3 (2 u2 + 3 u1 - u0 + 2) >> 2 = 2122.
      {"Rest 4x4 without neighbours, u1 != u0",
       1,
       0,
       0,
       {{100, 0}, {30, neg}, {0, 0}, {0, 0}},
       {2148, 2118, 2141, 2122}},
      {"q 0 keeps 1", 0, 0, 0, {{1, 0}}, {2049}},
      {"q 0 keeps 4095", 0, 0, 0, {{4095, neg}}, {2048 - 4095}},
      {"q 0 caps 4096", 0, 0, 0, {{4096, 0}}, {2048 + 4095}},
      {"q 0 caps 32767", 0, 0, 0, {{32767, neg}}, {2048 - 4095}},
      {"q 13, magnitude 5: 5 << 3 = 40 -> 48", 0, 0, 13, {{5, 0}}, {2048 + 48}},
      {"q 13, magnitude 5, negative", 0, 0, 13, {{5, neg}}, {2048 - 48}},
      {"q 47, magnitude 3: past the cap", 0, 0, 47, {{3, 0}}, {2048 + 4095}},
      {"q 47, magnitude 1: 2048 -> 3444", 0, 0, 47, {{1, 0}}, {2048 + 3444}},
      {"q 6, magnitude 3: 3 << 1 = 6 -> 8", 0, 0, 6, {{3, 0}}, {2048 + 8}},
      // Gor: u1 = (2 W(2,0) + 3 u0 - W(1,0) + 2) >> 2 with both left cells u0.
      {"Gor without neighbours", 3, 0, 0, {{40, neg}, {0, 0}}, {2008, 2008}},
      // Vert4: every later value sees u0 above and above-right, and its left
      // neighbour: u1 = (2 u0 + 2 u0 + u0 - u0 + 2) >> 2.
      {"Vert4 without neighbours",
       6,
       0,
       0,
       {{8, 0}, {0, 0}, {4, neg}, {0, 0}},
       {2056, 2056, 2052, (2 * 2052 + 2 * 2056 + 2056 - 2056 + 2) >> 2}},
  };
  window_rig rig;
  mb_level_context* ctx = rig.ctx.get();
  for (const worked& w : cases) {
    SCOPED_TRACE(w.what);
    coded_plane coder;
    const uint32_t code = valid_code(w.mode, 1);
    set_node(ctx, w.mask, code, w.q);
    script_writers[w.mode](ctx, coder.pc.get(), w.script);
    reading_plane reader(coder.finish());
    set_node(ctx, w.mask, code, w.q);
    ctx->active_coder = reader.pc.get();
    decode_node(ctx, w.mode);
    for (uint32_t i = 0; i < node_value_counts[w.mode]; ++i)
      EXPECT_EQ(ctx->node_params[i], w.expect[i]) << i;
    EXPECT_TRUE(reader.consumed_exactly());
  }
}

// The inter decoding step on one Rest node whose neighbours are all 100 (a
// spatial prediction of 100), q = 0: the prediction is used only while the
// running activity is positive, and the activity then gains |v|, loses 7/4
// of |v - 100| (the ungated prediction's error) and decays by an eighth,
// all with arithmetic shifts.
TEST(NodeDecoders, InterStepGatesAndUpdates) {
  struct step_case {
    const char* what;
    int32_t activity;
    residual_value r;
    int16_t value;
    int32_t activity_after;
  };
  const step_case cases[] = {
      // 0 - (700 >> 2) - (4 >> 3); the gated 0 would have cost nothing.
      {"a walk's first value: activity 0 predicts 0", 0, {0, 0}, 0, -175},
      {"activity 0, magnitude 5", 0, {5, 0}, 5, 5 - ((7 * 95) >> 2) - 0},
      {"activity 1 uses the prediction", 1, {0, 0}, 100, 1 + 100 - 0 - 0},
      // 8 + 105 - (35 >> 2) - (12 >> 3).
      {"activity 8, magnitude 5 up", 8, {5, 0}, 105, 8 + 105 - 8 - 1},
      // -13 + 3 - (721 >> 2) - (-9 >> 3): -2 where a division would give -1.
      {"activity -13, magnitude 3 down", -13, {3, neg}, -3, -13 + 3 - 180 + 2},
      {"activity -1 predicts 0", -1, {100, 0}, 100, -1 + 100 - 0 - 0},
      // 100 - 4095 = -3995: 4000 + 3995 - (7 * 4095 >> 2) - (4004 >> 3).
      {"large activity, value far below", 4000, {4095, neg}, -3995, 4000 + 3995 - 7166 - 500},
  };
  window_rig rig;
  for (int32_t r = -2; r <= 3; ++r)
    for (int32_t c = -2; c <= 5; ++c) rig.d(r, c) = 100;
  mb_level_context* ctx = rig.ctx.get();
  for (const step_case& w : cases) {
    SCOPED_TRACE(w.what);
    coded_plane coder;
    set_node(ctx, 15, 16 + 8, 0);
    ctx->value_activity = w.activity;
    write_script<shape_rest, node_form::inter>(ctx, coder.pc.get(), &w.r);
    reading_plane reader(coder.finish());
    set_node(ctx, 15, 16 + 8, 0);
    ctx->active_coder = reader.pc.get();
    ctx->value_activity = w.activity;
    decode_node_pframe(ctx, 8);
    EXPECT_EQ(ctx->node_params[0], w.value);
    EXPECT_EQ(ctx->value_activity, w.activity_after);
    EXPECT_TRUE(reader.consumed_exactly());
  }
}

// A sequence of inter values: each value sees the activity the value before
// it left, across the values of a node and on into the next node. Inter
// Rest 4x4 without neighbours (every context cell 0), q = 0, the first
// value 400 and every other magnitude 0; the activity never gets above 0,
// so every prediction is gated to 0.
TEST(NodeDecoders, InterActivityRunsFromValueToValue) {
  const residual_value script[2][4] = {{{400, 0}, {0, 0}, {0, 0}, {0, 0}},
                                       {{0, 0}, {0, 0}, {0, 0}, {0, 0}}};
  window_rig rig;
  mb_level_context* ctx = rig.ctx.get();
  coded_plane coder;
  for (const auto& node : script) {
    set_node(ctx, 0, 9, 0);
    ctx->value_activity = 0;
    write_script<shape_rest4x4, node_form::inter>(ctx, coder.pc.get(), node);
  }
  reading_plane reader(coder.finish());
  ctx->active_coder = reader.pc.get();
  ctx->value_activity = 0;
  set_node(ctx, 0, 9, 0);
  decode_node_pframe(ctx, 9);
  // u0 = 400: 0 + 400 - (2800 >> 2) - (4 >> 3) = -300. u1, spatially
  // (2 x 400 + 2) >> 2 = 200: -300 - 350 - (-296 >> 3 = -37) = -613. u2,
  // 200 as well: -613 - 350 - (-609 >> 3 = -77) = -886. u3,
  // (-400 + 2) >> 2 = -100: -886 - 175 - (-882 >> 3 = -111) = -950.
  EXPECT_EQ(params_of(ctx), (std::array<int16_t, 4>{400, 0, 0, 0}));
  EXPECT_EQ(ctx->value_activity, -950);
  set_node(ctx, 0, 9, 0);
  decode_node_pframe(ctx, 9);
  // Only the decay: -950 -> -831 -> -727 -> -636 -> -557.
  EXPECT_EQ(params_of(ctx), (std::array<int16_t, 4>{}));
  EXPECT_EQ(ctx->value_activity, -557);
  EXPECT_TRUE(reader.consumed_exactly());
}

// Random residuals against the decoder notation of the model: each value is
// its prediction there, moved by the dequantised magnitude; a magnitude of 0
// gives the prediction exactly.
TEST(NodeDecoders, ValuesFollowTheModelsPredictions) {
  std::mt19937 rng(51);
  std::uniform_int_distribution<uint32_t> small(0, 40), any(0, 32767), q_of(0, 47);
  for (int round = 0; round < 3; ++round) {
    window_rig rig;
    rig.randomise(rng, -2000, 6000);
    mb_level_context* ctx = rig.ctx.get();
    for (uint32_t mode = 0; mode < 8; ++mode) {
      for (uint32_t mask = 0; mask < 16; ++mask) {
        const uint32_t q = q_of(rng);
        residual_value script[4];
        for (residual_value& r : script) {
          r.m = round == 0 ? 0 : (rng() % 4 ? small(rng) : any(rng));
          r.sign = r.m != 0 && (rng() & 1) ? neg : 0;
        }
        SCOPED_TRACE(::testing::Message() << "mode " << mode << " mask " << mask << " q " << q);
        test::decoder_notation_node model;
        int16_t expect[4] = {};
        model.run(mode, mask, false, rig.samples(node_form::intra),
                  [&](uint32_t i, int16_t p) -> int16_t {
                    const uint32_t scaled = std::min<uint32_t>(script[i].m << (q >> 2), 4095);
                    const int32_t d = dequant_table[q & 3][scaled];
                    expect[i] = wrap16(script[i].sign ? p - d : p + d);
                    return expect[i];
                  });
        coded_plane coder;
        const uint32_t code = valid_code(mode, 2);
        set_node(ctx, mask, code, q);
        script_writers[mode](ctx, coder.pc.get(), script);
        reading_plane reader(coder.finish());
        set_node(ctx, mask, code, q);
        ctx->active_coder = reader.pc.get();
        decode_node(ctx, mode);
        for (uint32_t i = 0; i < node_value_counts[mode]; ++i) {
          EXPECT_EQ(ctx->node_params[i], expect[i]) << i;
          if (script[i].m == 0) {
            EXPECT_EQ(expect[i], model.predictions[i]) << i;
          }
        }
        EXPECT_TRUE(reader.consumed_exactly());
      }
    }
  }
}

// Window slots outside a member's fill hold whatever earlier nodes left:
// poisoning the whole window before each node changes no value and no
// decision.
TEST(NodeDecoders, SlotsOutsideTheFillAreNotRead) {
  std::mt19937 rng(52);
  std::uniform_int_distribution<int> target(-3000, 7000), poison(-32768, 32767);
  window_rig rig;
  rig.randomise(rng, -1000, 5000);
  mb_level_context* ctx = rig.ctx.get();
  coded_plane coder;
  ctx->active_coder = coder.pc.get();
  struct node {
    uint32_t mode, mask, code, q;
  };
  std::vector<node> nodes;
  for (uint32_t mode = 0; mode < 8; ++mode) {
    for (uint32_t mask = 0; mask < 16; ++mask) {
      int16_t targets[4];
      for (int16_t& t : targets) t = static_cast<int16_t>(target(rng));
      const node n{mode, mask, valid_code(mode, mask & 3), (mode * 16 + mask) % 48};
      set_node(ctx, n.mask, n.code, n.q);
      encode_node(ctx, targets, mode);
      nodes.push_back(n);
    }
  }
  const std::vector<uint8_t> bytes = coder.finish();
  std::vector<std::array<int16_t, 4>> runs[2];
  for (int poisoned = 0; poisoned < 2; ++poisoned) {
    reading_plane reader(bytes);
    ctx->active_coder = reader.pc.get();
    for (const node& n : nodes) {
      for (int16_t& g : ctx->node_grid) g = poisoned ? static_cast<int16_t>(poison(rng)) : 0;
      set_node(ctx, n.mask, n.code, n.q);
      decode_node(ctx, n.mode);
      runs[poisoned].push_back(params_of(ctx));
    }
    EXPECT_TRUE(reader.consumed_exactly());
  }
  EXPECT_EQ(runs[0], runs[1]);
}

// Masks 3 and 8 (roots whose partition starts just above them) read nothing
// the mask marks unavailable: with every sample outside the picture and
// before the partition's first block poisoned, every decoder gives the same
// values from the same bytes. Forced to the full mask, the same poison
// changes every decoder's values, so it does lie where a full fill reads.
TEST(NodeDecoders, Masks3And8ReadOnlyTheirPartition) {
  struct root {
    bool chroma;
    uint32_t sx, sy;
    int32_t bx, by;
    uint32_t mask;
  };
  const root roots[] = {
      {false, 3, 0, 3, 1, 3}, {false, 1, 0, 0, 1, 8}, {false, 3, 3, 3, 4, 3},
      {false, 1, 1, 0, 2, 8}, {true, 3, 0, 3, 1, 3},  {true, 1, 0, 0, 1, 8},
  };
  for (const root& r : roots) {
    SCOPED_TRACE(::testing::Message() << "chroma " << r.chroma << " block " << r.bx << "," << r.by
                                      << " mask " << r.mask);
    std::mt19937 rng(53);
    std::uniform_int_distribution<int> target(-3000, 7000);
    plane_rig rig(r.chroma, r.sx, r.sy);
    rig.randomise(rng);
    mb_level_context* ctx = rig.ctx.get();
    // Per mode and mask (the case's own, then forced full): the bytes the
    // encoder writes on the clean planes.
    std::vector<uint8_t> bytes[8][2];
    for (uint32_t mode = 0; mode < 8; ++mode) {
      for (int full = 0; full < 2; ++full) {
        rig.select(r.bx, r.by, rig.root(), 0, 0, mode);
        ASSERT_EQ(ctx->block_neighbours, r.mask);
        int16_t targets[4];
        for (int16_t& t : targets) t = static_cast<int16_t>(target(rng));
        coded_plane coder;
        set_node(ctx, full ? 15 : r.mask, valid_code(mode, static_cast<uint32_t>(rig.root())), 9);
        ctx->active_coder = coder.pc.get();
        encode_node(ctx, targets, mode);
        bytes[mode][full] = coder.finish();
      }
    }
    auto decode_all = [&] {
      std::vector<std::array<int16_t, 4>> out;
      for (uint32_t mode = 0; mode < 8; ++mode) {
        for (int full = 0; full < 2; ++full) {
          rig.select(r.bx, r.by, rig.root(), 0, 0, mode);
          reading_plane reader(bytes[mode][full]);
          set_node(ctx, full ? 15 : r.mask, valid_code(mode, static_cast<uint32_t>(rig.root())), 9);
          ctx->active_coder = reader.pc.get();
          decode_node(ctx, mode);
          std::array<int16_t, 4> values = params_of(ctx);
          std::fill(values.begin() + node_value_counts[mode], values.end(), 0);
          out.push_back(values);
          if (!full) {
            EXPECT_TRUE(reader.consumed_exactly()) << mode;
          }
        }
      }
      return out;
    };
    const auto clean = decode_all();
    rig.poison_outside_partition(rng);
    const auto poisoned = decode_all();
    int reached = 0;
    for (uint32_t mode = 0; mode < 8; ++mode) {
      EXPECT_EQ(clean[2 * mode], poisoned[2 * mode]) << "mode " << mode;
      reached += clean[2 * mode + 1] != poisoned[2 * mode + 1];
    }
    EXPECT_EQ(reached, 8);
  }
}

}  // namespace
}  // namespace vuk
