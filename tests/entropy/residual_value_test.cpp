#include "entropy/residual_value.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "entropy/plane_coder.h"
#include "entropy/plane_directions.h"
#include "entropy/range_decoder.h"
#include "entropy/range_encoder.h"
#include "entropy/value_tables.h"
#include "tests/entropy/syntax_trace.h"

namespace vuk {
namespace {

constexpr uint32_t L = symbol_low, H = symbol_high;

using test::decision;
using test::recording;

// A value grid with the prediction h at cell (1, 1) and its neighbours.
struct grid {
  int16_t g[64] = {};
  grid(int h, int left, int above, int above_left, int above_right) {
    g[9] = static_cast<int16_t>(h);
    g[8] = static_cast<int16_t>(left);
    g[1] = static_cast<int16_t>(above);
    g[0] = static_cast<int16_t>(above_left);
    g[2] = static_cast<int16_t>(above_right);
  }
  const int16_t* cell() const { return g + 9; }
};

TEST(ResidualValue, ClassTable) {
  const uint8_t by_level[4][8] = {{4, 0, 1, 2, 3, 3, 0, 0},
                                  {9, 0, 8, 7, 6, 6, 5, 5},
                                  {12, 0, 11, 11, 11, 11, 10, 10},
                                  {15, 0, 14, 14, 14, 14, 13, 13}};
  for (uint32_t code = 0; code < 64; ++code) {
    EXPECT_EQ(value_class_table[code], by_level[code >> 4][code & 7]) << code;
  }
}

TEST(ResidualValue, ScaledLength) {
  const struct {
    int32_t d;
    uint32_t q, length;
  } rows[] = {
      {100, 13, 4},  {-100, 13, 4}, {0, 13, 0},     {200, 13, 5},  {-300, 13, 6},
      {1000, 13, 7}, {5096, 13, 7}, {-5096, 13, 7}, {4096, 0, 0},  {1, 0, 1},
      {4095, 0, 12}, {4095, 47, 1}, {2047, 47, 1},  {1000, 47, 0}, {131070, 0, 12},
  };
  for (const auto& r : rows) EXPECT_EQ(scaled_length(r.d, r.q), r.length) << r.d << " " << r.q;
}

// Every entry of the per-quantiser length table against the rule it
// tabulates: the bit length of (quant_recip_table[q & 3][i] + 2^(s - 1)) >> s
// with s = (q >> 2) + 4.
TEST(ResidualValue, ScaledLengthTableFollowsItsRule) {
  for (uint32_t q = 0; q < quant_index_count; ++q) {
    const uint32_t s = (q >> 2) + 4;
    for (uint32_t i = 0; i < 4096; ++i) {
      uint32_t v = (quant_recip_table[q & 3][i] + (1u << (s - 1))) >> s, n = 0;
      for (; v != 0; v >>= 1) ++n;
      ASSERT_EQ(scaled_length_table[q][i], n) << q << " " << i;
    }
  }
}

// One grid, worked out by hand: q = 13 (steps of 2^3.25), h = 1000, left
// +100 (length 4), above 0, gradient +200 (length 5), above-right -300
// (length 6), h itself length 7. Level 1 Vert is class 8.
TEST(ResidualValue, ContextIndices) {
  const grid g(1000, 1100, 1000, 900, 700);
  const struct {
    uint32_t code;
    residual_contexts expect;
  } rows[] = {
      // Intra: the zero flag takes the size of h (7).
      {18,
       {7u << 13 | 8 << 9 | 3 << 7 | 0 << 5 | 3 << 3, 8 << 9 | 3 << 7 | 2 << 5 | 0 << 3 | 2 << 1,
        8 << 11 | 0 << 8 | 4 << 5, 8 << 9}},
      // Inter: q >> 1 (6) in place of the size of h, and the group bit.
      {26,
       {6u << 13 | 8 << 9 | 3 << 7 | 0 << 5 | 3 << 3 | 1 << 2,
        8 << 9 | 3 << 7 | 2 << 5 | 0 << 3 | 2 << 1 | 1, 8 << 11 | 0 << 8 | 4 << 5 | 1 << 4,
        8 << 9 | 1 << 4}},
  };
  for (const auto& r : rows) {
    const residual_contexts c = residual_value_contexts(g.cell(), r.code, 13);
    EXPECT_EQ(c.level, r.expect.level) << r.code;
    EXPECT_EQ(c.sign, r.expect.sign) << r.code;
    EXPECT_EQ(c.exponent, r.expect.exponent) << r.code;
    EXPECT_EQ(c.mantissa, r.expect.mantissa) << r.code;
  }
  EXPECT_EQ(residual_mantissa_index(residual_value_contexts(g.cell(), 18, 13), 3, 1),
            8u << 9 | 2 << 5 | 1);
}

// Neighbourhoods in which every neighbour differs from every other in its
// scaled length and its sign class, so that any neighbour taken for another
// moves an index. q = 0 and q = 8 have exact steps (16 |d| in the table):
// S(d) = bit length of |d| at q = 0 and of (|d| + 2) >> 2 at q = 8. Worked by
// hand from the statement: t = Z << 13 | e << 9 | min(nC,3) << 7 |
// min(nB,3) << 5 | min(nA,3) << 3 | g << 2; sign = e << 9 | SC(dD) << 7 |
// SC(dC) << 5 | SC(dB) << 3 | SC(dA) << 1 | g; exponent = e << 11 |
// min(nB,7) << 8 | min(nA,7) << 5 | g << 4; mantissa = e << 9 | g << 4.
TEST(ResidualValue, NeighbourhoodsWorkedByHand) {
  const struct {
    const char* what;
    int cells[5];  // prediction, left, above, above-left, above-right
    uint32_t code, q;
    residual_contexts expect;
  } rows[] = {
      // Level 0 Vert (class 1), intra, q 0: dA +1 (n 1, SC 1), dB +6 (n 3,
      // SC 2), dC 1001 + 1006 - 1007 - 1000 = 0 (n 0, SC 0), dD -2 (n 2,
      // SC 3); Z = S(1000) = 10.
      {"intra, small differences",
       {1000, 1001, 1006, 1007, 998},
       2,
       0,
       {10u << 13 | 1 << 9 | 0 << 7 | 3 << 5 | 1 << 3, 1 << 9 | 3 << 7 | 0 << 5 | 2 << 3 | 1 << 1,
        1 << 11 | 3 << 8 | 1 << 5, 1 << 9}},
      // Level 1 Inter Vert (class 8, group 1), q 8: dA -9 (n 2, SC 3), dB +3
      // (n 1, SC 1), dC -59 - 47 + 55 + 50 = -1 (n 0, SC 0), dD +40 (n 4,
      // SC 2); Z = (8 >> 1) & 15 = 4 whatever h is.
      {"inter, negative prediction",
       {-50, -59, -47, -55, -10},
       26,
       8,
       {4u << 13 | 8 << 9 | 0 << 7 | 1 << 5 | 2 << 3 | 1 << 2,
        8 << 9 | 2 << 7 | 0 << 5 | 1 << 3 | 3 << 1 | 1, 8 << 11 | 1 << 8 | 2 << 5 | 1 << 4,
        8 << 9 | 1 << 4}},
      // Level 3 Rest (class 15), intra, q 0: dA +300 (n 9: 3 and 7 after the
      // limits), dB -20 (n 5, SC 3), dC 5300 + 4980 - 5278 - 5000 = +2 (n 2,
      // SC 2), dD +4096 (taken modulo 4096: n 0, SC 0); Z = S(5000) = S(904) = 10.
      {"intra, long differences and folding",
       {5000, 5300, 4980, 5278, 9096},
       48,
       0,
       {10u << 13 | 15 << 9 | 2 << 7 | 3 << 5 | 3 << 3, 15 << 9 | 0 << 7 | 2 << 5 | 3 << 3 | 2 << 1,
        15 << 11 | 5 << 8 | 7 << 5, 15 << 9}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const grid g(r.cells[0], r.cells[1], r.cells[2], r.cells[3], r.cells[4]);
    const residual_contexts c = residual_value_contexts(g.cell(), r.code, r.q);
    EXPECT_EQ(c.level, r.expect.level);
    EXPECT_EQ(c.sign, r.expect.sign);
    EXPECT_EQ(c.exponent, r.expect.exponent);
    EXPECT_EQ(c.mantissa, r.expect.mantissa);
  }
}

TEST(ResidualValue, ContextRules) {
  // A prediction of 4096 or more is folded modulo 4096 for an intra value.
  const grid a(1000, 1000, 1000, 1000, 1000), b(5096, 5096, 5096, 5096, 5096);
  EXPECT_EQ(residual_value_contexts(a.cell(), 18, 13).level,
            residual_value_contexts(b.cell(), 18, 13).level);
  // Inter values ignore the prediction's size.
  const grid c(0, 0, 0, 0, 0), d(3000, 3000, 3000, 3000, 3000);
  EXPECT_EQ(residual_value_contexts(c.cell(), 26, 20).level,
            residual_value_contexts(d.cell(), 26, 20).level);
  EXPECT_NE(residual_value_contexts(c.cell(), 18, 20).level,
            residual_value_contexts(d.cell(), 18, 20).level);
  // Differences of one magnitude and opposite signs: same level context,
  // different sign contexts.
  const grid up(500, 700, 700, 500, 700), down(500, 300, 300, 500, 300);
  const residual_contexts u = residual_value_contexts(up.cell(), 2, 8);
  const residual_contexts w = residual_value_contexts(down.cell(), 2, 8);
  EXPECT_EQ(u.level, w.level);
  EXPECT_EQ(u.exponent, w.exponent);
  EXPECT_NE(u.sign, w.sign);
}

// The decisions of each magnitude, relative to the value's contexts.
TEST(ResidualValue, DecisionTraces) {
  const grid g(1000, 1100, 1000, 900, 700);
  for (uint32_t code : {18u, 26u}) {
    const residual_contexts c = residual_value_contexts(g.cell(), code, 13);
    auto lv = [&](uint32_t k, uint32_t s) {
      return decision{&value_level_contexts, c.level + k, s};
    };
    auto ex = [&](uint32_t p, uint32_t s) {
      return decision{&value_exponent_contexts, c.exponent + p, s};
    };
    auto mn = [&](uint32_t len, uint32_t bit, uint32_t s) {
      return decision{&value_mantissa_contexts, residual_mantissa_index(c, len, bit), s};
    };
    const decision sign_neg{&value_sign_contexts, c.sign, L};
    const decision sign_pos{&value_sign_contexts, c.sign, H};
    struct row {
      residual_value v;
      std::vector<decision> trace;
    };
    std::vector<row> rows = {
        {{0, 0}, {lv(0, L)}},
        {{1, L}, {lv(0, H), sign_neg, lv(1, L)}},
        {{2, H}, {lv(0, H), sign_pos, lv(1, H), lv(2, L)}},
        {{3, L}, {lv(0, H), sign_neg, lv(1, H), lv(2, H), lv(3, L)}},
        {{4, H},
         {lv(0, H), sign_pos, lv(1, H), lv(2, H), lv(3, H), ex(3, L), mn(3, 1, H), mn(3, 0, H)}},
        {{5, L},
         {lv(0, H), sign_neg, lv(1, H), lv(2, H), lv(3, H), ex(3, L), mn(3, 1, H), mn(3, 0, L)}},
        {{8, H},
         {lv(0, H), sign_pos, lv(1, H), lv(2, H), lv(3, H), ex(3, H), ex(4, L), mn(4, 2, H),
          mn(4, 1, H), mn(4, 0, H)}},
    };
    // 4095: twelve bits, all ones; 32767 and 16384: fifteen bits, with no
    // terminating exponent decision.
    for (uint32_t m : {4095u, 32767u, 16384u}) {
      row r{{m, H}, {lv(0, H), sign_pos, lv(1, H), lv(2, H), lv(3, H)}};
      const uint32_t len = static_cast<uint32_t>(std::bit_width(m));
      for (uint32_t p = 3; p < len; ++p) r.trace.push_back(ex(p, H));
      if (len < 15) r.trace.push_back(ex(len, L));
      for (uint32_t bit = len - 1; bit-- > 0;)
        r.trace.push_back(mn(len, bit, (m >> bit) & 1 ? L : H));
      rows.push_back(r);
    }
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " m " << r.v.m);
      recording rec;
      const residual_value back = code_residual_value(rec, c, r.v);
      EXPECT_EQ(back.m, r.v.m);
      if (r.v.m) {
        EXPECT_EQ(back.sign, r.v.sign);
      }
      EXPECT_EQ(rec.log, r.trace);
    }
  }
}

// Checks every index against its set while recording nothing else.
struct bounds_check {
  bool ok = true;
  uint32_t decide(const context_set& set, uint32_t index, uint32_t symbol) {
    ok &= index < set.fine_size;
    return symbol;
  }
};

TEST(ResidualValue, IndicesStayInTheirSets) {
  // Predictions and neighbour differences that reach every scaled length,
  // with both signs, including folded and 16-bit extreme samples.
  std::vector<int32_t> levels = {0, 4095, 4096, 20000, 32767};
  for (int32_t k = 0; k < 12; ++k) {
    levels.push_back(1 << k);
    levels.push_back(3 << k);
  }
  const uint32_t magnitudes[] = {0, 1, 3, 4, 7, 8, 255, 4095, 16383, 32767};
  for (uint32_t q = 0; q < 48; ++q) {
    for (uint32_t code = 0; code < 64; ++code) {
      for (int32_t h : {0, 2048, -32768, 32767, 4095}) {
        for (int32_t a : levels) {
          for (int32_t sgn : {1, -1}) {
            auto clamp16 = [](int32_t v) { return v < -32768 ? -32768 : (v > 32767 ? 32767 : v); };
            const grid g(h, clamp16(h + sgn * a), clamp16(h - sgn * a), clamp16(h - 2 * sgn * a),
                         clamp16(h + sgn * a / 3));
            const residual_contexts c = residual_value_contexts(g.cell(), code, q);
            for (uint32_t m : magnitudes) {
              bounds_check chk;
              code_residual_value(chk, c, {m, L});
              ASSERT_TRUE(chk.ok) << q << " " << code << " " << h << " " << a << " " << m;
            }
          }
        }
      }
    }
  }
}

// What encode_residual_value writes reads back through the same
// binarisation, and it adapts exactly the contexts of the trace.
TEST(ResidualValue, EncodeRoundTrip) {
  auto enc = std::make_unique<plane_coder>();
  auto dec = std::make_unique<plane_coder>();
  reset_plane_contexts(*enc);
  reset_plane_contexts(*dec);
  std::vector<uint8_t> buf(1 << 16);
  range_encoder e;
  start_range_encoder(e, buf.data(), buf.size());
  enc->encoder = &e;
  const grid g(1000, 1100, 1000, 900, 700);
  const residual_value values[] = {{0, 0},    {1, L},     {2, H},    {5, L},
                                   {4095, H}, {32767, L}, {16384, H}};
  const uint32_t codes[] = {18, 26, 0, 63};
  for (uint32_t code : codes) {
    for (const residual_value& v : values) encode_residual_value(*enc, code, v, g.cell(), 13);
  }
  flush_range_encoder(e);
  range_decoder d;
  start_range_decoder(d, buf.data(), static_cast<size_t>(e.out - e.start));
  dec->decoder = &d;
  std::vector<uint8_t> marks(plane_line_mark_bytes, 1);
  dec->reset_lines = marks.data();
  const plane_decoding dir(*dec);
  for (uint32_t code : codes) {
    const residual_contexts c = residual_value_contexts(g.cell(), code, 13);
    for (const residual_value& v : values) {
      const residual_value back = code_residual_value(dir, c, {0, 0});
      EXPECT_EQ(back.m, v.m);
      if (v.m) {
        EXPECT_EQ(back.sign, v.sign);
      }
    }
  }
  EXPECT_EQ(d.next, buf.data() + (e.out - e.start));
  EXPECT_EQ(std::memcmp(enc->contexts, dec->contexts, sizeof(enc->contexts)), 0);

  // From fresh contexts one value adapts the fine context of each decision
  // of its trace once, and nothing else of the fine tables.
  reset_plane_contexts(*enc);
  start_range_encoder(e, buf.data(), buf.size());
  encode_residual_value(*enc, 26, {4095, L}, g.cell(), 13);
  recording rec;
  code_residual_value(rec, residual_value_contexts(g.cell(), 26, 13), {4095, L});
  size_t touched = 0;
  for (const context_set* s : {&value_level_contexts, &value_sign_contexts,
                               &value_exponent_contexts, &value_mantissa_contexts}) {
    for (uint32_t i = 0; i < s->fine_size; ++i) touched += enc->contexts[s->offset + i].count != 0;
  }
  EXPECT_EQ(touched, rec.log.size());
  for (const decision& r : rec.log) {
    const adaptive_context& fine = enc->contexts[r.set->offset + r.index];
    EXPECT_EQ(fine.count, 1);
    EXPECT_EQ(fine.prob, r.symbol ? 3105 : 991);
  }
}

}  // namespace
}  // namespace vuk
