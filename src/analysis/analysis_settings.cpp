// Setters, accessors and the motion-analysis link of the frame analysis.
#include <algorithm>
#include <iterator>

#include "analysis/frame_analysis.h"

namespace vuk {

namespace {

// Contexts 0..T-1 as set-up left them (none before the first set-up).
template <class F>
void for_each_context(frame_analysis_block* block, F&& f) {
  // The count comes from context 0 alone and is capped at max_threads. While it is 0 the loop does
  // nothing, so a value set then is dropped, not kept for later.
  const uint32_t t_count = std::min<uint32_t>(block->contexts[0].thread_count, max_threads);
  for (uint32_t t = 0; t < t_count; ++t) f(block->contexts[t]);
}

// The field is a template argument, so one body serves each context-wide setter and gives all
// threads' contexts the same value.
template <uint32_t frame_analysis_context::*field>
void set_context_field(frame_analysis_block* block, uint32_t value) {
  for_each_context(block, [&](frame_analysis_context& c) { c.*field = value; });
}

template <uint32_t plane_analysis_context::*field>
void set_plane_field(frame_analysis_block* block, int32_t value) {
  for_each_context(block, [&](frame_analysis_context& c) {
    for (plane_analysis_context& p : c.planes) p.*field = static_cast<uint32_t>(value);
  });
}

}  // namespace

// The weight grows with the square of quality up to 220 and stays flat above: 100 gives (104 * 104
// - 1) >> 4 = 675, while 220 and 500 both give 3135.
void set_visual_weight(frame_analysis_block* block, int32_t quality) {
  // 64-bit square: the result is that of 32-bit arithmetic wherever that
  // does not overflow (rate control hands 0..500).
  const int64_t q = int64_t{std::min(quality, 220)} + 4;
  // Subtracting 1 before the shift makes quality 0 come out as 0; 16 >> 4 would be 1.
  set_context_field<&frame_analysis_context::visual_weight>(
      block, static_cast<uint32_t>((q * q - 1) >> 4));
}

void set_ref_num(frame_analysis_block* block, int32_t value) {
  set_context_field<&frame_analysis_context::ref_num>(block, static_cast<uint32_t>(value));
}
void set_no_ref_modulation(frame_analysis_block* block, int32_t flag) {
  set_context_field<&frame_analysis_context::no_ref_modul>(block, static_cast<uint32_t>(flag));
}
void set_color_scaling(frame_analysis_block* block, int32_t value) {
  set_context_field<&frame_analysis_context::color_scaling>(block, static_cast<uint32_t>(value));
}
void set_quant_scaling(frame_analysis_block* block, int32_t value) {
  set_plane_field<&plane_analysis_context::quant_scaling>(block, value);
}
// The value goes to min_quant_index of all three planes, whatever the setter's name suggests.
void set_bit_depth_value(frame_analysis_block* block, int32_t value) {
  set_plane_field<&plane_analysis_context::min_quant_index>(block, value);
}

// The mode and the first-pass function chosen from it are written together; changing tr_mode alone
// would leave a function picked for the former mode.
void set_transform_mode(frame_analysis_block* block, int32_t mode) {
  for_each_context(block, [&](frame_analysis_context& c) {
    for (int plane = 0; plane < 3; ++plane) {
      c.planes[plane].tr_mode = static_cast<uint32_t>(mode);
      c.planes[plane].first_pass_function = select_first_pass(mode, plane);
    }
  });
}

// A null link returns early and leaves any earlier link in place. The contexts keep the pointer
// itself, so the link must outlive their use of it. The map addresses are copied as they stand
// now, so this belongs after the layout and has to be repeated if the buffers move.
void link_motion_analysis(frame_analysis_block* block, motion_analysis_link* link) {
  if (!link) return;
  for_each_context(block, [&](frame_analysis_context& c) { c.motion_analysis = link; });
  const frame_analysis_context& c0 = block->contexts[0];
  const plane_analysis_context& luma = c0.planes[plane_luma];
  // Position is the only label a map has in the link, so this order must not change; it matches
  // the rows of energy_maps.
  uint32_t* const luma_maps[linked_luma_maps] = {
      luma.energy_l1,       luma.energy_l2,       luma.energy_l3,       luma.energy_l4,
      luma.energy_l1_at_l2, luma.energy_l1_at_l3, luma.energy_l2_at_l3, luma.energy_l1_at_l4,
      luma.energy_l2_at_l4, luma.energy_l3_at_l4, luma.energy_sum,      luma.mb_weight,
  };
  // out ends just past the luma maps, so plane_cr's follow and then plane_cb's. With 12 luma and 6
  // chroma slots they start at 12 and 18.
  uint32_t** out = std::copy(std::begin(luma_maps), std::end(luma_maps), link->analysis_maps);
  for (int plane : {plane_cr, plane_cb}) {
    const plane_analysis_context& p = c0.planes[plane];
    // The level-4 energies are left out, as chroma has none; energy_sum exists for chroma but is
    // not handed over.
    uint32_t* const chroma_maps[linked_chroma_maps] = {
        p.energy_l1,       p.energy_l2,       p.energy_l3,
        p.energy_l1_at_l2, p.energy_l1_at_l3, p.energy_l2_at_l3,
    };
    out = std::copy(std::begin(chroma_maps), std::end(chroma_maps), out);
  }
  link->weight4_map = c0.brightness_weight[0];
  link->weight8_map = c0.brightness_weight[1];
  link->weight16_map = c0.brightness_weight[2];
  // A macroblock is 16 >> 4 = 1 sample wide at this level.
  link->luma_level4_plane = luma.source_pyramid[4];
  std::copy(std::begin(c0.motion_cost_slots), std::end(c0.motion_cost_slots),
            link->motion_cost_slots);
}

const analysis_slice_table* get_analysis_slice_data(frame_analysis_block* block) {
  return &block->slice_table;
}

const frame_planes* get_coder_parameters(frame_analysis_block* block) {
  return &block->contexts[0].coder_planes;
}

// This binds a single context, so it has to be called for each one in use, before
// set_mb_positions, which asserts that level 0 is set.
void set_frame_buffer_planes(frame_analysis_context* ctx, const frame_planes* frame) {
  for (int plane = 0; plane < 3; ++plane) {
    plane_analysis_context& p = ctx->planes[plane];
    p.prediction_pyramid[0] = frame->planes[plane][0];
    // Only level 0 comes from the frame; the level context was given the other levels from
    // prediction_pyramid at set-up.
    int16_t* const bases[4] = {frame->planes[plane][0], nullptr, nullptr, nullptr};
    if (plane == plane_luma) {
      repoint_luma_reference_planes(&p.level_context, bases);
    } else {
      repoint_chroma_reference_planes(&p.level_context, bases);
    }
  }
}

frame_planes* get_residual_picture(frame_analysis_block* block) { return &block->residual_picture; }
reference_list* get_residual_ref_list(frame_analysis_block* block) {
  return &block->residual_ref_list;
}
frame_planes* get_prediction_picture(frame_analysis_block* block) {
  return &block->prediction_picture;
}
// Reads context 0 only, so a level held in another context does not show here.
int32_t get_frame_ref_level(frame_analysis_block* block) {
  return static_cast<int32_t>(block->contexts[0].frame_ref_level);
}

}  // namespace vuk
