#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "entropy/bit_cost.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "motion/motion_field.h"
#include "motion/side_info_coder.h"
#include "motion/side_info_walk.h"
#include "tests/decoder/side_info_decoders_rig.h"
#include "tests/entropy/side_info_rig.h"
#include "tests/entropy/syntax_trace.h"
#include "tests/motion/scripted_motion.h"
#include "tests/motion/side_info_pass_rig.h"

namespace vuk {
namespace {

using test::decision;

// The pass read back as a decoder reads it, over consecutive inter frames of
// scripted fields (every shape the encoder codes, clipped superblocks of 4,
// 8 and 12 units, several partition and reference counts) with the contexts,
// the previous field and its ages carried over: every partition decodes to
// its end without running out, and the reader's maps equal the encoder's
// current field in every map, borders and the types of the nodes no one
// codes included.
TEST(SideInfoPass, ReadsBackAsTheStreamTellsIt) {
  struct pass_case {
    int32_t w, h, log2p;
    uint32_t refs;
  };
  const pass_case cases[] = {{64, 64, 0, 1},    {80, 48, 1, 2},   {96, 112, 2, 5},
                             {176, 144, 3, 16}, {240, 208, 2, 2}, {1200, 816, 3, 5}};
  for (const pass_case& pc : cases) {
    SCOPED_TRACE(::testing::Message()
                 << pc.w << "x" << pc.h << " P " << (1 << pc.log2p) << " references " << pc.refs);
    test::pass_rig enc(pc.w, pc.h, pc.log2p, pc.refs);
    test::side_info_decoders_rig dec(pc.w, pc.h, pc.log2p);
    enc.key_frame();
    dec.key_frame();
    for (uint32_t frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(frame);
      enc.script(frame + 1);
      const auto parts = enc.encode();
      EXPECT_FALSE(enc.overflowed);
      dec.read(parts, enc.current().ref_ages, enc.current().ref_age_count);
      test::expect_same_maps(enc.current().maps, dec.last_read(), pc.w, pc.h);
      enc.swap();
    }
  }
}

const context_set& A = side_info_set_a;
const context_set& B = side_info_set_b;
const context_set& C1 = side_info_set_c1;
const context_set& C2 = side_info_set_c2;
const context_set& C3 = side_info_set_c3;
const context_set& C4 = side_info_set_c4;
const context_set& R = side_info_set_r;
constexpr uint32_t hi = symbol_high, lo = symbol_low;

// Known answers worked from the syntax, one element at a time through the
// writer with a recording direction.
TEST(SideInfoTrace, Elements) {
  test::pass_rig enc(64, 64, 0, 2);
  enc.key_frame();
  side_info_coder& c = enc.coders[0];
  begin_side_info_pass(c, enc.pair, nullptr);
  // Header forms at base index 36: a 1 ends the form, three 0s are form 3.
  const std::vector<decision> forms[4] = {
      {{&B, 36, lo}},
      {{&B, 36, hi}, {&B, 37, lo}},
      {{&B, 36, hi}, {&B, 37, hi}, {&B, 38, lo}},
      {{&B, 36, hi}, {&B, 37, hi}, {&B, 38, hi}},
  };
  for (uint32_t f = 0; f < 4; ++f) {
    test::recording rec;
    code_header_form(rec, 36, f);
    EXPECT_EQ(rec.log, forms[f]) << "form " << f;
  }
  // Types as flags b2, b1, b0 down a binary tree from index 24.
  for (uint32_t t = 0; t < 8; ++t) {
    test::recording rec;
    code_partition_type(rec, 24, t);
    const uint32_t b2 = t >> 2, b1 = (t >> 1) & 1, b0 = t & 1;
    const std::vector<decision> want = {
        {&A, 25, b2 ? lo : hi}, {&A, 26 + b2, b1 ? lo : hi}, {&A, 28 + 2 * b2 + b1, b0 ? lo : hi}};
    EXPECT_EQ(rec.log, want) << "type " << t;
  }
  // Reference indices: nothing with one reference, truncated unary below.
  struct ref_case {
    uint32_t ref, count;
    std::vector<decision> want;
  };
  const ref_case refs[] = {
      {0, 1, {}},
      {0, 2, {{&R, 272, lo}}},
      {1, 2, {{&R, 272, hi}}},
      {2, 5, {{&R, 272, hi}, {&R, 273, hi}, {&R, 274, lo}}},
      {4, 5, {{&R, 272, hi}, {&R, 273, hi}, {&R, 274, hi}, {&R, 275, hi}}},
  };
  for (const ref_case& r : refs) {
    test::recording rec;
    code_ref_index(rec, 272, r.ref, r.count);
    EXPECT_EQ(rec.log, r.want) << "index " << r.ref << " of " << r.count;
  }
  // Differences with every candidate zero: the zero flag, the exponent, the
  // sign, the leading and the remaining mantissa bits.
  struct mvd_case {
    int32_t d;
    uint32_t component;
    std::vector<decision> want;
  };
  std::vector<decision> d16384 = {{&C1, 0, hi}};
  for (uint32_t j = 1; j <= 14; ++j) d16384.push_back({&C1, j, hi});
  d16384.push_back({&C2, 0, hi});
  for (uint32_t n : {1u, 2u, 4u, 8u}) d16384.push_back({&C3, 224 + n, hi});
  for (uint32_t i = 10; i-- > 0;) d16384.push_back({&C4, 128 * 14 + i, hi});
  const mvd_case mvds[] = {
      {0, 0, {{&C1, 0, lo}}},
      {0, 1, {{&C1, 16, lo}}},
      {1, 0, {{&C1, 0, hi}, {&C1, 1, lo}, {&C2, 0, hi}}},
      {-2,
       1,
       {{&C1, 16, hi}, {&C1, 17, hi}, {&C1, 18, lo}, {&C2, 1, lo}, {&C3, 256 + 32 - 16 + 1, hi}}},
      {16384, 0, d16384},
  };
  const mvd_neighbours zero{};
  for (const mvd_case& m : mvds) {
    test::recording rec;
    EXPECT_EQ(code_mvd_component(rec, zero, m.component, m.d), m.d);
    EXPECT_EQ(rec.log, m.want) << "difference " << m.d;
  }
}

// One superblock of a 64x64 picture after a key frame, two references of
// ages 1 and 2, cut into left and right halves: the left half on reference 1
// with vector (1, 0), the right one on reference 0 with (-2, 3). Form 0 (all
// forms share base (0, 0) and the lowest form wins); the right half's left
// candidate is the left half's vector scaled from age 2 to age 1, which
// rounds back to (1, 0) and gives the difference component its contexts.
TEST(SideInfoTrace, SuperblockOfTwoHalves) {
  test::pass_rig enc(64, 64, 0, 2);
  enc.key_frame();
  motion_field& f = enc.current();
  f.ref_age_count = 2;
  f.ref_ages[0] = 1;
  f.ref_ages[1] = 2;
  shape_map(f, grid64)[0] = shape_left_right;
  // A half's motion is in the half table of the quarter that carries it.
  chosen_ref(enc.halves[0][grid32][0]) = 1;
  enc.entries[0][1][grid32][0].half = {1, 0, 0};
  chosen_ref(enc.halves[0][grid32][1]) = 0;
  enc.entries[0][0][grid32][1].half = {-2, 3, 0};
  test::recording rec;
  enc.walk(0, [&](side_info_coder& c) { code_side_info_superblock(c, rec); });
  const std::vector<decision> want = {
      {&B, 0, lo},                                   // form 0
      {&A, 25, hi},   {&A, 26, lo},   {&A, 29, hi},  // type 2
      {&R, 0, hi},                                   // left: reference 1
      {&C1, 0, hi},   {&C1, 1, lo},   {&C2, 0, hi},  // x: 1
      {&C1, 16, lo},                                 // y: 0
      {&R, 272, lo},                                 // right: reference 0
      {&C1, 544, hi}, {&C1, 545, hi}, {&C1, 546, lo}, {&C2, 522, lo}, {&C3, 17, hi},   // x: -2
      {&C1, 16, hi},  {&C1, 17, hi},  {&C1, 18, lo},  {&C2, 1, hi},   {&C3, 289, lo},  // y: 3
  };
  EXPECT_EQ(rec.log, want);
  const block_maps& m = enc.coders[0].state.cur_maps;
  EXPECT_EQ(m.vector_map[unit_offset(m, 7, 15)], pack_mv(1, 0));
  EXPECT_EQ(m.reference_map[unit_offset(m, 7, 15)], 1);
  EXPECT_EQ(m.vector_map[unit_offset(m, 8, 0)], pack_mv(-2, 3));
  EXPECT_EQ(m.reference_map[unit_offset(m, 15, 15)], 0);
}

// What a superblock's tree holds for every level and type, on superblocks
// cut by the picture edge (4, 8 and 12 units) and whole ones: the nodes whose
// types are coded and the partitions, in coding order. Each row builds a
// tree by one type per level: the top-left node of each level takes it, the
// other nodes type 0.
struct part_rect {
  int32_t x, y, w, h;
  bool operator==(const part_rect&) const = default;
};
struct tree_count {
  uint32_t nodes = 0;
  std::vector<part_rect> parts;
  uint32_t node(uint32_t type, uint32_t, uint32_t, int32_t, int32_t, uint32_t) {
    ++nodes;
    return type;
  }
  void partition(uint32_t, const node_part& p) { parts.push_back({p.x, p.y, p.w, p.h}); }
};

TEST(SideInfoTrace, NodesAndPartitionsOfEveryShape) {
  struct shape_case {
    int32_t w;         // picture width; the superblock is the last of the row
    uint8_t types[4];  // superblock, then the top-left node of each level down
    uint32_t nodes, parts;
    std::vector<part_rect> rects;  // when given, the partitions in order
  };
  std::vector<shape_case> cases = {
      {64, {0, 0, 0, 0}, 1, 1, {{0, 0, 16, 16}}},
      {64, {2, 0, 0, 0}, 1, 2, {{0, 0, 8, 16}, {8, 0, 8, 16}}},
      {64, {3, 0, 0, 0}, 1, 2, {{0, 0, 16, 8}, {0, 8, 16, 8}}},
      {64, {4, 0, 0, 0}, 3, 3, {{0, 0, 8, 16}, {8, 0, 8, 8}, {8, 8, 8, 8}}},
      {64, {5, 0, 0, 0}, 3, 3, {{0, 0, 8, 8}, {0, 8, 8, 8}, {8, 0, 8, 16}}},
      {64, {6, 0, 0, 0}, 3, 3, {{0, 0, 16, 8}, {0, 8, 8, 8}, {8, 8, 8, 8}}},
      {64, {7, 0, 0, 0}, 3, 3, {{0, 0, 8, 8}, {8, 0, 8, 8}, {0, 8, 16, 8}}},
      {64, {1, 1, 1, 1}, 13, 13, {}},
      {64, {1, 7, 6, 5}, 9, 8, {}},
      // 8 units wide: type 1 codes only the left quarters.
      {96, {1, 0, 0, 0}, 3, 2, {{0, 0, 8, 8}, {0, 8, 8, 8}}},
      // 4 units wide: the cut 32x32 node's quarters inside it, then the
      // whole one clipped.
      {80, {1, 1, 0, 0}, 5, 3, {{0, 0, 4, 4}, {0, 4, 4, 4}, {0, 8, 4, 8}}},
      // 12 units wide: halves of 8 and 4 units; the right 32x32 nodes cut.
      {112, {2, 0, 0, 0}, 1, 2, {{0, 0, 8, 16}, {8, 0, 4, 16}}},
      {112, {1, 0, 0, 0}, 5, 4, {{0, 0, 8, 8}, {8, 0, 4, 8}, {0, 8, 8, 8}, {8, 8, 4, 8}}},
  };
  // Every type at the 32x32, 16x16 and 8x8 levels.
  for (uint8_t t = 2; t < 8; ++t) {
    const uint32_t split = t >= 4 ? 1 : 0;  // a half and two quarters
    cases.push_back({64, {1, t, 0, 0}, 5 + 2 * split, 3 + 2 + split, {}});
    cases.push_back({64, {1, 1, t, 0}, 9 + 2 * split, 6 + 2 + split, {}});
    cases.push_back({64, {1, 1, 1, t}, 13, 9 + 2 + split, {}});
  }
  for (const shape_case& sc : cases) {
    SCOPED_TRACE(::testing::Message() << sc.w << " wide, types " << int(sc.types[0])
                                      << int(sc.types[1]) << int(sc.types[2]) << int(sc.types[3]));
    test::pass_rig enc(sc.w, 64, 0, 1);
    enc.key_frame();
    motion_field& f = enc.current();
    f.ref_age_count = 1;
    const int32_t col = enc.cols[4] - 1;
    for (int g = grid8; g <= grid64; ++g)
      shape_map(f, g)[col * (superblock_units >> g)] = sc.types[grid64 - g];
    tree_count count;
    enc.walk(0, [&](side_info_coder& c) {
      if (c.state.sb_col == static_cast<uint32_t>(col))
        walk_partition_node(c.state, count, 3, 0, 0);
    });
    EXPECT_EQ(count.nodes, sc.nodes);
    EXPECT_EQ(count.parts.size(), size_t{sc.parts});
    if (!sc.rects.empty()) {
      EXPECT_EQ(count.parts, sc.rects);
    }
  }
}

// --- Header-form choice --------------------------------------------------

// The base vectors of the four forms, with the neighbours a superblock has
// in its region: the previous field's centre vector; the left neighbour's
// vector at its middle row, else the upper one's at its middle column, else
// the centre; the upper one, else the left one, else the centre.
TEST(SideInfoHeaderForm, BaseVectorsOfEachForm) {
  test::pass_rig enc(112, 112, 0, 1);  // 2 x 2 superblocks, the last ones 12 units
  enc.key_frame();
  const uint32_t stride = enc.coders[0].state.map_stride[0];
  for (int32_t y = 0; y < 28; ++y)
    for (int32_t x = 0; x < 28; ++x) {
      enc.pair[0]->maps.vector_map[y * stride + x] = pack_mv(x, y);
      enc.pair[1]->maps.vector_map[y * stride + x] = pack_mv(100 + x, 100 + y);
    }
  using v = side_info_vector;
  struct bases_case {
    uint32_t col, row;
    v want[4];
  };
  const bases_case cases[] = {
      {0, 0, {{0, 0}, {108, 108}, {108, 108}, {108, 108}}},  // no neighbour
      {1, 0, {{0, 0}, {122, 108}, {15, 8}, {15, 8}}},        // left only
      {0, 1, {{0, 0}, {108, 122}, {8, 15}, {8, 15}}},        // upper only
      {1, 1, {{0, 0}, {122, 122}, {15, 22}, {22, 15}}},      // both
  };
  uint32_t seen = 0;
  enc.walk(0, [&](side_info_coder& c) {
    for (const bases_case& bc : cases) {
      if (c.state.sb_col != bc.col || c.state.sb_row != bc.row) continue;
      v bases[4];
      header_form_bases(c.state, bases);
      for (int f = 0; f < 4; ++f)
        EXPECT_EQ(bases[f], bc.want[f]) << "superblock " << bc.col << ", " << bc.row << " form " << f;
      ++seen;
    }
  });
  EXPECT_EQ(seen, 4u);
}

// One whole superblock of vector 0 and no neighbours: every form has base
// (0, 0) and the same tree cost, so the form symbols alone decide. With set
// B's contexts such that form 0 costs what form 2 costs, form 0 stays; one
// unit (1/1024 bit) dearer, form 2 wins. Forms 1 and 3 cost more.
TEST(SideInfoHeaderForm, TiesKeepTheLowerForm) {
  const uint32_t coarse = B.level_offset[B.levels - 1];
  auto one = [](uint32_t q) { return uint32_t{bit_cost_table[q]}; };
  auto zero = [](uint32_t q) { return uint32_t{bit_cost_table[1024 - q]}; };
  for (uint32_t margin : {0u, 1u}) {
    SCOPED_TRACE(margin);
    uint32_t q[3] = {};
    bool found = false;
    for (uint32_t q1 = 2; q1 < 200 && !found; ++q1)
      for (uint32_t q2 = 824; q2 < 1022 && !found; ++q2)
        for (uint32_t q0 = 2; q0 < 1022 && !found; ++q0) {
          const uint32_t form2 = zero(q0) + zero(q1) + one(q2);
          found = one(q0) == form2 + margin && zero(q0) + one(q1) > form2 + margin &&
                  zero(q0) + zero(q1) + zero(q2) > form2 + margin;
          if (found) q[0] = q0, q[1] = q1, q[2] = q2;
        }
    ASSERT_TRUE(found);
    test::pass_rig enc(64, 64, 0, 1);
    enc.key_frame();
    enc.current().ref_age_count = 1;
    // The pass's first step after a key frame puts the contexts at the reset
    // value; the walk below then starts from the contexts set here.
    begin_side_info_pass(enc.coders[0], enc.pair, nullptr);
    // Base index 0 (first band, no neighbours, previous flag 0): the first
    // decisions of each form code with coarse contexts 0, 1 and 2.
    for (int j = 0; j < 3; ++j)
      enc.coders[0].state.contexts[coarse + j].prob = static_cast<uint16_t>(4 * q[j]);
    uint32_t form = 9;
    enc.walk(0, [&](side_info_coder& c) {
      EXPECT_EQ(header_form_index(c.state), 0u);
      form = choose_header_form(c, 0);
    });
    EXPECT_EQ(form, margin == 0 ? 0u : 2u);
  }
}

// A superblock whose partitions all carry the previous field's centre
// vector: under form 1 every difference is a zero flag, and the read-back
// evaluation prices exactly the type flags and those zero flags that the
// coding then writes.
TEST(SideInfoHeaderForm, CentreVectorEverywherePricesForm1WithZeroDifferences) {
  test::pass_rig enc(64, 64, 0, 1);
  enc.key_frame();
  const vec16 centre{12, -7};
  const block_maps_layout& prev = enc.pair[1]->maps;
  const uint32_t stride = enc.coders[0].state.map_stride[0];
  for (uint32_t y = 0; y < 16; ++y)
    for (uint32_t x = 0; x < 16; ++x) prev.vector_map[y * stride + x] = pack_mv(centre.x, centre.y);
  motion_field& f = enc.current();
  std::mt19937 rng(5);
  test::script_superblock(f, {enc.cols, enc.rows}, 0, 0, 64, 64, 1, rng);
  for (int g = 0; g < block_grid_count; ++g)
    for (motion_entry& e : enc.entries[0][0][g])
      e = {{centre.x, centre.y, 0}, {centre.x, centre.y, 0}};
  f.ref_age_count = 1;
  enc.walk(0, [&](side_info_coder& c) {
    choose_header_form(c, header_form_index(c.state));
    EXPECT_EQ(c.form_base_vectors[1], (side_info_vector{12, -7}));
    c.state.base_vector = c.form_base_vectors[1];
    test::recording rec;
    side_info_writer<test::recording>{c, rec}.partition_tree(3, 0, 0);
    uint32_t cost = 0, zero_flags = 0;
    for (const decision& d : rec.log) {
      EXPECT_TRUE(d.set == &A || (d.set == &C1 && d.symbol == lo));
      cost += bit_cost_in_set(c.state.contexts, *d.set, d.index, d.symbol);
      zero_flags += d.set == &C1;
    }
    EXPECT_EQ(cost_superblock_tree(c), cost);
    EXPECT_GE(zero_flags, 2u);
    EXPECT_EQ(zero_flags % 2, 0u);
  });
}

// The three read-back evaluations price what the store evaluation of the
// same base vector prices, on scripted superblocks with neighbours and a
// previous field, from maps whose superblock holds other values before the
// store; so do the node evaluations of each 32x32 quarter.
TEST(SideInfoHeaderForm, ReadBackPricesAsTheStore) {
  test::pass_rig enc(176, 144, 0, 5);
  enc.key_frame();
  enc.script(1);
  enc.encode();
  enc.swap();
  enc.script(2);
  uint32_t superblocks = 0;
  enc.walk(0, [&](side_info_coder& c) {
    side_info_state& s = c.state;
    side_info_vector bases[header_form_count];
    header_form_bases(s, bases);
    auto garble = [&] {
      for (uint32_t y = 0; y < s.sb_height; ++y)
        for (uint32_t x = 0; x < s.sb_width; ++x) {
          const ptrdiff_t at = unit_offset(s.cur_maps, int32_t(x), int32_t(y));
          s.cur_maps.vector_map[at] = 0x12345678u;
          s.cur_maps.reference_map[at] = 0xEE;
        }
    };
    for (uint32_t f = 0; f < header_form_count; ++f) {
      s.base_vector = bases[f];
      garble();
      const uint32_t stored = cost_store_superblock_tree(c);
      EXPECT_EQ(cost_superblock_tree(c), stored) << "form " << f;
    }
    if (s.sb_width == 16 && s.sb_height == 16) {
      garble();
      cost_store_superblock_tree(c);
      for (int32_t q = 0; q < 4; ++q) {
        const int32_t x = 8 * (q & 1), y = 8 * (q >> 1);
        const uint32_t level3 = cost_store_partition_tree_level3(c, x, y);
        EXPECT_EQ(cost_partition_tree_level3(c, x, y), level3);
        const uint32_t level2 = cost_store_partition_tree_level2(c, x, y);
        EXPECT_EQ(cost_partition_tree_level2(c, x, y), level2);
        const uint32_t level1 = cost_store_partition_tree_level1(c, x, y);
        EXPECT_EQ(cost_partition_tree_level1(c, x, y), level1);
      }
    }
    ++superblocks;
  });
  EXPECT_EQ(superblocks, 9u);
}

// --- Write-back -------------------------------------------------------------

// Vectors beyond the limit in the decision tables are stored, coded and
// read back with each component held to 16383.
TEST(SideInfoWriteBack, VectorsBeyondTheLimitAreStoredAndCodedClamped) {
  struct clamp_case {
    vec16 decided;
    uint32_t stored;
  };
  const clamp_case cases[] = {{{20000, -20000}, pack_mv(16383, -16383)},
                              {{-32768, 16384}, pack_mv(-16383, 16383)},
                              {{16383, -16383}, pack_mv(16383, -16383)}};
  for (const clamp_case& cc : cases) {
    test::pass_rig enc(64, 64, 0, 1);
    test::side_info_decoders_rig dec(64, 64, 0);
    enc.key_frame();
    dec.key_frame();
    enc.current().ref_age_count = 1;
    enc.entries[0][0][grid64][0].whole = {cc.decided.x, cc.decided.y, 0};
    const auto parts = enc.encode();
    // Such vectors leave a 64x64 picture's window: the decoder reads them
    // to the end, stores them as coded and reports the error.
    dec.set_pool_ages(enc.current().ref_ages, enc.current().ref_age_count);
    dec.decode(parts);
    EXPECT_EQ(dec.results[0], 1u);
    EXPECT_EQ(dec.unread[0], 0u);
    const block_maps_layout& m = enc.current().maps;
    const uint32_t stride = enc.coders[0].state.map_stride[0];
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) {
        ASSERT_EQ(m.vector_map[y * stride + x], cc.stored);
        ASSERT_EQ(dec.last_read().vector_map[y * stride + x], cc.stored);
      }
  }
}

// After the pass, every unit of every partition (clipped nodes' units past
// the picture edge inside the map border included) holds the vector and
// reference of its first unit, and side_info_motion_field_ref addresses the
// current field's maps as coded.
TEST(SideInfoWriteBack, EveryUnitHoldsItsPartitionsMotion) {
  test::pass_rig enc(240, 208, 2, 5);
  enc.key_frame();
  for (uint32_t frame = 1; frame <= 3; ++frame) {
    enc.script(frame);
    enc.encode();
    const block_maps_layout* coded = side_info_motion_field_ref(enc.coders.get());
    EXPECT_EQ(std::memcmp(coded, &enc.current().maps, sizeof(block_maps_layout)), 0);
    uint32_t wrong = 0, units = 0;
    for (int32_t p = 0; p < enc.partitions; ++p) {
      enc.walk(p, [&](side_info_coder& c) {
        tree_count count;
        walk_partition_node(c.state, count, 3, 0, 0);
        const block_maps& m = c.state.cur_maps;
        for (const part_rect& r : count.parts) {
          const ptrdiff_t first = unit_offset(m, r.x, r.y);
          for (int32_t y = r.y; y < r.y + r.h; ++y)
            for (int32_t x = r.x; x < r.x + r.w; ++x) {
              const ptrdiff_t at = unit_offset(m, x, y);
              wrong += m.vector_map[at] != m.vector_map[first] ||
                       m.reference_map[at] != m.reference_map[first];
              ++units;
            }
        }
      });
    }
    EXPECT_EQ(wrong, 0u);
    EXPECT_GE(units, 60u * 52u);
    enc.swap();
  }
}

// Where each partition's motion comes from, worked from the store rule: a
// whole node from its own block one grid up (first vector), a unit of a
// level-0 node from its 4x4 block, a half from the half table of the quarter
// that carries it (left: top-left, right: top-right, top: bottom-left,
// bottom: bottom-right) and that entry's second vector. Every entry of the
// tables holds a vector of its own, so the stored vector names its source.
TEST(SideInfoWriteBack, EachPartitionTakesItsDecisionEntry) {
  struct source_case {
    uint8_t types[4];  // superblock, then the top-left node of each level down
    int32_t x, y;      // first unit of the partition looked at
    int grid;
    int32_t col, row;  // of the entry in its grid
    bool half;
  };
  const source_case cases[] = {
      {{0, 0, 0, 0}, 0, 0, grid64, 0, 0, false},  {{2, 0, 0, 0}, 0, 0, grid32, 0, 0, true},
      {{2, 0, 0, 0}, 8, 0, grid32, 1, 0, true},   {{3, 0, 0, 0}, 0, 0, grid32, 0, 1, true},
      {{3, 0, 0, 0}, 0, 8, grid32, 1, 1, true},   {{1, 0, 0, 0}, 8, 8, grid32, 1, 1, false},
      {{1, 3, 0, 0}, 0, 4, grid16, 1, 1, true},   {{1, 1, 2, 0}, 2, 0, grid8, 1, 0, true},
      {{1, 1, 1, 0}, 2, 2, grid8, 1, 1, false},   {{1, 1, 1, 1}, 1, 1, grid4, 1, 1, false},
      {{1, 1, 1, 7}, 0, 1, grid4, 1, 1, true},    {{1, 1, 1, 1}, 3, 2, grid8, 1, 1, false},
  };
  for (const source_case& sc : cases) {
    SCOPED_TRACE(::testing::Message() << "types " << int(sc.types[0]) << int(sc.types[1])
                                      << int(sc.types[2]) << int(sc.types[3]) << " unit ("
                                      << sc.x << ", " << sc.y << ")");
    test::pass_rig enc(64, 64, 0, 1);
    enc.key_frame();
    motion_field& f = enc.current();
    f.ref_age_count = 1;
    for (int g = grid8; g <= grid64; ++g) shape_map(f, g)[0] = sc.types[grid64 - g];
    // Entry i of grid g: whole (g, i), half (g, 100 + i).
    for (int g = 0; g < block_grid_count; ++g)
      for (size_t i = 0; i < enc.entries[0][0][g].size(); ++i)
        enc.entries[0][0][g][i] = {{int16_t(g), int16_t(i), 0}, {int16_t(g), int16_t(100 + i), 0}};
    enc.encode();
    const block_maps_layout& m = enc.current().maps;
    const uint32_t stride = enc.coders[0].state.map_stride[0];
    const int32_t i = sc.row * enc.cols[sc.grid] + sc.col;
    EXPECT_EQ(m.vector_map[sc.y * stride + sc.x], pack_mv(sc.grid, (sc.half ? 100 : 0) + i));
  }
}

}  // namespace
}  // namespace vuk
