// Sizing, set-up and shutdown of an encoder handle.
#include <algorithm>
#include <cstring>

#include "core/kernel_set.h"
#include "encoder/encoder_handle.h"

namespace vuk {

namespace {

uint8_t* align64(uint8_t* p) {
  return reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(p) + 63) & ~uintptr_t{63});
}

// The depth parameter the coders and the analysis take for a bit-depth code.
int32_t depth_param(int32_t bit_depth_code) {
  if (bit_depth_code == 1) return 8;
  if (bit_depth_code == 2) return 0;
  return 16;
}

int32_t fast_first_pass(const encoder_settings& s) {
  return is_first_pass_mode(s.comp_mode) && s.first_pass_mode == 2 ? 1 : 0;
}

int64_t recon_copy_bytes(int64_t w, int64_t h) { return w * h + (w * h) / 2; }

// Turns the caller's size in the handle's settings copy into the coded size
// with its pads (the original size in a fast first pass) and clamps the
// reference count, as set-up and the handle's initialisation both do. The
// caller's size may be unchecked here: a size beyond 32 bits is capped.
void adopt_coded_geometry(encoder_handle& h) {
  encoder_settings& s = h.settings;
  const coded_geometry g = compute_coded_geometry(s);
  s.width = static_cast<int32_t>(std::min<int64_t>(g.width, INT32_MAX));
  s.height = static_cast<int32_t>(std::min<int64_t>(g.height, INT32_MAX));
  s.first_pass_mode = g.first_pass_mode;
  h.width_pad = static_cast<uint32_t>(g.width_pad);
  h.height_pad = static_cast<uint32_t>(g.height_pad);
  h.orig_width = static_cast<uint32_t>(g.orig_width);
  h.orig_height = static_cast<uint32_t>(g.orig_height);
  s.ref_num = std::clamp(s.ref_num, 1, max_ref_slots);
}

// Every thread record knows its handle and its index.
void bind_thread_records(encoder_handle& h) {
  for (int t = 0; t < max_threads; ++t) {
    h.threads[t].handle = &h;
    h.threads[t].thread_index = static_cast<uint32_t>(t);
  }
}

// Reads the caller's record into the handle's copy and derives what the
// modules are sized from. False refuses the pass.
bool adopt_settings(encoder_handle& h, const encoder_settings& caller) {
  if ((caller.width & 1) || (caller.height & 1)) return false;
  encoder_settings& s = h.settings;
  s = caller;
  if (!validate_encoder_settings(s)) return false;
  adopt_coded_geometry(h);

  const bool has_sse41 = probe_simd_support() == 1;
  s.simd_mode = probed_selector(s.simd_mode, has_sse41);
  h.pattern_kernels = h.ops->init_block_pattern_tables(s.simd_mode);
  // The decimations, mirrors and border extension exist only in SIMD form:
  // without SSE4.1 no selector can run a frame (the portable set serves to
  // check the SIMD set on a processor that has it).
  if (s.simd_mode == selector_refuse || !has_sse41) return false;

  int32_t t = s.threads != 0 ? s.threads : default_thread_count(s.width, s.height);
  t = limit_thread_count(s.width, s.height, t);
  s.threads = t;
  h.thread_count = t;

  if (s.auto_partitions) {
    s.log2_partitions = auto_log2_partitions(s.width, s.height, s.fps_rate, s.fps_scale);
  }
  apply_first_pass_override(s, t);
  return true;
}

}  // namespace

int64_t encoder_work_memory_size(encoder_handle& h) {
  const encoder_settings& s = h.settings;
  const encoder_stage_ops& ops = *h.ops;
  const int32_t w = s.width;
  const int32_t ht = s.height;
  const int32_t t = h.thread_count;
  const int64_t terms[work_memory_modules] = {
      static_cast<int64_t>(input_stage_mem_size(fast_first_pass(s), w, ht,
                                                static_cast<int32_t>(h.orig_width),
                                                static_cast<int32_t>(h.orig_height), t)),
      rc_mem_size(s, s.fps_rate, s.fps_scale),
      ops.partition_coders_mem_size(w, ht, t, 3),
      ops.motion_analysis_mem_size(h.motion, w, ht, t, s.ref_num),
      ops.frame_transform_size(h.transform, w, ht, t),
      ops.side_info_coders_extra_mem_size(w, ht),
      ops.frame_analysis_mem_size(&h.analysis, w, ht, t, s.log2_partitions,
                                  kernel_set_of(s.simd_mode)),
      static_cast<int64_t>(frame_pool_size(&h.pool, w, ht, 1, s.ref_num)),
      recon_copy_bytes(w, ht),
  };
  int64_t total = work_module_slack;
  for (int64_t term : terms) total += term + work_module_slack;
  return total;
}

uint8_t* layout_encoder_modules(encoder_handle& h, uint8_t* base) {
  const encoder_settings& s = h.settings;
  const encoder_stage_ops& ops = *h.ops;
  const int32_t w = s.width;
  const int32_t ht = s.height;
  const int32_t t = h.thread_count;
  h.setup_zeroing.count = 0;
  ops.init_pred_context(h.prediction, w, ht, t, s.simd_mode);
  uint8_t* next = ops.init_side_info_coders(h.side_info, base, w, ht, s.log2_partitions);
  next = init_input_stage(h.input, align64(next), w, ht, static_cast<int32_t>(h.width_pad),
                          static_cast<int32_t>(h.height_pad), t, fast_first_pass(s),
                          static_cast<int32_t>(h.orig_width), static_cast<int32_t>(h.orig_height),
                          s.simd_mode);
  next = rc_layout(h.rc, align64(next), s, s.fps_rate, s.fps_scale);
  next = ops.init_partition_coders(h.coders, align64(next), w, ht, t, s.log2_partitions,
                                   &h.setup_zeroing);
  next = ops.motion_analysis_init(h.motion, align64(next), w, ht, t, s.ref_num, &h.setup_zeroing);
  next = ops.init_frame_transform(h.transform, align64(next), w, ht, t);
  next = layout_frame_pool(&h.pool, align64(next), w, ht, 1, s.ref_num, &h.setup_zeroing);
  next = ops.frame_analysis_init(&h.analysis, align64(next), w, ht, t, s.log2_partitions, 0,
                                 kernel_set_of(s.simd_mode), &h.setup_zeroing);
  h.recon_copy = align64(next);
  return h.recon_copy + recon_copy_bytes(w, ht);
}

void push_quality_settings(encoder_handle& h) {
  const encoder_settings& s = h.settings;
  const encoder_stage_ops& ops = *h.ops;
  const int32_t depth = depth_param(s.bit_depth_code);
  ops.set_coders_depth_param(h.coders, depth);
  ops.set_bit_depth_value(&h.analysis, depth);
  ops.set_visual_weight(&h.analysis, s.viz_dist);
  ops.set_color_scaling(&h.analysis, s.color_scaling);
  ops.set_coders_quant_scaling(h.coders, s.quantizaton_scaling);
  ops.set_quant_scaling(&h.analysis, s.quantizaton_scaling);
}

void zero_setup_share(encoder_handle& h, int32_t t) {
  zero_thread_share(h.setup_zeroing, t, h.thread_count);
  zero_pool_share(&h.pool, pool_runs::planes, t, h.thread_count);
}

void set_encoder_stage_ops(encoder_handle* h, const encoder_stage_ops* ops) {
  if (h && ops && h->state != handle_running) h->ops = ops;
}

namespace {

// The pushes of set-up, in the order the modules expect them.
void push_setup_settings(encoder_handle& h) {
  const encoder_settings& s = h.settings;
  const encoder_stage_ops& ops = *h.ops;
  ops.set_ref_num(&h.analysis, s.ref_num);
  ops.set_no_ref_modulation(&h.analysis, s.no_ref_modul);
  // Each setter stores into its own module only, so their order is free.
  ops.set_coders_side_info_base(h.coders, h.side_info, ops.reset_side_info_contexts,
                                ops.encode_partition_side_info);
  ops.set_coders_pattern_set(h.coders, h.pattern_kernels);
  push_quality_settings(h);
  ops.set_transform_mode(&h.analysis, s.vuk_tr_mode);
  h.frames_since_key = 0;
  h.packet_length = 0;
  ops.link_motion_analysis(&h.analysis, &h.motion[0].link);
  ops.copy_plane_params_to_coders(h.coders, ops.get_coder_parameters(&h.analysis));
  ops.replicate_motion_settings(h.motion);
  ops.set_motion_quant_scaling(h.motion, s.quantizaton_scaling);
  ops.link_prediction_contexts(h.motion, h.prediction);
  select_input_converter(h.input, s.input_format);
  set_input_interlaced(h.input, s.interlaced);
  ops.bind_frame_transform_planes(h.transform, ops.coder_band_plane_tables(h.coders));
}

// Rate control for the pass; false when it cannot start (a second pass
// without statistics among others).
bool start_rate_control(encoder_handle& h) {
  encoder_settings& s = h.settings;
  const int64_t samples = int64_t{s.width} * s.height;
  if (s.comp_mode == comp_second_pass) {
    const uint32_t* block = s.stats_block;
    if (!block) return false;
    s.quality_level = static_cast<int32_t>(std::min<uint32_t>(block[0], INT32_MAX));
    if (!rc_init(h.rc, s, s.fps_rate, s.fps_scale, block + 2, block[1], samples)) return false;
    h.frame_counter = block[1];
    return true;
  }
  return rc_init(h.rc, s, s.fps_rate, s.fps_scale, nullptr, 0, samples) != 0;
}

// Zeroes the handle record except the context tables of the plane coders and
// of the side-information coders, nearly all of its bytes: a handle's first
// frame is a key frame (frames_since_key starts at 0), which resets the
// plane tables of each partition it codes before anything reads them, and
// a partition's first side-information pass resets its side-information
// tables first. So their pages are first touched by the threads that code
// those partitions, and tables that a run never codes with are not touched
// at all.
void zero_handle_record(encoder_handle* h) {
  auto* at = reinterpret_cast<uint8_t*>(h);
  // Zeroes up to `table` and steps over it; the tables come in address order.
  auto zero_to = [&at](void* table, size_t bytes) {
    auto* start = static_cast<uint8_t*>(table);
    zero_pages(at, start - at);
    at = start + bytes;
  };
  for (partition_coder& c : h->coders)
    for (plane_coder& pc : c.planes) zero_to(pc.contexts, sizeof(pc.contexts));
  for (side_info_coder& s : h->side_info) zero_to(s.state.contexts, sizeof(s.state.contexts));
  zero_to(h + 1, 0);
}

}  // namespace

encoder_handle* init_encoder_handle(void* block, const encoder_settings* settings) {
  if (!block) return nullptr;
  if (settings && ((settings->width & 1) || (settings->height & 1))) return nullptr;
  auto* h = reinterpret_cast<encoder_handle*>(align64(static_cast<uint8_t*>(block)));
  zero_handle_record(h);
  h->ops = &library_stage_ops();
  h->thread_map[0] = 1;
  if (settings) {
    h->settings = *settings;
    adopt_coded_geometry(*h);
  }
  h->key_frame = 1;
  bind_thread_records(*h);
  h->state = handle_unset;
  return h;
}

int64_t size_encoder_pass(encoder_handle* h, const encoder_settings* settings) {
  if (!h || !settings || h->state == handle_running) return 0;
  h->state = handle_unset;
  h->work_size = 0;
  if (!adopt_settings(*h, *settings)) return 0;
  h->work_size = encoder_work_memory_size(*h);
  h->state = handle_sized;
  return h->work_size;
}

int32_t start_encoder_pass(encoder_handle* h, void* memory) {
  if (!h || !memory || h->state != handle_sized) return 0;
  // Whatever happens below, this size query is used up.
  h->state = handle_unset;
  auto* base = static_cast<uint8_t*>(memory);
  const uint8_t* end = layout_encoder_modules(*h, base);
  if (end > base + h->work_size) return 0;

  push_setup_settings(*h);
  if (!start_rate_control(*h)) return 0;

  int32_t groups = 1;
  int32_t per_group = 1;
  h->ops->get_partition_groups(h->coders, &groups, &per_group);
  h->partitions_per_group = per_group;
  build_thread_map(h->thread_map, h->thread_count, groups);
  bind_thread_records(*h);
  std::memset(h->stage_waits, 0, sizeof(h->stage_waits));
  init_sync_records(h->thread_count, h->threads);
  if (!start_worker_threads(h->thread_count, h->threads, encoder_worker_main)) return 0;

  const encoder_settings& s = h->settings;
  metrics_init(h->metrics, s.width, s.height, static_cast<int32_t>(h->width_pad),
               static_cast<int32_t>(h->height_pad), h->thread_count, s.simd_mode);
  init_output_converter(&h->recon_slot, s.width, s.height, static_cast<int32_t>(h->width_pad),
                        static_cast<int32_t>(h->height_pad), 1, s.simd_mode);
  select_output_format(&h->recon_slot, encoder_recon_output_code);
  // The workers zero their shares before their first frame; set-up ends
  // when all shares are done.
  zero_setup_share(*h, 0);
  barrier_sync(&h->threads[0].sync);
  h->state = handle_running;
  return 1;
}

uint32_t stop_encoder(encoder_handle* h) {
  if (!h) return 0;
  if (h->state == handle_running) {
    stop_worker_threads(h->threads);
    h->state = handle_stopped;
  }
  return h->frame_counter;
}

int32_t plan_next_pass(encoder_handle* h, const encoder_settings* settings) {
  if (!h || !settings || h->state == handle_running) return -1;
  encoder_settings& s = h->settings;
  s.stats_block = settings->stats_block;
  if (!s.stats_block) return -1;
  return rc_second_pass_check(h->rc, s, s.fps_rate, s.fps_scale, s.stats_block + 2,
                              s.stats_block[1]);
}

int32_t quality_level_of(const encoder_handle* h) { return h ? h->settings.quality_level : 0; }

}  // namespace vuk
