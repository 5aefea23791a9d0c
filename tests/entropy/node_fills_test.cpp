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

}  // namespace
}  // namespace vuk
