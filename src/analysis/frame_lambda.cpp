/*
 * Turns per-picture statistics into the luma and chroma lambdas, the residual shift and the kind
 * each plane is decided as. Data flows in a fixed order: the merge produces the brightness, mean
 * energies and a first lambda, the residual statistics reuse those energies, and the frame-kind
 * functions then refine or replace that lambda. The first two steps reduce all threads' totals and
 * write the results into each context. The frame-kind functions change only the context they are
 * given, so each context needs its own call. Running averages live in the contexts between
 * pictures, which makes read-before-overwrite order matter throughout.
 */
#include "analysis/frame_lambda.h"

#include <algorithm>
#include <cassert>

#include "analysis/lambda_tables.h"
#include "analysis/power_lookups.h"

namespace vuk {

namespace {

uint32_t& frame_lambda(frame_analysis_context* ctx) { return ctx->planes[plane_luma].plane_lambda; }

uint32_t macroblock_count(const frame_analysis_context* ctx) {
  const plane_analysis_context& g = ctx->planes[plane_luma];
  return g.level_width[4] * g.level_height[4];
}

// Row of the reference-structure tables: the reference count less one,
// within 0..4.
int ref_row(uint32_t ref_num) {
  // Widening before the subtraction keeps a count of 0 from wrapping to a huge value: it gives row
  // 0, as does a count of 1.
  return static_cast<int>(std::clamp<int64_t>(int64_t{ref_num} - 1, 0, ref_table_rows - 1));
}

// The four motion-cost words as the signed values the tests compare; every
// product and sum of them below is taken in 64 bits (picture-wide sums pass
// 2^28 on large pictures).
struct motion_costs {
  int64_t inter_avg, inter, intra_avg, intra;
};

motion_costs motion_costs_of(const frame_analysis_context* ctx) {
  // The slot order must match the field order of motion_costs, because the result is filled by
  // position.
  auto word = [&](int k) { return int64_t{static_cast<int32_t>(*ctx->motion_cost_slots[k])}; };
  return {word(0), word(1), word(2), word(3)};
}

// The shift by brightness.
uint32_t brightness_shift(uint32_t q) { return q <= 127 ? 1 : (q <= 180 ? 2 : 3); }

// isqrt of 8 vw - bias, the argument read as signed.
uint32_t weight_root(uint32_t vw, uint32_t bias) {
  // With vw 192 and bias 512 the argument is 1024, whose root is 32. A vw below bias / 8 makes the
  // argument negative.
  return isqrt_table(static_cast<int32_t>(8u * vw - bias));
}

void set_plane_kinds(frame_analysis_context* ctx, uint32_t kind) {
  for (plane_analysis_context& p : ctx->planes) p.plane_frame_kind = kind;
}

void set_residual_shift(frame_analysis_context* ctx, uint32_t shift) {
  for (plane_analysis_context& p : ctx->planes) p.residual_shift = shift;
}

void set_chroma_lambdas(frame_analysis_context* ctx) {
  // A color_scaling of 32 leaves chroma equal to luma, and 48 gives one and a half times luma.
  // Call this after each final change of the luma lambda, since chroma does not follow by itself.
  const uint32_t l = (frame_lambda(ctx) * ctx->color_scaling + 16) >> 5;
  ctx->planes[plane_cr].plane_lambda = l;
  ctx->planes[plane_cb].plane_lambda = l;
}

// The shift-table rows of the intra lambda's cost test, and its
// high-complexity branch.
enum class cost_row { a, b, c, d, high };

cost_row intra_cost_row(const motion_costs& m) {
  const int64_t ra = m.intra_avg, r = m.intra;
  if (m.inter < m.inter_avg) {
    if ((ra >> 1) > r) return cost_row::high;
    if ((ra >> 2) + (ra >> 3) > r) return cost_row::a;
    if ((ra >> 2) + (ra >> 1) > r) return cost_row::b;
    return cost_row::c;
  }
  // With intra_avg 800, an intra cost below 300 selects a, below 400 d, below 600 b, and anything
  // from 600 up selects c.
  if ((ra >> 2) + (ra >> 3) > r) return cost_row::a;
  if ((ra >> 1) > r) return cost_row::d;
  if ((ra >> 2) + (ra >> 1) > r) return cost_row::b;
  return cost_row::c;
}

struct shift_pair {
  int32_t p, e;
};

// Returns two shifts: p becomes the plane's residual shift, and e scales down the energies that
// feed the lambda. Both may be negative or exceed 4 here; the caller limits them.
shift_pair intra_shifts(cost_row row, uint32_t q, const motion_costs& m) {
  const int band = q <= 84 ? 0 : (q <= 109 ? 1 : (q <= 142 ? 2 : (q <= 185 ? 3 : 4)));
  constexpr int32_t row_a[5] = {-3, 1, 2, 3, 4};
  constexpr int32_t row_b_p[5] = {-5, -1, 0, 1, 2};
  constexpr int32_t row_b_e[5] = {-4, 0, 1, 2, 3};
  constexpr int32_t row_c[5] = {-7, -3, -2, -1, 0};
  constexpr int32_t row_d[5] = {-4, 0, 1, 2, 3};
  shift_pair s{};
  switch (row) {
    case cost_row::a:
      s = {row_a[band], row_a[band]};
      break;
    case cost_row::b:
      s = {row_b_p[band], row_b_e[band]};
      break;
    case cost_row::c: {
      // A cheaper than average intra cost raises e by one more than p. At q 150 (band 3) this
      // gives p = 0 and e = 1.
      const int32_t c = m.intra < m.intra_avg ? 1 : 0;
      s = {c + row_c[band], 2 * c + row_c[band]};
      break;
    }
    case cost_row::d:
    case cost_row::high:
      s = {row_d[band], row_d[band]};
      break;
  }
  // The further the inter cost exceeds its average, the larger both shifts get. At five times the
  // average the 4x test matches and adds 3 to each. The tests run from the largest ratio down, so
  // the first match is the strongest.
  const int64_t ia = m.inter_avg, i = m.inter;
  if (8 * ia < i) {
    s.p += 4;
    s.e += 4;
  } else if (4 * ia < i) {
    s.p += 3;
    s.e += 3;
  } else if (2 * ia < i) {
    s.p += 2;
    s.e += 3;
  } else if (ia + (ia >> 1) < i) {
    s.p += 1;
    s.e += 2;
  }
  return s;
}

}  // namespace

// The histograms are summed in place into context 0, so this must run once per picture: a second
// run would add the other threads' bins again.
void merge_thread_statistics(frame_analysis_context* ctx0, frame_analysis_block* block) {
  const uint32_t threads = ctx0->thread_count;
  frame_analysis_context* ctx = block->contexts;
  uint32_t* h = ctx0->sample_histogram;
  for (uint32_t t = 1; t < threads; ++t)
    for (int b = 0; b < sample_histogram_bins; ++b) h[b] += ctx[t].sample_histogram[b];
  uint64_t s[4] = {0, 0, 0, 0};
  for (uint32_t t = 0; t < threads; ++t)
    for (int k = 0; k < 4; ++k) s[k] += ctx[t].energy_totals[k];

  // The mean level of the brightest thirty-second of the level-2 samples,
  // plus 64. The sum is exact in 64 bits: a flat white 16384x16384 picture
  // reaches about 5.3e9.
  const plane_analysis_context& luma = ctx0->planes[plane_luma];
  // The added 1 keeps the target above zero on tiny pictures. Bins are taken whole, so the count
  // can pass the target, and the mean below therefore divides by the count actually gathered.
  const uint32_t wanted = ((luma.level_width[2] * luma.level_height[2]) >> 5) + 1;
  uint32_t count = 0;
  int64_t sum = 0;
  for (int bin = sample_histogram_bins - 1; bin >= 0; --bin) {
    // Bins carry an offset of 64, so bin 64 stands for level 0. Lower bins count towards the
    // target but add nothing to the sum.
    const int64_t b = bin - 64;
    count += h[bin];
    if (b > 0) sum += int64_t{h[bin]} * b;
    if (count >= wanted) break;
  }
  assert(count > 0);
  const uint32_t q = static_cast<uint32_t>(std::clamp<int64_t>(sum / count, 85, 255));
  ctx0->ref_brightness = q;
  ctx0->brightness_scale = 16384 / (q + 1);

  const uint32_t n = macroblock_count(ctx0);
  // Must precede the next assignment: the average takes in the previous picture's mean, which is
  // still stored in mean_energy_sum.
  ctx0->mean_energy_sum_avg = (7 * ctx0->mean_energy_sum_avg + ctx0->mean_energy_sum + 4) >> 3;
  ctx0->mean_energy_sum = static_cast<uint32_t>((s[0] + s[1] + s[2] + s[3]) / n);
  ctx0->mean_energy_upper = static_cast<uint32_t>((s[1] + s[2] + s[3]) / n);

  // Lambda modulation by the position in the reference structure.
  const int row = ctx0->no_ref_modul != 0 ? 0 : ref_row(ctx0->ref_num);
  const uint32_t column = ctx0->frames_since_intra <= 5 ? 9 : ctx0->inter_frame_index;
  assert(column < uint32_t(ref_table_columns));
  const uint32_t vw = ctx0->visual_weight;
  const int32_t g = static_cast<int32_t>(weight_root(vw, 512));
  const int32_t g1 = std::min(g, 36);
  // The table entry's distance from the neutral 250 is scaled by g1 / 32. An entry of 282 with g
  // 32 gives d = 32 and f = 282, and the extra step for positive d then adds 24, making 306.
  const int32_t d =
      ((static_cast<int32_t>(lambda_modulation_table[row][column]) - 250) * g1 + 16) >> 5;
  int32_t f = 250 + d;
  if (d > 0 && g > 19) f += 2 * g1 - 40;

  const uint32_t lambda = (vw * lambda_base_table[q] * static_cast<uint32_t>(f) + 2048) >> 12;
  frame_lambda(ctx0) = lambda;
  for (plane_analysis_context& p : ctx0->planes) p.brightness_norm = brightness_norm_table[q];
  // The scale falls from 96 at lambda 0 to 8 at lambda 175. The other branch also starts at 8 for
  // lambda 176, so the two pieces join without a jump.
  if (lambda <= 175) {
    ctx0->mb_weight_scale = 96 - ((lambda + 1) >> 1);
  } else {
    const uint32_t x = lambda - 176;
    ctx0->mb_weight_scale = ((x * weight_scale_factor(x) * 30 + 1024) >> 11) + 8;
  }

  // mean_energy_upper is not copied, because update_residual_statistics reads it from context 0
  // alone.
  for (uint32_t t = 1; t < threads; ++t) {
    frame_analysis_context& c = ctx[t];
    c.ref_brightness = q;
    c.brightness_scale = ctx0->brightness_scale;
    frame_lambda(&c) = lambda;
    for (int p = 0; p < 3; ++p) c.planes[p].brightness_norm = ctx0->planes[p].brightness_norm;
    c.mean_energy_sum = ctx0->mean_energy_sum;
    c.mean_energy_sum_avg = ctx0->mean_energy_sum_avg;
    c.mb_weight_scale = ctx0->mb_weight_scale;
  }
}

void update_residual_statistics(frame_analysis_block* block) {
  frame_analysis_context* ctx = block->contexts;
  frame_analysis_context& c0 = ctx[0];
  uint64_t s[4] = {0, 0, 0, 0};
  for (uint32_t t = 0; t < c0.thread_count; ++t)
    for (int k = 0; k < 4; ++k) s[k] += ctx[t].residual_energy_totals[k];
  const uint32_t n = macroblock_count(&c0);
  const uint32_t m = static_cast<uint32_t>((s[0] + s[1] + s[2] + s[3]) / n);
  const uint32_t m12 = static_cast<uint32_t>((s[1] + s[2]) / n);
  const uint32_t ku = c0.mean_energy_upper;

  // Seeds of the running averages: the previous averages, restarted from
  // this picture after a key frame (state 3) and partly after an intra frame
  // (state 1).
  uint32_t x = c0.residual_mid_avg, y = c0.energy_upper_avg, z = c0.residual_mean_avg;
  uint32_t w = c0.residual_mean_slow_avg, v = c0.residual_mean, e = c0.residual_mean_pair_avg;
  uint32_t state = c0.stats_state;
  switch (state) {
    case 3:
      // Seeding with the current value makes the weighted averages below return exactly that
      // value: (3 * m12 + m12 + 2) >> 2 is m12.
      x = m12;
      y = ku;
      z = w = v = e = m;
      state = 0;
      break;
    case 2:
      state = 1;
      break;
    case 1:
      x = m;
      y = ku;
      z = m;
      state = 0;
      break;
    default:
      break;
  }
  for (uint32_t t = 0; t < c0.thread_count; ++t) {
    frame_analysis_context& c = ctx[t];
    c.residual_mean = m;
    c.residual_mid_avg = (3 * x + m12 + 2) >> 2;
    c.energy_upper_avg = (3 * y + ku + 2) >> 2;
    c.residual_mean_avg = (7 * z + m + 4) >> 3;
    // Takes in v, the mean before this picture except after a restart, so this average trails
    // residual_mean_avg by one picture.
    c.residual_mean_slow_avg = (7 * w + v + 4) >> 3;
    c.residual_mean_pair_avg = (e + m + 1) >> 1;
    c.stats_state = state;
  }
}

void scale_lambda_by_energy(frame_analysis_context* ctx, uint32_t a, uint32_t b) {
  // Scales the lambda already stored, so the caller must set it first, and a repeated call
  // compounds. A t of about 315 is neutral, since 13 * 315 is close to 4096.
  const uint32_t t = (energy_factor(a) * energy_factor(b) + 64) >> 7;
  frame_lambda(ctx) = (13 * t * frame_lambda(ctx) + 2048) >> 12;
  set_chroma_lambdas(ctx);
}

void scale_lambda_key(frame_analysis_context* ctx, uint32_t a, uint32_t c) {
  const int32_t g = static_cast<int32_t>(std::min(weight_root(ctx->visual_weight, 1024), 64u));
  // The cap of 64 on g keeps m positive for the unsigned cast: g 0 gives 256, no reduction, and g
  // 64 gives 112, a factor of about 0.44.
  const int32_t m = 256 + ((-72 * g + 16) >> 5);
  const uint32_t scaled = (static_cast<uint32_t>(m) * frame_lambda(ctx) + 128) >> 8;
  frame_lambda(ctx) = (c * scaled * key_lambda_factor(a) + 2048) >> 12;
  set_chroma_lambdas(ctx);
}

void set_frame_lambda_key(frame_analysis_context* ctx) {
  set_residual_shift(ctx, 0);
  set_plane_kinds(ctx, 0);
  ctx->frames_since_intra = 0;
  // Restarts the running mean from this picture, so energies from before the key frame no longer
  // weigh on it.
  ctx->mean_energy_sum_avg = ctx->mean_energy_sum;
  frame_lambda(ctx) = (lambda_base_table[ctx->ref_brightness] * ctx->visual_weight + 8) >> 4;
  scale_lambda_key(ctx, ctx->mean_energy_sum, 34);
}

void set_frame_lambda_intra(frame_analysis_context* ctx) {
  const uint32_t q = ctx->ref_brightness, fsi = ctx->frames_since_intra;
  const uint32_t k_mean = ctx->mean_energy_sum, m_res = ctx->residual_mean;
  const int32_t e = static_cast<int32_t>(std::min(weight_root(ctx->visual_weight, 1024), 54u));
  const int32_t by24 = 256 + ((-24 * e + 16) >> 5), by48 = 256 + ((-48 * e + 16) >> 5);
  int32_t f1 = 256;
  // The longer the distance from the last intra frame, the stronger the reduction may be. With e
  // at its cap of 54, by24 is 216 and by48 is 175, out of 256. The test against 384 reads the
  // lambda left by the merge, so it must come before the overwrite below.
  if (fsi >= 4 && fsi <= 12) {
    f1 = by24;
  } else if (fsi >= 13 && (fsi <= 24 || frame_lambda(ctx) <= 384)) {
    f1 = q <= 180 ? by24 : by48;
  } else if (fsi >= 25) {
    f1 = q <= 89 ? by48 : (q <= 127 ? 256 + ((-64 * e) >> 5) : 256 + ((-72 * e + 16) >> 5));
  }
  const uint32_t base = lambda_base_table[q] * ctx->visual_weight;
  const uint32_t lambda = (static_cast<uint32_t>(f1) * base + 2048) >> 12;
  frame_lambda(ctx) = lambda;
  const uint32_t big_b = (7 * base + 4) >> 3;
  const motion_costs mc = motion_costs_of(ctx);

  bool high = false;
  // The guard keeps the unsigned difference from wrapping. With big_b 1000 and m_res 1600, d is
  // 600: a k_mean below 900 is high complexity outright, and one below 1200 is too if the inter
  // cost is over twice its average.
  if (big_b <= m_res) {
    const uint32_t d = m_res - big_b;
    high = d + (d >> 1) > k_mean || (2 * d > k_mean && 2 * mc.inter_avg < mc.inter);
  }
  const cost_row row = high ? cost_row::high : intra_cost_row(mc);
  if (row != cost_row::high) {
    const shift_pair s = intra_shifts(row, q, mc);
    // The clamp bounds the residual shift to 0..4, while the energy shift has only a lower bound,
    // as shifting by a negative count is undefined.
    set_residual_shift(ctx, static_cast<uint32_t>(std::clamp(s.p, 0, 4)));
    set_plane_kinds(ctx, 1);
    const uint32_t shift = static_cast<uint32_t>(std::max(s.e, 0));
    const uint32_t a = fsi <= 6 ? ctx->residual_mean_pair_avg : ctx->residual_mean_avg;
    scale_lambda_by_energy(ctx, k_mean >> shift, a >> shift);
    return;
  }

  // High complexity: decided like a key frame, the lambda ramped up by how
  // far the residual exceeds the base.
  set_plane_kinds(ctx, 0);
  const uint32_t avg = ctx->mean_energy_sum_avg;
  const uint32_t r = (k_mean << 5) / (avg + 1);
  const uint32_t f = r <= 31 ? 175 : energy_ratio_factor(r);
  const uint32_t u = (m_res >> 6) + ctx->residual_mean_slow_avg;
  // The excess over big_b becomes a ramp index in 256ths of the gap between avg and big_b. With
  // big_b 1000, avg 1799 and u 1200 it is 51200 / 800 = 64. Without such a gap there is no
  // division, and even an excess of 1 lands on the cap of 159.
  uint32_t k = u > big_b ? (u - big_b) << 8 : 0;
  if (avg > big_b) k = k / (avg + 1 - big_b);
  k = std::min(k, 159u);
  // With f at 175 the product 175 * 47 / 8192 is about 1, so only the ramp changes the lambda
  // before the key scaling.
  frame_lambda(ctx) = ((((lambda * lambda_ramp_table[k] + 128) >> 8) * f * 47) + 4096) >> 13;
  scale_lambda_key(ctx, k_mean, 34);
}

void set_frame_lambda_inter(frame_analysis_context* ctx) {
  const uint32_t q = ctx->ref_brightness, sq = brightness_shift(q);
  const motion_costs mc = motion_costs_of(ctx);
  const int64_t ia = mc.inter_avg, i = mc.inter, ra = mc.intra_avg, r = mc.intra;
  uint32_t s = 0, a = 0;
  if (ctx->frames_since_intra >= 7) {
    const uint32_t x = ctx->residual_mid_avg, y = ctx->energy_upper_avg;
    // When the residual is high against the source energy (2.75 x above y), or inter cost nears
    // intra cost, the merge's modulated lambda is replaced by an unmodulated one, 280 / 256 of the
    // plain base. Otherwise the merge's value stays.
    if (3 * x - (x >> 2) > y || ia + (ia >> 3) > ra)
      frame_lambda(ctx) = (lambda_base_table[q] * ctx->visual_weight * 280 + 2048) >> 12;
    if (i > 4 * ia) {
      s = sq;
    } else if (4 * r >= ra) {
      // With inter_avg 100, inter 150, intra_avg 400 and intra 120, the first two tests fail and
      // the shift is 1, or 2 for q above 127.
      s = 2 * ia < std::min(i, ra) ? sq : (ra <= 3 * r ? 0 : 1 + (q > 127 ? 1 : 0));
    } else {
      s = sq;
    }
    a = ctx->residual_mean_avg;
  } else {
    s = i > 4 * ia ? sq : (4 * r >= ra ? 0 : sq);
    // Soon after an intra frame the faster two-term average is used, as it follows the new
    // pictures sooner than the 7:1 average.
    a = ctx->residual_mean_pair_avg;
  }
  set_residual_shift(ctx, s);
  set_plane_kinds(ctx, 2);
  // Both energies are reduced by the same shift the planes receive, which keeps the lambda in step
  // with the residual shift.
  scale_lambda_by_energy(ctx, ctx->mean_energy_sum >> s, a >> s);
}

uint32_t frame_ref_level_for(uint32_t kind, uint32_t ref_num, uint32_t inter_frame_index) {
  if (kind != 2) return ref_num >= 2 ? 3 : 0;
  // The position is used as a table column for kind 2 alone, so it must be in range only there.
  assert(inter_frame_index < uint32_t(ref_table_columns));
  return ref_level_table[ref_row(ref_num)][inter_frame_index];
}

void set_frame_ref_level(frame_analysis_context* ctx, uint32_t kind) {
  ctx->frame_ref_level = frame_ref_level_for(kind, ctx->ref_num, ctx->inter_frame_index);
}

}  // namespace vuk
