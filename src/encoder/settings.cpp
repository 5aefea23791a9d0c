/*
 * Fills encoder settings from a preset, checks and normalises them, and derives the coded picture
 * size and the partition count from them. Checking is driven by a constant table:
 * validate_encoder_settings runs every rule and then the tests that combine several fields, while
 * a running encoder gets the same table through settings_field_rules and applies it field by
 * field. The functions share no mutable state; they work on the settings passed in, and several of
 * them change those settings in place.
 */
#include "encoder/settings.h"

#include <algorithm>
#include <cstring>

#include "convert/input_stage.h"
#include "core/kernel_set.h"
#include "encoder/rate_control.h"

namespace vuk {

namespace {

constexpr char default_stat_name[] = ".\\vuk_stat.sta";
static_assert(sizeof(default_stat_name) <= VUK1ENC_STAT_NAME_BYTES);

// The fields in which the three presets differ.
struct preset_effort {
  int32_t me_mode;
  int32_t sub_me_mode;
  int32_t chroma_me;
  int32_t vuk_tr_mode;
};
constexpr preset_effort effort_default{4, 1, 1, 1};
constexpr preset_effort effort_fast{3, 0, 0, 1};
constexpr preset_effort effort_faster{2, 0, 0, 0};

// A preset code that is neither of the two fast ones gets the default effort.
const preset_effort& effort_of(int32_t preset) {
  if (preset == VUK1ENC_PRESET_FASTER) return effort_faster;
  if (preset == VUK1ENC_PRESET_FAST) return effort_fast;
  return effort_default;
}

// Rules run in table order. The bounds of boolean entries are not tested, since
// check_settings_field turns any nonzero value into 1. Picture size, input format and rc_buf_s
// have no entry because validate_encoder_settings judges them together with other fields.
constexpr settings_rule field_rules[] = {
    {&encoder_settings::bitrate, "bitrate", 1, INT32_MAX, rule_kind::range, rule_when::rate_modes},
    {&encoder_settings::viz_dist, "viz_dist", 0, max_viz_dist, rule_kind::capped,
     rule_when::always},
    {&encoder_settings::quality_level, "quality_level", 0, max_quality_level, rule_kind::range,
     rule_when::always},
    {&encoder_settings::abr_start_quality, "abr_start_quality", 0, max_abr_start_quality,
     rule_kind::range, rule_when::always},
    {&encoder_settings::color_scaling, "color_scaling", 1, max_scaling, rule_kind::range,
     rule_when::always},
    {&encoder_settings::quantizaton_scaling, "quantizaton_scaling", 1, max_scaling,
     rule_kind::range, rule_when::always},
    {&encoder_settings::keyint, "keyint", 0, INT32_MAX, rule_kind::range, rule_when::always},
    {&encoder_settings::min_key_distance, "min_key_distance", 0, INT32_MAX, rule_kind::range,
     rule_when::always},
    {&encoder_settings::comp_mode, "comp_mode", 0, 5, rule_kind::range, rule_when::always},
    {&encoder_settings::me_mode, "me_mode", 0, 7, rule_kind::range, rule_when::always},
    {&encoder_settings::sub_me_mode, "sub_me_mode", 0, 3, rule_kind::range, rule_when::always},
    {&encoder_settings::quarter_pel, "quarter_pel", 0, 1, rule_kind::boolean, rule_when::always},
    {&encoder_settings::chroma_me, "chroma_me", 0, 1, rule_kind::boolean, rule_when::always},
    {&encoder_settings::auto_partitions, "auto_partitions", 0, 1, rule_kind::boolean,
     rule_when::always},
    // After auto_partitions, whose normalised value decides whether this applies.
    {&encoder_settings::log2_partitions, "log2_partitions", 0, 3, rule_kind::range,
     rule_when::manual_partitions},
    {&encoder_settings::first_pass_mode, "first_pass_mode", 0, 2, rule_kind::range,
     rule_when::always},
    {&encoder_settings::collor_space, "collor_space", 0, 7, rule_kind::range, rule_when::always},
    {&encoder_settings::header_aux_code, "header_aux_code", 0, 3, rule_kind::range,
     rule_when::always},
    {&encoder_settings::bit_depth_code, "bit_depth_code", 0, 2, rule_kind::range,
     rule_when::always},
    {&encoder_settings::interlaced, "interlaced", 0, 1, rule_kind::boolean, rule_when::always},
    {&encoder_settings::lower_field_first, "lower_field_first", 0, 1, rule_kind::boolean,
     rule_when::always},
    {&encoder_settings::no_ref_modul, "no_ref_modul", 0, 1, rule_kind::boolean, rule_when::always},
    {&encoder_settings::video_transfer_function, "video_transfer_function", 0, 7, rule_kind::range,
     rule_when::always},
    {&encoder_settings::video_primaries, "video_primaries", 0, 7, rule_kind::range,
     rule_when::always},
    {&encoder_settings::nominal_range, "nominal_range", 0, 1, rule_kind::boolean,
     rule_when::always},
    {&encoder_settings::fps_rate, "fps_rate", 1, INT32_MAX, rule_kind::range, rule_when::always},
    {&encoder_settings::fps_scale, "fps_scale", 1, INT32_MAX, rule_kind::range, rule_when::always},
    {&encoder_settings::header_frame_rate, "header_frame_rate", 0, 1, rule_kind::boolean,
     rule_when::always},
    {&encoder_settings::metrics, "metrics", 0, 1, rule_kind::boolean, rule_when::always},
    {&encoder_settings::aspect_x, "aspect_x", 0, 255, rule_kind::range, rule_when::always},
    {&encoder_settings::aspect_y, "aspect_y", 0, 255, rule_kind::range, rule_when::always},
};

// The compression mode, picture size and frame rate are absent, so a running encoder keeps those
// it started with.
constexpr settings_field running_fields[] = {
    &encoder_settings::bitrate,
    &encoder_settings::viz_dist,
    &encoder_settings::quality_level,
    &encoder_settings::abr_start_quality,
    &encoder_settings::color_scaling,
    &encoder_settings::quantizaton_scaling,
    &encoder_settings::keyint,
    &encoder_settings::min_key_distance,
    &encoder_settings::rc_buf_s,
    &encoder_settings::me_mode,
    &encoder_settings::sub_me_mode,
    &encoder_settings::quarter_pel,
    &encoder_settings::chroma_me,
    &encoder_settings::vuk_tr_mode,
    &encoder_settings::collor_space,
    &encoder_settings::header_aux_code,
    &encoder_settings::bit_depth_code,
    &encoder_settings::interlaced,
    &encoder_settings::lower_field_first,
    &encoder_settings::no_ref_modul,
    &encoder_settings::video_transfer_function,
    &encoder_settings::video_primaries,
    &encoder_settings::nominal_range,
};

bool rule_applies(const encoder_settings& s, rule_when when) {
  switch (when) {
    case rule_when::rate_modes:
      // The bit rate is not judged in fixed-quality mode, so 0 passes there. Its rule runs before
      // the one for comp_mode; an unknown mode skips it here but is refused by its own rule.
      return s.comp_mode >= comp_first_pass && s.comp_mode <= comp_first_pass_level;
    case rule_when::manual_partitions:
      return s.auto_partitions == 0;
    case rule_when::always:
      break;
  }
  return true;
}

int64_t round_up16(int64_t v) { return (v + 15) & ~int64_t{15}; }

}  // namespace

// Starts in fixed-quality mode, where rate control takes viz_dist and the bit rate has no
// influence until the mode is changed.
void fill_preset(encoder_settings& s, int32_t preset) {
  const preset_effort& e = effort_of(preset);
  s.bitrate = 600;
  s.viz_dist = 46;
  s.quality_level = 60;
  s.abr_start_quality = 0;
  s.color_scaling = 32;
  s.quantizaton_scaling = 64;
  s.keyint = 304;
  s.min_key_distance = 25;
  s.rc_buf_s = 10;
  s.comp_mode = comp_fixed_quality;
  // Copies the name with its terminator only; the rest of the array keeps what it held.
  std::memcpy(s.vbr_stat_f, default_stat_name, sizeof(default_stat_name));
  s.me_mode = e.me_mode;
  s.sub_me_mode = e.sub_me_mode;
  s.quarter_pel = 1;
  s.chroma_me = e.chroma_me;
  s.vuk_tr_mode = e.vuk_tr_mode;
  s.log2_partitions = 3;
  // While this is 1 the log2_partitions value above is not checked, and auto_log2_partitions
  // supplies the count.
  s.auto_partitions = 1;
  s.first_pass_mode = 2;
  s.ref_num = 5;
  s.collor_space = 2;
  s.header_aux_code = 0;
  s.bit_depth_code = 0;
  s.interlaced = 0;
  s.lower_field_first = 0;
  s.no_ref_modul = 0;
  s.video_transfer_function = 1;
  s.video_primaries = 1;
  s.nominal_range = 0;
  s.input_format = VUK1ENC_INPUT_YV12;
  s.width = 384;
  s.height = 288;
  s.fps_rate = 25;
  s.fps_scale = 1;
  s.header_frame_rate = 0;
  s.threads = 0;
  s.stats_block = nullptr;
  s.metrics = 0;
  s.simd_mode = VUK1ENC_KERNELS_PROBE;
  s.aspect_x = 0;
  s.aspect_y = 0;
  s.reserved[0] = 0;
  s.reserved[1] = 0;
}

// Normal coding rounds the size up to multiples of 16 and reports the added samples as pads: a
// height of 1080 becomes 1088 with a pad of 8.
coded_geometry compute_coded_geometry(const encoder_settings& s) {
  coded_geometry g{};
  const int64_t w = s.width;
  const int64_t h = s.height;
  g.first_pass_mode = s.first_pass_mode;
  // Both sides must be at least 256, which leaves at least 128 after halving; smaller pictures are
  // coded at full size even if the fast pass was requested.
  if (is_first_pass_mode(s.comp_mode) && s.first_pass_mode == 2 && w > 255 && h > 255) {
    g.fast_first_pass = 1;
    g.orig_width = s.width;
    g.orig_height = s.height;
    // Rounds down, so nothing is padded and both pads stay 0: 720x576 becomes 352x288.
    g.width = (w >> 1) & ~int64_t{15};
    g.height = (h >> 1) & ~int64_t{15};
    return g;
  }
  // A request for 2 that did not qualify, by mode or by size, is reported as 1, so a 2 in the
  // result goes together with fast_first_pass.
  if (g.first_pass_mode == 2) g.first_pass_mode = 1;
  g.width = round_up16(w);
  g.height = round_up16(h);
  g.width_pad = static_cast<int32_t>(g.width - w);
  g.height_pad = static_cast<int32_t>(g.height - h);
  return g;
}

int64_t rounded_frame_rate(int32_t fps_rate, int32_t fps_scale) {
  if (fps_rate == 0 || fps_scale == 0) return 25;
  // Adding half the scale rounds to the nearest whole rate: 30000/1001 gives 30.
  return (int64_t{fps_rate} + (int64_t{fps_scale} >> 1)) / fps_scale;
}

int32_t auto_log2_partitions(int32_t coded_width, int32_t coded_height, int32_t fps_rate,
                             int32_t fps_scale) {
  // 64-bit: the product passes 2^32 for the largest pictures at 16 frames/s.
  const int64_t samples_per_s =
      int64_t{coded_width} * coded_height * rounded_frame_rate(fps_rate, fps_scale);
  // For example 384x288 at 25 frames/s is 2764800 samples and gives 1, 720x576 is 10368000 and
  // gives 2, and 1280x720 is 23040000 and gives 3.
  if (samples_per_s <= 3276800) return 1;
  if (samples_per_s <= 13107200) return 2;
  return 3;
}

// Picks the largest power of two that does not exceed the thread count, up to 8: 6 threads give 2,
// which stands for 4 partitions.
int32_t first_pass_log2_partitions(int32_t threads) {
  if (threads > 7) return 3;
  if (threads >= 4) return 2;
  if (threads >= 2) return 1;
  return 0;
}

bool first_pass_override_applies(const encoder_settings& s) {
  return is_first_pass_mode(s.comp_mode) && s.first_pass_mode != 0;
}

// Overwrites the fields in place, so the caller's own choices can't be read back from this struct
// afterwards. Applying it twice with the same thread count changes nothing more.
void apply_first_pass_override(encoder_settings& s, int32_t threads) {
  if (!first_pass_override_applies(s)) return;
  s.me_mode = 0;
  s.sub_me_mode = 0;
  s.quarter_pel = 0;
  s.chroma_me = 0;
  s.vuk_tr_mode = 0;
  s.log2_partitions = first_pass_log2_partitions(threads);
}

std::span<const settings_rule> settings_field_rules() { return field_rules; }

std::span<const settings_field> running_change_fields() { return running_fields; }

// Returns false only for a value outside its range and leaves that value in place, so the caller
// has to restore it or refuse the settings. A capped field is lowered to its upper limit instead
// of failing, but still fails below the lower one.
bool check_settings_field(encoder_settings& s, const settings_rule& r) {
  int32_t& v = s.*r.field;
  if (r.kind == rule_kind::boolean) {
    v = v != 0;
    return true;
  }
  if (!rule_applies(s, r.when)) return true;
  if (v < r.lo) return false;
  if (r.kind == rule_kind::capped) {
    v = std::min(v, r.hi);
    return true;
  }
  return v <= r.hi;
}

bool input_format_supported(int32_t input_format, int32_t simd_mode) {
  // A probe that fails refuses the encoder anyway, so the probe selector is
  // judged by the SIMD set.
  const kernel_set set = kernel_set_of(probed_selector(simd_mode, true));
  return input_converter_for(set, input_format) != nullptr;
}

bool validate_encoder_settings(encoder_settings& s) {
  bool ok = true;
  // Every rule runs so that all booleans come back normalised.
  for (const settings_rule& r : field_rules) ok = check_settings_field(s, r) && ok;
  if (!ok) return false;
  if (!picture_size_acceptable(s.width, s.height)) return false;
  // The limits apply to the size actually coded, after padding or halving, so the geometry is
  // derived first.
  const coded_geometry g = compute_coded_geometry(s);
  if (!coded_size_in_limits(g.width, g.height)) return false;
  if (!input_format_supported(s.input_format, s.simd_mode)) return false;
  // The frame rate is known to be positive here, so a refusal means that an adapting mode has a
  // buffer shorter than one frame, for example rc_buf_s of 0.
  return rc_window_acceptable(s.comp_mode, s.rc_buf_s, s.fps_rate, s.fps_scale);
}

}  // namespace vuk
