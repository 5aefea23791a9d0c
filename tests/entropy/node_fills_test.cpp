#include "entropy/node_fills.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <set>
#include <vector>

#include "entropy/node_coders.h"
#include "tests/entropy/node_fill_model.h"

namespace vuk {
namespace {

using test::cell_source;
using test::expected_fill;
using test::window_rig;

constexpr node_form all_forms[] = {node_form::intra, node_form::intra_pframe, node_form::inter};
constexpr int16_t poison = 0x5A5A;

int32_t none_of(node_form f) { return f == node_form::inter ? 0 : 2048; }

TEST(NodeFills, CaseOfEveryMask) {
  const fill_case expect[16] = {fill_case::none,
                                fill_case::left,
                                fill_case::above,
                                fill_case::left_above,
                                fill_case::full,
                                fill_case::full,
                                fill_case::full,
                                fill_case::no_above_right,
                                fill_case::none,
                                fill_case::left_above_right,
                                fill_case::above_above_right,
                                fill_case::no_corner,
                                fill_case::full,
                                fill_case::full,
                                fill_case::full,
                                fill_case::full};
  for (uint32_t m = 0; m < 16; ++m) EXPECT_EQ(fill_case_of(m), expect[m]) << m;
}

// Every source the tables name, evaluated on the rig's samples, differs
// from every other and from the no-neighbour values: a cell filled from the
// wrong source cannot pass.
bool sources_distinct(window_rig& rig, node_form form) {
  const test::sample_fn s = rig.samples(form);
  for (uint32_t shape = 0; shape < 8; ++shape) {
    const expected_fill& t = test::expected_fill_of(shape);
    std::vector<std::pair<const cell_source*, int32_t>> seen;
    for (const auto& col : t.col) {
      for (int k = 0; k < t.ncells; ++k) {
        const cell_source& c = col[k];
        if (c.kind == cell_source::none || c.kind == cell_source::first) continue;
        const int32_t v = c.eval(s, 0);
        if (v == 0 || v == 2048) return false;
        for (const auto& [other, ov] : seen) {
          const bool same = other->kind == c.kind && std::memcmp(other->p, c.p, 8) == 0;
          if (!same && ov == v) return false;
        }
        seen.push_back({&c, v});
      }
    }
  }
  return true;
}

void distinct_samples(window_rig& rig, uint32_t seed) {
  std::mt19937 rng(seed);
  do {
    rig.randomise(rng, -12000, 12000);
  } while (!sources_distinct(rig, node_form::intra) ||
           !sources_distinct(rig, node_form::intra_pframe) ||
           !sources_distinct(rig, node_form::inter));
}

uint32_t slot_of(uint32_t shape, node_form form) {
  switch (form) {
    case node_form::intra:
      return shape;
    case node_form::intra_pframe:
      return pframe_slot_base + shape;
    default:
      return 8 + shape;
  }
}

// The grid a whole node leaves: the fill, each value in its cell, the cells
// written between values, and with no neighbour (intra forms) value 0 in
// every context cell a later value reads.
std::array<int16_t, 64> expected_grid(uint32_t shape, uint32_t mask, node_form form,
                                      const test::sample_fn& s, const int16_t* params) {
  std::array<int16_t, 64> g;
  g.fill(poison);
  const expected_fill& t = test::expected_fill_of(shape);
  const int col = test::column_of_mask(mask);
  for (int k = 0; k < t.ncells; ++k) {
    g[t.cells[k]] = static_cast<int16_t>(t.col[col][k].eval(s, none_of(form)));
  }
  for (uint32_t i = 0; i < node_value_counts[shape]; ++i) g[node_value_cells[shape][i]] = params[i];
  if (shape == shape_rest4x4) g[grid_cell(1, 3)] = params[1];
  if (shape == shape_gor) g[grid_cell(1, 2)] = params[0];
  if (shape == shape_gor4) {
    for (int k = 0; k < 3; ++k) g[grid_cell(k + 1, 2)] = params[k];
  }
  if (col == 0 && form != node_form::inter) {
    for (int32_t cell : test::cells_read_after_first(shape)) g[cell] = params[0];
  }
  return g;
}

// One table of (layout, mask, form) to the source of every context cell,
// then the whole node through its coder: the cells written between values,
// the case-0 copies, and nothing else.
TEST(NodeFills, CellSourcesByModeCaseAndForm) {
  window_rig rig;
  distinct_samples(rig, 7);
  mb_level_context* ctx = rig.ctx.get();
  std::mt19937 rng(11);
  std::uniform_int_distribution<int> target(-3000, 3000);
  for (node_form form : all_forms) {
    const test::sample_fn s = rig.samples(form);
    for (uint32_t shape = 0; shape < 8; ++shape) {
      const expected_fill& t = test::expected_fill_of(shape);
      for (uint32_t mask = 0; mask < 16; ++mask) {
        SCOPED_TRACE(::testing::Message() << "form " << static_cast<int>(form) << " layout "
                                          << shape << " mask " << mask);
        const int col = test::column_of_mask(mask);
        std::fill(std::begin(ctx->node_grid), std::end(ctx->node_grid), poison);
        test::fill_for(shape, form, ctx, fill_case_of(mask));
        std::array<bool, 64> filled{};
        for (int k = 0; k < t.ncells; ++k) {
          filled[t.cells[k]] = true;
          const cell_source& src = t.col[col][k];
          if (src.kind == cell_source::first) continue;  // value 0 does not read it
          EXPECT_EQ(ctx->node_grid[t.cells[k]], src.eval(s, none_of(form)))
              << "cell " << t.cells[k];
        }
        for (int32_t cell = 0; cell < 64; ++cell) {
          if (!filled[cell]) {
            EXPECT_EQ(ctx->node_grid[cell], poison) << "cell " << cell;
          }
        }

        // The whole node, counted.
        int16_t targets[4];
        for (int16_t& v : targets) v = static_cast<int16_t>(target(rng));
        std::fill(std::begin(ctx->node_grid), std::end(ctx->node_grid), poison);
        ctx->block_neighbours = mask;
        ctx->block_quant = 9;
        ctx->node_code =
            (shape >= shape_vert4 ? 16 : 0) + shape + (form == node_form::inter ? 8 : 0);
        ctx->value_activity = 40;
        ctx->active_coder = nullptr;
        ctx->node_targets = targets;
        pattern_coder_table[slot_of(shape, form)](ctx);
        const auto g = expected_grid(shape, mask, form, s, ctx->node_params);
        for (int32_t cell = 0; cell < 64; ++cell) {
          EXPECT_EQ(ctx->node_grid[cell], g[cell]) << "cell " << cell;
        }
      }
    }
  }
}

// The shared value loop with a step of the test's own: it records the grid
// as each value sees it and reconstructs value i as its prediction plus a
// chosen offset.
using value_fn = std::function<int16_t(uint32_t, int16_t)>;
using loop_fn = void (*)(mb_level_context*, const value_fn&, std::vector<std::vector<int16_t>>*);

template <node_shape Shape, node_form F>
void shared_loop(mb_level_context* ctx, const value_fn& value,
                 std::vector<std::vector<int16_t>>* seen) {
  code_node_values<Shape, F>(ctx, [&](mb_level_context* c, uint32_t i, int32_t cell) {
    seen->emplace_back(c->node_grid, c->node_grid + 64);
    const int16_t r = value(i, c->node_grid[cell]);
    c->node_grid[cell] = r;
    c->node_params[i] = r;
  });
}

template <node_form F>
constexpr std::array<loop_fn, 8> loops = {
    shared_loop<shape_rest, F>,  shared_loop<shape_rest4x4, F>, shared_loop<shape_vert, F>,
    shared_loop<shape_gor, F>,   shared_loop<shape_diag_r, F>,  shared_loop<shape_diag_l, F>,
    shared_loop<shape_vert4, F>, shared_loop<shape_gor4, F>};

loop_fn loop_for(uint32_t shape, node_form form) {
  switch (form) {
    case node_form::intra:
      return loops<node_form::intra>[shape];
    case node_form::intra_pframe:
      return loops<node_form::intra_pframe>[shape];
    default:
      return loops<node_form::inter>[shape];
  }
}

// The decoder's statement of the fills, transcribed separately, gives the
// same predictions, value contexts and final grids on random neighbourhoods: every layout, every
// mask (all ten cases), the three forms.
TEST(NodeFills, SecondTranscriptionAgrees) {
  window_rig rig;
  mb_level_context* ctx = rig.ctx.get();
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> offset(-900, 900);
  for (int round = 0; round < 40; ++round) {
    // Half the rounds keep samples small, half use the whole 16-bit range.
    rig.randomise(rng, round % 2 ? -32768 : -4000, round % 2 ? 32767 : 4000);
    int16_t offsets[4];
    for (int16_t& o : offsets) o = static_cast<int16_t>(offset(rng));
    const value_fn value = [&](uint32_t i, int16_t p) { return wrap16(p + offsets[i]); };
    for (node_form form : all_forms) {
      for (uint32_t shape = 0; shape < 8; ++shape) {
        for (uint32_t mask = 0; mask < 16; ++mask) {
          SCOPED_TRACE(::testing::Message()
                       << "round " << round << " form " << static_cast<int>(form) << " layout "
                       << shape << " mask " << mask);
          test::decoder_notation_node model;
          std::fill(std::begin(model.w), std::end(model.w), poison);
          model.run(shape, mask, form == node_form::inter, rig.samples(form), value);

          std::fill(std::begin(ctx->node_grid), std::end(ctx->node_grid), poison);
          ctx->block_neighbours = mask;
          std::vector<std::vector<int16_t>> seen;
          loop_for(shape, form)(ctx, value, &seen);

          // Each value's prediction, and the four cells its contexts read.
          ASSERT_EQ(seen.size(), model.windows.size());
          for (size_t i = 0; i < seen.size(); ++i) {
            const int32_t cell = node_value_cells[shape][i];
            EXPECT_EQ(seen[i][cell], model.predictions[i]) << "value " << i;
            for (int32_t n : {cell - 1, cell - 8, cell - 9, cell - 7}) {
              EXPECT_EQ(seen[i][n], model.windows[i][n]) << "value " << i << " cell " << n;
            }
          }
          EXPECT_EQ(std::vector<int16_t>(ctx->node_grid, ctx->node_grid + 64),
                    std::vector<int16_t>(model.w, model.w + 64));
        }
      }
    }
  }
}

// Known answers for the value predictions, worked by hand from the coders'
// statement (the cell tables per mode and case, the predictor
// (2 above + 2 left + above-right - above-left + 2) >> 2 and the cells
// written between values), on one fixed neighbourhood of samples. At q = 47
// every value here quantises to 0, so each reconstruction is its own
// prediction and node_params lists the predictions in order. The samples
// s(r, c) for rows -2..3 and columns -2..5; means that recur below:
// L = avg(s(0,-1), s(1,-1)) = 2114, A = avg(s(-1,0), s(-1,1)) = 2110,
// Lm = avg4(s(0..3,-1)) = 2118, Am = avg4(s(-1,0..3)) = 2130.
constexpr int16_t known_samples[6][8] = {
    {2205, 2198, 1815, 2084, 2228, 1962, 2180, 1806},  // row -2
    {2193, 1835, 2162, 2057, 2179, 2123, 1955, 2220},  // row -1
    {2169, 2218, 1993, 1852, 2252, 2242, 2058, 1849},  // row 0
    {2219, 2009, 2035, 1800, 2097, 2192, 2188, 1908},  // row 1
    {1906, 1987, 1831, 2200, 2253, 2246, 1888, 2002},  // row 2
    {1945, 2257, 1843, 2042, 2001, 1844, 1950, 2045},  // row 3
};

TEST(NodeFills, PredictionsWorkedByHand) {
  const struct {
    const char* what;
    uint32_t mode, level, mask;
    std::vector<int16_t> predictions;
  } rows[] = {
      // (2 A + 2 L + s(-1,2) - s(-1,-1) + 2) >> 2 = (4220 + 4228 + 2179 - 1835 + 2) >> 2.
      {"Rest, full", 0, 1, 15, {2198}},
      {"Rest, no neighbour", 0, 1, 0, {2048}},
      {"Rest, left only: L", 0, 1, 1, {2114}},
      {"Rest, above only: A", 0, 1, 2, {2110}},
      // (3 L + s(-1,2) + 2) >> 2 and (3 A + s(-1,2) + 2) >> 2.
      {"Rest, left and above-right", 0, 1, 9, {2130}},
      {"Rest, above and above-right", 0, 1, 10, {2127}},
      // Value 0 from the corner 1835, above 2162 and 2057, above-right
      // 2179, left 2218; value 1 with r0 on its left; value 2 under r0 with
      // r1 above-right and 2009 on its left; value 3 as (3 r1 + 2 r2 - r0 + 2) >> 2.
      {"Rest 4x4, full", 1, 0, 15, {2246, 2156, 2112, 2112}},
      // Only above: the left cells hold s(-1,0) = 2162.
      {"Rest 4x4, above only", 1, 0, 2, {2136, 2070, 2126, 2082}},
      // (2 s(-1,0) + 2 L + s(-1,1) - s(-1,-1) + 2) >> 2, then
      // (2 s(-1,1) + 2 r0 + s(-1,2) - s(-1,0) + 2) >> 2.
      {"Vert, full", 2, 1, 15, {2194, 2130}},
      // Both above cells s(-1,2) = 2179, the corner s(0,-1) = 2218:
      // (3 s(-1,2) + s(0,-1) + 2) >> 2, then (3 r0 + 2 s(1,-1) - s(0,-1) + 2) >> 2.
      {"Gor, left and above-right", 3, 1, 9, {2189, 2092}},
      // Only above: (2 A + s(-1,0) + s(-1,1) + 2) >> 2, then (3 r0 + s(-1,0) + 2) >> 2.
      {"Gor, above only", 3, 1, 2, {2110, 2123}},
      // (2 avg(s(-1,0), s(-1,1)) + 2 L + avg(s(-1,1), s(-1,2)) - s(-1,-1) + 2) >> 2,
      // then (2 avg(s(-1,1), s(-1,2)) + 2 r0 + s(-1,2) - avg(s(-1,0), s(-1,1)) + 2) >> 2.
      {"DiagR, full", 4, 1, 15, {2183, 2168}},
      // Without the above-right sample the last above cells hold s(-1,1).
      {"DiagR, left, above and above-left", 4, 1, 7, {2168, 2099}},
      // (s(-1,-1) + 2 L + s(-1,0) + 2) >> 2, then
      // (2 s(-1,0) + 2 r0 + s(-1,1) - s(-1,-1) + 2) >> 2; case 7 is the same fill.
      {"DiagL, full", 5, 1, 15, {2056, 2165}},
      {"DiagL, left, above and above-left", 5, 1, 7, {2056, 2165}},
      // One level finer: above cells A(k) = avg(s(-2,k), s(-1,k)) for k = -1..4,
      // the left cell Lm; value k + 1 from A(k), A(k+1), A(k+2) and r(k).
      {"Vert4, full", 6, 1, 15, {2067, 2123, 2157, 2066}},
      // Columns -1..1 hold Lm, columns 2..4 A(4) = avg(1955, 2180) = 2068.
      {"Vert4, left and above-right", 6, 2, 9, {2118, 2106, 2075, 2072}},
      // Left cells avg(s(k,-2), s(k,-1)), the corner avg(s(-1,-2), s(-1,-1)),
      // above Am, above-right avg(s(-1,4), s(-1,5)); r(k) above-right of value k + 1.
      {"Gor4, full", 7, 3, 15, {2181, 2144, 2053, 2104}},
      // Every left cell avg(s(-1,0), s(-1,1)) = 2110: value k + 1 is
      // (3 r(k) + 2110 + 2) >> 2.
      {"Gor4, above only", 7, 1, 2, {2125, 2121, 2118, 2116}},
      // The above-right cell falls back to avg(s(-1,2), s(-1,3)) = 2151.
      {"Gor4, left, above and above-left", 7, 1, 7, {2196, 2156, 2062, 2110}},
  };
  for (const auto& r : rows) {
    // The intra form of key frames on the value plane, the intra form of
    // predicted frames on difference plus reference, and the inter form on
    // the difference plane with a positive activity (its prediction is then
    // not gated) all predict alike here, except the inter form without any
    // neighbour, which predicts 0.
    for (const node_form form : all_forms) {
      SCOPED_TRACE(::testing::Message() << r.what << ", form " << static_cast<int>(form));
      window_rig rig;
      for (int32_t y = -2; y <= 3; ++y) {
        for (int32_t x = -2; x <= 5; ++x) {
          const int16_t v = known_samples[y + 2][x + 2];
          rig.v(y, x) = form == node_form::intra ? v : int16_t{0};
          rig.d(y, x) = form == node_form::intra_pframe ? static_cast<int16_t>(v - 1000) : v;
          rig.f(y, x) = form == node_form::intra_pframe ? int16_t{1000} : int16_t{0};
        }
      }
      std::vector<int16_t> want = r.predictions;
      if (form == node_form::inter && r.mask == 0) want.assign(want.size(), 0);
      // Targets near the predictions, so that every value quantises to 0.
      const int16_t near = want[0] == 0 ? 0 : 2048;
      const int16_t targets[4] = {near, near, near, near};
      mb_level_context* ctx = rig.ctx.get();
      ctx->block_neighbours = r.mask;
      ctx->node_code = 16 * r.level + r.mode + (form == node_form::inter ? 8 : 0);
      ctx->block_quant = 47;
      ctx->value_activity = 1000;
      ctx->active_coder = nullptr;
      if (form == node_form::intra) {
        encode_node(ctx, targets, r.mode);
      } else {
        encode_node_pframe(ctx, targets, form == node_form::inter ? r.mode + 8 : r.mode);
      }
      EXPECT_EQ(std::vector<int16_t>(ctx->node_params, ctx->node_params + want.size()), want);
    }
  }
}

}  // namespace
}  // namespace vuk
