// The partition decision of a small picture with recording doubles of the
// half searches and the re-costing evaluators: each half search writes the
// scripted cost and vector of its half (slot 0 chosen) where the real search
// leaves it and records where the block search pointed; the evaluators
// record their calls and add a scripted amount to the cost.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "motion/partition_decision.h"
#include "tests/motion/hierarchy_rig.h"

namespace vuk::testing_rig {

struct half_search_call {
  int level;
  int half;  // half_left .. half_bottom
  int32_t child0, parent;
  int32_t walk_col, walk_row, walk_cols;
  int32_t entry_cols, child_cols;
  int32_t win_min_x, win_max_x, win_min_y, win_max_y;
  int32_t run_origin[2];
  int32_t part_extent[2];
};

struct evaluation_call {
  int32_t bx, by, ref;
  uint32_t rd_lambda;
  block_kernel luma, chroma;
  int32_t part_extent[2];
  int32_t block_size[2];
};

struct decision_record {
  std::vector<half_search_call> searches;
  std::vector<evaluation_call> evaluations;
  int chroma_calls = 0;
  uint32_t half_cost[partition_level_count][half_count] = {};
  scored_vector half_vector[half_count] = {{11, 1, 0}, {12, 2, 0}, {13, 3, 0}, {14, 4, 0}};
  uint32_t recost_delta = 0;  // what an evaluation adds to the cost
  uint32_t chroma_cost = 0;
  int32_t chroma_refs[4] = {};
  vec16 chroma_vectors[4] = {};
};

inline decision_record* active_record = nullptr;

template <int Level, bool Vertical>
void record_half_search(motion_analysis_context* ctx, int32_t offset, int32_t child0,
                        int32_t parent) {
  const block_search_context& c = ctx->block_search;
  const int h =
      Vertical ? (offset != 0 ? half_right : half_left) : (offset != 0 ? half_bottom : half_top);
  active_record->searches.push_back({Level,
                                     h,
                                     child0,
                                     parent,
                                     ctx->walk_col,
                                     ctx->walk_row,
                                     ctx->walk_cols,
                                     c.entry_grid[0],
                                     c.child_cols,
                                     ctx->win_min_x,
                                     ctx->win_max_x,
                                     ctx->win_min_y,
                                     ctx->win_max_y,
                                     {c.run_origin[0], c.run_origin[1]},
                                     {c.part_extent[0], c.part_extent[1]}});
  const int cg = grid4 + Level;  // the children's grid
  const int32_t cols = ctx->grid_cols[cg];
  const int32_t cell =
      child0 + (h == half_right || h == half_bottom ? 1 : 0) + (h >= half_top ? cols : 0);
  motion_field& f = *ctx->field_pair[0];
  scored_vector v = active_record->half_vector[h];
  v.cost = active_record->half_cost[Level][h];
  f.ref_entries[0][cg][cell].half = v;
  f.half_ref_lists[cg][cell] = {1, {0, 0, 0, 0, 0, 0, 0}};
}

inline uint32_t record_evaluation(motion_analysis_context* ctx, int32_t bx, int32_t by,
                                  const scored_vector* cand, scored_vector* out, int32_t ref) {
  const block_search_context& c = ctx->block_search;
  active_record->evaluations.push_back({bx,
                                        by,
                                        ref,
                                        c.rd_lambda,
                                        c.block_cost_kernels[cost_luma_rd],
                                        c.block_cost_kernels[cost_chroma_rd],
                                        {c.part_extent[0], c.part_extent[1]},
                                        {c.block_size[0], c.block_size[1]}});
  out->cost = cand->cost + active_record->recost_delta;
  return out->cost;
}

inline uint32_t record_chroma(motion_analysis_context*, const vec16* const vectors[4],
                              const int32_t refs[4]) {
  ++active_record->chroma_calls;
  for (int k = 0; k < 4; ++k) {
    active_record->chroma_vectors[k] = *vectors[k];
    active_record->chroma_refs[k] = refs[k];
  }
  return active_record->chroma_cost;
}

inline const partition_search_ops recording_searches = {
    {record_half_search<level8, true>, record_half_search<level16, true>,
     record_half_search<level32, true>, record_half_search<level64, true>},
    {record_half_search<level8, false>, record_half_search<level16, false>,
     record_half_search<level32, false>, record_half_search<level64, false>},
    record_evaluation,
    record_evaluation,
    record_chroma,
};

// One thread over a w x h picture, every block's list {slot 0} with slot 0
// chosen, every whole cost `cost`, shape bytes 0 (stay whole), the
// superblock (0, 0) in hand, lambda 16 everywhere, sub_me_mode 0.
struct decision_rig : hierarchy_rig {
  decision_record record;
  partition_scratch scratch{};

  decision_rig(int32_t w, int32_t h, uint32_t cost = 1000) : hierarchy_rig(w, h, 1, 1) {
    active_record = &record;
    motion_analysis_context& c = ctx();
    set_lambda(16, 256);  // (16 x 256 + 128) >> 8 = 16
    std::fill(weights[1].begin(), weights[1].end(), 16);
    for (int g = grid4; g <= grid64; ++g) {
      const int32_t n = c.grid_cols[g] * c.grid_rows[g];
      for (int32_t i = 0; i < n; ++i) {
        entry(0, g, i) = {{0, 0, cost}, {0, 0, no_candidate_cost}};
        list(g, i) = {1, {0, 0, 0, 0, 0, 0, 0}};
        if (g != grid4) shape_map(field(), g)[i] = 0;
      }
    }
    c.sub_me_mode = 0;
    c.block_search.whole_evaluator = record_evaluation;
    c.block_search.block_scale = 256;
    scratch.searches = &recording_searches;
    at_superblock(0, 0);
  }

  void at_superblock(int32_t col, int32_t row) {
    motion_analysis_context& c = ctx();
    c.walk_cols = c.grid_cols[grid64];
    c.walk_rows = c.grid_rows[grid64];
    c.walk_col = col;
    c.walk_row = row;
    scratch.width = std::min(64, width - 64 * col);
    scratch.height = std::min(64, height - 64 * row);
  }

  uint8_t& shape(int g, int32_t i) { return shape_map(field(), g)[i]; }
  // Slot 0's whole vector word of 4x4 cell (col, row).
  scored_vector& cell(int32_t col, int32_t row) {
    return entry(0, grid4, index(grid4, col, row)).whole;
  }
  // Marks the halves of block i of grid g for the decision's searches.
  void mark_halves(int g, int32_t col, int32_t row) {
    const int32_t child0 = 2 * row * ctx().grid_cols[g - 1] + 2 * col;
    entry(0, g - 1, child0).half.cost = half_search_mark;
  }
};

}  // namespace vuk::testing_rig
