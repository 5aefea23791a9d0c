// Settings changes of a running encoder: quality fields and the caller's
// picture format and pitches.
#include <cstring>

#include "encoder/encoder_handle.h"

namespace vuk {

namespace {

encoder_handle* running_handle(void* handle) {
  auto* h = static_cast<encoder_handle*>(handle);
  return h && h->state == handle_running ? h : nullptr;
}

// The fields from bitrate through nominal_range that a running encoder
// cannot change: the modules were laid out for them.
void keep_setup_fields(encoder_settings& s, const encoder_settings& setup) {
  s.comp_mode = setup.comp_mode;
  s.log2_partitions = setup.log2_partitions;
  s.auto_partitions = setup.auto_partitions;
  s.first_pass_mode = setup.first_pass_mode;
  s.ref_num = setup.ref_num;
}

}  // namespace

}  // namespace vuk

using namespace vuk;

extern "C" {

VUK1ENC_API void ve_mod_compr_set(void* handle, const encoder_settings* settings) {
  encoder_handle* h = running_handle(handle);
  if (!h || !settings) return;
  const encoder_settings before = h->settings;
  encoder_settings s = before;
  // Fields bitrate .. nominal_range, in record order; input_format and
  // everything after it keep their set-up values.
  constexpr size_t first = offsetof(encoder_settings, bitrate);
  constexpr size_t last = offsetof(encoder_settings, input_format);
  std::memcpy(reinterpret_cast<char*>(&s) + first, reinterpret_cast<const char*>(settings) + first,
              last - first);
  keep_setup_fields(s, before);
  for (const settings_rule& r : settings_field_rules()) {
    if (!check_settings_field(s, r)) s.*r.field = before.*r.field;
  }
  h->settings = s;

  select_input_converter(h->input, s.input_format);
  push_quality_settings(*h);
  h->ops->set_motion_quant_scaling(h->motion, s.quantizaton_scaling);
  set_input_interlaced(h->input, s.interlaced);
  if (s.comp_mode == comp_fixed_quality) h->rc.int_quality = s.viz_dist;
  // The same rules as at set-up on unchanged inputs: the partition count stays.
  if (s.auto_partitions) {
    h->settings.log2_partitions = auto_log2_partitions(s.width, s.height, s.fps_rate, s.fps_scale);
  }
  apply_first_pass_override(h->settings, h->thread_count);
}

VUK1ENC_API void ve_set_input_format(void* handle, int32_t code) {
  encoder_handle* h = running_handle(handle);
  if (!h) return;
  if (select_input_converter(h->input, code)) h->settings.input_format = code;
}

VUK1ENC_API void ve_set_input_pitch(void* handle, const int32_t* pitches, int32_t count) {
  encoder_handle* h = running_handle(handle);
  if (!h || !pitches || count < 1) return;
  set_input_pitch(h->input, pitches, count);
}

}  // extern "C"
