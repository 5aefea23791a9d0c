// A running decoder held to the encoder's reconstruction: guarded picture
// buffers, the planes and outputs of each decoded packet against the
// encoder's, equal barrier waits on every thread, and a stage table that
// counts the motion-field exchanges and age copies of the predicted road
// (and can make one partition's side information fail).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "decoder/decoder_handle.h"
#include "decoder/decoder_seams.h"
#include "decoder/side_info_decoder.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/encoded_stream.h"

namespace vuk::dec_test {

constexpr size_t guard_bytes = 64;
constexpr uint8_t guard_value = 0xC3;

// A picture buffer with guard bytes on both sides.
struct guarded_buffer {
  std::vector<uint8_t> bytes;
  size_t size;
  explicit guarded_buffer(size_t n) : bytes(n + 2 * guard_bytes, guard_value), size(n) {}
  uint8_t* picture() { return bytes.data() + guard_bytes; }
  std::vector<uint8_t> contents() const {
    return {bytes.begin() + guard_bytes, bytes.begin() + guard_bytes + size};
  }
  bool guards_intact() const {
    for (size_t i = 0; i < guard_bytes; ++i) {
      if (bytes[i] != guard_value || bytes[guard_bytes + size + i] != guard_value) return false;
    }
    return true;
  }
};

// A running decoder for pictures of w x h with output code 10 unless told.
struct decoder_run {
  decoder_under_test d;
  int32_t w, h;
  int32_t code;
  bool started = false;

  // Both caller blocks are filled with `fill` before they are handed over.
  decoder_run(int32_t width, int32_t height, uint32_t threads, int32_t output_code = 10,
              uint32_t ref_count = 5, uint8_t fill = 0xA5, const decoder_stage_ops* ops = nullptr)
      : d(nullptr, fill), w(width), h(height), code(output_code) {
    decoder_settings s =
        small_settings(static_cast<uint32_t>(width), static_cast<uint32_t>(height), threads);
    s.output_format = static_cast<uint32_t>(output_code);
    s.ref_count = ref_count;
    if (ops) set_decoder_stage_ops(d.h, ops);
    started = d.start(s, 0, fill) == 1;
  }
  uint32_t threads() const { return d.h->settings.threads; }
  void set_code(int32_t c) {
    ASSERT_EQ(vd_set_output_format(d.h, c), 1);
    code = c;
  }
  uint32_t decode(const std::vector<uint8_t>& packet, guarded_buffer* out) {
    return vd_process_dec_frame(d.h, packet.data(), packet.size(), nullptr,
                                out ? out->picture() : nullptr);
  }
  coded_test::visible_planes planes() {
    return coded_test::visible_of(get_current_frame(&d.h->pool), d.h->pool.list, w, h);
  }
  // Prediction reads that the clamp box moved, over every thread's context.
  uint32_t clamps() const {
    uint32_t n = 0;
    for (uint32_t t = 0; t < threads(); ++t) n += d.h->prediction[t].clamp_count;
    return n;
  }
};

// Decodes `c` and holds planes and output to the encoder's reconstruction;
// with `both_codes` the packet is decoded a second time into the 8-bit
// output (only a key packet decodes the same twice).
inline void expect_reconstruction(decoder_run& r, const coded_test::coded_picture& c,
                                  bool both_codes) {
  guarded_buffer out16(coded_test::i420_bytes(r.w, r.h, 10));
  ASSERT_EQ(r.decode(c.packet, &out16), 0u);
  EXPECT_TRUE(r.planes() == c.recon);
  EXPECT_TRUE(out16.contents() == c.recon16);
  EXPECT_TRUE(out16.guards_intact());
  if (!both_codes) return;
  r.set_code(6);
  guarded_buffer out8(coded_test::i420_bytes(r.w, r.h, 6));
  ASSERT_EQ(r.decode(c.packet, &out8), 0u);
  EXPECT_TRUE(out8.contents() == c.recon8);
  EXPECT_TRUE(out8.guards_intact());
  r.set_code(10);
}

// Every thread woke for as many packets and passed as many waits for the
// last one it woke for.
inline void expect_even_waits(const decoder_run& r) {
  const decoder_handle& h = *r.d.h;
  const uint32_t t_count = h.settings.threads;
  for (uint32_t t = 1; t < t_count; ++t) {
    EXPECT_EQ(h.packets_woken[t], h.packets_woken[0]) << "thread " << t;
    // Thread 0 shows 0 after a packet answered before the first barrier.
    if (h.packet_waits[0] != 0) {
      EXPECT_EQ(h.packet_waits[t], h.packet_waits[0]) << "thread " << t;
    }
  }
}

// What the doubles of the predicted road do: one partition's
// side-information pass can be made to fail, and the exchanges of the
// motion-field pair and the age copies are counted; the stages themselves
// are the library's.
struct road_script {
  int32_t failing_side_info = -1;  // partition whose side-information pass fails
  uint32_t swaps = 0, age_loads = 0;
};
inline road_script road;

inline uint32_t scripted_side_info(side_info_decoder* d, range_decoder* rd) {
  if (static_cast<int32_t>(d->partition_index) == road.failing_side_info) return 1;
  return decoder_library_ops().decode_partition_side_info(d, rd);
}

inline void counted_swap(side_info_decoder* decoders) {
  ++road.swaps;
  swap_motion_fields(decoders);
}

inline void counted_age_load(side_info_decoder* decoders) {
  ++road.age_loads;
  load_reference_ages(decoders);
}

inline const decoder_stage_ops* predicted_ops() {
  static const decoder_stage_ops ops = [] {
    decoder_stage_ops o = decoder_library_ops();
    o.decode_partition_side_info = scripted_side_info;
    o.swap_motion_fields = counted_swap;
    o.load_reference_ages = counted_age_load;
    return o;
  }();
  return &ops;
}

inline bool is_predicted(const coded_test::coded_picture& c) { return (c.packet[0] & 0x60) == 0; }

}  // namespace vuk::dec_test
