// The gate: streams of the complete encoder (its real motion analysis) decode
// to exactly the encoder's reconstruction. A covering table of encoder and
// decoder settings, each value of every axis in at least one row, over
// moving clips with scene cuts and motion that runs off every edge; a stream
// joined from two runs of different partition counts; a decoder started at a
// later key frame. Each decoded picture's level-0 planes and its 8-bit or
// 16-bit output equal the encoder's; no prediction read is clamped; every
// thread passes the same waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "tests/decoder/decoder_run.h"
#include "tests/decoder/encoded_stream.h"
#include "tests/encoder/moving_scene.h"
#include "vuk1enc.h"

namespace vuk {
namespace {

using coded_test::coded_picture;
using coded_test::encode_clip;
using coded_test::i420_bytes;
using dec_test::decoder_run;
using dec_test::expect_even_waits;
using dec_test::guarded_buffer;
using dec_test::is_predicted;
using dec_test::predicted_ops;
using dec_test::road;

// A clip of the moving scene: it moves by (dx, dy) samples per picture, and
// at picture k with bit k of `cuts` set it cuts to the other scene.
struct clip_script {
  double dx, dy;
  uint32_t cuts;
};

// One row of the table: the encoder's settings, its clip, and the decoder
// thread counts the stream is decoded at.
struct gate_row {
  int32_t w, h;
  int32_t preset;  // VUK1ENC_PRESET_*
  int32_t work_mode;
  int32_t quarter_pel, chroma_me;
  int32_t refs;
  int32_t log2_partitions;
  int32_t encoder_threads;
  // A cut at or beyond this distance from the last key picture is coded as a
  // key picture, below it as an intra picture.
  int32_t min_key_distance;
  clip_script clip;
  int frames;
  std::vector<uint32_t> decoder_threads;
  // Kinds the stream shows after its first (key) picture: a key or an intra
  // picture at or just after each cut (the encoder weighs the cut against
  // its running costs), predicted pictures elsewhere.
  const char* kinds;
};

encoder_settings row_settings(const gate_row& r) {
  encoder_settings s{};
  ve_get_st_setting(&s, r.preset);
  s.width = r.w;
  s.height = r.h;
  s.threads = r.encoder_threads;
  s.input_format = VUK1ENC_INPUT_I420;
  s.comp_mode = VUK1ENC_MODE_FIXED_QUALITY;
  s.auto_partitions = 0;
  s.log2_partitions = r.log2_partitions;
  s.ref_num = r.refs;
  s.quarter_pel = r.quarter_pel;
  s.chroma_me = r.chroma_me;
  s.vuk_tr_mode = r.work_mode;
  s.min_key_distance = r.min_key_distance;
  return s;
}

std::vector<coded_picture> encode_row(const gate_row& r) {
  return encode_clip(row_settings(r), r.frames, [&r](int k) {
    int scene = 0;
    for (int i = 1; i <= k; ++i) scene ^= (r.clip.cuts >> i) & 1;
    return enc_test::moved_picture(r.w, r.h, scene, k * r.clip.dx, k * r.clip.dy);
  });
}

char kind_of(const coded_picture& c) {
  return (c.packet[0] & 0x20) ? 'K' : (c.packet[0] & 0x40) ? 'I' : 'P';
}

std::string kinds_of(const std::vector<coded_picture>& stream) {
  std::string kinds;
  for (const coded_picture& c : stream) kinds += kind_of(c);
  return kinds;
}

// Decodes `c` into output code `code` (6: 8-bit, 10: 16-bit I420): the
// planes and the output equal the encoder's.
void expect_decoded(decoder_run& r, const coded_picture& c, int32_t code) {
  r.set_code(code);
  guarded_buffer out(i420_bytes(r.w, r.h, code));
  ASSERT_EQ(r.decode(c.packet, &out), 0u);
  EXPECT_TRUE(r.planes() == c.recon);
  EXPECT_TRUE(out.contents() == (code == 6 ? c.recon8 : c.recon16));
  EXPECT_TRUE(out.guards_intact());
  expect_even_waits(r);
}

// Decodes the streams one after the other on a fresh decoder of T threads,
// the outputs alternating between the 8-bit and the 16-bit code from
// picture to picture (starting with `first_code`). The ages are copied and
// the pair exchanged once per predicted packet; no prediction read clamps.
void expect_stream_decodes(const std::vector<const std::vector<coded_picture>*>& streams, int32_t w,
                           int32_t h, uint32_t t, int32_t first_code) {
  SCOPED_TRACE("T=" + std::to_string(t));
  road = {};
  decoder_run r(w, h, t, first_code, 16, 0xA5, predicted_ops());
  ASSERT_TRUE(r.started);
  ASSERT_EQ(r.threads(), t);
  uint32_t predicted = 0;
  int32_t code = first_code;
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::vector<coded_picture>* s = streams[i];
    for (size_t k = 0; k < s->size(); ++k) {
      SCOPED_TRACE("stream " + std::to_string(i) + " picture " + std::to_string(k));
      expect_decoded(r, (*s)[k], code);
      code = code == 6 ? 10 : 6;
      predicted += is_predicted((*s)[k]) ? 1 : 0;
    }
  }
  EXPECT_EQ(road.age_loads, predicted);
  EXPECT_EQ(road.swaps, predicted);
  EXPECT_EQ(r.clamps(), 0u);
}

void run_row(const gate_row& r) {
  SCOPED_TRACE(::testing::Message()
               << r.w << "x" << r.h << " preset " << r.preset << " work mode " << r.work_mode
               << " qpel " << r.quarter_pel << " chroma ME " << r.chroma_me << " references "
               << r.refs << " P " << (1 << r.log2_partitions) << " encoder T "
               << r.encoder_threads);
  const std::vector<coded_picture> stream = encode_row(r);
  ASSERT_EQ(stream.size(), static_cast<size_t>(r.frames));
  const std::string kinds = kinds_of(stream);
  ASSERT_EQ(kinds[0], 'K');
  for (const char* k = r.kinds; *k; ++k) ASSERT_NE(kinds.find(*k, 1), std::string::npos) << kinds;
  for (size_t i = 0; i < r.decoder_threads.size(); ++i)
    expect_stream_decodes({&stream}, r.w, r.h, r.decoder_threads[i], i % 2 ? 6 : 10);
}

// Motion that runs off the edges, beyond what the search reaches: right and
// up, and left and down.
constexpr clip_script off_right_top{12.25, -12.5, 0};
constexpr clip_script off_left_bottom{-11.75, 9.25, 0};

// Pictures up to 176x144, whose decoder thread counts stay at 1 or 3.
const gate_row small_rows[] = {
    {64, 32, VUK1ENC_PRESET_FASTER, 0, 0, 0, 1, 0, 1, 100, {1.5, 0.75, 1u << 3}, 6, {1}, "PI"},
    {66, 34, VUK1ENC_PRESET_FAST, 1, 1, 1, 16, 1, 1, 2, {-1.25, -0.5, 1u << 3}, 6, {1}, "PK"},
    {176,
     144,
     VUK1ENC_PRESET_DEFAULT,
     2,
     1,
     1,
     5,
     2,
     1,
     100,
     {off_right_top.dx, off_right_top.dy, 1u << 5},
     7,
     {1, 3},
     "PI"},
    {176,
     144,
     VUK1ENC_PRESET_FAST,
     2,
     0,
     1,
     16,
     3,
     1,
     3,
     {off_left_bottom.dx, off_left_bottom.dy, 1u << 4},
     6,
     {3},
     "PK"},
};

// The large pictures, two or three each, on eight encoder threads.
const gate_row large_rows[] = {
    {1200,
     816,
     VUK1ENC_PRESET_FAST,
     2,
     1,
     0,
     5,
     3,
     8,
     100,
     {off_left_bottom.dx, off_left_bottom.dy, 0},
     3,
     {8},
     "P"},
    {1280, 720, VUK1ENC_PRESET_DEFAULT, 0, 0, 1, 1, 1, 8, 100, {2.5, -1.75, 1u << 2}, 3, {3}, "PI"},
    {1918,
     1080,
     VUK1ENC_PRESET_DEFAULT,
     1,
     1,
     1,
     16,
     2,
     8,
     100,
     {off_right_top.dx, off_right_top.dy, 0},
     3,
     {32},
     "P"},
};

// Every value of every axis is in some row of the table.
TEST(DecoderGate, TableCoversEveryAxisValue) {
  std::set<std::string> seen;
  auto see = [&seen](const char* axis, int64_t v) {
    seen.insert(std::string(axis) + "=" + std::to_string(v));
  };
  std::vector<gate_row> rows(std::begin(small_rows), std::end(small_rows));
  rows.insert(rows.end(), std::begin(large_rows), std::end(large_rows));
  for (const gate_row& r : rows) {
    see("size", int64_t{r.w} << 16 | r.h);
    see("preset", r.preset);
    see("work mode", r.work_mode);
    see("qpel", r.quarter_pel);
    see("chroma", r.chroma_me);
    see("refs", r.refs);
    see("P", 1 << r.log2_partitions);
    see("encoder T", r.encoder_threads);
    for (uint32_t t : r.decoder_threads) see("decoder T", t);
    for (const char* k = r.kinds; *k; ++k) seen.insert(std::string("kind=") + *k);
    if (r.clip.dx > 0 && r.clip.dy < 0) see("edges right top", 1);
    if (r.clip.dx < 0 && r.clip.dy > 0) see("edges left bottom", 1);
  }
  const std::set<std::string> axes = [] {
    std::set<std::string> a;
    for (int64_t s : {64l << 16 | 32, 66l << 16 | 34, 176l << 16 | 144, 1200l << 16 | 816,
                      1280l << 16 | 720, 1918l << 16 | 1080})
      a.insert("size=" + std::to_string(s));
    for (int p : {VUK1ENC_PRESET_FASTER, VUK1ENC_PRESET_FAST, VUK1ENC_PRESET_DEFAULT})
      a.insert("preset=" + std::to_string(p));
    for (int v : {0, 1, 2}) a.insert("work mode=" + std::to_string(v));
    for (int v : {0, 1})
      a.insert("qpel=" + std::to_string(v)), a.insert("chroma=" + std::to_string(v));
    for (int v : {1, 5, 16}) a.insert("refs=" + std::to_string(v));
    for (int v : {1, 2, 4, 8}) a.insert("P=" + std::to_string(v));
    for (int v : {1, 8}) a.insert("encoder T=" + std::to_string(v));
    for (int v : {1, 3, 8, 32}) a.insert("decoder T=" + std::to_string(v));
    for (const char* k : {"K", "I", "P"}) a.insert(std::string("kind=") + k);
    a.insert("edges right top=1");
    a.insert("edges left bottom=1");
    return a;
  }();
  for (const std::string& a : axes) EXPECT_TRUE(seen.count(a)) << a;
}

TEST(DecoderGate, CoveringTableSmallPictures) {
  for (const gate_row& r : small_rows) run_row(r);
}

// One test each, so that they run side by side.
TEST(DecoderGate, CoveringTable1200x816) { run_row(large_rows[0]); }
TEST(DecoderGate, CoveringTable1280x720) { run_row(large_rows[1]); }
TEST(DecoderGate, CoveringTable1918x1080) { run_row(large_rows[2]); }

// Two encoder runs of one size, P = 2 then P = 8, joined at the second run's
// key picture after an odd number of predicted pictures: the decoder's one
// motion-field pair stays in step across the new split of its partitions.
TEST(DecoderGate, JoinedRunsOfTwoPartitionCounts) {
  const gate_row first = {320, 256, VUK1ENC_PRESET_DEFAULT, 1, 1,  1, 5, 1,
                          8,   100, {2.25, -1.5, 0},        4, {}, ""};
  gate_row second = first;
  second.log2_partitions = 3;
  second.encoder_threads = 1;
  second.clip = {-1.75, 2.5, 0};
  second.frames = 3;
  const std::vector<coded_picture> a = encode_row(first), b = encode_row(second);
  ASSERT_EQ(kinds_of(a), "KPPP");
  ASSERT_EQ(kinds_of(b), "KPP");
  for (uint32_t t : {1u, 8u}) expect_stream_decodes({&a, &b}, 320, 256, t, 10);
}

// A decoder started at a later key picture of a stream reproduces the
// encoder from there on.
TEST(DecoderGate, StartAtALaterKeyPicture) {
  const gate_row rows[] = {
      {176, 144, VUK1ENC_PRESET_DEFAULT, 1, 1, 1, 5, 1, 1, 2, {3.25, 2.5, 1u << 3}, 7, {1, 3}, ""},
      {64, 32, VUK1ENC_PRESET_FAST, 0, 1, 0, 16, 0, 1, 2, {-0.75, 1.25, 1u << 3}, 7, {1}, ""},
  };
  for (const gate_row& r : rows) {
    SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h));
    const std::vector<coded_picture> stream = encode_row(r);
    const std::string kinds = kinds_of(stream);
    const size_t later_key = kinds.find('K', 1);
    ASSERT_NE(later_key, std::string::npos) << kinds;
    ASSERT_NE(kinds.find('P', later_key), std::string::npos) << kinds;
    const std::vector<coded_picture> tail(stream.begin() + static_cast<ptrdiff_t>(later_key),
                                          stream.end());
    for (uint32_t t : r.decoder_threads) expect_stream_decodes({&tail}, r.w, r.h, t, 6);
  }
}

}  // namespace
}  // namespace vuk
