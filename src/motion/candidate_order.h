// Candidate ordering and the spiral searches of the coarse pyramid levels.
//
// sort_by_cost orders a short list of candidates (the references of a block,
// or candidate vectors) by cost behind candidate 0 and writes the ids of the
// best few into a byte list: byte 0 the count, bytes 1.. the ids; on entry
// byte 1 + k holds the id of candidate number k.
//
// The spiral searches visit 2x2 groups of level positions around the zero
// vector in a fixed, distance-ordered sequence: group k covers (2dx, 2dy),
// (2dx + 1, 2dy), (2dx, 2dy + 1), (2dx + 1, 2dy + 1) for spiral_offsets[k] =
// (dx, dy), in that order. spiral_search keeps one best vector and stops
// early once the cost is low; spiral_search_parts lets the candidate
// evaluators keep a best per part. Both take a group only when its origin
// lies strictly inside the level window (the parts search also, with its
// windowed evaluator, in a widened window).
#pragma once

#include <cstdint>

#include "motion/search_context.h"

namespace vuk {

struct spiral_offset {
  int8_t dx, dy;
};

// 256 group origins (halved), ring by ring of |dx| + |dy|, covering -8..7 in
// both directions once.
// clang-format off
inline constexpr spiral_offset spiral_offsets[256] = {
    // ring 0
    {0, 0},
    // ring 1
    {1, 0}, {-1, 0}, {0, -1}, {0, 1},
    // ring 2
    {-1, 1}, {-1, -1}, {1, -1}, {1, 1}, {2, 0}, {-2, 0}, {0, -2}, {0, 2},
    // ring 3
    {-1, 2}, {1, 2}, {2, 1}, {2, -1}, {-2, -1}, {-2, 1}, {-1, -2}, {1, -2}, {0, -3}, {3, 0},
    {-3, 0}, {0, 3},
    // ring 4
    {0, -4}, {-4, 0}, {4, 0}, {0, 4}, {-1, 3}, {1, 3}, {3, 1}, {3, -1}, {1, -3}, {-1, -3}, {-3, -1},
    {-3, 1}, {-2, 2}, {2, 2}, {2, -2}, {-2, -2},
    // ring 5
    {5, 0}, {-5, 0}, {0, 5}, {0, -5}, {-1, -4}, {1, -4}, {4, -1}, {4, 1}, {1, 4}, {-1, 4}, {-4, 1},
    {-4, -1}, {-3, -2}, {-2, -3}, {2, -3}, {3, -2}, {3, 2}, {2, 3}, {-2, 3}, {-3, 2},
    // ring 6
    {-6, 0}, {0, -6}, {6, 0}, {0, 6}, {-1, 5}, {1, 5}, {5, 1}, {5, -1}, {1, -5}, {-1, -5}, {-5, -1},
    {-5, 1}, {-4, 2}, {-3, 3}, {-2, 4}, {2, 4}, {3, 3}, {4, 2}, {4, -2}, {3, -3}, {2, -4}, {-2, -4},
    {-3, -3}, {-4, -2},
    // ring 7
    {-7, 0}, {0, 7}, {7, 0}, {0, -7}, {-1, -6}, {1, -6}, {6, -1}, {6, 1}, {1, 6}, {-1, 6}, {-6, 1},
    {-6, -1}, {-5, -2}, {-5, 2}, {-2, 5}, {2, 5}, {5, 2}, {5, -2}, {2, -5}, {-2, -5}, {-3, -4},
    {-4, -3}, {-4, 3}, {-3, 4}, {3, 4}, {4, 3}, {4, -3}, {3, -4},
    // ring 8
    {0, -8}, {-8, 0}, {-7, -1}, {-7, 1}, {-1, 7}, {1, 7}, {7, 1}, {7, -1}, {1, -7}, {-1, -7},
    {-2, -6}, {-3, -5}, {-5, -3}, {-6, -2}, {-6, 2}, {-5, 3}, {-3, 5}, {-2, 6}, {2, 6}, {3, 5},
    {5, 3}, {6, 2}, {6, -2}, {5, -3}, {3, -5}, {2, -6}, {4, -4}, {-4, -4}, {-4, 4}, {4, 4},
    // ring 9
    {-8, 1}, {-8, -1}, {-1, -8}, {1, -8}, {2, -7}, {-2, -7}, {-7, -2}, {-7, 2}, {-2, 7}, {2, 7},
    {7, 2}, {7, -2}, {6, -3}, {5, -4}, {4, -5}, {3, -6}, {-3, -6}, {-4, -5}, {-5, -4}, {-6, -3},
    {-6, 3}, {-5, 4}, {-4, 5}, {-3, 6}, {3, 6}, {4, 5}, {5, 4}, {6, 3},
    // ring 10
    {7, 3}, {6, 4}, {5, 5}, {4, 6}, {3, 7}, {-3, 7}, {-4, 6}, {-5, 5}, {-6, 4}, {-7, 3}, {-8, 2},
    {-8, -2}, {-7, -3}, {-6, -4}, {-5, -5}, {-4, -6}, {-3, -7}, {-2, -8}, {2, -8}, {3, -7}, {4, -6},
    {5, -5}, {6, -4}, {7, -3},
    // ring 11
    {7, -4}, {6, -5}, {5, -6}, {4, -7}, {3, -8}, {-3, -8}, {-4, -7}, {-5, -6}, {-6, -5}, {-7, -4},
    {-8, -3}, {-8, 3}, {-7, 4}, {-6, 5}, {-5, 6}, {-4, 7}, {4, 7}, {5, 6}, {6, 5}, {7, 4},
    // ring 12
    {7, 5}, {6, 6}, {5, 7}, {-5, 7}, {-6, 6}, {-7, 5}, {-8, 4}, {-8, -4}, {-7, -5}, {-6, -6},
    {-5, -7}, {-4, -8}, {4, -8}, {5, -7}, {6, -6}, {7, -5},
    // ring 13
    {7, -6}, {6, -7}, {5, -8}, {-5, -8}, {-6, -7}, {-7, -6}, {-8, -5}, {-8, 5}, {-7, 6}, {-6, 7},
    {6, 7}, {7, 6},
    // ring 14
    {7, -7}, {6, -8}, {-6, -8}, {-7, -7}, {-8, -6}, {-8, 6}, {-7, 7}, {7, 7},
    // ring 15
    {7, -8}, {-7, -8}, {-8, -7}, {-8, 7},
    // ring 16
    {-8, -8},
};
// clang-format on

// Points counted per me_mode: row 0 for spiral_search (the coarse search of
// each superblock), rows 1 and 2 for spiral_search_parts of 32x32 and 16x16
// blocks.
inline constexpr int32_t spiral_counts[3][8] = {
    {13, 21, 29, 45, 65, 89, 101, 256},
    {9, 13, 21, 29, 45, 65, 89, 101},
    {5, 9, 13, 21, 29, 45, 65, 89},
};

// numbers[1 .. n-1]: the candidate numbers at input positions 1..n-1
// (position 0 is not read: number 0 always leads); costs by candidate number.
// Positions 1 .. min(n, 9) - 1 are ordered by ascending cost, equal costs
// keeping their order; positions from 9 on take no part. out[0] becomes
// min(n, limit) and out[1 ..] the ids of the ordered numbers (out[1] keeps
// number 0's id, except that with n = 3 it is set to 0). out holds
// out_bytes bytes: ids of numbers beyond it read as 0 and ids past it are
// dropped (both assert in debug builds). limit is at most 8.
void sort_by_cost(const int32_t* numbers, const uint32_t* costs, int n, uint8_t* out, int out_bytes,
                  int limit);
inline void sort_by_cost(const int32_t* numbers, const uint32_t* costs, int n, block_ref_list* out,
                         int limit) {
  sort_by_cost(numbers, costs, n, &out->count, static_cast<int>(sizeof *out), limit);
}

// From the zero vector with a best cost of 2^30, the first count groups
// (eval the distortion kernel, the vector cost from the predictor); stops
// after a group once the best cost is at most 5 x lambda. Result in start_x,
// start_y and lvl_best_cost.
void spiral_search(pyramid_search_context* c, int count);

// The first count groups with eval (a candidate evaluator) when the origin
// is strictly inside the window, else with eval_win when it is strictly
// inside the window widened by the margins, else skipped. The per-part bests
// are left in part_best.
void spiral_search_parts(pyramid_search_context* c, int count, int margin_left, int margin_top,
                         int margin_right, int margin_bottom);

}  // namespace vuk
