#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "decoder/packet_head.h"
#include "encoder/encoder_handle.h"
#include "predict/frame_pass.h"
#include "tests/analysis/decision_grammar.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/entropy/partition_rig.h"

namespace vuk {
namespace {

using enc_test::encoder_under_test;
using enc_test::small_settings;

// Recording stage doubles: every stage call is written into the calling
// thread's own trace, and every barrier a double passes is counted for that
// thread. The intra/inter decision comes from a script per frame.
struct stage_recorder {
  encoder_handle* h = nullptr;
  std::vector<std::string> calls[max_threads];
  uint32_t waits[max_threads] = {};
  std::vector<int32_t> decisions;  // per frame: 0 intra, 1 inter
  uint32_t frame = 0;              // set by the test before each frame
  int32_t countdown = 0;           // the intra countdown of motion analysis
  uint8_t empty_partition[1] = {};
};
stage_recorder* rec = nullptr;

int thread_of(const thread_sync* sync) {
  const auto* r = reinterpret_cast<const thread_record*>(reinterpret_cast<const char*>(sync) -
                                                         offsetof(thread_record, sync));
  return static_cast<int>(r->thread_index);
}

void note(int t, const std::string& what) { rec->calls[t].push_back(what); }

void pass(thread_sync* sync, int n, const std::string& what) {
  const int t = thread_of(sync);
  note(t, what);
  for (int i = 0; i < n; ++i) barrier_sync(sync);
  rec->waits[t] += static_cast<uint32_t>(n);
}

encoder_stage_ops recording_ops() {
  encoder_stage_ops ops = library_stage_ops();
  ops.run_frame_analysis = [](frame_analysis_block* block, thread_sync* s, const frame_planes*,
                              int32_t kind) {
    pass(s, 2, "analysis" + std::to_string(kind));
    if (kind != analysis_pre) block->contexts[0].frame_ref_level = 3;
  };
  ops.run_frame_analysis_worker = [](frame_analysis_context*, thread_sync* s, const frame_planes*,
                                     int32_t kind) {
    pass(s, 2, "analysis" + std::to_string(kind));
  };
  // The analysis's own waits: 10, or 14 with chroma motion estimation.
  ops.analyse_frame_motion = [](motion_analysis_context*, thread_sync* s, uint8_t* const*,
                                reference_list*, const int32_t* search) -> int32_t {
    pass(s, search[3] != 0 ? 14 : 10, "motion");
    if (thread_of(s) != 0) return 0;
    const bool intra = rec->frame < rec->decisions.size() && rec->decisions[rec->frame] == 0;
    rec->countdown = intra ? 0 : 7;
    return rec->countdown;
  };
  ops.read_intra_countdown = [](const motion_analysis_context*) -> int32_t {
    return rec->countdown;
  };
  ops.write_block_maps = [](motion_analysis_context*, thread_sync* s) { pass(s, 1, "maps"); };
  ops.predict_frame_band = [](pred_context*, thread_sync* s, const reference_list*,
                              const block_maps_layout*, frame_planes*) { pass(s, 3, "predict"); };
  ops.pad_frame_band = [](pred_context* p, frame_planes* f) {
    note(static_cast<int>(p - rec->h->prediction),
         f == get_current_frame(&rec->h->pool) ? "pad_recon" : "pad");
  };
  ops.encode_frame_partitions = [](partition_coder* c, thread_sync* s, const analysis_slice_table*,
                                   partition_table* table, const void*, int32_t mode) {
    note(thread_of(s), "partitions" + std::to_string(mode));
    if (mode == partitions_key || mode == partitions_intra || mode == partitions_residual) {
      const int32_t first = static_cast<int32_t>(c - rec->h->coders);
      for (int32_t i = first; i < first + rec->h->partitions_per_group; ++i) {
        table->sizes[i] = 0;
        table->data[i] = rec->empty_partition;
      }
    }
    barrier_sync(s);
    ++rec->waits[thread_of(s)];
  };
  ops.run_frame_transform = [](frame_transform_context*, thread_sync* s, frame_planes*,
                               int32_t mode) { pass(s, 10, "transform" + std::to_string(mode)); };
  ops.reset_ref_index_contexts = [](motion_analysis_context* c) {
    note(static_cast<int>(c - rec->h->motion), "reset_refs");
  };
  ops.swap_analysis_motion_fields = [](motion_analysis_context* c) {
    note(static_cast<int>(c - rec->h->motion), "swap");
  };
  ops.set_keyint_countdown = [](motion_analysis_context*, int32_t keyint) {
    note(0, "countdown");
    rec->countdown = keyint;
  };
  ops.set_coders_recon_planes = [](partition_coder* c, const frame_planes*) {
    const int32_t group = static_cast<int32_t>(c->partition_index / c->group_size);
    for (int t = 0; t < max_threads; ++t) {
      if ((t == 0 && group == 0) || (t > 0 && group > 0 && rec->h->thread_map[t] == group)) {
        note(t, "recon_planes");
      }
    }
  };
  return ops;
}

// Reads a packet as the decoder does: flags byte, the sequence header on key
// frames, then the partition container, which must end the packet exactly.
struct parsed_packet {
  bool ok = false;
  uint8_t flags = 0;
  bool header = false;
  std::vector<uint32_t> sizes;
};

bool read_leb128(const uint8_t*& p, const uint8_t* end, uint32_t& v) {
  v = 0;
  for (int i = 0; i < 5 && p < end; ++i) {
    const uint8_t b = *p++;
    v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) return true;
  }
  return false;
}

parsed_packet parse_packet_alone(const uint8_t* data, size_t length, int partitions) {
  parsed_packet r;
  const uint8_t* p = data;
  const uint8_t* end = data + length;
  if (length < 1) return r;
  r.flags = *p++;
  if (r.flags & ~0x78) return r;  // only level, key and intra bits
  if ((r.flags & 0x20) && (r.flags & 0x40)) return r;
  if (r.flags & 0x20) {
    if (end - p < 10 || std::memcmp(p, "VUK1", 4) != 0) return r;
    const uint16_t word = static_cast<uint16_t>(p[8] | p[9] << 8);
    if (((word >> 9) & 7) != static_cast<uint16_t>(__builtin_ctz(partitions))) return r;
    int n = 10;
    const int colour = word & 7;
    if (colour == 5 || colour == 6) ++n;
    if (word & header_has_frame_rate) n += 4;
    if (word & header_has_aspect) n += 2;
    if (word & header_has_ref_count) ++n;
    if (end - p < n) return r;
    p += n;
    r.header = true;
  }
  uint32_t total = 0;
  if (!read_leb128(p, end, total)) return r;
  const uint8_t* fields = p;
  uint64_t sum = 0;
  for (int i = 0; i + 1 < partitions; ++i) {
    uint32_t size = 0;
    if (!read_leb128(p, end, size)) return r;
    r.sizes.push_back(size);
    sum += size;
  }
  const uint64_t field_bytes = static_cast<uint64_t>(p - fields);
  if (sum + field_bytes > total || total != static_cast<uint64_t>(end - fields)) return r;
  r.sizes.push_back(static_cast<uint32_t>(total - field_bytes - sum));
  r.ok = true;
  return r;
}

// The packet through parse_packet_alone and through the decoder library's
// head reader, which must agree on it, its header and its sizes.
parsed_packet parse_packet(const uint8_t* data, size_t length, int partitions) {
  const parsed_packet r = parse_packet_alone(data, length, partitions);
  packet_head head{};
  const int32_t kind =
      read_packet_head(data, length, static_cast<uint32_t>(__builtin_ctz(partitions)), head);
  const bool taken = (kind == packet_without_header || kind == packet_with_header) &&
                     head.partitions == static_cast<uint32_t>(partitions) &&
                     head.after_total + head.total == length;
  EXPECT_EQ(taken, r.ok);
  if (taken && r.ok) {
    EXPECT_EQ(kind == packet_with_header, r.header);
    for (int i = 0; i + 1 < partitions; ++i) EXPECT_EQ(head.sizes[i], r.sizes[i]) << i;
  }
  return r;
}

// A YV12 picture with a moving gradient.
std::vector<uint8_t> yv12_picture(int w, int h, int frame) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  for (size_t i = 0; i < pic.size(); ++i) pic[i] = static_cast<uint8_t>(i * 7 + frame * 3);
  return pic;
}

struct driven_encoder {
  encoder_under_test e;
  stage_recorder trace;
  encoder_stage_ops ops = recording_ops();
  std::vector<uint8_t> packet;
  std::vector<parsed_packet> packets;
  std::vector<uint32_t> lengths;
  std::vector<int32_t> key_flags;

  driven_encoder() { rec = &trace; }
  ~driven_encoder() { rec = nullptr; }

  bool start(const encoder_settings& s, bool recording = true) {
    if (recording) set_encoder_stage_ops(e.h, &ops);
    trace.h = e.h;
    if (e.start(s) != 1) return false;
    packet.assign(
        max_packet_bytes(e.h->settings.width, e.h->settings.height, e.h->settings.log2_partitions),
        0);
    return true;
  }
  void encode(int frames) {
    const encoder_settings& s = e.h->settings;
    for (int f = 0; f < frames; ++f) {
      trace.frame = e.h->frame_counter;
      const std::vector<uint8_t> pic =
          yv12_picture(s.width - int(e.h->width_pad), s.height - int(e.h->height_pad), f);
      int32_t key = -1;
      const uint32_t n = ve_process_enc_frame(e.h, pic.data(), &key, packet.data());
      ASSERT_GT(n, 0u);
      ASSERT_LE(n, packet.size());
      packets.push_back(parse_packet(packet.data(), n, 1 << s.log2_partitions));
      lengths.push_back(n);
      key_flags.push_back(key);
    }
  }
};

// What thread 0 passes through for each frame type.
const std::vector<std::string> key_road = {"reset_refs", "analysis0", "partitions0",
                                           "transform0", "pad_recon", "countdown"};
const std::vector<std::string> predicted = {"analysis3", "motion", "maps", "predict"};
const std::vector<std::string> intra_tail = {"predict",     "reset_refs", "analysis1", "pad",
                                             "partitions1", "transform0", "pad_recon", "countdown"};
const std::vector<std::string> key_tail = {"predict",     "reset_refs", "analysis1", "pad",
                                           "partitions0", "transform0", "pad_recon", "countdown"};
const std::vector<std::string> inter_tail = {"recon_planes", "partitions3", "predict",
                                             "analysis2",    "pad",         "partitions2",
                                             "swap",         "transform1",  "pad_recon"};

enum class road { key, intra, key_from_intra, inter };

std::vector<std::string> expected_trace(const std::vector<road>& roads) {
  std::vector<std::string> out;
  auto add = [&](const std::vector<std::string>& v) { out.insert(out.end(), v.begin(), v.end()); };
  for (road r : roads) {
    if (r == road::key) {
      add(key_road);
      continue;
    }
    add(predicted);
    add(r == road::intra ? intra_tail : r == road::inter ? inter_tail : key_tail);
  }
  return out;
}

uint8_t flags_of(road r) {
  const uint8_t level = 3 << 3;
  if (r == road::key || r == road::key_from_intra) return 0x20 | level;
  if (r == road::intra) return 0x40 | level;
  return level;
}

TEST(FrameDriver, RoadTracePerFrameType) {
  struct row {
    const char* name;
    int32_t keyint;
    int32_t min_key_distance;
    std::vector<int32_t> decisions;  // from frame 1
    std::vector<road> roads;
  };
  const road K = road::key, I = road::intra, P = road::inter, KI = road::key_from_intra;
  const row rows[] = {
      {"every frame a key frame", 0, 25, {0, 1, 1, 0}, {K, K, K, K, K}},
      {"inter frames", 304, 25, {1, 1, 1}, {K, P, P, P}},
      {"early intra decision", 304, 25, {1, 0, 1}, {K, P, I, P}},
      {"intra decision at the distance", 304, 3, {1, 1, 0, 1, 0}, {K, P, P, KI, P, I}},
      {"intra decision past the distance", 304, 2, {0, 1, 1, 0}, {K, I, P, P, KI}},
      {"distance 0", 304, 0, {0, 0}, {K, KI, KI}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    driven_encoder d;
    encoder_settings s = small_settings(64, 48, 1);
    s.keyint = r.keyint;
    s.min_key_distance = r.min_key_distance;
    d.trace.decisions = {1};
    d.trace.decisions.insert(d.trace.decisions.end(), r.decisions.begin(), r.decisions.end());
    ASSERT_TRUE(d.start(s));
    d.encode(static_cast<int>(r.roads.size()));
    EXPECT_EQ(d.trace.calls[0], expected_trace(r.roads));
    for (size_t f = 0; f < r.roads.size(); ++f) {
      SCOPED_TRACE(f);
      ASSERT_TRUE(d.packets[f].ok);
      EXPECT_EQ(d.packets[f].flags, flags_of(r.roads[f]));
      const bool key = r.roads[f] == K || r.roads[f] == KI;
      EXPECT_EQ(d.packets[f].header, key);
      EXPECT_EQ(d.key_flags[f], key ? 1 : 0);
    }
    EXPECT_EQ(ve_stop_encoder(d.e.h), r.roads.size());
  }
}

// The library's countdown turns the keyint-th frame after a key frame into
// an intra decision.
TEST(FrameDriver, CountdownOfTheLibrary) {
  for (int32_t min_key : {2, 10}) {
    SCOPED_TRACE(min_key);
    driven_encoder d;
    encoder_settings s = small_settings(64, 48, 1);
    s.keyint = 4;
    s.min_key_distance = min_key;
    ASSERT_TRUE(d.start(s, false));
    d.encode(10);
    std::string kinds;
    for (const parsed_packet& p : d.packets) {
      ASSERT_TRUE(p.ok);
      kinds += p.flags & 0x20 ? 'K' : p.flags & 0x40 ? 'I' : 'P';
    }
    EXPECT_EQ(kinds, min_key == 2 ? "KPPPKPPPKP" : "KPPPIPPPIP");
  }
}

// Every thread passes the same barriers: the driver's own and the stages'.
TEST(FrameDriver, EqualBarrierWaitsOnAllThreads) {
  for (int32_t threads : {1, 3, 8}) {
    for (int32_t metrics : {0, 1}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, metrics " + std::to_string(metrics));
      driven_encoder d;
      encoder_settings s = small_settings(256, 256, threads);
      s.metrics = metrics;
      s.chroma_me = metrics;
      s.min_key_distance = 3;
      s.auto_partitions = 0;
      s.log2_partitions = 1;
      d.trace.decisions = {1, 1, 0, 1, 1, 0, 1};
      ASSERT_TRUE(d.start(s));
      ASSERT_EQ(d.e.h->thread_count, threads);
      d.encode(7);
      const std::vector<road> roads = {road::key,   road::inter,          road::intra, road::inter,
                                       road::inter, road::key_from_intra, road::inter};
      // Frame start, the predicted road's own barrier, metrics.
      uint32_t driver = 0;
      uint32_t stages = 0;
      for (road r : roads) {
        driver += 1 + (r != road::key ? 1 : 0) + (metrics ? 1 : 0);
        const uint32_t motion = metrics ? 14 : 10;
        stages += r == road::key     ? 2 + 1 + 10
                  : r == road::inter ? 2 + motion + 1 + 3 + 1 + 3 + 2 + 1 + 10
                                     : 2 + motion + 1 + 3 + 3 + 2 + 1 + 10;
      }
      ve_stop_encoder(d.e.h);
      const std::vector<std::string> main_trace = d.trace.calls[0];
      for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE(t);
        // A worker's last frame barrier is the one that stops it.
        EXPECT_EQ(d.e.h->stage_waits[t], driver + (t > 0 ? 1 : 0));
        EXPECT_EQ(d.trace.waits[t], stages);
        // A worker's road: thread 0's without its own bookkeeping, and idle
        // coding where it has no group.
        std::vector<std::string> want;
        for (const std::string& c : main_trace) {
          if (t > 0 && c == "countdown") continue;
          const bool idle = t > 0 && d.e.h->thread_map[t] == 0;
          if (idle && c == "recon_planes") continue;
          want.push_back(idle && c.rfind("partitions", 0) == 0 ? "partitions128" : c);
        }
        EXPECT_EQ(d.trace.calls[t], want);
      }
      for (const parsed_packet& p : d.packets) {
        ASSERT_TRUE(p.ok);
        EXPECT_EQ(p.sizes.size(), 2u);
      }
    }
  }
}

// A sequence of frames on the library's own stages: every packet parses, the
// counters and rate control follow, and the workers stop cleanly (this is
// the life cycle that the ThreadSanitizer build runs).
TEST(FrameDriver, LifeCycleOnTheLibraryStages) {
  struct row {
    int32_t width, height, threads, comp_mode, keyint, metrics;
  };
  const row rows[] = {
      {64, 48, 1, 0, 304, 1},
      {256, 160, 3, 3, 5, 1},
      {320, 256, 8, 4, 0, 0},
      {200, 120, 2, 1, 3, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.width * 100 + r.threads);
    driven_encoder d;
    encoder_settings s = small_settings(r.width, r.height, r.threads);
    s.comp_mode = r.comp_mode;
    s.keyint = r.keyint;
    s.metrics = r.metrics;
    s.min_key_distance = 2;
    ASSERT_TRUE(d.start(s, false));
    d.encode(12);
    for (const parsed_packet& p : d.packets) {
      ASSERT_TRUE(p.ok);
      EXPECT_EQ(p.sizes.size(), size_t{1} << d.e.h->settings.log2_partitions);
    }
    EXPECT_EQ(d.key_flags[0], 1);
    if (r.metrics) {
      EXPECT_EQ(d.e.h->metrics.frame_count[class_key] + d.e.h->metrics.frame_count[class_other],
                12u);
    }
    // Rate control saw every packet once, in order, with its key flag: a
    // state started alike and fed the returned lengths ends the same.
    encoder_settings rs = d.e.h->settings;
    const rate_control_state& got = d.e.h->rc;
    std::vector<uint8_t> rings(static_cast<size_t>(rc_mem_size(rs, rs.fps_rate, rs.fps_scale)));
    rate_control_state replay{};
    rc_layout(replay, rings.data(), rs, rs.fps_rate, rs.fps_scale);
    ASSERT_EQ(
        rc_init(replay, rs, rs.fps_rate, rs.fps_scale, nullptr, 0, int64_t{rs.width} * rs.height),
        1);
    for (size_t f = 0; f < d.lengths.size(); ++f) rc_update(replay, d.lengths[f], d.key_flags[f]);
    EXPECT_EQ(got.int_quality, replay.int_quality);
    EXPECT_EQ(got.quality, replay.quality);
    EXPECT_EQ(got.smoothed_size, replay.smoothed_size);
    EXPECT_EQ(got.window_sum, replay.window_sum);
    EXPECT_EQ(got.coded_sum, replay.coded_sum);
    EXPECT_EQ(got.ring_pos, replay.ring_pos);
    if (r.comp_mode >= 3) {
      EXPECT_EQ(got.ring_pos, 12);
      for (int32_t i = 0; i < replay.window_length; ++i)
        ASSERT_EQ(got.ring_sizes[i], replay.ring_sizes[i]) << "ring entry " << i;
    }
    if (r.comp_mode == 0) {
      EXPECT_EQ(rc_get_quality(got), s.viz_dist);
    }
    EXPECT_EQ(ve_stop_encoder(d.e.h), 12u);
    // Not running: nothing is encoded and nothing written.
    std::vector<uint8_t> pic = yv12_picture(r.width, r.height, 0);
    int32_t key = 77;
    d.packet.assign(d.packet.size(), 0xA5);
    EXPECT_EQ(ve_process_enc_frame(d.e.h, pic.data(), &key, d.packet.data()), 0u);
    EXPECT_EQ(key, 77);
    EXPECT_EQ(d.packet[0], 0xA5);
    EXPECT_EQ(ve_stop_encoder(d.e.h), 12u);
  }
}

// Every reconstructed picture leaves the frame with its borders extended,
// as a reference must be for the prediction that reads beyond its edges: on
// the library's stages, after key, inter and intra frames and on several
// threads, extending them again changes no sample. (Read after the encoder
// stops: a worker may still extend its band when thread 0 returns.)
TEST(FrameDriver, ReconstructionBordersAreExtended) {
  for (int32_t threads : {1, 3}) {
    for (int frames = 1; frames <= 6; ++frames) {
      SCOPED_TRACE(::testing::Message() << "T " << threads << " frames " << frames);
      driven_encoder d;
      encoder_settings s = small_settings(96, 64, threads);
      s.keyint = 3;
      s.min_key_distance = 100;
      ASSERT_TRUE(d.start(s, false));
      d.encode(frames);
      encoder_handle& h = *d.e.h;
      ve_stop_encoder(&h);
      frame_planes* cur = get_current_frame(&h.pool);
      // Each plane with its border (luma 16 samples, chroma 8).
      auto bordered = [&] {
        std::vector<int16_t> out;
        for (int p : {plane_luma, plane_cr, plane_cb}) {
          const int32_t b = p == plane_luma ? luma_border : level_border;
          const int32_t w = (p == plane_luma ? s.width : s.width / 2) + 2 * b;
          const int32_t rows = (p == plane_luma ? s.height : s.height / 2) + 2 * b;
          const ptrdiff_t pitch =
              p == plane_luma ? h.pool.list.luma_pitch : h.pool.list.chroma_pitch;
          for (int32_t y = 0; y < rows; ++y) {
            const int16_t* row = cur->planes[p][0] + (y - b) * pitch - b;
            out.insert(out.end(), row, row + w);
          }
        }
        return out;
      };
      const std::vector<int16_t> coded = bordered();
      for (int32_t t = 0; t < h.thread_count; ++t) pad_frame_band(&h.prediction[t], cur);
      EXPECT_TRUE(bordered() == coded);
    }
  }
}

// A settings change between frames: the caller rewrites the record as soon
// as thread 0 has returned, while a worker may still be leaving the frame's
// last barrier. Every thread takes what it reads before the stages'
// barriers, so ThreadSanitizer sees no race (VUK_TSAN=1). More workers make
// a late one, and so the race, likelier to show.
TEST(FrameDriver, SettingsChangesBetweenFrames) {
  for (int32_t threads : {2, 4, 8}) {
    SCOPED_TRACE(threads);
    encoder_settings s{};
    ve_get_st_setting(&s, VUK1ENC_PRESET_DEFAULT);
    s.threads = threads;
    encoder_under_test e;
    ASSERT_EQ(e.start(s), 1);
    ASSERT_EQ(e.h->thread_count, threads);
    std::vector<uint8_t> packet(vuk1enc_packet_bound(s.width, s.height, 3));
    const std::vector<uint8_t> pic = yv12_picture(s.width, s.height, 0);
    constexpr int frames = 40;
    for (int f = 0; f < frames; ++f) {
      s.viz_dist = 30 + f % 20;
      ve_mod_compr_set(e.h, &s);
      int32_t key = -1;
      EXPECT_GT(ve_process_enc_frame(e.h, pic.data(), &key, packet.data()), 0u);
    }
    EXPECT_EQ(ve_stop_encoder(e.h), uint32_t{frames});
  }
}

// The partitions of one packet, as the container lays them out.
struct packet_partitions {
  std::vector<const uint8_t*> data;
  std::vector<uint32_t> sizes;
};
packet_partitions partitions_of(const uint8_t* packet, uint32_t length, const parsed_packet& p) {
  packet_partitions out;
  const uint8_t* end = packet + length;
  uint64_t bytes = 0;
  for (uint32_t s : p.sizes) bytes += s;
  const uint8_t* at = end - bytes;
  for (uint32_t s : p.sizes) {
    out.data.push_back(at);
    out.sizes.push_back(s);
    at += s;
  }
  return out;
}

// The library codes its partitions from the analysis's decisions: over
// sizes, partition counts, thread counts and work modes, with key, intra and
// inter frames (these on the library's motion analysis), every packet
// parses, key and intra packets carry no empty partition, every thread
// passes the same driver barriers, each frame's decision streams keep the
// grammar the coders rely on, and a reader walk takes every partition of a
// key frame back to exactly its last byte, with a tree for every block and
// plane. (The nodes of frames decided against a prediction read back only
// with the encoder's references, which the predicted-frames decoder
// checks.)
TEST(FrameDriver, LibraryCodesEveryPartition) {
  struct row {
    int32_t width, height, log2_partitions, threads, tr_mode;
  };
  // Every partition count, thread count and work mode, each size with
  // several of them (T is capped at a 32nd of each side).
  const row rows[] = {{64, 32, 0, 1, 0},   {64, 32, 3, 1, 1},   {176, 144, 1, 3, 2},
                      {176, 144, 2, 8, 0}, {176, 144, 3, 3, 1}, {256, 256, 0, 8, 1},
                      {256, 256, 2, 1, 2}, {256, 256, 3, 8, 0}};
  for (const row& r : rows) {
    const int32_t log2p = r.log2_partitions, threads = r.threads, tr_mode = r.tr_mode;
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " P " << (1 << log2p)
                                      << " T " << threads << " work mode " << tr_mode);
    driven_encoder d;
    encoder_settings s = small_settings(r.width, r.height, threads);
    s.auto_partitions = 0;
    s.log2_partitions = log2p;
    s.keyint = 2;
    s.min_key_distance = 3;
    s.vuk_tr_mode = tr_mode;
    ASSERT_TRUE(d.start(s, false));
    const encoder_handle& h = *d.e.h;
    const int32_t partitions = 1 << h.settings.log2_partitions;
    const int32_t t = h.thread_count;
    const int64_t mbs = int64_t{h.settings.width / 16} * (h.settings.height / 16);
    // A reader with planes of its own: a key frame's nodes need no
    // references.
    const test::reference_levels refs(h.settings.width, h.settings.height, 1);
    test::coder_rig reader(h.settings.width, h.settings.height, h.settings.log2_partitions, 1,
                           refs.planes);
    // Key, inter, intra, inter, and a key frame from an intra decision.
    for (int f = 0; f < 5; ++f) {
      d.encode(1);
      ASSERT_FALSE(HasFatalFailure());
      const parsed_packet& p = d.packets.back();
      ASSERT_TRUE(p.ok);
      ASSERT_EQ(p.sizes.size(), static_cast<size_t>(partitions));
      const bool inter = !(p.flags & 0x60);
      const bool key_road = h.analysis.contexts[0].frame_kind == analysis_key;
      const packet_partitions parts = partitions_of(d.packet.data(), d.lengths.back(), p);
      for (int32_t i = 0; i < partitions; ++i) {
        SCOPED_TRACE(::testing::Message() << "frame " << f << " partition " << i);
        if (!inter) {
          EXPECT_GT(parts.sizes[i], 0u);
        }
        int64_t in_partition = 0;
        for (int64_t m = 0; m < mbs; ++m)
          in_partition += h.analysis.contexts[0].mb_partition_map[m] == i;
        const std::vector<std::string> faults = test::check_decision_grammar(
            test::gather_decisions(h.analysis.slice_table, i, t), in_partition, inter);
        EXPECT_TRUE(faults.empty()) << faults.front();
        if (!key_road) continue;
        const test::partition_readout out =
            test::read_partition(reader, i, parts.data[i], parts.sizes[i], true, false);
        EXPECT_FALSE(out.overrun);
        EXPECT_TRUE(out.ended_at_last_byte);
        const uint32_t blocks = reader.coders[i].block_count;
        for (int plane = 0; plane < 3; ++plane) {
          EXPECT_GE(out.codes[plane].size(), size_t{blocks});
        }
      }
    }
    EXPECT_EQ(d.key_flags[0], 1);
    // A worker's last frame barrier is the one that stops it.
    ve_stop_encoder(d.e.h);
    for (int i = 1; i < t; ++i) EXPECT_EQ(d.e.h->stage_waits[i], d.e.h->stage_waits[0] + 1);
  }
}

// A missing picture or packet buffer is refused before anything runs: 0
// returned, the key flag and the packet buffer untouched, the frame not
// counted, and the encoder's state unchanged, so that the next picture codes
// exactly as the first picture of a fresh encoder.
TEST(FrameDriver, MissingPictureOrPacketCodesNothing) {
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    const encoder_settings s = small_settings(128, 96, threads);
    driven_encoder fresh;
    ASSERT_TRUE(fresh.start(s, false));
    fresh.encode(1);
    driven_encoder d;
    ASSERT_TRUE(d.start(s, false));
    std::vector<uint8_t> packet(d.packet.size(), 0xA5);
    const std::vector<uint8_t> pic = yv12_picture(s.width, s.height, 0);
    int32_t key = 77;
    EXPECT_EQ(ve_process_enc_frame(d.e.h, nullptr, &key, packet.data()), 0u);
    EXPECT_EQ(ve_process_enc_frame(d.e.h, pic.data(), &key, nullptr), 0u);
    EXPECT_EQ(key, 77);
    EXPECT_EQ(packet, std::vector<uint8_t>(packet.size(), 0xA5));
    EXPECT_EQ(d.e.h->frame_counter, 0u);
    d.encode(1);
    ASSERT_EQ(d.lengths.size(), 1u);
    EXPECT_EQ(d.key_flags[0], 1);
    EXPECT_EQ(std::vector<uint8_t>(d.packet.begin(), d.packet.begin() + d.lengths[0]),
              std::vector<uint8_t>(fresh.packet.begin(), fresh.packet.begin() + fresh.lengths[0]));
    EXPECT_EQ(ve_stop_encoder(d.e.h), 1u);
  }
}

// A frame whose partitions overflow their buffers (capacities cut after
// set-up) is dropped: 0 returned, nothing written, key flag 0, the frame
// counted and rate control fed length 0; the next frame is a key frame
// that parses, and the one after it codes normally.
TEST(FrameDriver, OverflowDropsTheFrame) {
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    driven_encoder d;
    encoder_settings s = small_settings(128, 64, threads);
    s.auto_partitions = 0;
    s.log2_partitions = 2;
    s.keyint = 3;
    s.min_key_distance = 50;
    ASSERT_TRUE(d.start(s, false));
    encoder_handle& h = *d.e.h;
    d.encode(2);  // key, inter
    int64_t capacity[max_partitions];
    for (int i = 0; i < max_partitions; ++i) capacity[i] = h.coders[i].out_capacity;
    for (int i = 0; i < max_partitions; ++i) h.coders[i].out_capacity = 2;
    const encoder_settings& hs = h.settings;
    const std::vector<uint8_t> pic = yv12_picture(hs.width, hs.height, 5);
    std::vector<uint8_t> packet(d.packet.size(), 0xA5);
    int32_t key = 77;
    EXPECT_EQ(ve_process_enc_frame(d.e.h, pic.data(), &key, packet.data()), 0u);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(packet, std::vector<uint8_t>(packet.size(), 0xA5));
    EXPECT_EQ(h.frame_counter, 3u);
    EXPECT_EQ(h.frames_since_key, 0u);
    for (int i = 0; i < max_partitions; ++i) h.coders[i].out_capacity = capacity[i];
    d.encode(2);
    ASSERT_EQ(d.packets.size(), 4u);
    EXPECT_TRUE(d.packets[2].ok && d.packets[2].header);
    EXPECT_EQ(d.key_flags[2], 1);
    EXPECT_TRUE(d.packets[3].ok && !d.packets[3].header);
    ve_stop_encoder(d.e.h);
    for (int i = 1; i < h.thread_count; ++i) EXPECT_EQ(h.stage_waits[i], h.stage_waits[0] + 1);
    // Rate control saw 0 for the dropped frame, as a non-key frame.
    encoder_settings rs = h.settings;
    std::vector<uint8_t> rings(static_cast<size_t>(rc_mem_size(rs, rs.fps_rate, rs.fps_scale)));
    rate_control_state replay{};
    rc_layout(replay, rings.data(), rs, rs.fps_rate, rs.fps_scale);
    ASSERT_EQ(
        rc_init(replay, rs, rs.fps_rate, rs.fps_scale, nullptr, 0, int64_t{rs.width} * rs.height),
        1);
    const uint32_t lengths[] = {d.lengths[0], d.lengths[1], 0, d.lengths[2], d.lengths[3]};
    const int32_t keys[] = {d.key_flags[0], d.key_flags[1], 0, d.key_flags[2], d.key_flags[3]};
    for (int f = 0; f < 5; ++f) rc_update(replay, lengths[f], keys[f]);
    EXPECT_EQ(h.rc.smoothed_size, replay.smoothed_size);
    EXPECT_EQ(h.rc.window_sum, replay.window_sum);
    EXPECT_EQ(h.rc.quality, replay.quality);
  }
}

// Flat pictures (each plane at a value of its own, new values every frame)
// come back flat from key and intra frames, at the value their nodes were
// coded with: the transform's upsampling filters reach across node edges,
// so only an area flat over their whole reach comes back exactly flat:
// here, the picture. The inter frame between them runs the road (its
// prediction is still a stand-in, so its picture is not checked).
TEST(FrameDriver, FlatPicturesComeBackFlat) {
  const int32_t width = 128, height = 128;
  // 8-bit values by frame and plane (frame_planes order): key, inter, intra.
  const uint8_t values[3][3] = {{100, 60, 170}, {30, 200, 90}, {222, 17, 128}};
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << "T " << threads);
    driven_encoder d;
    encoder_settings s = small_settings(width, height, threads);
    s.keyint = 2;
    s.min_key_distance = 3;
    ASSERT_TRUE(d.start(s, false));
    encoder_handle& h = *d.e.h;
    ASSERT_EQ(h.thread_count, threads);
    for (int f = 0; f < 3; ++f) {
      SCOPED_TRACE(::testing::Message() << "frame " << f);
      // YV12: luma, then Cr, then Cb.
      std::vector<uint8_t> pic(static_cast<size_t>(width) * height * 3 / 2, values[f][0]);
      std::fill(pic.begin() + width * height, pic.begin() + width * height * 5 / 4, values[f][1]);
      std::fill(pic.begin() + width * height * 5 / 4, pic.end(), values[f][2]);
      int32_t key = -1;
      const uint32_t n = ve_process_enc_frame(d.e.h, pic.data(), &key, d.packet.data());
      ASSERT_GT(n, 0u);
      const parsed_packet p = parse_packet(d.packet.data(), n, 1 << h.settings.log2_partitions);
      ASSERT_TRUE(p.ok);
      const bool inter = f == 1;
      EXPECT_EQ(p.flags & 0x60, f == 0 ? 0x20 : inter ? 0x00 : 0x40);
      if (inter) continue;
      const frame_planes* cur = get_current_frame(&h.pool);
      for (int plane = 0; plane < 3; ++plane) {
        SCOPED_TRACE(::testing::Message() << "plane " << plane);
        const int chroma = plane == plane_luma ? 0 : 1;
        // The nodes' value: the root level, which the transform only reads.
        const uint32_t top = chroma ? chroma_levels - 1 : luma_levels - 1;
        const int16_t coded = h.coders[0].band_planes[plane].value[top][0];
        EXPECT_LE(std::abs(coded - 16 * values[f][plane]), 8);
        const int32_t w = level_width(width, 0, chroma), ht = level_height(height, 0, chroma);
        const int32_t pitch = level_pitch(width, 0, chroma);
        int32_t off = 0;
        for (int32_t y = 0; y < ht; ++y)
          for (int32_t x = 0; x < w; ++x) off += cur->planes[plane][0][y * pitch + x] != coded;
        EXPECT_EQ(off, 0) << "coded at " << coded << ", first sample " << cur->planes[plane][0][0];
      }
    }
  }
}

// A synthetic YV12 clip: luma a moving diagonal gradient with text-like
// strokes and noise; the Cr plane a ramp across moving right, the Cb plane a
// ramp down with a checker, so that swapped chroma planes would show.
std::vector<uint8_t> clip_picture(int w, int h, int frame) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  std::mt19937 rng(static_cast<uint32_t>(1234 + frame));
  std::uniform_int_distribution<int> noise(-6, 6);
  uint8_t* y = pic.data();
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      int v = 40 + ((2 * c + r + 3 * frame) % 160);
      // Strokes three samples wide and five high on a grid of glyph cells.
      const int gx = (c + 2 * frame) % 12, gy = r % 10;
      const bool stroke =
          (gx < 3 && gy < 7) || (gy == 3 && gx < 8) || (gx == 7 && gy > 3 && gy < 7);
      if (((c + 2 * frame) / 12 + r / 10) % 3 != 0 && stroke) v = 230;
      v += noise(rng);
      y[r * w + c] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  const int cw = w / 2, ch = h / 2;
  uint8_t* cr = y + w * h;
  uint8_t* cb = cr + cw * ch;
  for (int r = 0; r < ch; ++r)
    for (int c = 0; c < cw; ++c) {
      cr[r * cw + c] = static_cast<uint8_t>(30 + (3 * c + 2 * frame) % 190);
      cb[r * cw + c] = static_cast<uint8_t>(220 - (5 * r) % 150 + (((r / 4 + c / 4) & 1) ? 25 : 0));
    }
  return pic;
}

// The reconstruction of the frame just coded against the source picture:
// squared errors per plane (luma, Cr, Cb) at the 8-bit scale.
struct plane_errors {
  double sse[3];
  double samples[3];
};
plane_errors reconstruction_errors(encoder_handle& h, const std::vector<uint8_t>& pic, int w,
                                   int ht) {
  const frame_planes* rec = get_current_frame(&h.pool);
  plane_errors e{};
  const uint8_t* src = pic.data();
  for (int p = 0; p < 3; ++p) {
    const int chroma = p != plane_luma;
    const int pw = chroma ? w / 2 : w, ph = chroma ? ht / 2 : ht;
    const ptrdiff_t pitch = level_pitch(static_cast<int32_t>(h.settings.width), 0, chroma);
    for (int r = 0; r < ph; ++r)
      for (int c = 0; c < pw; ++c) {
        const int got = std::clamp((rec->planes[p][0][r * pitch + c] + 8) >> 4, 0, 255);
        const double d = got - src[r * pw + c];
        e.sse[p] += d * d;
      }
    e.samples[p] = double(pw) * ph;
    src += pw * ph;
  }
  return e;
}

double psnr(double sse, double samples) {
  return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * samples / sse);
}

// A key-frame-only encode of the clip; the packets, their total bytes and
// the clip-average PSNR of each plane.
struct key_clip {
  std::vector<std::vector<uint8_t>> packets;
  uint64_t bytes = 0;
  double plane_psnr[3] = {};
  bool all_parse = true;
};

key_clip encode_key_clip(encoder_settings s, int frames) {
  key_clip out;
  s.keyint = 0;
  s.comp_mode = 0;
  encoder_under_test e;
  if (e.start(s) != 1) {
    ADD_FAILURE() << "set-up refused";
    return out;
  }
  const int w = s.width, h = s.height;
  std::vector<uint8_t> packet(
      max_packet_bytes(e.h->settings.width, e.h->settings.height, e.h->settings.log2_partitions));
  const int partitions = 1 << e.h->settings.log2_partitions;
  for (int f = 0; f < frames; ++f) {
    const std::vector<uint8_t> pic = clip_picture(w, h, f);
    int32_t key = -1;
    const uint32_t n = ve_process_enc_frame(e.h, pic.data(), &key, packet.data());
    EXPECT_GT(n, 0u);
    EXPECT_EQ(key, 1);
    const parsed_packet parsed = parse_packet(packet.data(), n, partitions);
    out.all_parse = out.all_parse && parsed.ok && parsed.header;
    out.packets.emplace_back(packet.begin(), packet.begin() + n);
    out.bytes += n;
    const plane_errors err = reconstruction_errors(*e.h, pic, w, h);
    for (int p = 0; p < 3; ++p) out.plane_psnr[p] += psnr(err.sse[p], err.samples[p]) / frames;
  }
  return out;
}

// Key frames code end to end: as viz_dist rises the clip gets coarser (its
// average PSNR falls) and smaller, in every plane; every packet parses.
TEST(FrameDriver, KeyFramesFollowTheVisualDistortion) {
  double last_psnr = 1e9;
  uint64_t last_bytes = UINT64_MAX;
  for (const int32_t viz : {10, 50, 120, 220}) {
    SCOPED_TRACE(viz);
    encoder_settings s = small_settings(128, 96, 2);
    s.viz_dist = viz;
    const key_clip clip = encode_key_clip(s, 4);
    EXPECT_TRUE(clip.all_parse);
    const double luma = clip.plane_psnr[plane_luma];
    EXPECT_LT(luma, last_psnr);
    EXPECT_LT(clip.bytes, last_bytes);
    last_psnr = luma;
    last_bytes = clip.bytes;
    if (viz == 10) {
      // Each chroma plane is coded from its own source (a swap would cost
      // far more than this).
      EXPECT_GT(clip.plane_psnr[plane_cr], 30.0);
      EXPECT_GT(clip.plane_psnr[plane_cb], 30.0);
      EXPECT_GT(luma, 30.0);
    }
  }
}

// Sizes, thread counts, partition counts and work modes all give packets
// that parse; the medium and slow work modes code alike; at a fixed thread
// count two runs give the same bytes.
TEST(FrameDriver, KeyFramesOverSettings) {
  struct row {
    int32_t width, height, threads, log2_partitions, tr_mode;
  };
  const row rows[] = {
      {64, 32, 1, 0, 0},   {128, 128, 1, 1, 0}, {128, 128, 4, 2, 0},
      {128, 128, 4, 3, 1}, {160, 128, 3, 3, 0}, {128, 128, 4, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " T " << r.threads << " P "
                                      << (1 << r.log2_partitions) << " mode " << r.tr_mode);
    encoder_settings s = small_settings(r.width, r.height, r.threads);
    s.auto_partitions = 0;
    s.log2_partitions = r.log2_partitions;
    s.vuk_tr_mode = r.tr_mode;
    s.viz_dist = 60;
    const key_clip a = encode_key_clip(s, 3);
    EXPECT_TRUE(a.all_parse);
    EXPECT_GT(a.plane_psnr[plane_luma], 25.0);
    const key_clip b = encode_key_clip(s, 3);
    EXPECT_EQ(a.packets, b.packets);
    if (r.tr_mode == 1) {
      s.vuk_tr_mode = 2;
      EXPECT_EQ(encode_key_clip(s, 3).packets, a.packets);
    }
  }
}

}  // namespace
}  // namespace vuk
