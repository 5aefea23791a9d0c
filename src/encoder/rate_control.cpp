/*
 * Turns a bit-rate budget into one integer quality per frame and corrects it after each coded
 * packet; the number rises when packets overshoot the budget and falls when they undershoot.
 * rc_layout places two rings in the caller's memory and must run before rc_init, which keeps that
 * placement, clears everything else and chooses the starting quality. From then on rc_update feeds
 * packet sizes into the ring, compares the running window sum with the window's bytes and scales
 * the quality by the deviation. The second pass also follows per-frame targets derived from the
 * first pass's sizes, and rc_second_pass_check plans the level between passes.
 */
#include "encoder/rate_control.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vuk {

namespace {

constexpr int32_t max_adaptive_quality = 200;
// Packet sizes and budgets as ring entries and running averages stay within
// what one 32-bit packet length can say.
constexpr double max_packet_bytes = 4294967295.0;

uintptr_t align64(uintptr_t a) { return (a + 63) & ~uintptr_t{63}; }

// Every double passes here before it becomes an integer: NaN takes the low
// bound, everything else is clamped, then truncated toward zero.
int32_t to_int_clamped(double v, int32_t lo, int32_t hi) {
  // NaN has to be caught by name because it fails every comparison, and converting it or an
  // out-of-range double to an integer is undefined.
  if (std::isnan(v) || v <= lo) return lo;
  if (v >= hi) return hi;
  return static_cast<int32_t>(v);
}

double clamp_finite(double v, double lo, double hi) {
  if (std::isnan(v)) return lo;
  return std::min(hi, std::max(lo, v));
}

// Scaling of a quality by a relative deviation d: multiply by (1 + k d) below
// zero, divide by (1 - k d) above, with the factor held at a fixed value once
// |d| passes the limit.
struct scale_rule {
  double k_low;
  double k_high;
  double limit;
  double factor_low;
  double divisor_high;
};
// The two held factors equal the formula's value at the limit, so the curve has no jump there: for
// size_rule 1 - 0.45 * 0.99 = 0.5545. Holding them also keeps the divisor from reaching zero or
// turning negative.
constexpr scale_rule window_rule{1.0, 1.0, 0.99, 0.01, 0.01};
constexpr scale_rule constant_rule{1.0, 1.0, 0.999, 0.001, 0.001};
constexpr scale_rule size_rule{0.5, 0.45, 0.99, 0.505, 0.5545};
constexpr scale_rule target_rule{0.4, 0.4, 0.99, 0.604, 0.604};

double scale_by(double q, double d, const scale_rule& r) {
  if (std::isnan(d)) return q;
  if (d < 0) return q * (d < -r.limit ? r.factor_low : 1 + r.k_low * d);
  return q / (d > r.limit ? r.divisor_high : 1 - r.k_high * d);
}

bool frame_rate_usable(int32_t fps_rate, int32_t fps_scale) {
  return fps_rate > 0 && fps_scale > 0;
}

bool windowed_mode(int32_t mode) {
  return mode == comp_second_pass || mode == comp_average_rate || mode == comp_constant_rate;
}

// The part of the start that rc_init and the second-pass check share: the
// state is cleared (ring placement kept) and the budget derived.
void common_start(rate_control_state& rc, const encoder_settings& s, int32_t fps_rate,
                  int32_t fps_scale) {
  // The ring placement comes from rc_layout and would be lost in the memset below, so it is
  // carried across.
  int32_t* const ring_sizes = rc.ring_sizes;
  int32_t* const ring_targets = rc.ring_targets;
  const int32_t capacity = rc.ring_capacity;
  std::memset(&rc, 0, sizeof(rc));
  rc.ring_sizes = ring_sizes;
  rc.ring_targets = ring_targets;
  rc.ring_capacity = capacity;
  rc.mode = s.comp_mode;
  rc.fps = static_cast<double>(fps_rate) / fps_scale;
  rc.kbytes_per_s = s.bitrate * 0.125;
  // A bitrate of 600 gives 75 kbytes/s; with 10 s of buffer that is 750000 bytes, and at 25
  // frames/s a budget of 3000 bytes. In the windowed modes setup_window later replaces this value
  // with n * budget.
  rc.window_bytes = to_int_clamped(s.rc_buf_s * rc.kbytes_per_s * 1000 + 0.5, 0, INT32_MAX);
  rc.budget = 1000 * rc.kbytes_per_s / rc.fps;
  rc.window_length = rc_window_length(s.rc_buf_s, fps_rate, fps_scale);
}

bool budget_usable(double budget) { return std::isfinite(budget) && budget > 0; }

// Sum of the first pass's sizes; 0 when there are none.
uint64_t stats_sum(const uint32_t* sizes, uint32_t count) {
  // A null pointer counts as no statistics whatever the count says.
  if (!sizes) return 0;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) sum += sizes[i];
  return sum;
}

// Keeps the caller's pointer, not a copy, so the array must stay valid for the whole pass. The
// caller has to make sure that the sum is not 0, since update_second_pass divides by the ratio.
void store_stats(rate_control_state& rc, const uint32_t* sizes, uint32_t count, uint64_t sum) {
  rc.stats_sizes = sizes;
  rc.stats_count = static_cast<int32_t>(std::min<uint32_t>(count, INT32_MAX));
  rc.size_ratio = static_cast<double>(sum) / (static_cast<double>(count) * rc.budget);
}

// Fills the window as if every earlier frame had met the budget exactly, so the first packets are
// judged against a deviation of about zero. Needs window_length within ring_capacity, which
// rc_init checks.
void setup_window(rate_control_state& rc, bool with_targets) {
  const int32_t n = rc.window_length;
  const int32_t b = to_int_clamped(rc.budget + 0.5, 0, INT32_MAX);
  for (int32_t i = 0; i < n; ++i) rc.ring_sizes[i] = b;
  if (with_targets) {
    for (int32_t i = 0; i < n; ++i) rc.ring_targets[i] = b;
  }
  rc.ring_pos = 0;
  rc.window_sum = static_cast<double>(int64_t{b} * n);
  if (with_targets) rc.window_target_sum = rc.window_sum;
  rc.window_bytes = n * rc.budget;
  rc.smoothed_size = b;
  rc.smoothing_span = rc.window_bytes * (1.0 / 7);
}

void advance_ring(rate_control_state& rc) {
  if (++rc.ring_pos >= rc.window_length) rc.ring_pos = 0;
}

// Replaces the oldest entry and moves the sum by the difference, so no frame needs a full
// summation. Entries are integers and the sum stays below 2^53, so it remains exact however long
// the encode runs.
void push_size(rate_control_state& rc, int32_t size) {
  int32_t& slot = rc.ring_sizes[rc.ring_pos];
  rc.window_sum += static_cast<double>(size) - slot;
  slot = size;
}

void push_target(rate_control_state& rc, int32_t target) {
  int32_t& slot = rc.ring_targets[rc.ring_pos];
  rc.window_target_sum += static_cast<double>(target) - slot;
  slot = target;
}

// Running average of the sizes of frames that are not key frames. With a
// window under 7 frames the step exceeds 1 and the average would swing ever
// wider; the clamp keeps it a packet size.
void smooth_size(rate_control_state& rc, uint32_t packet_bytes, int key) {
  if (key) return;
  // The step works out to 7 / n: for a window of 250 frames each packet moves the average by 2.8
  // percent of its distance.
  rc.smoothed_size += (packet_bytes - rc.smoothed_size) * rc.budget / rc.smoothing_span;
  rc.smoothed_size = clamp_finite(rc.smoothed_size, 0, max_packet_bytes);
}

// Reacts to recent non-key sizes on top of the window. An average of 4500 against a budget of 3000
// gives e = 0.5 and divides the quality by 0.775. The result goes only into int_quality, never
// back into the continuous quality.
double size_adjusted(const rate_control_state& rc, double qn) {
  const double e = (rc.smoothed_size - rc.budget) / rc.budget;
  return scale_by(qn, e, size_rule);
}

void update_average_rate(rate_control_state& rc, uint32_t s, int key) {
  const double w = rc.window_bytes;
  push_size(rc, to_int_clamped(s, 0, INT32_MAX));
  advance_ring(rc);
  const double qn = scale_by(rc.quality, (rc.window_sum - w) / w, window_rule);
  // The step is 4 / n, so 250 frames move the quality by 1.6 percent of the way to qn: from 45
  // towards 50 it becomes 45.08.
  rc.quality = clamp_finite(rc.quality + (qn - rc.quality) * rc.budget * 4 / w, rc.quality_floor,
                            max_adaptive_quality);
  smooth_size(rc, s, key);
  const double q2 = size_adjusted(rc, qn);
  rc.int_quality = to_int_clamped(std::max(rc.quality_floor, q2) + 0.5, 0, max_adaptive_quality);
}

// Corrects twice: first for the drift of all bytes since the start of the pass, measured in
// windows, then for the sliding window itself. The drift term makes early overspending count even
// after it has left the ring.
void update_constant_rate(rate_control_state& rc, uint32_t s, int key) {
  const double w = rc.window_bytes;
  rc.target_sum += rc.budget;
  rc.coded_sum += s;
  const double base = scale_by(rc.quality, (rc.coded_sum - rc.target_sum) / w, constant_rule);
  push_size(rc, to_int_clamped(s, 0, INT32_MAX));
  advance_ring(rc);
  const double qn = scale_by(base, (rc.window_sum - w) / w, constant_rule);
  // The lower bound of 1 matters because the corrections multiply: a quality of 0 would stay 0
  // whatever the packet sizes.
  rc.quality =
      clamp_finite(rc.quality + (qn - rc.quality) * rc.budget * 4 / w, 1, max_adaptive_quality);
  smooth_size(rc, s, key);
  const double q2 = size_adjusted(rc, qn);
  rc.int_quality = q2 < 1 ? 1 : to_int_clamped(q2 + 0.5, 1, max_adaptive_quality);
}

void update_second_pass(rate_control_state& rc, uint32_t s, int key) {
  const double w = rc.window_bytes;
  // Past the statistics' last frame the plain budget is the target.
  double t = rc.budget;
  // Dividing by the ratio keeps the first pass's distribution but brings its mean to the budget:
  // with a ratio of 2, a frame that took 5000 bytes gets a target of 2500.
  if (rc.stats_index < rc.stats_count) t = rc.stats_sizes[rc.stats_index] / rc.size_ratio;
  if (rc.stats_index < INT32_MAX) ++rc.stats_index;
  // A key frame is booked at its target, so its real size causes no drift.
  const double c = key ? t : static_cast<double>(s);
  rc.target_sum += t;
  rc.coded_sum += c;
  const double qn = scale_by(rc.quality, (rc.coded_sum - rc.target_sum) / (4 * w), window_rule);
  rc.quality = clamp_finite(rc.quality + (qn - rc.quality) * 4 * c / w, 0, max_quality_level);
  // Equal entries in both rings cancel in the difference below, which keeps key frames out of the
  // window correction too.
  const double ring_size = key ? rc.budget : c;
  const double ring_target = key ? rc.budget : t;
  push_size(rc, to_int_clamped(ring_size, 0, INT32_MAX));
  push_target(rc, to_int_clamped(ring_target, 0, INT32_MAX));
  // Only after both pushes, because a frame's size and target share one ring position.
  advance_ring(rc);
  const double q2 = scale_by(qn, (rc.window_sum - rc.window_target_sum) / w, target_rule);
  rc.int_quality = to_int_clamped(q2 + 0.5, 0, max_adaptive_quality);
}

}  // namespace

int32_t rc_window_length(int32_t rc_buf_s, int32_t fps_rate, int32_t fps_scale) {
  if (!frame_rate_usable(fps_rate, fps_scale)) return 0;
  // Fractions of a frame are dropped: 10 s at 30000/1001 give 299 frames.
  const int64_t n = int64_t{rc_buf_s} * fps_rate / fps_scale;
  return static_cast<int32_t>(std::clamp<int64_t>(n, 0, rc_max_window));
}

bool rc_window_acceptable(int32_t comp_mode, int32_t rc_buf_s, int32_t fps_rate,
                          int32_t fps_scale) {
  return !windowed_mode(comp_mode) || rc_window_length(rc_buf_s, fps_rate, fps_scale) >= 1;
}

int64_t rc_mem_size(const encoder_settings& s, int32_t fps_rate, int32_t fps_scale) {
  const int64_t ring_bytes = int64_t{4} * rc_window_length(s.rc_buf_s, fps_rate, fps_scale);
  // The 2048 bytes cover the gaps and alignment of rc_layout, which take at most 894. A change to
  // the gaps there must stay within this.
  return 2 * ring_bytes + 2048;
}

// Each ring starts on a 64-byte boundary with at least 256 bytes before and after it. The entries
// are not initialised here; setup_window fills them.
uint8_t* rc_layout(rate_control_state& rc, uint8_t* next, const encoder_settings& s,
                   int32_t fps_rate, int32_t fps_scale) {
  const int32_t n = rc_window_length(s.rc_buf_s, fps_rate, fps_scale);
  const uintptr_t ring_bytes = uintptr_t{4} * static_cast<uint32_t>(n);
  const uintptr_t sizes = align64(reinterpret_cast<uintptr_t>(next) + 256);
  const uintptr_t targets = align64(sizes + ring_bytes + 256);
  std::memset(&rc, 0, sizeof(rc));
  rc.ring_sizes = reinterpret_cast<int32_t*>(sizes);
  rc.ring_targets = reinterpret_cast<int32_t*>(targets);
  rc.ring_capacity = n;
  return reinterpret_cast<uint8_t*>(targets + ring_bytes + 256);
}

int rc_init(rate_control_state& rc, encoder_settings& s, int32_t fps_rate, int32_t fps_scale,
            const uint32_t* sizes, uint32_t count, int64_t coded_samples) {
  const int32_t mode = s.comp_mode;
  if (!frame_rate_usable(fps_rate, fps_scale)) return 0;
  if (mode < comp_fixed_quality || mode > comp_first_pass_level) return 0;
  if (windowed_mode(mode)) {
    const int32_t n = rc_window_length(s.rc_buf_s, fps_rate, fps_scale);
    // The settings may ask for a longer window than the one laid out; without this test
    // setup_window would write past the rings.
    if (n < 1 || n > rc.ring_capacity || !rc.ring_sizes) return 0;
    if (mode == comp_second_pass && !rc.ring_targets) return 0;
  }
  const uint64_t sum = stats_sum(sizes, count);
  if (mode == comp_second_pass && sum == 0) return 0;

  // The budget is tried on a copy, so a refusal below leaves the caller's state untouched.
  rate_control_state start = rc;
  common_start(start, s, fps_rate, fps_scale);
  if (mode != comp_fixed_quality && mode != comp_first_pass_level && !budget_usable(start.budget))
    return 0;
  rc = start;

  // The fast first pass codes a quarter of the samples.
  double samples = static_cast<double>(coded_samples);
  if (mode == comp_first_pass && s.first_pass_mode == 2) samples *= 4;
  // Reads rc.budget, so it may run only after the state is stored. With 110592 samples and a
  // 3000-byte budget it gives about 37.5; a larger budget brings it closer to 12.
  const auto start_level = [&] {
    return std::pow(std::pow(samples * 1152, 0.7) / rc.budget, 0.64) + 12;
  };

  switch (mode) {
    case comp_fixed_quality:
      rc.int_quality = std::clamp(s.viz_dist, 0, max_viz_dist);
      break;
    case comp_first_pass_level:
      rc.int_quality = std::clamp(s.quality_level, 0, max_quality_level);
      break;
    case comp_first_pass: {
      const int32_t q = to_int_clamped(start_level() + 0.5, 0, max_quality_level);
      rc.int_quality = q;
      s.quality_level = q;
      break;
    }
    case comp_second_pass: {
      store_stats(rc, sizes, count, sum);
      const int32_t level = std::clamp(s.quality_level, 0, max_quality_level);
      // A first pass that came out twice too large raises level 40 to 59; a ratio of 1 keeps the
      // level.
      const int32_t q =
          to_int_clamped(std::pow(rc.size_ratio, 0.55) * level + 0.5, 0, max_adaptive_quality);
      rc.quality = q;
      rc.int_quality = q;
      setup_window(rc, true);
      break;
    }
    case comp_average_rate:
      if (s.abr_start_quality != 0) {
        rc.quality = std::clamp(s.abr_start_quality, 0, max_abr_start_quality);
        // An explicit start quality is also the floor; a derived one may fall to 45 percent, for
        // example from 37 to 17.
        rc.quality_floor = rc.quality;
      } else {
        const double e = start_level();
        rc.quality = to_int_clamped(e + 0.5, 0, max_adaptive_quality);
        rc.quality_floor = to_int_clamped(e * 0.45 + 0.5, 0, max_adaptive_quality);
      }
      setup_window(rc, false);
      rc.int_quality = to_int_clamped(rc.quality + 0.5, 0, max_adaptive_quality);
      break;
    case comp_constant_rate:
      rc.quality = to_int_clamped(start_level() + 0.5, 1, max_adaptive_quality);
      setup_window(rc, false);
      rc.int_quality = static_cast<int32_t>(rc.quality);
      break;
  }
  return 1;
}

// Call once per coded packet in coding order, because every call in the second pass consumes one
// statistics entry. The modes without a window keep their quality.
int rc_update(rate_control_state& rc, uint32_t packet_bytes, int key) {
  switch (rc.mode) {
    case comp_average_rate:
      update_average_rate(rc, packet_bytes, key);
      break;
    case comp_constant_rate:
      update_constant_rate(rc, packet_bytes, key);
      break;
    case comp_second_pass:
      update_second_pass(rc, packet_bytes, key);
      break;
    default:
      break;
  }
  return 1;
}

int rc_second_pass_check(rate_control_state& rc, encoder_settings& s, int32_t fps_rate,
                         int32_t fps_scale, const uint32_t* sizes, uint32_t count) {
  if (!frame_rate_usable(fps_rate, fps_scale)) return -1;
  const uint64_t sum = stats_sum(sizes, count);
  if (sum == 0) return -1;
  rate_control_state start = rc;
  common_start(start, s, fps_rate, fps_scale);
  if (!budget_usable(start.budget)) return -1;
  // This also clears the window state and the integer quality, so rc_init has to run before
  // another frame is coded.
  rc = start;
  store_stats(rc, sizes, count, sum);
  const double r = rc.size_ratio;
  const int32_t level = std::clamp(s.quality_level, 0, max_quality_level);
  // The 6.5 is a margin of 6 plus rounding: a ratio of 2 turns level 40 into 63, before the upper
  // limit applies.
  const int32_t q = to_int_clamped(std::pow(r, 0.52) * level + 6.5, 0, max_quality_level);
  rc.quality = q;
  s.quality_level = q;
  return (r > 4 || r < 0.25) ? 1 : 0;
}

}  // namespace vuk
