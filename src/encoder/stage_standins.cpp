#include <algorithm>

#include "encoder/stage_standins.h"

#include "analysis/frame_analysis.h"
#include "core/border.h"
#include "core/geometry.h"
#include "core/kernel_set.h"
#include "encoder/stage_seams.h"
#include "encoder/standin_streams.h"
#include "entropy/frame_partitions.h"
#include "entropy/partition_coder.h"
#include "motion/field_writeout.h"
#include "motion/motion_analysis.h"
#include "motion/ref_index_costs.h"
#include "pattern/block_patterns.h"
#include "predict/pred_context.h"
#include "transform/frame_transform.h"

namespace vuk {

namespace {

// Barrier passes of the stand-in stages, as the real stages pass them.
constexpr int motion_barriers = 1;
constexpr int prediction_barriers = 3;

// The frame analysis: 32 waits for a key frame, 31 for an intra frame or an
// inter frame's residual, 22 for the pre-analysis.
int analysis_barriers(int32_t kind) {
  if (kind == analysis_key) return 32;
  return kind == analysis_pre ? 22 : 31;
}

void pass_barriers(thread_sync* sync, int n) {
  for (int i = 0; i < n; ++i) barrier_sync(sync);
}

// --- Prediction -------------------------------------------------------------

// The record is the real one; these passes ignore it until the encoder has
// real motion fields and a real reconstruction.
void predict_frame_band(pred_context*, thread_sync* sync, reference_list*, const void*,
                        frame_planes*) {
  pass_barriers(sync, prediction_barriers);
}

void pad_frame_band(pred_context*, frame_planes*) {}

// --- Side information -----------------------------------------------------

uint8_t* init_side_info_coders(side_info_coder* coders, uint8_t* next, int32_t, int32_t, int32_t) {
  for (int i = 0; i < max_partitions; ++i) coders[i] = side_info_coder{};
  return next;
}
int64_t side_info_coders_extra_mem_size(int32_t, int32_t) { return 0; }
// Until the side-information coding exists, a partition's side information
// is empty: its reset and its coding touch nothing.
void reset_side_info_contexts(side_info_coder*, uint32_t, const void*) {}
void encode_partition_side_info(side_info_coder*, uint32_t, const void*, range_encoder*) {}
const void* side_info_motion_field_ref(side_info_coder* coders) { return coders[0].motion_field; }

// --- Frame analysis ---------------------------------------------------------

// The source picture's 16-bit planes and their geometry, for the means of
// its blocks.
struct block_means {
  const frame_planes* source;
  int32_t cols;
  int32_t pitch[3];
};

// The rounded mean of a block of the source: 16x16 luma, 8x8 chroma.
int16_t mean_of_block(const void* user, int plane, int64_t block) {
  const auto& m = *static_cast<const block_means*>(user);
  const int32_t n = plane == plane_luma ? 16 : 8;
  const int64_t col = block % m.cols, row = block / m.cols;
  const int16_t* p = m.source->planes[plane][0] + row * n * m.pitch[plane] + col * n;
  int32_t sum = 0;
  for (int32_t y = 0; y < n; ++y, p += m.pitch[plane])
    for (int32_t x = 0; x < n; ++x) sum += p[x];
  const int32_t count = n * n;
  return static_cast<int16_t>(sum >= 0 ? (sum + count / 2) / count : -((count / 2 - sum) / count));
}

// The activity word of every stand-in node: the finest base the depth
// allows.
constexpr uint32_t standin_activity = 0;

// The decisions of a thread's run until the analysis is built: every block
// one flat node per plane, at the mean of its source block in key and intra
// frames, the inter node without values in an inter frame's residual; the
// pre-analysis decides nothing. Each thread writes its own buffers.
void write_standin_decisions(frame_analysis_context& c, const frame_planes* source, int32_t kind) {
  if (kind == analysis_pre || !c.slice_table) return;
  const analysis_slice_table& table = *c.slice_table;
  int32_t partitions = 0;
  while (partitions < max_partitions && table.stream_buffer[0][partitions][0]) ++partitions;
  const int32_t width = static_cast<int32_t>(c.planes[plane_luma].level_width[0]);
  const int32_t height = static_cast<int32_t>(c.planes[plane_luma].level_height[0]);
  const block_means means{
      source,
      width / 16,
      {level_pitch(width, 0, 0), level_pitch(width, 0, 1), level_pitch(width, 0, 1)}};
  standin_source src{};
  src.form = standin_form::flat;
  src.inter = kind == analysis_inter;
  src.activity = standin_activity;
  src.block_value = mean_of_block;
  src.user = &means;
  const int64_t first = int64_t{c.run_start_row} * means.cols + c.run_start_col;
  write_standin_streams(table, static_cast<int32_t>(c.thread_index), first, c.run_mb_count,
                        partitions, means.cols, height / 16, src);
}

// The analysis stages themselves: they decide every block flat and leave the
// reference level at its starting 0.
void run_frame_analysis(frame_analysis_block* block, thread_sync* sync, const frame_planes* source,
                        int32_t kind) {
  write_standin_decisions(block->contexts[0], source, kind);
  pass_barriers(sync, analysis_barriers(kind));
}
void run_frame_analysis_worker(frame_analysis_context* ctx, thread_sync* sync,
                               const frame_planes* source, int32_t kind) {
  write_standin_decisions(*ctx, source, kind);
  pass_barriers(sync, analysis_barriers(kind));
}

// --- Motion analysis --------------------------------------------------------

// The searches and the decision: every superblock of the thread's run whole
// with no motion, and every frame inter until the countdown runs out.
int32_t analyse_frame_motion(motion_analysis_context* ctx, thread_sync* sync, uint8_t* const*,
                             reference_list*, const int32_t*) {
  write_trivial_motion_field(ctx);
  pass_barriers(sync, motion_barriers);
  if (ctx->band_flag != band_whole && ctx->band_flag != band_top) return 0;
  ctx->intra_countdown = std::max(ctx->intra_countdown - 1, 0);
  return ctx->intra_countdown;
}

constexpr encoder_stage_ops standin_ops{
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

}  // namespace

const encoder_stage_ops& standin_stage_ops() { return standin_ops; }

}  // namespace vuk
