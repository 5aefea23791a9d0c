// The per-frame driver: thread 0 runs ve_process_enc_frame, every worker the
// same stages in encode_frame_worker. Thread 0 alone keeps the reference
// list, the frame fields, the packet and rate control; everything it writes
// for the workers is written before a barrier that they pass before reading.
#include <cstring>

#include "encoder/encoder_handle.h"

namespace vuk {

namespace {

// The settings a road reads, copied by every thread right after the frame's
// first barrier: the caller may rewrite the record (ve_mod_compr_set) as soon
// as thread 0 has returned, which can be before a worker has left the
// frame's last barrier.
struct frame_settings {
  int32_t keyint;
  int32_t min_key_distance;
  int32_t metrics;
  int32_t search[4];  // me_mode, sub_me_mode, quarter_pel, chroma_me

  explicit frame_settings(const encoder_settings& s)
      : keyint(s.keyint),
        min_key_distance(s.min_key_distance),
        metrics(s.metrics),
        search{s.me_mode, s.sub_me_mode, s.quarter_pel, s.chroma_me} {}
};

// A barrier of the driver itself; true when the calling worker must stop.
bool frame_barrier(encoder_handle& h, int t) {
  ++h.stage_waits[t];
  return barrier_sync(&h.threads[t].sync) != 0;
}

struct frame_road {
  encoder_handle& h;
  const encoder_stage_ops& ops;
  int t;
  bool main;  // thread 0
  thread_sync* sync;
  const frame_planes* source;  // the input's 16-bit planes
  frame_planes* cur;           // the frame being reconstructed
  uint8_t* packet;             // thread 0 only
  frame_settings settings;
  bool dropped = false;  // thread 0: the frame's packet would not fit

  void analyse(int32_t kind) {
    if (main) {
      ops.run_frame_analysis(&h.analysis, sync, source, kind);
    } else {
      ops.run_frame_analysis_worker(&h.analysis.contexts[t], sync, source, kind);
    }
  }

  // Thread t codes group thread_map[t] (thread 0: group 0); a thread without
  // a group only keeps the barrier count.
  partition_coder* group_coders() {
    const int32_t group = main ? 0 : h.thread_map[t];
    if (!main && group == 0) return nullptr;
    return &h.coders[group * h.partitions_per_group];
  }

  void code_partitions(const analysis_slice_table* slice_data, int32_t mode) {
    partition_coder* coders = group_coders();
    ops.encode_frame_partitions(coders ? coders : &h.coders[0], sync, slice_data, &h.partitions,
                                ops.get_coding_motion_field(&h.motion[0]),
                                coders ? mode : partitions_idle);
  }

  // The reference level of the decided picture enters the list; a level the
  // list cannot keep starts the list afresh rather than leave it unusable.
  void update_references() {
    h.frame_ref_level = static_cast<uint32_t>(ops.get_frame_ref_level(&h.analysis));
    if (update_reference_list(&h.pool, h.frame_ref_level) != 0) {
      reset_reference_list(&h.pool);
      update_reference_list(&h.pool, 0);
    }
  }

  // Decides before a byte is written: a partition cut short at its coder's
  // hard end, or a packet beyond 32 bits, drops the frame (nothing written,
  // length 0); run() then forces the next frame to be a key frame.
  void write_packet() {
    const int partitions = 1 << h.settings.log2_partitions;
    uint8_t header[max_sequence_header_bytes];
    const int header_bytes =
        h.key_frame ? write_sequence_header(header, h.settings, static_cast<int32_t>(h.width_pad),
                                            static_cast<int32_t>(h.height_pad))
                    : 0;
    const uint64_t length = frame_packet_length(h.partitions, partitions, header_bytes);
    if (length == 0) {
      dropped = true;
      h.packet_length = 0;
      return;
    }
    uint8_t* p = packet;
    *p++ = compose_flags_byte(h.frame_ref_level, h.key_frame, h.intra_frame);
    std::memcpy(p, header, static_cast<size_t>(header_bytes));
    p += header_bytes;
    p += write_partition_container(p, h.partitions, partitions);
    h.packet_length = static_cast<uint32_t>(p - packet);
  }

  // The reconstruction, whose borders then become what the next pictures'
  // prediction reads beyond its edges, as the decoder's reference does.
  void reconstruct(int32_t mode) {
    ops.run_frame_transform(&h.transform[t], sync, cur, mode);
    ops.pad_frame_band(&h.prediction[t], cur);
  }

  void key_road() {
    if (main) {
      h.key_frame = 1;
      reset_reference_list(&h.pool);
    }
    ops.reset_ref_index_contexts(&h.motion[t]);
    ops.set_frame_buffer_planes(&h.analysis.contexts[t], cur);
    analyse(analysis_key);
    if (main) update_references();
    code_partitions(ops.get_analysis_slice_data(&h.analysis), partitions_key);
    reconstruct(transform_intra);
    if (main) {
      write_packet();
      ++h.frames_since_key;
      ops.set_keyint_countdown(&h.motion[0], settings.keyint);
    }
  }

  void intra_road(const block_maps_layout* motion_field) {
    ops.predict_frame_band(&h.prediction[t], sync, get_reference_list(&h.pool), motion_field, cur);
    if (main) {
      if (int64_t{h.frames_since_key} >= settings.min_key_distance) {
        h.key_frame = 1;
        h.frames_since_key = 1;
        reset_reference_list(&h.pool);
      } else {
        h.intra_frame = 1;
        ++h.frames_since_key;
      }
    }
    ops.reset_ref_index_contexts(&h.motion[t]);
    analyse(analysis_intra);
    ops.pad_frame_band(&h.prediction[t], ops.get_residual_picture(&h.analysis));
    if (main) update_references();
    // Thread 0 set intra_frame before the analysis's barriers.
    code_partitions(ops.get_analysis_slice_data(&h.analysis),
                    h.intra_frame ? partitions_intra : partitions_key);
    reconstruct(transform_intra);
    if (main) {
      write_packet();
      ops.set_keyint_countdown(&h.motion[0], settings.keyint);
    }
  }

  void inter_road() {
    if (partition_coder* coders = group_coders()) ops.set_coders_recon_planes(coders, cur);
    code_partitions(nullptr, partitions_side_info);
    ops.predict_frame_band(&h.prediction[t], sync, get_reference_list(&h.pool),
                           ops.side_info_motion_field_ref(h.side_info), cur);
    analyse(analysis_inter);
    ops.pad_frame_band(&h.prediction[t], ops.get_residual_picture(&h.analysis));
    if (main) update_references();
    code_partitions(ops.get_analysis_slice_data(&h.analysis), partitions_residual);
    ops.swap_analysis_motion_fields(&h.motion[t]);
    reconstruct(transform_inter);
    if (main) {
      write_packet();
      ++h.frames_since_key;
    }
  }

  void predicted_road() {
    analyse(analysis_pre);
    ops.set_frame_buffer_planes(&h.analysis.contexts[t], cur);
    int32_t decision =
        ops.analyse_frame_motion(&h.motion[t], sync, input_analysis_planes(&h.input[0]),
                                 get_reference_list(&h.pool), settings.search);
    frame_barrier(h, t);
    ops.write_block_maps(&h.motion[t], sync);
    const block_maps_layout* motion_field = ops.get_prediction_motion_field(&h.motion[0]);
    ops.predict_frame_band(&h.prediction[t], sync, ops.get_residual_ref_list(&h.analysis),
                           motion_field, ops.get_prediction_picture(&h.analysis));
    // Thread 0 left its decision in context 0 before the barrier above.
    if (!main) decision = ops.read_intra_countdown(&h.motion[0]);
    if (decision == 0) {
      intra_road(motion_field);
    } else {
      inter_road();
    }
  }

  // Everything after the frame's first barrier.
  void run() {
    if (main) {
      ops.set_visual_weight(&h.analysis, rc_get_quality(h.rc));
      swap_current_reference(&h.pool);
    }
    // Every thread takes this test itself: thread 0 changes the two fields
    // only after later barriers.
    const bool key = h.frames_since_key == 0 || settings.keyint == 0;
    // The motion-search planes, which set-up left, are zeroed before the
    // first predicted picture, each thread its share; the input stage's
    // barriers order the shares before the motion analysis, and every
    // thread has read the mark before thread 0 clears it behind them.
    const bool search_planes_due = !key && h.pool.list.search_planes_pending != 0;
    if (search_planes_due) zero_pool_share(&h.pool, pool_runs::search_planes, t, h.thread_count);
    prepare_input_frame(&h.input[t], h.current_picture, sync);
    if (main && search_planes_due) h.pool.list.search_planes_pending = 0;
    source = input_picture_planes(&h.input[0]);
    cur = get_current_frame(&h.pool);
    if (main) {
      h.key_frame = 0;
      h.intra_frame = 0;
    }
    if (key) {
      key_road();
    } else {
      predicted_road();
    }
    if (settings.metrics) {
      // Thread 0 set key_frame before the stages' barriers.
      measure_band_error(h.metrics, *source, *cur, h.key_frame ? class_key : class_other, t);
      frame_barrier(h, t);
    }
    // A dropped frame leaves the decoder one frame behind the references:
    // the next frame is a key frame, on every thread (they test the field
    // after the next frame's first barrier).
    if (main && dropped) h.frames_since_key = 0;
  }
};

frame_road road_of(encoder_handle& h, int t, uint8_t* packet) {
  return frame_road{h,
                    *h.ops,
                    t,
                    t == 0,
                    &h.threads[t].sync,
                    nullptr,
                    nullptr,
                    packet,
                    frame_settings(h.settings)};
}

}  // namespace

bool encode_frame_worker(thread_record* record) {
  auto& h = *static_cast<encoder_handle*>(record->handle);
  const int t = static_cast<int>(record->thread_index);
  // The stop code is seen at the frame's first barrier.
  if (frame_barrier(h, t)) return false;
  road_of(h, t, nullptr).run();
  return true;
}

void encoder_worker_main(thread_record* record) {
  auto& h = *static_cast<encoder_handle*>(record->handle);
  zero_setup_share(h, static_cast<int32_t>(record->thread_index));
  // No stop code can be meant for this barrier: thread 0 is still in set-up.
  // One read now could see the code meant for the next barrier.
  barrier_sync(&record->sync);
  while (encode_frame_worker(record)) {
  }
}

uint32_t encode_frame(encoder_handle* h, const void* picture, int32_t* key_frame, uint8_t* packet) {
  if (!h || h->state != handle_running || !picture || !packet) return 0;
  h->current_picture = picture;
  frame_barrier(*h, 0);
  frame_road road = road_of(*h, 0, packet);
  road.run();
  ++h->frame_counter;
  // Rate control sees a dropped frame as a non-key frame of length 0.
  const int32_t key = road.dropped ? 0 : static_cast<int32_t>(h->key_frame);
  rc_update(h->rc, h->packet_length, key);
  if (key_frame) *key_frame = key;
  return h->packet_length;
}

}  // namespace vuk
