// Encoder settings: presets, the derived rules that set-up and the running
// encoder share (coded geometry, partition count, first-pass override), and
// the validation every settings record passes before an encoder is sized.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "core/geometry.h"
#include "core/kernel_set.h"
#include "core/library_state.h"
#include "vuk1enc.h"

namespace vuk {

using ::encoder_settings;

static_assert(sizeof(encoder_settings) == 432);
static_assert(offsetof(encoder_settings, comp_mode) == 36);
static_assert(offsetof(encoder_settings, vbr_stat_f) == 40);
static_assert(offsetof(encoder_settings, me_mode) == 300);
static_assert(offsetof(encoder_settings, threads) == 396);
static_assert(offsetof(encoder_settings, stats_block) == 400);
static_assert(offsetof(encoder_settings, aspect_y) == 420);
static_assert(offsetof(encoder_settings, reserved) == 424);
// The motion analysis reads these four words through one pointer.
static_assert(offsetof(encoder_settings, chroma_me) == offsetof(encoder_settings, me_mode) + 12);

constexpr int32_t max_viz_dist = 220;
constexpr int32_t max_quality_level = 500;
constexpr int32_t max_abr_start_quality = 200;
constexpr int32_t max_scaling = 1024;  // color_scaling, quantizaton_scaling

// The public header states the picture-size limits and kernel selectors that
// core keeps.
static_assert(VUK1ENC_MAX_PICTURE_SIZE == max_coded_size);
static_assert(VUK1ENC_MIN_CODED_WIDTH == min_coded_width);
static_assert(VUK1ENC_MIN_CODED_HEIGHT == min_coded_height);
static_assert(VUK1ENC_KERNELS_REFUSE == selector_refuse);
static_assert(VUK1ENC_KERNELS_SIMD == selector_simd);
static_assert(VUK1ENC_KERNELS_PROBE == selector_probe);
static_assert(kernel_set_of(VUK1ENC_KERNELS_PORTABLE) == kernel_set::portable);

enum comp_modes : int32_t {
  comp_fixed_quality = VUK1ENC_MODE_FIXED_QUALITY,
  comp_first_pass = VUK1ENC_MODE_ONE_PASS,
  comp_second_pass = VUK1ENC_MODE_SECOND_PASS,
  comp_average_rate = VUK1ENC_MODE_AVERAGE,
  comp_constant_rate = VUK1ENC_MODE_CONSTANT,
  comp_first_pass_level = VUK1ENC_MODE_FIRST_PASS,
};

inline bool is_first_pass_mode(int32_t comp_mode) {
  return comp_mode == comp_first_pass || comp_mode == comp_first_pass_level;
}

// Writes every field of a preset (3 faster, 4 fast, anything else default).
// The name field gets its text and terminator; bytes behind it are kept.
void fill_preset(encoder_settings& s, int32_t preset);

// The size an encoder codes for a settings record (caller's size in
// `width`/`height`). A fast first pass halves the picture; every other pass
// rounds it up to multiples of 16, the extra columns at the right and the
// extra rows at the top.
struct coded_geometry {
  int64_t width;
  int64_t height;
  int32_t width_pad;
  int32_t height_pad;
  int32_t orig_width;  // caller's size in a fast first pass, else 0
  int32_t orig_height;
  int32_t first_pass_mode;  // 2 only where the picture really is halved
  int32_t fast_first_pass;  // 1 when halved
};
coded_geometry compute_coded_geometry(const encoder_settings& s);

// Frames per second of the partition rule: the rounded quotient, or 25 when
// either field is 0.
int64_t rounded_frame_rate(int32_t fps_rate, int32_t fps_scale);
// log2 of the partition count chosen from the coded samples per second.
int32_t auto_log2_partitions(int32_t coded_width, int32_t coded_height, int32_t fps_rate,
                             int32_t fps_scale);
// log2 of the partition count of a first pass on `threads` threads.
int32_t first_pass_log2_partitions(int32_t threads);
bool first_pass_override_applies(const encoder_settings& s);
// A first or one-pass encode that is not in slow mode searches and decides
// at the lowest effort and takes one partition per thread group.
void apply_first_pass_override(encoder_settings& s, int32_t threads);

// One field check of the validation. Conditional rules hold trivially when
// their condition (read from the same record) does not apply.
enum class rule_kind : uint8_t {
  range,    // lo..hi
  boolean,  // any value, normalised to 0/1
  capped,   // lo and above; values above hi act as hi
};
enum class rule_when : uint8_t {
  always,
  rate_modes,         // comp_mode 1..5
  manual_partitions,  // auto_partitions is 0
};
struct settings_rule {
  int32_t encoder_settings::*field;
  const char* name;
  int32_t lo;
  int32_t hi;
  rule_kind kind;
  rule_when when;
};

std::span<const settings_rule> settings_field_rules();

// Checks one field, normalising it (booleans to 0/1, capped values to their
// cap). False when the value is refused.
bool check_settings_field(encoder_settings& s, const settings_rule& r);

bool input_format_supported(int32_t input_format, int32_t simd_mode);

// The 32-bit fields a running encoder takes from a settings change
// (ve_mod_compr_set): every field from bitrate to nominal_range except those
// the modules were laid out for (comp_mode, log2_partitions,
// auto_partitions, first_pass_mode, ref_num). The name field vbr_stat_f,
// which lies among them, is copied too.
using settings_field = int32_t encoder_settings::*;
std::span<const settings_field> running_change_fields();

// Every check a settings record must pass before an encoder is sized for it:
// the field rules, the picture size (caller's and coded), the input format
// for the selected kernel set and the rate-control window. Normalises the
// record in place; false refuses it. The record holds the caller's size.
bool validate_encoder_settings(encoder_settings& s);

}  // namespace vuk
