#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "decoder/packet_head.h"
#include "encoder/encoder_handle.h"
#include "encoder/stage_seams.h"
#include "predict/pred_context.h"
#include "tests/decoder/packet_cut.h"
#include "tests/decoder/side_info_decoders_rig.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/entropy/side_info_rig.h"
#include "tests/motion/scripted_motion.h"

namespace vuk {
namespace {

using enc_test::encoder_under_test;
using enc_test::small_settings;

// A picture of w x h (I420) with texture everywhere, shifted by `shift`
// samples to the right.
std::vector<uint8_t> textured_picture(int32_t w, int32_t h, int32_t shift) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int32_t u = x - shift;
      p[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(96 + 40 * (((u >> 3) + (y >> 3)) & 1) + ((u * 7 + y * 13) & 15));
    }
  for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i)
    p[i] = static_cast<uint8_t>(128 + (i * 5) % 17);
  return p;
}

// The motion analysis a case runs: the trivial field (no motion), the
// scripted one, or the library's.
enum class analysis_kind { trivial, scripted, real };

const encoder_stage_ops* ops_of(analysis_kind kind) {
  return kind == analysis_kind::trivial    ? test::trivial_motion_ops()
         : kind == analysis_kind::scripted ? test::scripted_motion_ops()
                                           : &library_stage_ops();
}

// Through the encoder library, with the trivial analysis (no motion), the
// scripted one (every shape the encoder codes, references up to the list's
// count, vectors across the picture) and the library's own on moving
// pictures, over key, inter and intra
// frames: every packet parses, the side information of every partition of
// every inter packet, as the decoder's packet reader cuts it, decodes
// through the decoder's pass without error to the encoder's own current
// field in every map, and every thread passes the same barriers.
TEST(InterRoad, SideInformationOfEveryPartitionReadsBack) {
  using enum analysis_kind;
  struct road_case {
    int32_t w, h, log2p, threads, refs;
    analysis_kind analysis;
    int frames;
  };
  const road_case cases[] = {
      {176, 144, 0, 1, 1, trivial, 6},   {176, 144, 2, 3, 5, scripted, 7},
      {240, 208, 1, 4, 16, scripted, 7}, {176, 144, 3, 8, 16, scripted, 7},
      {1200, 816, 3, 8, 5, scripted, 3}, {1280, 720, 2, 4, 1, scripted, 3},
      {1200, 816, 1, 4, 5, trivial, 3},  {1280, 720, 3, 8, 16, trivial, 3},
      {176, 144, 2, 3, 5, real, 7},      {240, 208, 1, 4, 16, real, 5},
  };
  const char* const names[] = {" trivial", " scripted", " real"};
  for (const road_case& rc : cases) {
    SCOPED_TRACE(::testing::Message()
                 << rc.w << "x" << rc.h << " P " << (1 << rc.log2p) << " T " << rc.threads
                 << " references " << rc.refs << names[static_cast<int>(rc.analysis)]);
    test::scripted_motion = {static_cast<uint32_t>(rc.w + rc.refs), 0};
    encoder_under_test e;
    ASSERT_NE(e.h, nullptr);
    set_encoder_stage_ops(e.h, ops_of(rc.analysis));
    encoder_settings s = small_settings(rc.w, rc.h, rc.threads);
    s.input_format = VUK1ENC_INPUT_I420;
    s.auto_partitions = 0;
    s.log2_partitions = rc.log2p;
    s.ref_num = rc.refs;
    s.keyint = 4;
    s.min_key_distance = 100;
    ASSERT_EQ(e.start(s), 1);
    const encoder_handle& h = *e.h;
    test::side_info_decoders_rig reader(h.settings.width, h.settings.height, rc.log2p);
    std::vector<uint8_t> packet(vuk1enc_packet_bound(rc.w, rc.h, 3));
    int inter = 0, intra = 0;
    for (int f = 0; f < rc.frames; ++f) {
      SCOPED_TRACE(f);
      const std::vector<uint8_t> picture = textured_picture(rc.w, rc.h, 3 * f);
      const uint32_t listed_count = h.pool.list.listed_count;
      std::vector<uint32_t> listed_ages(std::begin(h.pool.list.ages), std::end(h.pool.list.ages));
      int32_t key = 0;
      const uint32_t n = ve_process_enc_frame(e.h, picture.data(), &key, packet.data());
      ASSERT_GT(n, 0u);
      const test::cut_packet p = test::cut({packet.begin(), packet.begin() + n}, rc.log2p);
      ASSERT_NE(p.kind, packet_invalid);
      ASSERT_EQ(p.parts.size(), size_t{1} << rc.log2p);
      if (p.flags & 0x20) {
        reader.key_frame();
      } else if (p.flags & 0x40) {
        ++intra;
      } else {
        // The field just coded is the previous one now.
        const motion_field& coded = *h.motion[0].field_pair[1];
        // The ages the frame's analysis wrote: the list's as the frame
        // found it.
        ASSERT_EQ(coded.ref_age_count, listed_count);
        for (uint32_t i = 0; i < listed_count; ++i) EXPECT_EQ(coded.ref_ages[i], listed_ages[i]);
        reader.read(p.parts, coded.ref_ages, coded.ref_age_count, nullptr, true);
        test::expect_same_maps(coded.maps, reader.last_read(), h.settings.width, h.settings.height,
                               true);
        ++inter;
      }
    }
    EXPECT_GT(inter, 0);
    if (rc.frames > 5) {
      EXPECT_GT(intra, 0);
    }
    const int32_t t = h.thread_count;
    ve_stop_encoder(e.h);
    for (int i = 1; i < t; ++i) EXPECT_EQ(h.stage_waits[i], h.stage_waits[0] + 1);
  }
}

// A still picture: with no motion the inter packets are a small part of the
// key packet, and no prediction reads outside the clamp box.
TEST(InterRoad, StillPicturesGiveSmallInterPackets) {
  for (int32_t threads : {1, 4}) {
    SCOPED_TRACE(threads);
    encoder_under_test e;
    encoder_settings s = small_settings(176, 144, threads);
    s.input_format = VUK1ENC_INPUT_I420;
    ASSERT_EQ(e.start(s), 1);
    std::vector<uint8_t> packet(vuk1enc_packet_bound(176, 144, 3));
    const std::vector<uint8_t> picture = textured_picture(176, 144, 0);
    std::vector<uint32_t> sizes;
    for (int f = 0; f < 5; ++f) {
      int32_t key = 0;
      sizes.push_back(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()));
      ASSERT_GT(sizes.back(), 0u);
      EXPECT_EQ(packet[0] & 0x60, f == 0 ? 0x20 : 0x00);
    }
    for (int f = 1; f < 5; ++f) EXPECT_LT(sizes[f] * 10, sizes[0]) << "frame " << f;
    for (int32_t t = 0; t < e.h->thread_count; ++t) EXPECT_EQ(e.h->prediction[t].clamp_count, 0u);
  }
}

}  // namespace
}  // namespace vuk
