// Rate control: one integer quality per frame from the bit-rate settings,
// adapted to the coded packet sizes, and the planning of multi-pass encodes
// from first-pass statistics.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/settings.h"

namespace vuk {

struct rate_control_state {
  double budget;   // bytes per frame
  double quality;  // continuous quality Q
  double fps;
  double kbytes_per_s;
  double target_sum;         // modes 2 and 4
  double window_bytes;       // W
  double coded_sum;          // modes 2 and 4
  double size_ratio;         // first pass's mean size / budget
  double window_sum;         // sum of ring_sizes
  double window_target_sum;  // sum of ring_targets (mode 2)
  double smoothed_size;      // running average of non-key sizes (modes 3, 4)
  double smoothing_span;     // W / 7
  double quality_floor;      // mode 3
  int32_t stats_count;
  const uint32_t* stats_sizes;
  int32_t window_length;  // n frames
  int32_t* ring_sizes;
  int32_t* ring_targets;
  int32_t ring_pos;
  int32_t stats_index;
  int32_t int_quality;
  int32_t mode;
  int32_t ring_capacity;  // entries laid out per ring
  int32_t reserved;
};

static_assert(offsetof(rate_control_state, stats_count) == 104);
static_assert(offsetof(rate_control_state, stats_sizes) == 112);
static_assert(offsetof(rate_control_state, ring_sizes) == 128);
static_assert(offsetof(rate_control_state, mode) == 156);
static_assert(sizeof(rate_control_state) == 168);

// Longest window the rings hold; keeps the ring memory at a few megabytes.
constexpr int64_t rc_max_window = int64_t{1} << 20;

// Frames of the sliding window, rc_buf_s x fps_rate / fps_scale computed in
// 64 bits, limited to 0..rc_max_window (0 for a frame rate that is not positive).
int32_t rc_window_length(int32_t rc_buf_s, int32_t fps_rate, int32_t fps_scale);
// Modes 2 to 4 adapt over the window and need at least one frame in it.
bool rc_window_acceptable(int32_t comp_mode, int32_t rc_buf_s, int32_t fps_rate, int32_t fps_scale);

// Work memory of the two rings, sized from the same window length as rc_layout.
int64_t rc_mem_size(const encoder_settings& s, int32_t fps_rate, int32_t fps_scale);
// Clears the state and places the two rings; returns the next free address.
uint8_t* rc_layout(rate_control_state& rc, uint8_t* next, const encoder_settings& s,
                   int32_t fps_rate, int32_t fps_scale);

// Starts rate control for a pass. `sizes`/`count` are the first pass's packet
// sizes (mode 2 only). Returns 1, or 0 without any change when the frame rate
// is not positive, the mode is unknown, the window is empty or larger than the
// rings, the bit rate gives no budget (modes 1-4), or mode 2 has no
// statistics (none, N = 0 or all sizes 0). Mode 1 writes the derived level
// into `s.quality_level`.
int rc_init(rate_control_state& rc, encoder_settings& s, int32_t fps_rate, int32_t fps_scale,
            const uint32_t* sizes, uint32_t count, int64_t coded_samples);

// Learns from one coded packet; the new quality acts on the next frame.
int rc_update(rate_control_state& rc, uint32_t packet_bytes, int key);

inline int32_t rc_get_quality(const rate_control_state& rc) { return rc.int_quality; }

// After a first pass: sets the next level into `s.quality_level` from the
// size ratio. Returns 1 when another first pass is needed, 0 when the second
// pass can follow, -1 without statistics or without a frame rate or budget.
int rc_second_pass_check(rate_control_state& rc, encoder_settings& s, int32_t fps_rate,
                         int32_t fps_scale, const uint32_t* sizes, uint32_t count);

}  // namespace vuk
