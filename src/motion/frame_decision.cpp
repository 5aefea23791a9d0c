/*
 * Folds the 16x16 weight and scale maps into 32x32 and 64x64 maps by taking minima, and decides
 * between intra and inter for a whole frame. The decision multiplies the intra sum by a factor in
 * 64ths and compares it with the inter sum. Running averages and a countdown in the context shape
 * that factor, and each decision advances them, so it must run once per frame, in frame order.
 */
#include "motion/frame_decision.h"

#include <algorithm>
#include <cassert>
#include <cstdint>

namespace vuk {

namespace {

// Above this a sum is compared in 64ths, so that i x F stays in 32 bits.
constexpr uint32_t largest_unscaled_sum = 16777215;

uint32_t nine_eighths(uint32_t v) { return (9u * v) >> 3; }

}  // namespace

void aggregate_block_statistics(motion_analysis_context* ctx) {
  const int32_t cols16 = ctx->grid_cols[grid16], rows16 = ctx->grid_rows[grid16];
  const int32_t cols32 = ctx->grid_cols[grid32];
  const uint16_t* weight16 = ctx->link.weight16_map;
  const uint32_t* scale16 = ctx->scale16_map;
  walk_run_blocks(*ctx, grid64, [&](int32_t col, int32_t row, int32_t s) {
    // The superblock's 16x16 blocks inside the picture.
    const int32_t inside_cols = std::min(4, cols16 - 4 * col);
    const int32_t inside_rows = std::min(4, rows16 - 4 * row);
    uint16_t weight64 = UINT16_MAX;
    uint32_t scale64 = UINT32_MAX;
    for (int32_t qy = 0; qy < 2 * 2; qy += 2)
      for (int32_t qx = 0; qx < 2 * 2; qx += 2) {
        // The picture edge can cut off whole quadrants: with two columns inside, qx = 2 is
        // skipped, as its index could land in the next row of the 32x32 map.
        if (qx >= inside_cols || qy >= inside_rows) continue;
        uint16_t weight = UINT16_MAX;
        uint32_t scale = UINT32_MAX;
        for (int32_t y = qy; y < std::min(qy + 2, inside_rows); ++y)
          for (int32_t x = qx; x < std::min(qx + 2, inside_cols); ++x) {
            const int32_t at = (4 * row + y) * cols16 + 4 * col + x;
            weight = std::min(weight, weight16[at]);
            scale = std::min(scale, scale16[at]);
          }
        const int32_t at32 = (2 * row + qy / 2) * cols32 + 2 * col + qx / 2;
        ctx->weight32_map[at32] = weight;
        ctx->scale32_map[at32] = scale;
        weight64 = std::min(weight64, weight);
        scale64 = std::min(scale64, scale);
      }
    ctx->weight64_map[s] = weight64;
    ctx->scale64_map[s] = scale64;
  });
}

// A result of 88 demands that intra be clearly cheaper, while 45 lets it win even when somewhat
// dearer than inter. The threefold jump is tested before the milder ones because it normally meets
// those too.
uint32_t intra_cost_factor(int32_t sub_me_mode, int32_t n, uint32_t a, uint32_t b, uint32_t p,
                           uint32_t i) {
  assert(sub_me_mode >= 0 && sub_me_mode < 4);
  const bool inter_jump3 = 3 * a < p || 3 * i < b;
  const bool inter_jump2 = 2 * a < p || 2 * i < b;
  const bool inter_rise = a + a / 2 < p || i + i / 2 < b;
  if (sub_me_mode == 0) {
    if (n <= 1) return 88;
    if (n <= 3) return inter_jump3 ? 64 : 88;
    if (inter_jump3) return 28;
    if (inter_jump2) return 38;
    if (4 * a - a / 4 < p || 2 * i - i / 4 < b) return 50;
    if (inter_rise) return 72;
    return 80;
  }
  // 2A > B with 2A + A/2 <= B happens only when 2A + A/2 wraps.
  const uint32_t adj = 2 * a + a / 2 > b ? 1 : 2 * a > b ? 4 : 0;
  // Up to n = 3, an average inter cost of at least about two thirds of intra gives 68 even when a
  // jump was seen.
  if (n <= 3) {
    if (a + a / 2 >= b || n <= 1) return 68;
    return inter_jump3 ? 58 : 68;
  }
  if (inter_jump3) return 45;
  if (inter_jump2) return 48 + adj;
  if (a + a / 2 >= b) return 80;
  if (2 * a - a / 4 < p || 2 * i - i / 4 < b) return 53 + adj;
  if (inter_rise) return 54 + adj;
  if (n > 120) return 61 + adj;
  if (n > 60) return 62 + adj;
  return 63 + adj;
}

int32_t decide_intra_inter(motion_analysis_context* ctx0, uint32_t inter_sum, uint32_t intra_sum) {
  const uint32_t p = inter_sum, i = intra_sum;
  uint32_t a = ctx0->avg_inter_cost, b = ctx0->avg_intra_cost;
  // Frames since the countdown restarted, in signed 32 bits as it wraps.
  const int32_t n = static_cast<int32_t>(static_cast<uint32_t>(ctx0->key_interval) -
                                         static_cast<uint32_t>(ctx0->intra_countdown));
  // Must precede the seeding and blending below, so that the frame is judged against earlier
  // averages only.
  const uint32_t factor = intra_cost_factor(ctx0->sub_me_mode, n, a, b, p, i);
  if (b == 0) {  // the first analysed frame after set-up
    a = nine_eighths(p);
    b = nine_eighths(i);
  }
  uint32_t* const* slots = ctx0->link.motion_cost_slots;
  *slots[0] = a;
  // Slot 0 keeps the average from before this blend; 1000 and a new sum of 1400 give 1100.
  a = (3 * a + p) >> 2;
  *slots[1] = p;
  *slots[2] = b;
  b = (3 * b + i) >> 2;
  *slots[3] = i;
  ctx0->avg_inter_cost = a;
  ctx0->avg_intra_cost = b;

  const bool scaled = i > largest_unscaled_sum;
  const uint32_t i_cmp = scaled ? (i + 32) >> 6 : i, p_cmp = scaled ? (p + 32) >> 6 : p;
  const uint32_t superblocks = static_cast<uint32_t>(ctx0->grid_cols[grid64]) *
                               static_cast<uint32_t>(ctx0->grid_rows[grid64]);
  // With factor 88, i = 1000 and 40 superblocks, 1375 + 40 < p must hold, so p has to reach 1416.
  if (((i_cmp * factor + 32) >> 6) + superblocks < p_cmp) {
    ctx0->intra_countdown = 0;
    ctx0->avg_inter_cost = nine_eighths(p);
    ctx0->avg_intra_cost = nine_eighths(i);
    return 0;
  }
  // Zero is returned once before the restart: an interval of 2 gives 2, 1, 0, 2.
  if (--ctx0->intra_countdown < 0) ctx0->intra_countdown = ctx0->key_interval;
  return ctx0->intra_countdown;
}

}  // namespace vuk
