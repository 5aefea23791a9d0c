// The stage table of the library: one named entry per stage operation.
#include "analysis/analysis_driver.h"
#include "analysis/frame_analysis.h"
#include "encoder/stage_seams.h"
#include "entropy/frame_partitions.h"
#include "entropy/partition_coder.h"
#include "motion/field_writeout.h"
#include "motion/frame_motion.h"
#include "motion/motion_analysis.h"
#include "motion/ref_index_costs.h"
#include "motion/side_info_coder.h"
#include "pattern/block_patterns.h"
#include "predict/frame_pass.h"
#include "predict/pred_context.h"
#include "transform/frame_transform.h"

namespace vuk {

// Binds each stage operation to a library function of the same name and hands out the finished
// table by reference. Nothing is computed or called here: set-up and the frame driver reach the
// modules later, through the pointers. The names are unqualified, so analyse_frame_motion is
// looked up in vuk itself and not in the nested standin namespace. Every caller gets the same
// table, which holds no encoder state, so the state travels in the context arguments of each call.
const encoder_stage_ops& library_stage_ops() {
  // Designated initialisers must follow the declaration order of encoder_stage_ops, so a new entry
  // goes at the same place in both. A function whose signature differs from its entry's fails to
  // compile, but an entry left out silently becomes a null pointer and breaks only when a stage
  // calls it. As a local static the table is initialised once, even if several threads make the
  // first call together.
  static const encoder_stage_ops ops{
      .init_block_pattern_tables = init_block_pattern_tables,
      .init_pred_context = init_pred_context,
      .predict_frame_band = predict_frame_band,
      .pad_frame_band = pad_frame_band,
      .partition_coders_mem_size = partition_coders_mem_size,
      .init_partition_coders = init_partition_coders,
      .set_coders_quant_scaling = set_coders_quant_scaling,
      .set_coders_depth_param = set_coders_depth_param,
      .set_coders_side_info_base = set_coders_side_info_base,
      .set_coders_pattern_set = set_coders_pattern_set,
      .copy_plane_params_to_coders = copy_plane_params_to_coders,
      .coder_band_plane_tables = coder_band_plane_tables,
      .set_coders_recon_planes = set_coders_recon_planes,
      .encode_frame_partitions = encode_frame_partitions,
      .get_partition_groups = get_partition_groups,
      .init_side_info_coders = init_side_info_coders,
      .side_info_coders_extra_mem_size = side_info_coders_extra_mem_size,
      .side_info_motion_field_ref = side_info_motion_field_ref,
      .reset_side_info_contexts = reset_side_info_contexts,
      .encode_partition_side_info = encode_partition_side_info,
      .frame_analysis_init = frame_analysis_init,
      .frame_analysis_mem_size = frame_analysis_mem_size,
      .run_frame_analysis = run_frame_analysis,
      .run_frame_analysis_worker = run_frame_analysis_worker,
      .get_frame_ref_level = get_frame_ref_level,
      .set_visual_weight = set_visual_weight,
      .set_ref_num = set_ref_num,
      .set_no_ref_modulation = set_no_ref_modulation,
      .set_color_scaling = set_color_scaling,
      .set_quant_scaling = set_quant_scaling,
      .set_bit_depth_value = set_bit_depth_value,
      .set_transform_mode = set_transform_mode,
      .link_motion_analysis = link_motion_analysis,
      .get_coder_parameters = get_coder_parameters,
      .get_analysis_slice_data = get_analysis_slice_data,
      .set_frame_buffer_planes = set_frame_buffer_planes,
      .get_residual_picture = get_residual_picture,
      .get_residual_ref_list = get_residual_ref_list,
      .get_prediction_picture = get_prediction_picture,
      .motion_analysis_mem_size = motion_analysis_mem_size,
      .motion_analysis_init = motion_analysis_init,
      .replicate_motion_settings = replicate_motion_settings,
      .set_motion_quant_scaling = set_motion_quant_scaling,
      .link_prediction_contexts = link_prediction_contexts,
      .reset_ref_index_contexts = reset_ref_index_contexts,
      .analyse_frame_motion = analyse_frame_motion,
      .read_intra_countdown = read_intra_countdown,
      .set_keyint_countdown = set_keyint_countdown,
      .write_block_maps = write_block_maps,
      .get_prediction_motion_field = get_prediction_motion_field,
      .get_coding_motion_field = get_coding_motion_field,
      .swap_analysis_motion_fields = swap_analysis_motion_fields,
      .frame_transform_size = frame_transform_size,
      .init_frame_transform = init_frame_transform,
      .bind_frame_transform_planes = bind_frame_transform_planes,
      .run_frame_transform = run_frame_transform,
  };
  // The reference stays valid for the rest of the program, so a handle can keep the table's
  // address without owning it. The table is const and shared between handles: to replace a stage,
  // copy the struct, change the entry in the copy and point the handle at that.
  return ops;
}

}  // namespace vuk
