// Settings changes of a running encoder: quality fields and the caller's
// picture format and pitches.
#include <cstring>

#include "encoder/encoder_handle.h"

namespace vuk {

namespace {

encoder_handle* running(encoder_handle* h) { return h && h->state == handle_running ? h : nullptr; }

}  // namespace

// Merges into a copy of the current settings, taking from the caller only the listed fields and
// the statistics file name. A field that breaks its rule falls back to its previous value while
// the others still take effect.
void change_running_settings(encoder_handle* handle, const encoder_settings* settings) {
  encoder_handle* h = running(handle);
  if (!h || !settings) return;
  const encoder_settings before = h->settings;
  encoder_settings s = before;
  for (const settings_field f : running_change_fields()) s.*f = settings->*f;
  std::memcpy(s.vbr_stat_f, settings->vbr_stat_f, sizeof(s.vbr_stat_f));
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
  // Must follow the automatic partition count, which it replaces in a first pass; it also zeroes
  // again the motion fields the caller may just have set.
  apply_first_pass_override(h->settings, h->thread_count);
}

void change_input_format(encoder_handle* handle, int32_t code) {
  encoder_handle* h = running(handle);
  if (!h) return;
  // The code is recorded only if a converter was selected, so the settings keep naming the one in
  // use.
  if (select_input_converter(h->input, code)) h->settings.input_format = code;
}

void change_input_pitches(encoder_handle* handle, const int32_t* pitches, int32_t count) {
  encoder_handle* h = running(handle);
  if (!h || !pitches || count < 1) return;
  set_input_pitch(h->input, pitches, count);
}

}  // namespace vuk
