#include "analysis/block_quant_recursive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "analysis/first_pass_fast.h"
#include "analysis/node_weights.h"
#include "analysis/quant_rule.h"
#include "core/block_select.h"
#include "entropy/node_coders.h"
#include "pattern/block_patterns.h"
#include "pattern/node_contract.h"
#include "tests/analysis/first_pass_fixture.h"
#include "transform/cell_kernels.h"

namespace vuk {
namespace {

using namespace analysis_test;

// The decisions are driven through doubles: every cell kernel predicts the
// cell's own source (intra slots) or residual (inter slots) plus an offset
// chosen per node level and slot, so each try's distortion is whatever the
// test sets; the node coder reconstructs value + delta[mode] with bits[mode]
// and records what the pass had set up for the try.
struct coder_call {
  uint32_t mode;
  int level;
  int32_t quant;
  uint32_t lambda;
  uint32_t scale;
  uint32_t products[4];
  const int16_t* values;
  std::vector<int16_t> planes;  // the macroblock's value and difference planes
};

struct pass_doubles {
  plane_analysis_context* p = nullptr;
  bool chroma = false;
  int16_t offset[4][enc_slot_count][4] = {};
  int16_t delta[16] = {};
  uint32_t bits[16] = {};
  std::vector<coder_call> coder;
  std::vector<std::pair<int, int>> kernels;  // (level, slot)
};
pass_doubles* doubles = nullptr;

int node_level_of(const mb_level_context* lc) { return static_cast<int>(lc->block_size & 3); }

constexpr bool inter_slot(int slot) { return slot % 2 == 1 || slot == enc_vert4_inter; }

template <int Slot>
void offset_kernel(mb_level_context* lc, uint16_t*) {
  const int level = node_level_of(lc);
  doubles->kernels.emplace_back(level, Slot);
  const int16_t* base = inter_slot(Slot) ? doubles->p->res_band[1] : doubles->p->src_band[1];
  for (int i = 0; i < 4; ++i) {
    lc->cell_pred_out[(i >> 1) * lc->cell_pred_pitch + (i & 1)] = static_cast<int16_t>(
        base[(i >> 1) * lc->cell_src_pitch + (i & 1)] + doubles->offset[level][Slot][i]);
  }
}

const cell_kernel_set* offset_kernels() {
  static const cell_kernel_set set = [] {
    cell_kernel_set s = portable_cell_kernels;
    [&]<int... I>(std::integer_sequence<int, I...>) {
      ((s.predict_enc[I] = offset_kernel<I>), ...);
    }
    (std::make_integer_sequence<int, enc_slot_count>{});
    return s;
  }();
  return &set;
}

// The macroblock's own planes of levels 0..3, value then difference.
std::vector<int16_t> mb_planes(const plane_analysis_context& p, bool chroma) {
  const mb_level_context& lc = p.level_context;
  std::vector<int16_t> out;
  for (int plane = 0; plane < 2; ++plane) {
    for (int l = 0; l < (chroma ? 3 : 4); ++l) {
      const int n = (chroma ? 8 : 16) >> l;
      const int16_t* base = plane == 0 ? lc.mb_value[l] : lc.mb_diff[l];
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) out.push_back(base[y * lc.pitch[l] + x]);
    }
  }
  return out;
}

void offset_coder(mb_level_context* lc, const int16_t* values, uint32_t mode) {
  plane_analysis_context* p = doubles->p;
  const int n = (mode & 7) == 0 ? 1 : 4;
  coder_call call{mode,
                  node_level_of(lc),
                  static_cast<int32_t>(lc->block_quant),
                  p->node_lambda,
                  p->node_scale,
                  {p->node_product[0], p->node_product[1], p->node_product[2], p->node_product[3]},
                  values,
                  mb_planes(*p, doubles->chroma)};
  for (int i = 0; i < n; ++i)
    lc->node_params[i] = static_cast<int16_t>(values[i] + doubles->delta[mode]);
  lc->node_bits = doubles->bits[mode];
  doubles->coder.push_back(std::move(call));
}

// Four offsets whose squares sum to d (every natural number is such a sum).
std::array<int16_t, 4> offsets_for(uint32_t d) {
  auto isqrt = [](uint64_t v) {
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(v)));
    while (r * r > v) --r;
    while ((r + 1) * (r + 1) <= v) ++r;
    return r;
  };
  for (uint64_t a = isqrt(d);; --a) {
    const uint64_t ra = d - a * a;
    for (uint64_t b = std::min(a, isqrt(ra));; --b) {
      const uint64_t rb = ra - b * b;
      for (uint64_t c = std::min(b, isqrt(rb));; --c) {
        const uint64_t rc = rb - c * c;
        const uint64_t e = isqrt(rc);
        if (e * e == rc && e <= c)
          return {static_cast<int16_t>(a), static_cast<int16_t>(b), static_cast<int16_t>(c),
                  static_cast<int16_t>(e)};
        if (c == 0) break;
      }
      if (b == 0) break;
    }
  }
}

constexpr uint32_t huge_distortion = 4 * 3000 * 3000;  // no try is ever accepted

// A 64x48 picture decided at macroblock (1, 1) with uniform maps, the
// doubles installed and every try rejected until a test says otherwise.
struct recursive_fixture {
  weight_fixture f;
  int plane;
  pass_doubles log;
  recursive_fixture(int plane_index, uint32_t kind, uint32_t energy, uint32_t residual,
                    uint32_t m = 128, uint32_t map_limit = 1)
      : f(64, 48, map_limit, 5), plane(plane_index) {
    if (map_limit == 1) fill_plane_maps(f, plane, energy, residual, m);
    fill_brightness(f, 256, 64);
    plane_analysis_context& p = ctx();
    p.plane_frame_kind = kind;
    p.plane_lambda = 16000;
    p.brightness_norm = 1024;
    p.residual_shift = 0;
    p.quant_scaling = 16;
    p.min_quant_index = 16;
    const bool chroma = plane != plane_luma;
    const int32_t pitch = static_cast<int32_t>(chroma ? p.chroma_pitch[0] : p.level_pitch_of[0]);
    for (int32_t y = 0; y < 48 / (chroma ? 2 : 1); ++y) {
      for (int32_t x = 0; x < 64 / (chroma ? 2 : 1); ++x) {
        p.source_pyramid[0][y * pitch + x] = static_cast<int16_t>(1 + (x + 3 * y) % 7);
        p.residual_pyramid[0][y * pitch + x] = static_cast<int16_t>(-2 + (2 * x + y) % 5);
      }
    }
    set_mb_positions(&f.context(), plane, 1, 1);
    p.cell_kernels = offset_kernels();
    p.node_coder = offset_coder;
    log.p = &p;
    log.chroma = chroma;
    doubles = &log;
    for (int level = 0; level < 4; ++level)
      for (int slot : {enc_rest, enc_rest_inter, enc_vert4_inter})
        set_distortion(level, slot, huge_distortion);
  }
  ~recursive_fixture() { doubles = nullptr; }
  recursive_fixture(const recursive_fixture&) = delete;
  recursive_fixture& operator=(const recursive_fixture&) = delete;

  plane_analysis_context& ctx() { return f.context().planes[plane]; }
  mb_level_context& lc() { return ctx().level_context; }
  uint16_t& entry(int level, int32_t x, int32_t y) {
    return lc().mb_type_map[level][lc().entry_row_offset[level][y] + x];
  }
  void set_distortion(int level, int slot, uint32_t d) {
    const std::array<int16_t, 4> o = offsets_for(d);
    std::copy(o.begin(), o.end(), log.offset[level][slot]);
  }
  // The luma node of `level` at (x, y) (units of its size) weighed as its
  // parents leave the context; returns its NW.
  uint32_t luma_weight(int level, int32_t x, int32_t y) {
    plane_analysis_context& p = ctx();
    p.node_position[0] = p.node_position[1] = 0;
    block_factor_luma(&p);
    uint32_t nw = node_weight_luma_16x16(&p).nw;
    if (level < 3) {
      p.node_position[0] = x >> (2 - level);
      p.node_position[1] = y >> (2 - level);
      nw = node_weight_luma_8x8(&p).nw;
    }
    if (level < 2) {
      p.node_position[0] = x;
      p.node_position[1] = y;
      nw = node_weight_luma_4x4(&p).nw;
    }
    p.node_position[0] = x;
    p.node_position[1] = y;
    return nw;
  }
  void decide_luma(int level) {
    plane_analysis_context& p = ctx();
    if (level == 3) return block_quant_recursive_luma(&p);
    if (level == 2) return block_quant_recursive_luma_8x8(&p);
    block_quant_recursive_luma_4x4(&p);
  }
  int candidate_of(const int16_t* values) {
    return static_cast<int>(
        reinterpret_cast<const mode_candidate*>(reinterpret_cast<const char*>(values) -
                                                offsetof(mode_candidate, values)) -
        ctx().cand);
  }
};

struct luma_size_terms {
  int level;
  int32_t x, y;
  uint32_t k, r, n, bias;
};
constexpr luma_size_terms luma_sizes[] = {
    {3, 0, 0, 8, 1024, 11, 16}, {2, 1, 0, 4, 512, 10, 16}, {1, 3, 2, 2, 256, 9, 192}};

// The reference product (node level of the stored product) and offset of a
// try by node level, and of a cell's Rest 4x4 try.
struct try_reference {
  int product;
  int32_t offset;
};
constexpr try_reference luma_tries[4] = {{1, 2}, {2, 4}, {3, 6}, {3, 8}};
constexpr try_reference chroma_tries[3] = {{1, 2}, {2, 4}, {2, 6}};
constexpr try_reference rest4x4_try{0, 0};

// Sets every chroma flag of the block (levels 0..2) to `flag`.
void set_chroma_flags(recursive_fixture& fx, uint16_t flag) {
  for (int level = 0; level < 3; ++level)
    for (int32_t y = 0; y < (4 >> level); ++y)
      for (int32_t x = 0; x < (4 >> level); ++x) fx.entry(level, x, y) = flag;
}

// The index of every try follows the reference product and offset of its
// node and mode, with the node's own scale; every try of a node runs with
// the rate multiplier of its node weight.
TEST(BlockQuantRecursive, QuantIndexOfEveryTry) {
  for (int plane : {plane_luma, plane_cr}) {
    for (uint32_t kind : {0u, 1u, 2u}) {
      for (uint32_t qs : {16u, 5u, 300u}) {
        SCOPED_TRACE(::testing::Message() << "plane " << plane << " kind " << kind << " qs " << qs);
        recursive_fixture fx(plane, kind, 0, 0, 128, 1u << 20);
        plane_analysis_context& p = fx.ctx();
        p.quant_scaling = qs;
        p.min_quant_index = qs == 5 ? 0 : 16;
        const bool chroma = plane != plane_luma;
        uint32_t nw[4] = {};
        p.node_position[0] = p.node_position[1] = 0;
        if (chroma) {
          set_chroma_flags(fx, kind == 2 ? 8 : 0);
          block_factor_chroma(&p);
          nw[2] = node_weight_chroma_8x8(&p).nw;
          nw[1] = node_weight_chroma_4x4(&p).nw;
          nw[0] = node_weight_chroma_cell(&p).nw;
          block_quant_recursive_chroma(&p);
        } else {
          block_factor_luma(&p);
          nw[3] = node_weight_luma_16x16(&p).nw;
          nw[2] = node_weight_luma_8x8(&p).nw;
          nw[1] = node_weight_luma_4x4(&p).nw;
          nw[0] = node_weight_luma_cell(&p, luma_4x4_inverse_brightness(&p)).nw;
          block_quant_recursive_luma(&p);
        }
        ASSERT_FALSE(fx.log.coder.empty());
        bool first_at[4] = {true, true, true, true};
        for (const coder_call& c : fx.log.coder) {
          const try_reference t = (c.mode & 7) == 1 ? rest4x4_try
                                  : chroma          ? chroma_tries[c.level]
                                                    : luma_tries[c.level];
          const int32_t want = try_quant_index(try_quant_weight(c.products[t.product], c.scale), qs,
                                               p.min_quant_index, t.offset);
          EXPECT_EQ(c.quant, want) << "level " << c.level << " mode " << c.mode;
          if (first_at[c.level]) {
            first_at[c.level] = false;
            const uint32_t l = static_cast<uint32_t>(c.level);
            const uint32_t lambda = l == 0 ? nw[0] : (nw[l] + (1u << (l - 1))) >> l;
            EXPECT_EQ(c.lambda, lambda) << "level " << c.level;
          }
        }
      }
    }
  }
}

// With the scaled weight mapping to 0, the index is qmin less the offset:
// 8, 10, 12, 14 for luma 16x16 .. 2x2 and 16 for Rest 4x4 at qmin 16
// (chroma 10, 12, 14, 16), and 0 everywhere at qmin 0.
TEST(BlockQuantRecursive, MinimumIndices) {
  for (int plane : {plane_luma, plane_cb}) {
    for (uint32_t qmin : {16u, 0u}) {
      recursive_fixture fx(plane, 2, 1000, 1000);
      fx.ctx().quant_scaling = 0;
      fx.ctx().min_quant_index = qmin;
      plane == plane_luma ? block_quant_recursive_luma(&fx.ctx())
                          : block_quant_recursive_chroma(&fx.ctx());
      std::vector<int32_t> seen[5];
      for (const coder_call& c : fx.log.coder) {
        const int row = (c.mode & 7) == 1 ? 4 : c.level;
        if (std::find(seen[row].begin(), seen[row].end(), c.quant) == seen[row].end())
          seen[row].push_back(c.quant);
      }
      const int top = plane == plane_luma ? 3 : 2;
      for (int row = 0; row <= 4; ++row) {
        if (row > top && row != 4) continue;
        const int32_t want = qmin == 0 ? 0 : row == 4 ? 16 : 14 - 2 * row;
        EXPECT_EQ(seen[row], std::vector<int32_t>{want})
            << "plane " << plane << " qmin " << qmin << " row " << row;
      }
    }
  }
}

// Kind 1 weighs the residual maps but makes no inter try and no zero node;
// kind 0 reads no residual map at all.
TEST(BlockQuantRecursive, IntraFramesMakeNoInterTry) {
  for (uint32_t kind : {0u, 1u}) {
    uint32_t root_lambda[2];
    for (int r = 0; r < 2; ++r) {
      recursive_fixture fx(plane_luma, kind, 1000, r == 0 ? 0 : 1u << 16);
      block_quant_recursive_luma(&fx.ctx());
      ASSERT_FALSE(fx.log.coder.empty());
      root_lambda[r] = fx.log.coder.front().lambda;
      for (const coder_call& c : fx.log.coder) EXPECT_LT(c.mode, 8u) << kind;
      for (const auto& [level, slot] : fx.log.kernels) EXPECT_EQ(slot, enc_rest) << kind;
      EXPECT_EQ(fx.entry(3, 0, 0), split_16x16_intra);
    }
    if (kind == 1) {
      EXPECT_NE(root_lambda[0], root_lambda[1]) << "kind 1 weighs the residual maps";
    } else {
      EXPECT_EQ(root_lambda[0], root_lambda[1]) << "kind 0 reads no residual map";
    }
  }
}

// A split luma 4x4 node of an inter frame: its intra cells fill candidates
// from 0, its inter cells continue after them; when every cell needs its
// last try the numbers reach 19 and no further.
TEST(BlockQuantRecursive, CandidateNumbers) {
  struct cell_case {
    const char* name;
    uint32_t intra_rest, inter_rest, zero;  // distortions of the cells' tries
    std::vector<int> rest4x4, rest4x4_inter;
  };
  const cell_case cases[] = {
      {"every cell coded as Rest 4x4",
       huge_distortion,
       huge_distortion,
       huge_distortion,
       {1, 3, 5, 7},
       {10, 13, 16, 19}},
      {"intra cells take Rest", 0, huge_distortion, huge_distortion, {}, {6, 9, 12, 15}},
      {"inter cells are zero cells", huge_distortion, huge_distortion, 0, {1, 3, 5, 7}, {}},
  };
  for (const cell_case& cc : cases) {
    SCOPED_TRACE(cc.name);
    recursive_fixture fx(plane_luma, 2, 1000, 1000);
    fx.set_distortion(0, enc_rest, cc.intra_rest);
    fx.set_distortion(0, enc_rest_inter, cc.inter_rest);
    fx.set_distortion(0, enc_vert4_inter, cc.zero);
    fx.luma_weight(1, 1, 1);
    fx.decide_luma(1);
    std::vector<int> intra, inter;
    for (const coder_call& c : fx.log.coder) {
      if (c.mode == mode_rest4x4) intra.push_back(fx.candidate_of(c.values));
      if (c.mode == mode_rest4x4_inter) inter.push_back(fx.candidate_of(c.values));
    }
    EXPECT_EQ(intra, cc.rest4x4);
    EXPECT_EQ(inter, cc.rest4x4_inter);
  }
}

// Both decisions of a split 4x4 node's cells start from the planes as they
// were before the node's tries: the first intra cell and the first inter
// cell see the same planes but for the inter cell's own zeroed difference.
// Likewise every split node's first child sees its parent's planes undone.
TEST(BlockQuantRecursive, SplitsStartFromTheSamePlanes) {
  recursive_fixture fx(plane_luma, 2, 1000, 1000);
  for (int mode = 0; mode < 16; ++mode) fx.log.delta[mode] = static_cast<int16_t>(11 + mode);
  // Planes that no try writes by chance: the zero-node trial's own zeroed
  // difference shows.
  mb_level_context& lc = fx.lc();
  for (int l = 0; l < 4; ++l)
    for (int32_t y = 0; y < (16 >> l); ++y)
      for (int32_t x = 0; x < (16 >> l); ++x) {
        lc.mb_value[l][y * lc.pitch[l] + x] = static_cast<int16_t>(30 + l + x);
        lc.mb_diff[l][y * lc.pitch[l] + x] = static_cast<int16_t>(-20 - l - y);
      }
  block_quant_recursive_luma(&fx.ctx());
  const coder_call* first_at[4][16] = {};
  for (const coder_call& c : fx.log.coder)
    if (!first_at[c.level][c.mode]) first_at[c.level][c.mode] = &c;
  for (int level = 0; level < 4; ++level)
    for (int mode : {0, 8}) ASSERT_NE(first_at[level][mode], nullptr) << level << " " << mode;
  // Intra cell (0, 0) at its Rest try and inter cell (0, 0) at its Inter
  // Rest try: the difference plane differs only in that cell (zeroed by the
  // zero-node trial), at level 0 of the difference plane.
  std::vector<int16_t> intra = first_at[0][0]->planes;
  std::vector<int16_t> inter = first_at[0][8]->planes;
  const size_t value_size = 16 * 16 + 8 * 8 + 4 * 4 + 2 * 2;
  for (int i = 0; i < 4; ++i) {
    const size_t at = value_size + static_cast<size_t>((i >> 1) * 16 + (i & 1));
    EXPECT_EQ(inter[at], 0);
    inter[at] = intra[at];
  }
  EXPECT_EQ(intra, inter);
  // The intra cells did write planes that the inter pass had to undo: the
  // second intra cell sees what the first wrote.
  const coder_call* second_intra = nullptr;
  for (const coder_call& c : fx.log.coder)
    if (c.level == 0 && c.mode == 0 && &c != first_at[0][0] && !second_intra) second_intra = &c;
  ASSERT_NE(second_intra, nullptr);
  EXPECT_NE(second_intra->planes, first_at[0][0]->planes);
  // A node's first child starts from the planes its parent started from.
  for (int level = 3; level > 0; --level)
    EXPECT_EQ(first_at[level][0]->planes, first_at[level - 1][0]->planes) << level;
}

// The tests of a luma node of an inter frame at their boundaries. Energies
// are 0 (F = F' = 0); each case derives the tries' distortions and bits
// from the node's NW and terms, and says what the node must do.
enum class outcome { zero, not_zero, inter_rest, rest };
struct tries {
  uint32_t d0, d8, d9, b0, b8;
};
struct node_terms_in {
  uint32_t nw, k, r, n, bias, m, thr, rate;
  int level;
  uint32_t c0(const tries& t) const { return (((t.b0 + bias) * nw * 8 + r) >> n) + k * t.d0; }
  uint32_t c8(const tries& t) const { return ((t.b8 * nw * 8 + r) >> n) + k * t.d8; }
  // The zero node's bound besides A9 < thr: A9 below it in the 16x16 form,
  // or below both T9 + C8 and T9 + C0.
  uint32_t zero_bound(const tries& t) const {
    if (level == 3) return std::min(c8(t), c0(t)) - (((1536 - 12 * m) * nw + 1024) >> 11);
    const uint32_t t9 = (12 * m * nw + r) >> n;
    return std::min(t9 + c8(t), t9 + c0(t));
  }
};
uint32_t ceil_div(uint32_t a, uint32_t b) { return (a + b - 1) / b; }

struct tie_case {
  const char* name;
  uint32_t m[4];  // residual weight by node level
  int min_level;  // the case applies to levels min_level..3
  outcome want;
  std::function<tries(const node_terms_in&)> make;
};

const tie_case tie_cases[] = {
    {"C8 = C0 takes Inter Rest",
     {128, 128, 128, 128},
     1,
     outcome::inter_rest,
     [](const node_terms_in& z) {
       return tries{1, 1, z.nw, 0, z.bias};
     }},
    {"C8 one above C0 takes Rest",
     {128, 128, 128, 128},
     1,
     outcome::rest,
     [](const node_terms_in& z) {
       return tries{1, 2, z.nw, 0, z.bias};
     }},
    {"A9 one below the weight bound: zero",
     {128, 128, 128, 128},
     1,
     outcome::zero,
     [](const node_terms_in& z) {
       const uint32_t d = ceil_div(z.thr, z.k) + 1;
       return tries{d, d, d - 2, 0, 0};
     }},
    {"A9 at the weight bound: no zero node",
     {128, 128, 128, 128},
     1,
     outcome::not_zero,
     [](const node_terms_in& z) {
       const uint32_t d = ceil_div(z.thr, z.k) + 1;
       return tries{d, d, d - 1, 0, 0};
     }},
    {"m = 128: the 16x16 term is 0, A9 one below C8: zero",
     {128, 128, 128, 128},
     3,
     outcome::zero,
     [](const node_terms_in&) {
       return tries{10, 10, 9, 0, 0};
     }},
    {"m = 128: A9 = C8: no zero node",
     {128, 128, 128, 128},
     3,
     outcome::not_zero,
     [](const node_terms_in&) {
       return tries{10, 10, 10, 0, 0};
     }},
    {"A9 just below the cost bound (C8 the lower): zero",
     {16, 16, 16, 16},
     1,
     outcome::zero,
     [](const node_terms_in& z) {
       tries t{0, 0, 0, 0, 0};
       if (z.level == 3) t.d0 = t.d8 = ((((1536 - 12 * z.m) * z.nw + 1024) >> 11) >> 3) + 10;
       t.d9 = (z.zero_bound(t) - 1) / z.k;
       return t;
     }},
    {"A9 at the cost bound (C8 the lower): no zero node",
     {16, 16, 16, 16},
     1,
     outcome::not_zero,
     [](const node_terms_in& z) {
       tries t{0, 0, 0, 0, 0};
       if (z.level == 3) t.d0 = t.d8 = ((((1536 - 12 * z.m) * z.nw + 1024) >> 11) >> 3) + 10;
       t.d9 = (z.zero_bound(t) - 1) / z.k + 1;
       return t;
     }},
    {"A9 just below the cost bound (C0 the lower): zero",
     {16, 16, 16, 128},
     2,
     outcome::zero,
     [](const node_terms_in& z) {
       tries t{10, 10, 0, 0, 1000};
       t.d9 = (z.zero_bound(t) - 1) / z.k;
       return t;
     }},
    {"A9 at the cost bound (C0 the lower): no zero node",
     {16, 16, 16, 128},
     2,
     outcome::not_zero,
     [](const node_terms_in& z) {
       tries t{10, 10, 0, 0, 1000};
       t.d9 = (z.zero_bound(t) - 1) / z.k + 1;
       return t;
     }},
};

TEST(BlockQuantRecursive, InterNodeBoundaries) {
  for (const luma_size_terms& size : luma_sizes) {
    for (const tie_case& tc : tie_cases) {
      if (size.level < tc.min_level) continue;
      const uint32_t m = tc.m[size.level];
      SCOPED_TRACE(::testing::Message() << tc.name << ", level " << size.level);
      recursive_fixture fx(plane_luma, 2, 0, 0, m);
      node_terms_in z{};
      z.nw = fx.luma_weight(size.level, size.x, size.y);
      z.k = size.k;
      z.r = size.r;
      z.n = size.n;
      z.bias = size.bias;
      z.m = m;
      z.thr = (24 * z.nw + 8) >> 4;
      z.level = size.level;
      const uint32_t lambda = node_lambda_of(z.nw, size.level);
      z.rate = (32 * lambda + 256) >> 9;
      const tries t = tc.make(z);
      // What makes the case say what it says.
      const uint32_t a9 = z.k * t.d9;
      const bool zero = a9 < z.thr && a9 < z.zero_bound(t);
      ASSERT_EQ(zero, tc.want == outcome::zero) << "case set-up";
      if (tc.want == outcome::inter_rest) {
        ASSERT_LT(z.k * (t.d8 + z.rate), z.nw);
      }
      if (tc.want == outcome::rest) {
        ASSERT_LT(z.k * (t.d0 + z.rate), z.nw);
      }
      fx.set_distortion(size.level, enc_rest, t.d0);
      fx.set_distortion(size.level, enc_rest_inter, t.d8);
      fx.set_distortion(size.level, enc_vert4_inter, t.d9);
      fx.log.bits[mode_rest] = t.b0;
      fx.log.bits[mode_rest_inter] = t.b8;
      fx.decide_luma(size.level);
      const uint16_t e = fx.entry(size.level, size.x, size.y);
      const int s = size.level;
      switch (tc.want) {
        case outcome::zero:
          EXPECT_EQ(e, node_entry(s, mode_rest4x4_inter, s));
          break;
        case outcome::not_zero:
          EXPECT_NE(e, node_entry(s, mode_rest4x4_inter, s));
          break;
        case outcome::inter_rest:
          EXPECT_EQ(e, node_entry(s, mode_rest_inter, s));
          break;
        case outcome::rest:
          EXPECT_EQ(e, node_entry(s, mode_rest, s));
          break;
      }
    }
  }
}

// A split luma 4x4 node of an inter frame keeps its inter cells unless they
// cost more than the intra cells (the intra side pays 1024 bits more); a
// node whose own trial preferred intra records an intra node below even when
// its inter cells then win.
TEST(BlockQuantRecursive, SplitLuma4x4KeepsTheCheaperCells) {
  struct group_case {
    const char* name;
    uint32_t b0, b8;      // bits of the node's own Rest and Inter Rest tries
    int16_t delta_inter;  // error of each inter cell sample (intra: 3)
    bool inter_cells;     // the inter cells stay
    int32_t intra_below;  // intra_below_l2 after the node
  };
  const group_case cases[] = {
      {"equal costs keep the inter cells", 0, 192, 3, true, 0},
      {"inter cells one step dearer: intra cells", 0, 192, 4, false, 1},
      {"own trial preferred intra, inter cells win", 0, 193, 3, true, 1},
  };
  for (const group_case& gc : cases) {
    SCOPED_TRACE(gc.name);
    recursive_fixture fx(plane_luma, 2, 0, 0);
    fx.log.bits[mode_rest] = gc.b0;
    fx.log.bits[mode_rest_inter] = gc.b8;
    fx.log.bits[mode_rest4x4] = 0;
    fx.log.bits[mode_rest4x4_inter] = 256;
    fx.log.delta[mode_rest4x4] = 3;
    fx.log.delta[mode_rest4x4_inter] = gc.delta_inter;
    fx.luma_weight(1, 3, 2);
    fx.ctx().intra_below_l2 = 0;
    fx.decide_luma(1);
    EXPECT_EQ(fx.ctx().intra_below_l2, gc.intra_below);
    EXPECT_EQ(fx.entry(1, 3, 2), gc.inter_cells ? 0x241 : 0x41);
    const mb_level_context& lc = fx.lc();
    const mb_positions& at = fx.ctx().at_mb;
    const int32_t pitch = static_cast<int32_t>(fx.ctx().level_pitch_of[0]);
    for (int32_t y = 8; y < 12; ++y) {
      for (int32_t x = 12; x < 16; ++x) {
        if ((x & 1) == 0 && (y & 1) == 0) {
          EXPECT_EQ(fx.entry(0, x / 2, y / 2), gc.inter_cells ? mode_rest4x4_inter : mode_rest4x4);
        }
        const int16_t* plane = gc.inter_cells ? lc.mb_diff[0] : lc.mb_value[0];
        const int16_t* want = gc.inter_cells ? at.residual_pyramid[0] : at.source_pyramid[0];
        EXPECT_EQ(plane[y * lc.pitch[0] + x],
                  want[y * pitch + x] + (gc.inter_cells ? gc.delta_inter : 3))
            << x << "," << y;
      }
    }
  }
}

// The cells' tests at their boundaries, luma (intra and inter cells of a
// 4x4 node) and chroma (a cell following its own flag).
enum class cell_outcome { rest, rest4x4, zero, inter_rest, rest4x4_inter };
struct cell_bound_case {
  const char* name;
  bool inter;
  cell_outcome want;
  // (NW, rate term of a Rest try) -> distortions of Rest, Inter Rest, zero
  std::function<std::array<uint32_t, 3>(uint32_t, uint32_t)> make;
};
const cell_bound_case cell_bound_cases[] = {
    {"Rest cost one below the margin", false, cell_outcome::rest,
     [](uint32_t nw, uint32_t rate) {
       return std::array<uint32_t, 3>{nw - 12288 - rate - 1, huge_distortion, huge_distortion};
     }},
    {"Rest cost at the margin: Rest 4x4", false, cell_outcome::rest4x4,
     [](uint32_t nw, uint32_t rate) {
       return std::array<uint32_t, 3>{nw - 12288 - rate, huge_distortion, huge_distortion};
     }},
    {"Inter Rest cost one below the margin", true, cell_outcome::inter_rest,
     [](uint32_t nw, uint32_t rate) {
       return std::array<uint32_t, 3>{huge_distortion, nw - 12288 - rate - 1, huge_distortion};
     }},
    {"Inter Rest cost at the margin: Rest 4x4", true, cell_outcome::rest4x4_inter,
     [](uint32_t nw, uint32_t rate) {
       return std::array<uint32_t, 3>{huge_distortion, nw - 12288 - rate, huge_distortion};
     }},
    {"D9 one below D8 + NW / 2: zero", true, cell_outcome::zero,
     [](uint32_t nw, uint32_t) {
       return std::array<uint32_t, 3>{huge_distortion, 0, ((8 * nw + 8) >> 4) - 1};
     }},
    {"D9 at D8 + NW / 2: no zero cell", true, cell_outcome::inter_rest,
     [](uint32_t nw, uint32_t) {
       return std::array<uint32_t, 3>{huge_distortion, 0, (8 * nw + 8) >> 4};
     }},
    {"D9 one below 1.5 NW: zero", true, cell_outcome::zero,
     [](uint32_t nw, uint32_t) {
       return std::array<uint32_t, 3>{huge_distortion, nw, ((24 * nw + 8) >> 4) - 1};
     }},
    {"D9 at 1.5 NW: no zero cell", true, cell_outcome::rest4x4_inter,
     [](uint32_t nw, uint32_t) {
       return std::array<uint32_t, 3>{huge_distortion, nw, (24 * nw + 8) >> 4};
     }},
};

TEST(BlockQuantRecursive, CellBoundaries) {
  for (int plane : {plane_luma, plane_cr}) {
    for (const cell_bound_case& cc : cell_bound_cases) {
      SCOPED_TRACE(::testing::Message() << cc.name << ", plane " << plane);
      recursive_fixture fx(plane, 2, 0, 0);
      fill_brightness(fx.f, 2048, 64);
      plane_analysis_context& p = fx.ctx();
      uint32_t nw, parent_bi = 0;
      const int32_t x = 1, y = 2;  // the cell, inside the 4x4 node (0, 1)
      if (plane == plane_luma) {
        fx.luma_weight(1, 0, 1);
        parent_bi = luma_4x4_inverse_brightness(&p);
        p.node_position[0] = x;
        p.node_position[1] = y;
        const uint32_t scale = p.node_scale;
        nw = node_weight_luma_cell(&p, parent_bi).nw;
        p.node_scale = scale;
      } else {
        p.node_position[0] = p.node_position[1] = 0;
        block_factor_chroma(&p);
        node_weight_chroma_8x8(&p);
        p.node_position[1] = 1;
        node_weight_chroma_4x4(&p);
        p.node_position[0] = x;
        p.node_position[1] = y;
        nw = node_weight_chroma_cell(&p).nw;
        fx.entry(0, x, y) = cc.inter ? 8 : 0;
      }
      const uint32_t rate = (32 * nw + 256) >> 9;
      ASSERT_GT(nw, 12288 + rate + 1);
      const std::array<uint32_t, 3> d = cc.make(nw, rate);
      fx.set_distortion(0, enc_rest, d[0]);
      fx.set_distortion(0, enc_rest_inter, d[1]);
      fx.set_distortion(0, enc_vert4_inter, d[2]);
      for (mode_candidate& c : p.cand) {
        c.bits = 99;
        c.mode = 99;
        c.rate_offset = 99;
      }
      int32_t got = -1;
      if (plane == plane_luma) {
        got = cc.inter ? block_quant_recursive_luma_cell_inter(&p, parent_bi, 5)
                       : block_quant_recursive_luma_cell_intra(&p, parent_bi, 5);
      } else {
        block_quant_recursive_chroma_cell(&p);
      }
      int32_t mode = 0, candidate = 5;
      switch (cc.want) {
        case cell_outcome::rest:
          mode = mode_rest;
          break;
        case cell_outcome::rest4x4:
          mode = mode_rest4x4;
          candidate = 6;
          break;
        case cell_outcome::zero:
          mode = mode_vert4_inter;
          candidate = 6;
          break;
        case cell_outcome::inter_rest:
          mode = mode_rest_inter;
          break;
        case cell_outcome::rest4x4_inter:
          mode = mode_rest4x4_inter;
          candidate = 7;
          break;
      }
      const uint16_t mark = plane != plane_luma && cc.inter ? all_inter_mark : 0;
      EXPECT_EQ(fx.entry(0, x, y), node_entry(0, mode, 0) | mark);
      if (plane == plane_luma) {
        EXPECT_EQ(got, candidate);
        const mode_candidate& c = p.cand[got];
        EXPECT_EQ(c.mode, mode);
        const uint16_t offset = mode == mode_vert4_inter ? 32 : (mode & 7) == 1 ? 96 : 64;
        EXPECT_EQ(c.rate_offset, offset);
        if (mode == mode_vert4_inter) {
          EXPECT_EQ(c.bits, 0u);
        }
      }
    }
  }
}

// Chroma follows the flags the luma pass left (root e, the four 4x4 nodes'
// flags, one cell's flag), stopping where they are uniform and a try wins.
struct chroma_case {
  const char* name;
  uint32_t kind;
  uint16_t root_flag;
  uint16_t l1_flags[4];
  int inter_cell;    // level-0 entry (x, y) = (inter_cell & 3, inter_cell >> 2) is 8, -1 none
  uint32_t d[3][3];  // distortions of Rest, Inter Rest, zero at levels 0, 1, 2
  uint16_t root;
  uint16_t l1[4];           // 0: not checked
  uint16_t l0_first4x4[4];  // 0: not checked
};
constexpr uint32_t H = huge_distortion;
const chroma_case chroma_cases[] = {
    {"uniform inter, zero trial wins at the root",
     2,
     8,
     {8, 8, 8, 8},
     16,
     {{H, H, H}, {H, H, H}, {H, H, 0}},
     node_entry(2, mode_rest4x4_inter, 2),
     {},
     {}},
    {"uniform inter, Inter Rest at the root",
     2,
     8,
     {8, 8, 8, 8},
     16,
     {{H, H, H}, {H, H, H}, {H, 0, H}},
     node_entry(2, mode_rest_inter, 2),
     {},
     {}},
    {"uniform intra, Rest at the root",
     2,
     0,
     {0, 0, 0, 0},
     -1,
     {{H, H, H}, {H, H, H}, {0, 0, 0}},
     node_entry(2, mode_rest, 2),
     {},
     {}},
    {"key frame ignores the inter flag",
     0,
     8,
     {8, 8, 8, 8},
     16,
     {{H, H, H}, {H, H, H}, {0, 0, 0}},
     node_entry(2, mode_rest, 2),
     {},
     {}},
    {"uniform inter, nothing wins: inter cells",
     2,
     8,
     {8, 8, 8, 8},
     16,
     {{H, H, H}, {H, H, H}, {H, H, H}},
     0x208,
     {0x241, 0x241, 0x241, 0x241},
     {0x209, 0x209, 0x209, 0x209}},
    {"uniform intra, nothing wins: Rest 4x4 cells",
     1,
     0,
     {0, 0, 0, 0},
     -1,
     {{H, H, H}, {H, H, H}, {H, H, H}},
     0x0,
     {0x41, 0x41, 0x41, 0x41},
     {1, 1, 1, 1}},
    {"mixed root: uniform 4x4 nodes stop",
     2,
     0,
     {0, 8, 0, 8},
     -2,
     {{H, H, H}, {0, 0, H}, {0, 0, 0}},
     0,
     {node_entry(1, 0, 1), node_entry(1, 8, 1), node_entry(1, 0, 1), node_entry(1, 8, 1)},
     {}},
    {"inter root over intra flags: split, marked all-inter",
     2,
     8,
     {0, 0, 0, 0},
     -1,
     {{H, H, H}, {0, 0, H}, {0, 0, 0}},
     0x208,
     {node_entry(1, 0, 1), node_entry(1, 0, 1), node_entry(1, 0, 1), node_entry(1, 0, 1)},
     {}},
    {"mixed 4x4 node: each cell follows its own flag",
     2,
     0,
     {0, 0, 0, 0},
     1,
     {{H, H, 0}, {0, 0, 0}, {0, 0, 0}},
     0,
     {0x41, node_entry(1, 0, 1), node_entry(1, 0, 1), node_entry(1, 0, 1)},
     {1, static_cast<uint16_t>(node_entry(0, mode_vert4_inter, 0) | all_inter_mark), 1, 1}},
};

TEST(BlockQuantRecursive, ChromaFollowsTheFlags) {
  for (int plane : {plane_cr, plane_cb}) {
    for (const chroma_case& cc : chroma_cases) {
      SCOPED_TRACE(::testing::Message() << cc.name << ", plane " << plane);
      recursive_fixture fx(plane, cc.kind, 0, 0);
      fx.entry(2, 0, 0) = cc.root_flag;
      for (int k = 0; k < 4; ++k) {
        fx.entry(1, k & 1, k >> 1) = cc.l1_flags[k];
        for (int n = 0; n < 4; ++n)
          fx.entry(0, 2 * (k & 1) + (n & 1), 2 * (k >> 1) + (n >> 1)) = cc.l1_flags[k];
      }
      if (cc.inter_cell >= 0 && cc.inter_cell < 16)
        fx.entry(0, cc.inter_cell & 3, cc.inter_cell >> 2) = 8;
      for (int level = 0; level < 3; ++level) {
        fx.set_distortion(level, enc_rest, cc.d[level][0]);
        fx.set_distortion(level, enc_rest_inter, cc.d[level][1]);
        fx.set_distortion(level, enc_vert4_inter, cc.d[level][2]);
      }
      block_quant_recursive_chroma(&fx.ctx());
      EXPECT_EQ(fx.entry(2, 0, 0), cc.root);
      if (cc.l1[0] == 0) continue;
      for (int k = 0; k < 4; ++k) EXPECT_EQ(fx.entry(1, k & 1, k >> 1), cc.l1[k]) << k;
      if (cc.l0_first4x4[0] == 0) continue;
      for (int n = 0; n < 4; ++n) EXPECT_EQ(fx.entry(0, n & 1, n >> 1), cc.l0_first4x4[n]) << n;
      // Rest 4x4 cells code their own four samples: source for intra cells,
      // residual for inter cells, in their own plane.
      const mb_level_context& lc = fx.lc();
      const mb_positions& at = fx.ctx().at_mb;
      const int32_t pitch = static_cast<int32_t>(fx.ctx().chroma_pitch[0]);
      for (int n = 0; n < 4; ++n) {
        const uint16_t e = fx.entry(0, n & 1, n >> 1);
        if ((e & 0x3F & 7) != 1) continue;
        const bool inter = (e & 8) != 0;
        for (int i = 0; i < 4; ++i) {
          const int32_t x = 2 * (n & 1) + (i & 1), y = 2 * (n >> 1) + (i >> 1);
          const int16_t* plane_out = inter ? lc.mb_diff[0] : lc.mb_value[0];
          const int16_t* raw = inter ? at.residual_pyramid[0] : at.source_pyramid[0];
          EXPECT_EQ(plane_out[y * lc.pitch[0] + x], raw[y * pitch + x]) << n << " " << i;
        }
      }
    }
  }
}

// The decisions never read mb_weight (real kernels and coder).
TEST(BlockQuantRecursive, MbWeightIsNotRead) {
  for (int plane : {plane_luma, plane_cr}) {
    for (uint32_t kind : {0u, 2u}) {
      std::vector<uint16_t> entries[2];
      std::vector<int16_t> planes[2];
      for (int poisoned = 0; poisoned < 2; ++poisoned) {
        recursive_fixture fx(plane, kind, 0, 0, 128, 1u << 16);
        plane_analysis_context& p = fx.ctx();
        p.cell_kernels = init_cell_kernel_tables(1);
        p.node_coder = encode_node;
        if (plane != plane_luma) set_chroma_flags(fx, 8);
        if (poisoned) std::fill_n(fx.f.context().planes[plane_luma].mb_weight, 12, 0xFFFFFFFFu);
        plane == plane_luma ? block_quant_recursive_luma(&p) : block_quant_recursive_chroma(&p);
        const int levels = plane == plane_luma ? 4 : 3;
        for (int level = 0; level < levels; ++level)
          for (int32_t y = 0; y < ((levels == 4 ? 8 : 4) >> level); ++y)
            for (int32_t x = 0; x < ((levels == 4 ? 8 : 4) >> level); ++x)
              entries[poisoned].push_back(fx.entry(level, x, y));
        planes[poisoned] = mb_planes(p, plane != plane_luma);
      }
      EXPECT_EQ(entries[0], entries[1]) << plane << " " << kind;
      EXPECT_EQ(planes[0], planes[1]) << plane << " " << kind;
    }
  }
}

// A chroma root (k = 4) or 4x4 node (k = 2) of uniform inter flags: the
// zero node's two bounds, each one below (zero) and at (no zero node).
TEST(BlockQuantRecursive, ChromaZeroNodeBounds) {
  struct bound_case {
    const char* name;
    bool zero;
    // (NW, k) -> Inter Rest and zero distortions
    std::function<std::array<uint32_t, 2>(uint32_t, uint32_t)> make;
  };
  const bound_case cases[] = {
      {"k D9 one step below NW / 2 + k D8", true,
       [](uint32_t nw, uint32_t k) {
         return std::array<uint32_t, 2>{10, ceil_div(((8 * nw + 8) >> 4) + k * 10, k) - 1};
       }},
      {"k D9 at NW / 2 + k D8", false,
       [](uint32_t nw, uint32_t k) {
         return std::array<uint32_t, 2>{10, ceil_div(((8 * nw + 8) >> 4) + k * 10, k)};
       }},
      {"k D9 one step below 1.5 NW", true,
       [](uint32_t nw, uint32_t k) {
         return std::array<uint32_t, 2>{nw, ceil_div((24 * nw + 8) >> 4, k) - 1};
       }},
      {"k D9 at 1.5 NW", false,
       [](uint32_t nw, uint32_t k) {
         return std::array<uint32_t, 2>{nw, ceil_div((24 * nw + 8) >> 4, k)};
       }},
  };
  for (int level : {2, 1}) {
    for (const bound_case& bc : cases) {
      SCOPED_TRACE(::testing::Message() << bc.name << ", level " << level);
      recursive_fixture fx(plane_cb, 2, 0, 0);
      set_chroma_flags(fx, 8);
      plane_analysis_context& p = fx.ctx();
      p.node_position[0] = p.node_position[1] = 0;
      block_factor_chroma(&p);
      uint32_t nw = node_weight_chroma_8x8(&p).nw;
      if (level == 1) {
        p.node_position[0] = 1;
        nw = node_weight_chroma_4x4(&p).nw;
      }
      const uint32_t k = level == 2 ? 4 : 2;
      const std::array<uint32_t, 2> d = bc.make(nw, k);
      fx.set_distortion(level, enc_rest_inter, d[0]);
      fx.set_distortion(level, enc_vert4_inter, d[1]);
      level == 2 ? block_quant_recursive_chroma(&p) : block_quant_recursive_chroma_4x4(&p);
      const uint16_t e = fx.entry(level, level == 2 ? 0 : 1, 0);
      if (bc.zero) {
        EXPECT_EQ(e, node_entry(level, mode_rest4x4_inter, level));
      } else {
        EXPECT_NE(e, node_entry(level, mode_rest4x4_inter, level));
      }
    }
  }
}

// Every acceptance test is strict: a node whose k (F + J) equals NW splits,
// one less stops. The brightness is searched for an NW that k divides.
TEST(BlockQuantRecursive, AcceptanceIsStrict) {
  struct accept_case {
    int plane;
    int level;
    uint32_t kind;
    uint16_t flag;  // chroma flags
  };
  const accept_case cases[] = {
      {plane_luma, 3, 0, 0}, {plane_luma, 2, 1, 0}, {plane_luma, 1, 0, 0}, {plane_luma, 3, 2, 0},
      {plane_luma, 2, 2, 0}, {plane_luma, 1, 2, 0}, {plane_cr, 2, 2, 0},   {plane_cr, 2, 2, 8},
      {plane_cr, 1, 0, 0},   {plane_cr, 1, 2, 8},
  };
  for (const accept_case& ac : cases) {
    const bool chroma = ac.plane != plane_luma;
    const bool inter = ac.kind == 2 && (!chroma || ac.flag == 8);
    const uint32_t k = chroma ? (ac.level == 2 ? 4 : 2) : (2u << (ac.level - 1));
    SCOPED_TRACE(::testing::Message() << "plane " << ac.plane << " level " << ac.level << " kind "
                                      << ac.kind << " inter " << inter);
    bool found = false;
    for (uint16_t bw = 200; bw < 400 && !found; ++bw) {
      for (int less = 0; less < 2; ++less) {
        recursive_fixture fx(ac.plane, ac.kind, 0, 0);
        fill_brightness(fx.f, bw, 64);
        plane_analysis_context& p = fx.ctx();
        const int32_t x = ac.level == 1 ? 1 : 0, y = ac.level == 1 ? 1 : 0;
        uint32_t nw;
        if (chroma) {
          set_chroma_flags(fx, ac.flag);
          p.node_position[0] = p.node_position[1] = 0;
          block_factor_chroma(&p);
          nw = node_weight_chroma_8x8(&p).nw;
          if (ac.level == 1) {
            p.node_position[0] = x;
            p.node_position[1] = y;
            nw = node_weight_chroma_4x4(&p).nw;
          }
        } else {
          nw = fx.luma_weight(ac.level, x, y);
        }
        if (nw % k != 0) break;
        found = true;
        const uint32_t rate = (32 * node_lambda_of(nw, ac.level) + 256) >> 9;
        const uint32_t d = nw / k - rate - static_cast<uint32_t>(less);
        fx.set_distortion(ac.level, enc_rest, d);
        fx.set_distortion(ac.level, enc_rest_inter, d);
        if (!chroma) fx.log.bits[mode_rest_inter] = ac.level == 1 ? 192 : 16;
        if (chroma) {
          ac.level == 2 ? block_quant_recursive_chroma(&p) : block_quant_recursive_chroma_4x4(&p);
        } else {
          fx.decide_luma(ac.level);
        }
        const uint16_t accepted =
            node_entry(ac.level, inter ? mode_rest_inter : mode_rest, ac.level);
        if (less) {
          EXPECT_EQ(fx.entry(ac.level, x, y), accepted) << "k (F + J) = NW - " << k;
        } else {
          EXPECT_NE(fx.entry(ac.level, x, y), accepted) << "k (F + J) = NW";
        }
      }
    }
    EXPECT_TRUE(found);
  }
}

}  // namespace
}  // namespace vuk
