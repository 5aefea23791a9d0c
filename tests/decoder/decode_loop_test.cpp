// The frame loop on streams of the encoder library: the decoder's pictures
// equal the encoder's reconstruction bit for bit (planes and output), for
// every size, partition count and thread count; the error protocol; the
// barrier count of every path.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "decoder/packet_head.h"
#include "decoder/side_info_decoder.h"
#include "encoder/packet.h"
#include "tests/decoder/decoder_fuzz_body.h"
#include "tests/decoder/decoder_run.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/encoded_stream.h"
#include "tests/motion/scripted_motion.h"

namespace vuk {
namespace {

using coded_test::coded_picture;
using coded_test::encode_stream;
using coded_test::i420_bytes;
using coded_test::stream_settings;
using coded_test::visible_of;
using dec_test::decoder_run;
using dec_test::expect_even_waits;
using dec_test::expect_reconstruction;
using dec_test::guarded_buffer;
using dec_test::is_predicted;
using dec_test::predicted_ops;
using dec_test::road;

struct gate_case {
  int32_t w, h;
  int32_t log2_partitions;
  int32_t viz_dist;
  int frames;
  std::vector<uint32_t> threads;  // decoder thread counts asked for
  uint32_t widest;                // the effective count the largest request gives
};

void run_gate(const gate_case& c) {
  SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) +
               " P=" + std::to_string(1 << c.log2_partitions));
  const std::vector<coded_picture> stream =
      encode_stream(stream_settings(c.w, c.h, c.log2_partitions, c.viz_dist), c.frames);
  ASSERT_EQ(stream.size(), static_cast<size_t>(c.frames));
  for (uint32_t t : c.threads) {
    SCOPED_TRACE("T=" + std::to_string(t));
    decoder_run r(c.w, c.h, t);
    ASSERT_TRUE(r.started);
    if (t == c.threads.back()) {
      EXPECT_EQ(r.threads(), c.widest);
    }
    for (const coded_picture& p : stream) {
      ASSERT_EQ(p.packet[0] & 0x60, 0x20);
      expect_reconstruction(r, p, true);
      expect_even_waits(r);
    }
  }
}

TEST(DecoderGate, SmallPictures) {
  const gate_case cases[] = {
      {64, 32, 0, 60, 3, {1, 2}, 1},      {66, 34, 1, 20, 2, {1}, 1},
      {176, 144, 3, 60, 2, {1, 2, 8}, 4}, {64, 80, 2, 120, 2, {1, 2}, 2},
      {200, 120, 2, 0, 2, {2}, 2},        {256, 256, 3, 200, 2, {8}, 8},
  };
  for (const gate_case& c : cases) run_gate(c);
}

TEST(DecoderGate, Picture1288x728) { run_gate({1288, 728, 3, 60, 1, {8}, 8}); }

TEST(DecoderGate, Picture1918x1080) { run_gate({1918, 1080, 3, 46, 1, {8}, 8}); }

TEST(DecoderGate, Picture1024x1024OnThirtyTwoThreads) {
  run_gate({1024, 1024, 3, 60, 1, {32}, 32});
}

// Key packets of same-size encodes with different partition counts, one
// after the other: the decoder re-splits its partitions at each header.
TEST(DecoderGate, PartitionCountChangesFromPacketToPacket) {
  const int32_t log2s[] = {0, 3, 1, 2, 3, 0};
  std::vector<std::vector<coded_picture>> streams;
  for (int32_t l : {0, 1, 2, 3}) streams.push_back(encode_stream(stream_settings(256, 256, l), 2));
  for (uint32_t t : {2u, 8u}) {
    SCOPED_TRACE("T=" + std::to_string(t));
    decoder_run r(256, 256, t);
    ASSERT_TRUE(r.started);
    int k = 0;
    for (int32_t l : log2s) {
      const coded_picture& p = streams[static_cast<size_t>(l)][static_cast<size_t>(k++ % 2)];
      expect_reconstruction(r, p, true);
      EXPECT_EQ(r.d.h->partitions[0].partition_count, 1u << l);
      expect_even_waits(r);
    }
  }
}

// Key, intra, intra, ...: the intra pictures, decided against the prediction
// from the previous picture, decode with the contexts kept, in every work
// mode and whatever the encoder's thread count.
TEST(DecoderGate, IntraRoad) {
  struct intra_case {
    int32_t log2_partitions, work_mode, encoder_threads;
  };
  const intra_case cases[] = {{0, 0, 1}, {3, 0, 4}, {0, 1, 4}, {2, 1, 1}, {0, 2, 1}, {3, 2, 4}};
  for (const intra_case& c : cases) {
    encoder_settings s = stream_settings(256, 256, c.log2_partitions, 60, c.encoder_threads);
    s.keyint = 1;
    s.min_key_distance = 100;
    s.vuk_tr_mode = c.work_mode;
    const std::vector<coded_picture> stream = encode_stream(s, 4);
    ASSERT_EQ(stream.size(), 4u);
    ASSERT_EQ(stream[0].packet[0] & 0x60, 0x20);
    for (size_t k = 1; k < stream.size(); ++k) ASSERT_EQ(stream[k].packet[0] & 0x60, 0x40);
    for (uint32_t t : {1u, 4u}) {
      SCOPED_TRACE("P=" + std::to_string(1 << c.log2_partitions) + " mode " +
                   std::to_string(c.work_mode) + " encoder T=" + std::to_string(c.encoder_threads) +
                   " T=" + std::to_string(t));
      decoder_run r(256, 256, t);
      ASSERT_TRUE(r.started);
      for (size_t k = 0; k < stream.size(); ++k) {
        expect_reconstruction(r, stream[k], false);
        expect_even_waits(r);
      }
    }
  }
}

// Set-up leaves whatever the caller's blocks held wherever the stream
// overwrites it before reading: blocks filled with zeros, ones or a pattern
// decode the same pictures, on one and on several threads, key and intra
// packets alike, and a second set-up on the same blocks as well.
TEST(DecoderGate, CallerBlocksOfAnyContent) {
  encoder_settings s = stream_settings(256, 256, 3);
  s.keyint = 1;
  s.min_key_distance = 100;
  const std::vector<coded_picture> stream = encode_stream(s, 3);
  ASSERT_EQ(stream.size(), 3u);
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}, uint8_t{0x5A}}) {
    for (uint32_t t : {1u, 3u, 8u}) {
      SCOPED_TRACE("fill " + std::to_string(fill) + " T=" + std::to_string(t));
      decoder_run r(256, 256, t, 10, 5, fill);
      ASSERT_TRUE(r.started);
      ASSERT_EQ(r.threads(), t);
      for (int run = 0; run < 2; ++run) {
        for (size_t k = 0; k < stream.size(); ++k) expect_reconstruction(r, stream[k], k == 0);
        // Set up again on the used blocks; it awaits a key packet again.
        vd_stop_decoder(r.d.h);
        const decoder_settings again = dec_test::small_settings(256, 256, t);
        ASSERT_GT(vd_get_cur_mem_size(r.d.h, &again), 0u);
        ASSERT_EQ(vd_init_mem_data(r.d.h, r.d.work->base), 1);
        ASSERT_EQ(vd_set_output_format(r.d.h, 10), 1);
        guarded_buffer out(i420_bytes(256, 256, 10));
        EXPECT_NE(r.decode(stream[1].packet, &out), 0u);
      }
    }
  }
}

// --- Predicted packets --------------------------------------------------------

struct predicted_stream {
  int32_t w, h, log2_partitions, encoder_threads, refs;
  bool scripted;  // the scripted motion analysis, else the encoder's own
  int frames;
};

// Key, then three predicted pictures and an intra one in turn.
std::vector<coded_picture> encode_predicted(const predicted_stream& c) {
  encoder_settings s = stream_settings(c.w, c.h, c.log2_partitions, 60, c.encoder_threads);
  s.ref_num = c.refs;
  s.keyint = 4;
  s.min_key_distance = 100;
  test::scripted_motion = {static_cast<uint32_t>(c.w + c.refs), 0};
  return encode_stream(s, c.frames, c.scripted ? test::scripted_motion_ops() : nullptr);
}

// Predicted packets decode to the encoder's reconstruction on every thread
// and partition count; the ages are copied once per predicted packet and
// the pair exchanged once after each.
TEST(DecoderGate, PredictedPackets) {
  struct road_case {
    predicted_stream stream;
    std::vector<uint32_t> threads;
  };
  const road_case cases[] = {
      {{64, 48, 0, 1, 1, false, 5}, {1, 3}},  {{176, 144, 2, 1, 5, true, 7}, {1, 3, 8}},
      {{208, 128, 3, 3, 2, true, 6}, {1, 8}}, {{96, 64, 1, 2, 16, true, 6}, {2, 3}},
      {{66, 34, 1, 1, 3, true, 5}, {1, 2}},   {{1200, 816, 3, 8, 5, true, 3}, {8}},
      {{1280, 720, 2, 4, 1, true, 2}, {3}},
  };
  for (const road_case& c : cases) {
    const predicted_stream& ps = c.stream;
    SCOPED_TRACE(::testing::Message() << ps.w << "x" << ps.h << " P " << (1 << ps.log2_partitions)
                                      << " references " << ps.refs);
    const std::vector<coded_picture> stream = encode_predicted(ps);
    ASSERT_EQ(stream.size(), static_cast<size_t>(ps.frames));
    const uint32_t predicted =
        static_cast<uint32_t>(std::count_if(stream.begin(), stream.end(), is_predicted));
    ASSERT_GT(predicted, 0u);
    for (uint32_t t : c.threads) {
      SCOPED_TRACE("T=" + std::to_string(t));
      road = {};
      decoder_run r(ps.w, ps.h, t, 10, 16, 0xA5, predicted_ops());
      ASSERT_TRUE(r.started);
      for (size_t k = 0; k < stream.size(); ++k) {
        SCOPED_TRACE(k);
        expect_reconstruction(r, stream[k], false);
        expect_even_waits(r);
      }
      EXPECT_EQ(road.age_loads, predicted);
      EXPECT_EQ(road.swaps, predicted);
      for (uint32_t i = 0; i < r.threads(); ++i) EXPECT_EQ(r.d.h->prediction[i].clamp_count, 0u);
    }
  }
}

// A key packet leaves the side-information contexts that the predicted
// packets before it adapted to the next predicted packet to reset: every
// group of pictures decodes to the encoder's reconstruction, the caller's
// blocks filled with a pattern, on one partition and thread and on several.
TEST(DecoderGate, PredictedPacketsAfterEveryKeyPacket) {
  for (const auto& [log2_partitions, threads] : {std::pair{0, 1u}, std::pair{2, 3u}}) {
    SCOPED_TRACE(::testing::Message() << "P " << (1 << log2_partitions) << " T=" << threads);
    encoder_settings s = stream_settings(176, 144, log2_partitions);
    s.keyint = 3;
    s.min_key_distance = 0;
    const std::vector<coded_picture> stream = encode_stream(s, 8);
    ASSERT_EQ(stream.size(), 8u);
    // Key, predicted, predicted, three times over.
    for (size_t k = 0; k < stream.size(); ++k)
      ASSERT_EQ(coded_test::packet_kind(stream[k]), k % 3 == 0 ? 'K' : 'P') << k;
    decoder_run r(176, 144, threads, 10, 5, 0x5A);
    ASSERT_TRUE(r.started);
    for (size_t k = 0; k < stream.size(); ++k) {
      SCOPED_TRACE(k);
      expect_reconstruction(r, stream[k], false);
    }
  }
}

// --- The error protocol ------------------------------------------------------

// A packet whose last partition loses its last `drop` bytes, with the
// container's total told the truth: the walk runs out of data.
std::vector<uint8_t> with_last_partition_cut(const std::vector<uint8_t>& packet, uint32_t drop,
                                             uint32_t log2_partitions = 0) {
  packet_head head{};
  EXPECT_NE(read_packet_head(packet.data(), packet.size(), log2_partitions, head), packet_invalid);
  const size_t before_total =
      static_cast<size_t>(head.after_total) - static_cast<size_t>(leb128_size(head.total));
  std::vector<uint8_t> out(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(before_total));
  uint8_t total[8];
  out.insert(out.end(), total, total + write_leb128(total, head.total - drop));
  out.insert(out.end(), packet.begin() + static_cast<ptrdiff_t>(head.after_total),
             packet.end() - drop);
  return out;
}

TEST(DecodeLoop, ErrorProtocol) {
  constexpr int32_t w = 128, h = 64;
  const std::vector<coded_picture> keys = encode_stream(stream_settings(w, h, 0), 3);
  const std::vector<coded_picture> other_size = encode_stream(stream_settings(64, 32, 0), 1);
  encoder_settings si = stream_settings(w, h, 0);
  si.keyint = 1;
  si.min_key_distance = 100;
  const std::vector<coded_picture> intra = encode_stream(si, 2);
  const std::vector<coded_picture> predicted = encode_predicted({w, h, 0, 1, 1, false, 2});
  ASSERT_EQ(keys.size(), 3u);
  ASSERT_EQ(predicted.size(), 2u);
  ASSERT_TRUE(is_predicted(predicted[1]));
  ASSERT_EQ(other_size.size(), 1u);
  ASSERT_EQ(intra.size(), 2u);

  auto flags_changed = [&](uint8_t set, uint8_t clear) {
    std::vector<uint8_t> p = keys[1].packet;
    p[0] = static_cast<uint8_t>((p[0] | set) & ~clear);
    return p;
  };
  const std::vector<uint8_t> key0 = keys[0].packet;
  const std::vector<uint8_t> one_byte = {0x04};
  const std::vector<uint8_t> one_byte_value = {0xE4};

  struct step {
    std::vector<uint8_t> packet;
    uint32_t result;
    int picture;  // the encoder picture the buffer must hold after it; -1: untouched
  };
  struct protocol_case {
    const char* what;
    std::vector<step> steps;
  };
  const std::vector<protocol_case> cases = {
      {"non-key first", {{intra[1].packet, 1, -1}}},
      {"one-byte first", {{one_byte, 1, -1}}},
      {"one-byte after a key packet", {{key0, 0, 0}, {one_byte_value, 0, 0}}},
      {"one-byte after an error", {{key0, 0, 0}, {flags_changed(1, 0), 1, -1}, {one_byte, 1, -1}}},
      {"bits 5 and 6 together", {{key0, 0, 0}, {flags_changed(0x40, 0), 1, -1}}},
      {"flags bit 0", {{key0, 0, 0}, {flags_changed(1, 0), 1, -1}}},
      {"flags bit 1", {{key0, 0, 0}, {flags_changed(2, 0), 1, -1}}},
      {"predicted packet after an error",
       {{flags_changed(2, 0), 1, -1}, {predicted[1].packet, 1, -1}}},
      {"intra packet after an error", {{flags_changed(2, 0), 1, -1}, {intra[1].packet, 1, -1}}},
      {"key packet of another size", {{key0, 0, 0}, {other_size[0].packet, 1, -1}}},
      {"damaged partition",
       {{key0, 0, 0},
        {with_last_partition_cut(keys[1].packet, static_cast<uint32_t>(keys[1].packet.size() / 2)),
         1, -1}}},
      {"empty packet", {{key0, 0, 0}, {{}, 1, -1}}},
  };
  // Two threads: the workers must stay parked on every refused path.
  for (uint32_t t : {2u}) {
    for (const protocol_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " T=" + std::to_string(t));
      decoder_run r(w, h, t);
      ASSERT_TRUE(r.started);
      guarded_buffer out(i420_bytes(w, h, 10));
      std::vector<uint8_t> held = out.contents();
      for (const step& s : c.steps) {
        const uint32_t woken = r.d.h->packets_woken[0];
        const uint32_t result =
            vd_process_dec_frame(r.d.h, s.packet.empty() ? nullptr : s.packet.data(),
                                 s.packet.size(), nullptr, out.picture());
        // The flag counts the failures; a damaged partition can count more than one.
        EXPECT_EQ(result != 0, s.result != 0) << result;
        if (s.picture >= 0) held = keys[static_cast<size_t>(s.picture)].recon16;
        EXPECT_TRUE(out.contents() == held);
        EXPECT_TRUE(out.guards_intact());
        // A packet refused from its head wakes no worker.
        if (s.result != 0 && c.steps.size() > 0 && std::string(c.what) != "damaged partition") {
          EXPECT_EQ(r.d.h->packets_woken[0], woken);
        }
        expect_even_waits(r);
      }
      // A valid key packet resumes bit for bit, and the intra packet after it.
      expect_reconstruction(r, keys[2], true);
      expect_reconstruction(r, intra[0], true);
      expect_reconstruction(r, intra[1], false);
    }
  }
}

std::vector<uint8_t> with_ref_level(std::vector<uint8_t> packet, uint8_t level) {
  packet[0] = static_cast<uint8_t>((packet[0] & ~flags_ref_level_mask) | level << 3);
  return packet;
}

// Predicted packets on the error paths, on three threads: refused from the
// head before any key packet (no worker wakes, nothing changes); failed in
// the side information (the previous picture is the list's newest, the pair
// not exchanged); failed in the residual (the pair exchanged); a refused
// reference-list update (no residual pass, no exchange). A failed packet
// writes nothing into the buffer, and every later packet but a key packet is
// refused; the key packet then resumes bit for bit. Every thread passes the
// same waits on every row.
TEST(DecodeLoop, ErrorProtocolOfPredictedPackets) {
  // A moving stream (P = 4, two references) and a still one whose list
  // holds two pictures, decoded whatever levels its flags are given.
  const std::vector<coded_picture> moving = encode_predicted({176, 144, 2, 1, 2, true, 5});
  const std::vector<coded_picture> still = encode_predicted({64, 48, 0, 1, 2, false, 4});
  ASSERT_EQ(moving.size(), 5u);
  ASSERT_EQ(still.size(), 4u);
  ASSERT_TRUE(is_predicted(moving[2]) && is_predicted(still[3]));
  struct step {
    std::vector<uint8_t> packet;
    int32_t failing_side_info;  // -1: none
    bool decodes, wakes, exchanges;
    int shows;  // the picture the buffer then holds; -1: as before
  };
  struct protocol_case {
    const char* what;
    const std::vector<coded_picture>* stream;
    std::vector<step> steps;
  };
  const std::vector<coded_picture>& m = moving;
  const std::vector<coded_picture>& st = still;
  const std::vector<protocol_case> cases = {
      {"predicted packet first", &m, {{m[1].packet, -1, false, false, false, -1}}},
      {"damaged side information",
       &m,
       {{m[0].packet, -1, true, true, false, 0},
        {m[1].packet, -1, true, true, true, 1},
        {m[2].packet, 2, false, true, false, -1},
        {m[3].packet, -1, false, false, false, -1}}},
      {"side information of partition 0",
       &m,
       {{m[0].packet, -1, true, true, false, 0}, {m[1].packet, 0, false, true, false, -1}}},
      {"damaged residual",
       &m,
       {{m[0].packet, -1, true, true, false, 0},
        {m[1].packet, -1, true, true, true, 1},
        {with_last_partition_cut(m[2].packet, 3, 2), -1, false, true, true, -1},
        {m[3].packet, -1, false, false, false, -1}}},
      {"refused list update",
       &st,
       {{st[0].packet, -1, true, true, false, 0},
        {with_ref_level(st[1].packet, 3), -1, true, true, true, 1},
        {with_ref_level(st[2].packet, 2), -1, true, true, true, 2},
        {st[3].packet, -1, false, true, false, -1}}},
  };
  for (const protocol_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<coded_picture>& stream = *c.stream;
    const int32_t w = c.stream == &moving ? 176 : 64, h = c.stream == &moving ? 144 : 48;
    road = {};
    decoder_run r(w, h, 3, 10, 2, 0xA5, predicted_ops());
    ASSERT_TRUE(r.started);
    guarded_buffer out(i420_bytes(w, h, 10));
    std::vector<uint8_t> held = out.contents();
    for (const step& s : c.steps) {
      const uint32_t woken = r.d.h->packets_woken[0];
      const uint32_t swaps = road.swaps;
      const reference_list list_before = r.d.h->pool.list;
      const coded_test::visible_planes last = r.planes();
      road.failing_side_info = s.failing_side_info;
      EXPECT_EQ(r.decode(s.packet, &out) == 0, s.decodes);
      road.failing_side_info = -1;
      if (s.shows >= 0) held = stream[static_cast<size_t>(s.shows)].recon16;
      EXPECT_TRUE(out.contents() == held);
      EXPECT_TRUE(out.guards_intact());
      EXPECT_EQ(r.d.h->packets_woken[0], woken + (s.wakes ? 1 : 0));
      EXPECT_EQ(road.swaps, swaps + (s.exchanges ? 1 : 0));
      if (!s.wakes) {
        EXPECT_EQ(std::memcmp(&r.d.h->pool.list, &list_before, sizeof list_before), 0);
      } else if (!s.decodes) {
        // The picture decoded last is the newest reference.
        EXPECT_TRUE(visible_of(r.d.h->pool.list.refs[0], r.d.h->pool.list, w, h) == last);
      }
      expect_even_waits(r);
    }
    for (size_t k = 0; k < stream.size(); ++k) expect_reconstruction(r, stream[k], false);
    expect_even_waits(r);
  }
}

// Every cut of a predicted packet is refused from its head: no worker wakes,
// the buffer and the reference list stay, and the decoder awaits a key
// packet, after which the stream decodes bit for bit.
TEST(DecodeLoop, PredictedPacketCutAtEveryLength) {
  const std::vector<coded_picture> s = encode_predicted({64, 48, 1, 1, 2, true, 3});
  ASSERT_EQ(s.size(), 3u);
  ASSERT_TRUE(is_predicted(s[2]));
  road = {};
  decoder_run r(64, 48, 2, 10, 2, 0xA5, predicted_ops());
  ASSERT_TRUE(r.started);
  guarded_buffer out(i420_bytes(64, 48, 10));
  for (size_t n = 1; n < s[2].packet.size(); ++n) {
    SCOPED_TRACE(n);
    expect_reconstruction(r, s[0], false);
    expect_reconstruction(r, s[1], false);
    const std::vector<uint8_t> before = out.contents();
    const reference_list list_before = r.d.h->pool.list;
    const uint32_t woken = r.d.h->packets_woken[0];
    // An exact-size copy, so that a read past the cut is caught.
    const std::vector<uint8_t> cut(s[2].packet.begin(),
                                   s[2].packet.begin() + static_cast<ptrdiff_t>(n));
    ASSERT_NE(r.decode(cut, &out), 0u);
    EXPECT_TRUE(out.contents() == before);
    EXPECT_TRUE(out.guards_intact());
    EXPECT_EQ(r.d.h->packets_woken[0], woken);
    EXPECT_EQ(std::memcmp(&r.d.h->pool.list, &list_before, sizeof list_before), 0);
    EXPECT_NE(r.decode(s[2].packet, &out), 0u);
  }
  for (const coded_picture& c : s) expect_reconstruction(r, c, false);
}

// Every cut of a key packet is refused before a worker wakes and writes
// nothing; the whole packet then decodes.
TEST(DecodeLoop, KeyPacketCutAtEveryLength) {
  const std::vector<coded_picture> keys = encode_stream(stream_settings(128, 64, 1), 1);
  ASSERT_EQ(keys.size(), 1u);
  const std::vector<uint8_t>& whole = keys[0].packet;
  decoder_run r(128, 64, 2);
  ASSERT_TRUE(r.started);
  guarded_buffer out(i420_bytes(128, 64, 10));
  const std::vector<uint8_t> before = out.contents();
  for (size_t n = 1; n < whole.size(); ++n) {
    // An exact-size copy, so that a read past the cut is caught.
    std::vector<uint8_t> cut(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    ASSERT_NE(vd_process_dec_frame(r.d.h, cut.data(), cut.size(), nullptr, out.picture()), 0u) << n;
  }
  EXPECT_TRUE(out.contents() == before);
  EXPECT_TRUE(out.guards_intact());
  EXPECT_EQ(r.d.h->packets_woken[0], 0u);
  expect_reconstruction(r, keys[0], true);
}

TEST(DecodeLoop, NullOutputDecodesAndWritesNothing) {
  const std::vector<coded_picture> keys = encode_stream(stream_settings(128, 64, 1), 2);
  ASSERT_EQ(keys.size(), 2u);
  decoder_run r(128, 64, 2);
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.decode(keys[0].packet, nullptr), 0u);
  EXPECT_TRUE(r.planes() == keys[0].recon);
  EXPECT_EQ(r.d.h->pool.list.count, 1);
  expect_reconstruction(r, keys[1], true);
}

TEST(DecodeLoop, PitchPerCall) {
  const std::vector<coded_picture> keys = encode_stream(stream_settings(64, 32, 0), 1);
  ASSERT_EQ(keys.size(), 1u);
  decoder_run r(64, 32, 1, 6);
  ASSERT_TRUE(r.started);
  // Luma rows 80 bytes apart, chroma rows 40.
  const int32_t pitch = 80;
  guarded_buffer out(80 * 32 + 2 * 40 * 16);
  ASSERT_EQ(vd_process_dec_frame(r.d.h, keys[0].packet.data(), keys[0].packet.size(), &pitch,
                                 out.picture()),
            0u);
  EXPECT_TRUE(out.guards_intact());
  const uint8_t* recon = keys[0].recon8.data();
  for (int y = 0; y < 32; ++y) {
    EXPECT_EQ(std::memcmp(out.picture() + 80 * y, recon + 64 * y, 64), 0) << y;
  }
  for (int y = 0; y < 32; ++y) {  // both chroma planes, row by row
    EXPECT_EQ(std::memcmp(out.picture() + 80 * 32 + 40 * y, recon + 64 * 32 + 32 * y, 32), 0) << y;
  }
  EXPECT_EQ(r.d.h->output[0].output_pitch[0], 80);
  // A pitch below the row is refused: nothing decoded, nothing written.
  const int32_t narrow = 63;
  const std::vector<uint8_t> held = out.contents();
  EXPECT_EQ(vd_process_dec_frame(r.d.h, keys[0].packet.data(), keys[0].packet.size(), &narrow,
                                 out.picture()),
            1u);
  EXPECT_TRUE(out.contents() == held);
  EXPECT_EQ(r.d.h->output[0].output_pitch[0], 80);
}

// Codes 0-4 through the public interface, at even and odd pitches and line
// counts of both signs: rows lie where the header says (3 x pitch bytes
// apart for codes 0 and 1, 4 x pitch for code 2, 4 x (pitch >> 1) for codes 3
// and 4) in a buffer of exactly H such rows that ends flush with its
// allocation, and the bytes between rows stay as the caller left them.
TEST(DecodeLoop, PackedAndRgbRowsWhereTheHeaderPutsThem) {
  constexpr int32_t w = 96, h = 64;
  constexpr uint8_t canary = 0x3C;
  const std::vector<coded_picture> keys = encode_stream(stream_settings(w, h, 0), 1);
  ASSERT_EQ(keys.size(), 1u);
  const std::vector<uint8_t>& packet = keys[0].packet;
  const uint8_t* recon_luma = keys[0].recon8.data();
  for (uint32_t t : {1u, 2u}) {
    decoder_run r(w, h, t);
    ASSERT_TRUE(r.started);
    for (int32_t code = 0; code <= 4; ++code) {
      r.set_code(code);
      const size_t row_bytes = code <= 1 ? 3 * w : code == 2 ? 4 * w : 2 * w;
      std::vector<uint8_t> top_down;  // the tight rows of a negative line count
      for (int32_t lines : {-h, h}) {
        for (int32_t pitch : {96, 97, 98, 101}) {
          SCOPED_TRACE(::testing::Message() << "T " << t << " code " << code << " lines " << lines
                                            << " pitch " << pitch);
          vd_set_output_pitch(r.d.h, &pitch, &lines, 1);
          ASSERT_EQ(r.d.h->output[0].output_pitch[0], pitch);
          const size_t step = code <= 1   ? 3 * static_cast<size_t>(pitch)
                              : code == 2 ? 4 * static_cast<size_t>(pitch)
                                          : 4 * static_cast<size_t>(pitch >> 1);
          dec_test::heap_block out(static_cast<int64_t>(step) * h, 0, canary);
          ASSERT_EQ(vd_process_dec_frame(r.d.h, packet.data(), packet.size(), nullptr, out.base),
                    0u);
          if (pitch == w && lines < 0) top_down.assign(out.base, out.base + row_bytes * h);
          const bool bottom_up = code <= 2 && lines > 0;
          for (int32_t b = 0; b < h; ++b) {
            const uint8_t* row = out.base + static_cast<size_t>(b) * step;
            const int32_t y = bottom_up ? h - 1 - b : b;  // the picture row it holds
            ASSERT_EQ(std::memcmp(row, top_down.data() + row_bytes * y, row_bytes), 0) << b;
            ASSERT_TRUE(std::all_of(row + row_bytes, row + step, [](uint8_t v) {
              return v == canary;
            })) << b;
            if (code >= 3) {  // every other byte is luma, as the encoder reconstructed it
              const uint8_t* recon_row = recon_luma + static_cast<size_t>(y) * w;
              for (int32_t x = 0; x < w; ++x)
                ASSERT_EQ(row[2 * x + (code == 4)], recon_row[x]) << b << " " << x;
            }
          }
        }
      }
    }
  }
}

// The active reference count of a key packet: absent -> one, above the
// allocation -> the allocation.
TEST(DecodeLoop, ReferenceCountOfKeyPackets) {
  struct ref_case {
    int32_t ref_num;        // the encoder's (1: no field in the header)
    uint32_t allocated;     // the decoder's
    int32_t want_capacity;  // after the key packet
  };
  const ref_case cases[] = {{1, 4, 1}, {3, 4, 3}, {16, 3, 3}, {5, 16, 5}};
  for (const ref_case& c : cases) {
    SCOPED_TRACE(c.ref_num);
    encoder_settings s = stream_settings(64, 32, 0);
    s.ref_num = c.ref_num;
    const std::vector<coded_picture> keys = encode_stream(s, 1);
    ASSERT_EQ(keys.size(), 1u);
    decoder_run r(64, 32, 1, 10, c.allocated);
    ASSERT_TRUE(r.started);
    guarded_buffer out(i420_bytes(64, 32, 10));
    ASSERT_EQ(r.decode(keys[0].packet, &out), 0u);
    EXPECT_EQ(r.d.h->pool.list.capacity, c.want_capacity);
    EXPECT_EQ(r.d.h->pool.list.count, 1);
  }
  // A header without the field after one with it: one reference again.
  decoder_run r(64, 32, 1, 10, 4);
  ASSERT_TRUE(r.started);
  for (int32_t ref_num : {3, 1}) {
    encoder_settings s = stream_settings(64, 32, 0);
    s.ref_num = ref_num;
    const std::vector<coded_picture> keys = encode_stream(s, 1);
    ASSERT_EQ(keys.size(), 1u);
    ASSERT_EQ(r.decode(keys[0].packet, nullptr), 0u);
    EXPECT_EQ(r.d.h->pool.list.capacity, ref_num);
  }
}

// Field output is switched on by an interlaced key packet and stays on.
TEST(DecodeLoop, InterlacedKeyPacketSwitchesFieldOutput) {
  encoder_settings s = stream_settings(64, 32, 0);
  const std::vector<coded_picture> progressive = encode_stream(s, 1);
  s.interlaced = 1;
  const std::vector<coded_picture> fields = encode_stream(s, 1);
  ASSERT_EQ(progressive.size(), 1u);
  ASSERT_EQ(fields.size(), 1u);
  decoder_run r(64, 32, 1);
  ASSERT_TRUE(r.started);
  guarded_buffer out(i420_bytes(64, 32, 10));
  ASSERT_EQ(r.decode(progressive[0].packet, &out), 0u);
  EXPECT_EQ(r.d.h->output[0].interlaced, 0);
  ASSERT_EQ(r.decode(fields[0].packet, &out), 0u);
  EXPECT_EQ(r.d.h->output[0].interlaced, 1);
  // The encoder's 8-bit reconstruction copy interleaves the fields as well.
  r.set_code(6);
  guarded_buffer out8(i420_bytes(64, 32, 6));
  ASSERT_EQ(r.decode(fields[0].packet, &out8), 0u);
  EXPECT_TRUE(out8.contents() == fields[0].recon8);
  r.set_code(10);
  ASSERT_EQ(r.decode(progressive[0].packet, &out), 0u);
  EXPECT_EQ(r.d.h->output[0].interlaced, 1);
  EXPECT_TRUE(r.planes() == progressive[0].recon);
}

// T = 4 with two partitions: threads 0 and 2 decode, 1 and 3 only pass the
// barriers; every thread passes as many waits on every path.
TEST(DecodeLoop, BarrierWaitsOnEveryPath) {
  const std::vector<coded_picture> keys = encode_stream(stream_settings(256, 128, 1), 2);
  const std::vector<coded_picture> moving = encode_predicted({256, 128, 1, 1, 2, true, 4});
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(moving.size(), 4u);
  for (uint32_t t : {1u, 2u, 4u, 8u}) {
    SCOPED_TRACE(t);
    decoder_run r(256, 128, t, 10, 2, 0xA5, predicted_ops());
    ASSERT_TRUE(r.started);
    guarded_buffer out(i420_bytes(256, 128, 10));
    std::vector<uint8_t> bad_flags = keys[1].packet;
    bad_flags[0] |= 1;
    struct path {
      const char* what;
      std::vector<uint8_t> packet;
      bool output;
      int waits;  // 0: no worker woke; -1: the decoding road (more than 4)
      bool decodes;
      int32_t failing_side_info = -1;
    };
    const path paths[] = {
        {"decoded", keys[0].packet, true, -1, true},
        {"one-byte", {0x04}, true, 2, true},
        {"one-byte without output", {0x04}, false, 0, true},
        {"damaged partition", with_last_partition_cut(keys[1].packet, 40), true, -1, false},
        {"refused head", bad_flags, true, 0, false},
        {"one-byte after an error", {0x04}, true, 0, false},
        {"key packet after an error", keys[1].packet, true, -1, true},
        {"key packet of a moving stream", moving[0].packet, true, -1, true},
        {"predicted", moving[1].packet, true, -1, true},
        // Wake, side information, summary, output: four waits.
        {"side information failed", moving[2].packet, true, 4, false, 1},
        {"predicted while a key packet is awaited", moving[3].packet, true, 0, false},
        {"key packet again", moving[0].packet, true, -1, true},
        {"predicted again", moving[1].packet, true, -1, true},
        {"residual failed", with_last_partition_cut(moving[2].packet, 3, 1), true, -1, false},
    };
    uint32_t woken = 0;
    for (const path& p : paths) {
      SCOPED_TRACE(p.what);
      road.failing_side_info = p.failing_side_info;
      EXPECT_EQ(vd_process_dec_frame(r.d.h, p.packet.data(), p.packet.size(), nullptr,
                                     p.output ? out.picture() : nullptr) == 0,
                p.decodes);
      road.failing_side_info = -1;
      if (p.waits != 0) ++woken;
      EXPECT_EQ(r.d.h->packets_woken[0], woken);
      if (p.waits >= 0) {
        EXPECT_EQ(r.d.h->packet_waits[0], static_cast<uint32_t>(p.waits));
      } else {
        EXPECT_GT(r.d.h->packet_waits[0], 4u);
      }
      if (t == 4 && p.waits != 0) {  // the stream's two partitions on threads 0 and 2
        EXPECT_EQ(r.d.h->thread_map[1], 0);
        EXPECT_EQ(r.d.h->thread_map[2], 1);
        EXPECT_EQ(r.d.h->thread_map[3], 0);
      }
      expect_even_waits(r);
    }
  }
}

// One-byte packets carry no picture. After a decoded packet each one writes
// that picture again into the output it is given (a fresh buffer, so every
// thread's rows show) and returns 0, with the reference list as it was;
// without an output it writes nothing. As the first packet or after an
// error it returns non-zero and writes nothing.
TEST(DecodeLoop, OneBytePacketsShowTheLastPicture) {
  constexpr int32_t w = 256, h = 128;
  encoder_settings si = stream_settings(w, h, 1);
  si.keyint = 1;
  si.min_key_distance = 100;
  const std::vector<coded_picture> s = encode_stream(si, 3);
  ASSERT_EQ(s.size(), 3u);
  std::vector<uint8_t> bad_flags = s[0].packet;
  bad_flags[0] |= 2;
  const std::vector<uint8_t> none;  // no packet: the one-byte packet under test
  const std::vector<uint8_t> blank = guarded_buffer(i420_bytes(w, h, 10)).contents();
  struct step {
    const std::vector<uint8_t>* packet;  // null: a one-byte packet
    bool decodes;
    int shows;  // the picture of `s` the one-byte packet writes; -1: none
  };
  struct one_byte_case {
    const char* what;
    std::vector<step> steps;
  };
  const std::vector<one_byte_case> cases = {
      {"first packet", {{nullptr, false, -1}, {nullptr, false, -1}}},
      {"after a key packet", {{&s[0].packet, true, 0}, {nullptr, true, 0}, {nullptr, true, 0}}},
      {"after an intra packet",
       {{&s[0].packet, true, 0}, {&s[1].packet, true, 1}, {nullptr, true, 1}}},
      {"between intra packets",
       {{&s[0].packet, true, 0},
        {nullptr, true, 0},
        {&s[1].packet, true, 1},
        {nullptr, true, 1},
        {&s[2].packet, true, 2}}},
      {"after an error", {{&s[0].packet, true, 0}, {&bad_flags, false, -1}, {nullptr, false, -1}}},
      {"after a key packet that follows an error",
       {{&bad_flags, false, -1}, {&s[0].packet, true, 0}, {nullptr, true, 0}}},
  };
  for (uint32_t t : {1u, 4u}) {
    for (const one_byte_case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + " T=" + std::to_string(t));
      decoder_run r(w, h, t);
      ASSERT_TRUE(r.started);
      ASSERT_EQ(r.threads(), t);
      for (const step& st : c.steps) {
        if (st.packet) {
          // Decoded packets write no output: what a one-byte packet shows
          // comes from its own call.
          EXPECT_EQ(r.decode(*st.packet, nullptr) == 0, st.decodes);
          if (st.decodes) {
            EXPECT_TRUE(r.planes() == s[static_cast<size_t>(st.shows)].recon);
          }
          continue;
        }
        const reference_list list_before = r.d.h->pool.list;
        const frame_planes current_before = r.d.h->pool.current;
        for (uint8_t flags : {uint8_t{0x04}, uint8_t{0xE4}}) {
          guarded_buffer out(i420_bytes(w, h, 10));
          const uint32_t result = r.decode({flags}, &out);
          EXPECT_EQ(result == 0, st.decodes);
          EXPECT_TRUE(out.guards_intact());
          if (st.shows >= 0) {
            EXPECT_TRUE(out.contents() == s[static_cast<size_t>(st.shows)].recon16);
            EXPECT_EQ(r.d.h->packet_waits[0], 2u);
          } else {
            EXPECT_TRUE(out.contents() == blank);
            EXPECT_EQ(r.d.h->packet_waits[0], 0u);
          }
          expect_even_waits(r);
          // Without an output nothing wakes and the result is the same.
          const uint32_t woken = r.d.h->packets_woken[0];
          EXPECT_EQ(r.decode({flags}, nullptr), result);
          EXPECT_EQ(r.d.h->packets_woken[0], woken);
        }
        EXPECT_EQ(std::memcmp(&r.d.h->pool.list, &list_before, sizeof list_before), 0);
        EXPECT_EQ(std::memcmp(&r.d.h->pool.current, &current_before, sizeof current_before), 0);
      }
    }
  }
}

// The fuzz body under a mutation driver: a valid key packet followed by
// mutated packets, mutated key packets alone, and mutated predicted packets
// after their stream's packets; afterwards valid key, intra and predicted
// packets still decode.
TEST(DecodeLoop, MutatedPackets) {
  using decoder_fuzz::fuzz_height;
  using decoder_fuzz::fuzz_width;
  const std::vector<coded_picture> keys =
      encode_stream(stream_settings(fuzz_width, fuzz_height, 3, 60), 2);
  encoder_settings si = stream_settings(fuzz_width, fuzz_height, 3, 60);
  si.keyint = 1;
  si.min_key_distance = 100;
  const std::vector<coded_picture> intra = encode_stream(si, 2);
  // Predicted packets with P = 8 and moving content, each run after its
  // stream's key packet and the predicted packets before it.
  const std::vector<coded_picture> moving = encode_predicted(
      {static_cast<int32_t>(fuzz_width), static_cast<int32_t>(fuzz_height), 3, 1, 4, true, 3});
  ASSERT_EQ(keys.size(), 2u);
  ASSERT_EQ(intra.size(), 2u);
  ASSERT_EQ(moving.size(), 3u);
  const std::vector<uint8_t>* sources[] = {&keys[0].packet,  &keys[1].packet,   &intra[0].packet,
                                           &intra[1].packet, &moving[1].packet, &moving[2].packet};
  uint32_t rng = 52;
  auto next = [&rng](uint32_t n) {
    rng = rng * 1103515245u + 12345u;
    return (rng >> 8) % n;
  };
  for (int round = 0; round < 120; ++round) {
    const uint32_t source = next(6);
    std::vector<uint8_t> p = *sources[source];
    switch (next(4)) {
      case 0:  // a few bytes changed
        for (uint32_t k = 1 + next(8); k > 0; --k)
          p[next(static_cast<uint32_t>(p.size()))] ^= 1 << next(8);
        break;
      case 1:  // cut
        p.resize(1 + next(static_cast<uint32_t>(p.size())));
        break;
      case 2:  // the head or the partition sizes changed
        p[next(std::min<uint32_t>(40, static_cast<uint32_t>(p.size())))] =
            static_cast<uint8_t>(next(256));
        break;
      default:  // a run of bytes overwritten
        for (uint32_t at = next(static_cast<uint32_t>(p.size())), k = next(64);
             k > 0 && at < p.size(); --k)
          p[at++] = static_cast<uint8_t>(next(256));
        break;
    }
    std::vector<std::vector<uint8_t>> run;
    if (source >= 4) {
      for (uint32_t k = 0; k + 3 < source; ++k) run.push_back(moving[k].packet);
    } else if (round % 2 == 0) {
      run.push_back(keys[0].packet);
    }
    run.push_back(p);
    const std::vector<uint8_t> framed = decoder_fuzz::frame_packets(run);
    decoder_fuzz::run_packets(framed.data(), framed.size());
  }
  const std::vector<uint8_t> valid = decoder_fuzz::frame_packets({keys[1].packet});
  EXPECT_EQ(decoder_fuzz::run_packets(valid.data(), valid.size()), 1);
  const std::vector<uint8_t> key_intra =
      decoder_fuzz::frame_packets({intra[0].packet, intra[1].packet});
  EXPECT_EQ(decoder_fuzz::run_packets(key_intra.data(), key_intra.size()), 2);
  const std::vector<uint8_t> key_predicted =
      decoder_fuzz::frame_packets({moving[0].packet, moving[1].packet, moving[2].packet});
  EXPECT_EQ(decoder_fuzz::run_packets(key_predicted.data(), key_predicted.size()), 3);
}

}  // namespace
}  // namespace vuk
