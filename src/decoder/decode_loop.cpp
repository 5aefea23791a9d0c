// The frame loop. Thread 0 (the caller of vd_process_dec_frame) decides
// everything about a packet before the first barrier: a packet it refuses,
// and a one-byte packet with no output to write, never wake a worker. A
// packet that passes wakes every worker, and from then on all threads take
// the same barriers: every decision that changes the path (the packet kind,
// the error flag) is written by thread 0 before a barrier and read by the
// others after it.
#include "decoder/decoder_handle.h"
#include "decoder/partition_driver.h"
#include "transform/transform_modes.h"

namespace vuk {

namespace {

// One thread's part of a packet that woke the workers.
struct packet_road {
  decoder_handle& h;
  int t;
  thread_sync* sync;
  uint64_t calls_at_start;

  packet_road(decoder_handle& handle, int thread)
      : h(handle),
        t(thread),
        sync(&handle.threads[thread].sync),
        calls_at_start(testing_hooks::barrier_calls()) {}

  bool wait() { return barrier_sync(sync) != 0; }

  // Thread 0 decodes group 0; a worker the group the map gives it, if any.
  uint32_t group() const { return t == 0 ? 0 : h.thread_map[t]; }
  bool has_group() const { return t == 0 || group() != 0; }
  partition_decoder* group_first() { return &h.partitions[group() * h.partitions[0].group_size]; }

  // One pass over the partitions of this thread's group; a thread without a
  // group keeps the pass's barrier only.
  uint32_t decode_partitions(int32_t mode) {
    const uint32_t first = group() * h.partitions[0].group_size;
    return decode_frame_partitions(&h.partitions[first], sync, h.sizes,
                                   has_group() ? mode : decode_pass_idle, first, *h.ops);
  }

  // Key and intra pictures: one pass. Only thread 0 touches the frame pool
  // and the error flag.
  frame_planes* single_pass() {
    wait();
    if (t == 0) swap_current_reference(&h.pool);
    const uint32_t partition_errors =
        decode_partitions(h.packet.intra_frame ? decode_pass_intra : decode_pass_key);
    wait();
    frame_planes* frame = get_current_frame(&h.pool);
    if (t == 0) {
      // A refused update leaves the list unusable until the next key
      // packet resets it; the error flag keeps every packet away until then.
      h.error_flag = partition_errors +
                     static_cast<uint32_t>(update_reference_list(&h.pool, h.packet.ref_level));
    }
    wait();
    if (h.error_flag == 0) {
      run_frame_transform(&h.transform[t], sync, frame, transform_intra);
      h.ops->pad_frame_band(&h.prediction[t], frame);
    }
    return frame;
  }

  // Predicted pictures: the side information of every partition, the
  // prediction it gives decimated into the reference levels, then the
  // residual over it. Only thread 0 touches the frame pool, the error flag
  // and the motion-field pair.
  frame_planes* two_pass() {
    if (t == 0) swap_current_reference(&h.pool);
    const uint32_t side_info_errors = decode_partitions(decode_pass_side_info);
    frame_planes* frame = get_current_frame(&h.pool);
    if (t == 0) h.error_flag = side_info_errors;
    wait();
    if (h.error_flag != 0) return frame;
    if (has_group()) set_decoders_picture_planes(group_first(), frame);
    h.ops->predict_frame_band(&h.prediction[t], sync, get_reference_list(&h.pool),
                              h.ops->current_motion_field(&h.side_info[0]), frame);
    run_frame_transform(&h.transform[t], sync, frame, transform_decimate);
    // Every thread has passed the prediction's last barrier: the list is read.
    if (t == 0)
      h.error_flag += static_cast<uint32_t>(update_reference_list(&h.pool, h.packet.ref_level));
    wait();
    if (h.error_flag != 0) return frame;
    const uint32_t residual_errors = decode_partitions(decode_pass_residual);
    if (t == 0) {
      h.error_flag = residual_errors;
      // Once per packet whose residual pass ran, whatever it found: the
      // field just decoded becomes the one the next inter picture's vectors
      // are predicted from. No thread reads the pair before the next barrier.
      h.ops->swap_motion_fields(h.side_info);
    }
    wait();
    if (h.error_flag == 0) {
      run_frame_transform(&h.transform[t], sync, frame, transform_inter);
      h.ops->pad_frame_band(&h.prediction[t], frame);
    }
    return frame;
  }

  // The picture the packet shows: the one it decodes, or for a one-byte
  // packet, which decodes nothing, the last decoded picture again.
  const frame_planes* run() {
    if (h.packet.one_byte) return get_current_frame(&h.pool);
    return h.packet.key_frame || h.packet.intra_frame ? single_pass() : two_pass();
  }

  // The output share of this thread, then the packet's last barrier.
  void finish(const frame_planes* frame) {
    if (h.error_flag == 0) run_output_converter(&h.output[t], h.output_buffer, frame);
    // Counted before the wait: the test reads it once thread 0 has returned.
    h.packet_waits[t] = static_cast<uint32_t>(testing_hooks::barrier_calls() - calls_at_start + 1);
    ++h.packets_woken[t];
    wait();
  }
};

// Thread 0's reading of the flags byte and the packet head. Returns true
// when the packet goes on to the workers; otherwise the call is answered
// with the error flag as it now stands.
bool admit_packet(decoder_handle& h, const uint8_t* packet, uint64_t size) {
  if (!packet || size == 0) {
    h.error_flag = 1;
    return false;
  }
  const uint8_t flags = packet[0];
  packet_state& p = h.packet;
  p.reserved_bits = flags & flags_reserved_mask;
  if (p.reserved_bits != 0) {
    h.error_flag |= 1;
    return false;
  }
  p.ref_level = (flags & flags_ref_level_mask) >> flags_ref_level_shift;
  if (is_one_byte_packet(flags)) {
    // Nothing beyond byte 0 is read and the reference state stays as it is;
    // the workers wake only to write the last decoded picture (there is
    // none while a key packet is awaited).
    p.one_byte = 1;
    p.one_byte_value = flags >> flags_one_byte_value_shift;
    return h.error_flag == 0 && h.output_buffer != nullptr;
  }
  p.one_byte = 0;
  p.key_frame = (flags & flags_key) ? 1 : 0;
  p.intra_frame = (flags & flags_intra) ? 1 : 0;
  p.bit7 = (flags & flags_bit7) ? 1 : 0;
  // A packet without a header while a key packet is awaited is refused here.
  parse_packet_sizes(h, packet, size, p.key_frame);
  if (h.error_flag != 0) return false;
  // The ages the side information scales its candidates by: the list's as
  // of the last update, which no one changes before the residual pass.
  if (!p.key_frame && !p.intra_frame) h.ops->load_reference_ages(h.side_info);
  if (p.key_frame) {
    // Field output is switched on by a header and off only by a new set-up.
    if (h.header.interlaced && h.output[0].interlaced == 0) set_converter_interlaced(h.output, 1);
    set_reference_capacity(&h.pool,
                           h.header.has_ref_count ? static_cast<int32_t>(h.header.ref_count) : 0);
  }
  return true;
}

}  // namespace

uint32_t decode_packet(decoder_handle* h, const uint8_t* packet, uint64_t size,
                       const int32_t* pitch, void* output) {
  if (!h || h->state != handle_running) return 1;
  decoder_handle& d = *h;
  d.output_buffer = output;
  // A pitch the slots refuse would leave the buffer's rows unknown: the
  // packet is not decoded and the decoder awaits a key packet.
  if (pitch && !set_converter_pitches(d.output, pitch, 1)) {
    d.error_flag = 1;
    d.packet_waits[0] = 0;
    return d.error_flag;
  }
  if (!admit_packet(d, packet, size)) {
    d.packet_waits[0] = 0;
    return d.error_flag;
  }
  packet_road road(d, 0);
  road.wait();
  road.finish(road.run());
  return d.error_flag;
}

void decoder_worker_main(thread_record* record) {
  auto& h = *static_cast<decoder_handle*>(record->handle);
  const int t = static_cast<int>(record->thread_index);
  zero_thread_share(h.setup_zeroing, t, static_cast<int32_t>(h.settings.threads));
  // No stop code can be meant for this barrier: thread 0 is still in set-up.
  barrier_sync(&record->sync);
  for (;;) {
    packet_road road(h, t);
    // Workers park here between packets and leave here when stopped.
    if (road.wait()) return;
    road.finish(road.run());
  }
}

}  // namespace vuk
