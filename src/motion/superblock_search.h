// The whole-superblock searches of the pyramid levels: stage 1 of the
// hierarchical search (a coarse spiral of every superblock of the thread's
// run against every reference, on level 3, or on level 2 for a superblock
// that the picture edge cuts to another size), then, in stage 2 after the
// reference selection, the searches of the quarter- (level 2) and the
// half-resolution level (level 1), which refine each superblock's vector
// for every reference in its list and prune the list by the costs found.
//
// Vectors are stored in quarter samples; a level-L vector v is stored as
// v << (L + 2) and a stored q is brought to the level as (q + 2^(L+1)) >>
// (L + 2). Windows come from set_block64_window (block_windows.h).
//
// Race freedom: a superblock reads the results of its left and upper
// neighbours of the current stage only when they lie in the thread's own run
// of the superblock grid; run_col0, run_row0 of the pyramid search record
// hold the run's first superblock for that test.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion/candidate_order.h"
#include "motion/motion_analysis.h"

namespace vuk {

// Spiral groups of the coarse search by me_mode.
inline constexpr const int32_t (&coarse_search_counts)[8] = spiral_counts[0];
// Step limits of the pattern searches by me_mode: the quarter-resolution
// level (also the half-resolution sub-block searches) and the
// half-resolution superblock search.
inline constexpr int32_t quarter_level_limits[8] = {6, 8, 12, 16, 24, 32, 32, 32};
inline constexpr int32_t half_level_limits[8] = {8, 12, 16, 24, 32, 48, 48, 48};
// List pruning of the two superblock searches: costs from cost[0] + threshold
// on leave, and the longest list kept.
inline constexpr uint32_t quarter_level_prune_threshold = 1200;
inline constexpr int quarter_level_longest_list = 6;
inline constexpr uint32_t half_level_prune_threshold = 12000;
inline constexpr int half_level_longest_list = 4;

// The coarse cost of a superblock that me_mode 0 does not search.
inline constexpr uint32_t unsearched_coarse_cost = 0x1FFFFFFF;

// A block's lambda m = (weight x scale + 128) >> 8, in wrapping unsigned
// 32-bit arithmetic.
constexpr uint32_t block_lambda_of(uint32_t weight, uint32_t scale) {
  return (weight * scale + 128u) >> 8;
}
// The vector-cost weight of a pyramid level: (k x m + 8) >> 4, with k = 12
// on level 3, 8 on level 2 and 5 on level 1 (9 for the 16x16 part searches).
constexpr uint32_t level_lambda(uint32_t k, uint32_t m) { return (k * m + 8u) >> 4; }
// A block is cheap when 28 m, formed as (m x 448) >> 4 in 32 bits, reaches
// its cost.
constexpr uint32_t cheap_cost_bound(uint32_t m) { return (m * 448u) >> 4; }

// The sample (x, y) of a level plane whose rows are `pitch` samples apart.
inline const int16_t* level_at(const int16_t* plane, int32_t pitch, int32_t x, int32_t y) {
  return plane + static_cast<ptrdiff_t>(y) * pitch + x;
}

inline void set_level_pitch(pyramid_search_context& p, int32_t pitch) {
  p.pitch = pitch;
  p.pitch_bytes = 2 * pitch;
}

// The level window from the context's window in full-resolution samples.
inline void set_level_window(motion_analysis_context* ctx, uint32_t level) {
  pyramid_search_context& p = ctx->pyramid_search;
  p.lvl_min_x = ctx->win_min_x >> level;
  p.lvl_max_x = ctx->win_max_x >> level;
  p.lvl_min_y = ctx->win_min_y >> level;
  p.lvl_max_y = ctx->win_max_y >> level;
}

// A level vector component times `unit` (a power of two), kept to 16 bits.
inline int16_t stored_component(int32_t v, uint32_t unit) {
  return static_cast<int16_t>(static_cast<uint32_t>(v) * unit);
}

// The pyramid planes of reference list entry `slot`: ref_levels points at
// its frame_buffer's 16-bit plane pointers, loaded_ref = slot.
void use_reference_levels(motion_analysis_context* ctx, int32_t slot);

// --- Stage 1 ---------------------------------------------------------------

// The coarse search of the superblock (walk_col, walk_row) on level 3, after
// set_block64_window and with lambda set: level window, pitch, kernel by
// size (4 or 8 samples per side), src and ref at the superblock, the zero
// predictor and start, shift 5, cost_shift 16.
void setup_level3_block_search(motion_analysis_context* ctx);

// Zeroes `superblock_entry`, and the entries of reference loaded_ref in the
// 4x4 to 32x32 grids that cover the part of the superblock (walk_col,
// walk_row) inside the picture (blk_w x blk_h).
void clear_block_vectors(motion_analysis_context* ctx, motion_entry* superblock_entry);

// Stage 1: for every reference 0 .. ref_count - 1 and every superblock of
// the thread's run, the superblock's entry of that reference = the best of
// a spiral of coarse_search_counts[me_mode] groups on level 3 (or 2), or
// (0, 0) with unsearched_coarse_cost under me_mode 0. Entries of the finer
// grids of references other than 0 are cleared first.
void search_superblocks_coarse(motion_analysis_context* ctx);

// --- Stage 2 ---------------------------------------------------------------

// Prunes a block's list by the costs its search found (costs[i] for list
// entry i): entry 0 (slot 0) stays, and so do the others whose cost is below
// costs[0] + threshold (32-bit wrap), ordered by ascending cost (ties keep
// list order) and cut to `longest` entries. A count of 0 or 1 becomes
// {1, slot 0}. Byte 7 is not touched.
void prune_ref_list(block_ref_list* list, const uint32_t* costs, uint32_t threshold, int longest);

// The superblocks of the thread's run on level 2, then (after the whole run)
// on level 1: every reference of the superblock's list is searched from the
// superblock's entry (the coarse result, then the level-2 result) with the
// directional set (me_mode 0 and 2) or search_candidates_diamond, the entry
// takes the result, and the list is pruned.
void search_quarter_res_superblock(motion_analysis_context* ctx);
void search_half_res_superblock(motion_analysis_context* ctx);

}  // namespace vuk
