// The fine evaluators of the full-resolution searches: they price a position
// on the loaded reference's 8-bit phase planes (phase_planes) as distortion
// plus vector cost, luma alone or luma plus chroma, and in me_mode 6 and 7
// choose among a block's candidate vectors by a rate-distortion estimate.
// set_fine_evaluators installs one of eight constant sets in fine_evaluators
// (by precision, chroma and mode range) with the multipliers they use.
//
// Units. A position is the block position plus a vector: quarter samples in
// the quarter-sample sets, half samples in the half-sample sets. The block
// position (block_origin2) and the inclusive window (fine_window) arrive in
// half samples; the quarter-sample first_try doubles them, and the caller
// halves them again when the block is done. Vectors handed to the tries are
// quarter samples; the half-sample sets halve them (arithmetic shift).
//
// Slots and fields:
// - point_cost(x, y, tag): luma distortion (block_cost_kernels slot 0) plus
//   the vector cost from (pred_x, pred_y); with chroma, the chroma distortion
//   (slot 1) added when the luma cost passes the chroma screening. A strictly
//   lower total than best_cost becomes the best: best_cost, best_vector (the
//   position), point_tag, best_luma_cost. Returns the luma cost.
// - first_try(cand): starts a block: predictor = block position, the
//   position clamped into the window is costed and becomes the best
//   unconditionally (best_record holds the clamped position), tried[0] = that
//   position, tried_count = 0; the chroma cache starts afresh. The rd sets
//   also set prune_factor to 58 and best_rd_cost.
// - cand_try(cand): a position not yet in tried[0..tried_count] is appended
//   unclamped, then clamped and costed; modes 0-5 keep it when the cost is
//   strictly lower, modes 6 and 7 screen it by prune_factor and keep it only
//   when its rate-distortion estimate is strictly lower.
//
// prune_factor is the screening factor of the rd sets. The partition
// decision stores its own factors there before fine searches; first_try
// overwrites them with 58, so those stores never reach a screening.
#pragma once

#include <cstddef>
#include <cstdint>

#include "motion/search_context.h"

namespace vuk {

// Where a position lies on the phase planes: the luma phase plane and the
// sample offset in it, the chroma phase plane (of each chroma plane) and the
// offset in it. qpel: quarter-sample positions, else half-sample ones (which
// use luma phases 0, 2, 8 and 10 only). Shifts are arithmetic.
struct fine_address {
  int luma_phase;
  ptrdiff_t luma_offset;
  int chroma_phase;
  ptrdiff_t chroma_offset;
};

constexpr fine_address fine_address_of(bool qpel, int32_t x, int32_t y, ptrdiff_t luma_pitch,
                                       ptrdiff_t chroma_pitch) {
  const int s = qpel ? 2 : 1;  // fraction bits of a position
  const int32_t fraction = (1 << s) - 1;
  return {((y & fraction) << (2 - s)) * 4 + ((x & fraction) << (2 - s)),
          (y >> s) * luma_pitch + (x >> s), ((y >> s) & 1) * 2 + ((x >> s) & 1),
          (y >> (s + 1)) * chroma_pitch + (x >> (s + 1))};
}

// The key under which the chroma distortion of a position is cached.
constexpr int32_t chroma_key_of(const fine_address& a) {
  return static_cast<int32_t>(a.chroma_phase + 4 * a.chroma_offset);
}

// The fine vector cost of position (x, y): b = bits(|x - pred_x|) +
// bits(|y - pred_y|) in the units of the set; (b * b * mv_lambda_fine) >> 9.
uint32_t fine_vector_bits(const block_search_context& c, int32_t x, int32_t y);
uint32_t fine_vector_cost(const block_search_context& c, int32_t x, int32_t y);

// The rate-distortion estimate of the candidate whose kernels gave d and
// whose vector has b bits: d + (((16 * S(d) * rd_lambda_root) + rd_lambda *
// h) * h >> 8), h = b >> 1, unsigned 32-bit.
uint32_t fine_rd_estimate(const block_search_context& c, uint32_t d, uint32_t b);

// The members: four point costs, eight candidate tries and eight first tries.
uint32_t fine_point_cost_qpel(block_search_context* c, int32_t x, int32_t y, int32_t tag);
uint32_t fine_point_cost_qpel_chroma(block_search_context* c, int32_t x, int32_t y, int32_t tag);
uint32_t fine_point_cost_hpel(block_search_context* c, int32_t x, int32_t y, int32_t tag);
uint32_t fine_point_cost_hpel_chroma(block_search_context* c, int32_t x, int32_t y, int32_t tag);
uint32_t fine_cand_try_qpel(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_qpel_rd(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_qpel_chroma(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_qpel_chroma_rd(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_hpel(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_hpel_rd(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_hpel_chroma(block_search_context* c, const vec16* cand);
uint32_t fine_cand_try_hpel_chroma_rd(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_qpel(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_qpel_rd(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_qpel_chroma(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_qpel_chroma_rd(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_hpel(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_hpel_rd(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_hpel_chroma(block_search_context* c, const vec16* cand);
uint32_t fine_first_try_hpel_chroma_rd(block_search_context* c, const vec16* cand);

// Index of a set in fine_evaluator_sets.
constexpr int fine_set_index(bool qpel, bool chroma, bool rd) {
  return (qpel ? 0 : 4) + (chroma ? 2 : 0) + (rd ? 1 : 0);
}

// The eight sets: quarter then half samples; luma then chroma; modes 0-5
// then 6-7.
inline constexpr fine_evaluator_slots fine_evaluator_sets[8] = {
    {fine_point_cost_qpel, fine_cand_try_qpel, fine_first_try_qpel},
    {fine_point_cost_qpel, fine_cand_try_qpel_rd, fine_first_try_qpel_rd},
    {fine_point_cost_qpel_chroma, fine_cand_try_qpel_chroma, fine_first_try_qpel_chroma},
    {fine_point_cost_qpel_chroma, fine_cand_try_qpel_chroma_rd, fine_first_try_qpel_chroma_rd},
    {fine_point_cost_hpel, fine_cand_try_hpel, fine_first_try_hpel},
    {fine_point_cost_hpel, fine_cand_try_hpel_rd, fine_first_try_hpel_rd},
    {fine_point_cost_hpel_chroma, fine_cand_try_hpel_chroma, fine_first_try_hpel_chroma},
    {fine_point_cost_hpel_chroma, fine_cand_try_hpel_chroma_rd, fine_first_try_hpel_chroma_rd},
};
static_assert(fine_set_index(false, true, true) == 7 && fine_set_index(true, false, true) == 1);

// Modes 6 and 7 screen by rate-distortion; me_mode is read unsigned, so a
// negative mode counts as above 5 (as the pyramid strategies read it).
constexpr bool fine_mode_uses_rd(int32_t me_mode) { return static_cast<uint32_t>(me_mode) > 5; }

// Installs the set of (qpel, chroma, me_mode) and, from L = block_lambda:
// quarter samples mv_lambda_fine = (8L + 16) >> 5, rd_lambda = (44L + 128) >>
// 8; half samples (10L + 8) >> 4 and (56L + 64) >> 7; rd_lambda_root =
// S(4 * rd_lambda).
void set_fine_evaluators(block_search_context* c, int32_t me_mode, bool chroma);

// The rate term of vector (x, y) (quarter samples) of the block at
// block_origin2 (quarter samples) whose rate-distortion kernels gave d: the
// vector is measured from a predictor mixed from predicted_vector and the
// nearest of the left and top neighbours (field_cursor[-1],
// field_cursor[-neighbour_cols], where the thread's band lets them be read)
// and the co-located record of the other field (field_other). Sets pred_x,
// pred_y to block position + predictor.
uint32_t estimate_vector_cost(block_search_context* c, int32_t x, int32_t y, uint32_t d);

}  // namespace vuk
