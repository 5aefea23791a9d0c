// The encoder library's predicted frames with the real motion analysis, end
// to end: scene cuts go intra and still pictures give small inter packets;
// a clip moving by a known vector costs far less than its key frames at
// about the same quality; motion running off every edge never reaches the
// prediction's clamp box; the SIMD and portable kernel sets give the same
// stream; runs repeat exactly at a thread count, with the search settings
// changed between pictures.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "decoder/packet_head.h"
#include "encoder/encoder_handle.h"
#include "predict/pred_context.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/encoder/moving_scene.h"

namespace vuk {
namespace {

using enc_test::encoder_under_test;
using enc_test::moved_picture;
using enc_test::small_settings;

struct coded_frame {
  std::vector<uint8_t> packet;
  char kind;  // 'K', 'I' or 'P'
  double luma_psnr;
  std::vector<int16_t> recon;  // luma level 0
};

// The reconstruction's luma PSNR against the picture.
double luma_psnr(encoder_handle& h, const std::vector<uint8_t>& pic, int w, int ht) {
  const frame_planes* rec = get_current_frame(&h.pool);
  const ptrdiff_t pitch = level_pitch(static_cast<int32_t>(h.settings.width), 0, 0);
  double sse = 0;
  for (int r = 0; r < ht; ++r)
    for (int c = 0; c < w; ++c) {
      const double d =
          std::clamp((rec->planes[0][0][r * pitch + c] + 8) >> 4, 0, 255) - pic[size_t(r) * w + c];
      sse += d * d;
    }
  return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * ht / sse);
}

struct clip_encoder {
  encoder_under_test e;
  encoder_settings s;
  std::vector<uint8_t> packet;

  explicit clip_encoder(const encoder_settings& settings) : s(settings) {
    if (e.start(s) != 1) {
      ADD_FAILURE() << "set-up refused";
      return;
    }
    packet.resize(vuk1enc_packet_bound(s.width, s.height, 3));
  }

  coded_frame code(const std::vector<uint8_t>& pic) {
    coded_frame out{};
    int32_t key = -1;
    const uint32_t n = ve_process_enc_frame(e.h, pic.data(), &key, packet.data());
    EXPECT_GT(n, 0u);
    out.packet.assign(packet.begin(), packet.begin() + n);
    packet_head head{};
    EXPECT_NE(read_packet_head(packet.data(), n, e.h->settings.log2_partitions, head),
              packet_invalid);
    out.kind = head.flags & 0x20 ? 'K' : head.flags & 0x40 ? 'I' : 'P';
    out.luma_psnr = luma_psnr(*e.h, pic, s.width, s.height);
    const frame_planes* rec = get_current_frame(&e.h->pool);
    const ptrdiff_t pitch = level_pitch(static_cast<int32_t>(e.h->settings.width), 0, 0);
    for (int y = 0; y < s.height; ++y)  // the picture's samples, not the rows' slack
      out.recon.insert(out.recon.end(), rec->planes[0][0] + y * pitch,
                       rec->planes[0][0] + y * pitch + s.width);
    return out;
  }

  uint32_t clamps() const {
    uint32_t n = 0;
    for (int32_t t = 0; t < e.h->thread_count; ++t) n += e.h->prediction[t].clamp_count;
    return n;
  }
};

encoder_settings road_settings(int w, int h, int threads) {
  encoder_settings s = small_settings(w, h, threads);
  s.input_format = VUK1ENC_INPUT_I420;
  s.comp_mode = VUK1ENC_MODE_FIXED_QUALITY;
  return s;
}

// Still pictures give inter packets under a fifth of the key packet; a cut
// to an unrelated, smoother scene goes intra; the new scene held still is
// inter again.
TEST(MotionRoad, SceneCutsAndStillPictures) {
  struct size_case {
    int w, h, threads;
  };
  for (const size_case k :
       {size_case{176, 144, 1}, size_case{1200, 816, 4}, size_case{1280, 720, 8}}) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h));
    clip_encoder c(road_settings(k.w, k.h, k.threads));
    const std::vector<uint8_t> a = moved_picture(k.w, k.h, 0, 0, 0);
    const std::vector<uint8_t> b = moved_picture(k.w, k.h, 1, 0, 0);
    const std::vector<const std::vector<uint8_t>*> clip = {&a, &a, &a, &b, &b};
    std::string kinds;
    std::vector<size_t> sizes;
    for (const std::vector<uint8_t>* p : clip) {
      const coded_frame f = c.code(*p);
      kinds += f.kind;
      sizes.push_back(f.packet.size());
    }
    EXPECT_EQ(kinds, "KPPIP");
    for (int f : {1, 2}) EXPECT_LT(sizes[size_t(f)] * 5, sizes[0]) << f;
    EXPECT_LT(sizes[4] * 5, sizes[3]);
    EXPECT_EQ(c.clamps(), 0u);
  }
}

// A clip moving by a known vector per picture: its inter packets are far
// smaller than the key-frame encode of the same pictures, at a luma PSNR at
// most 1 dB below it.
TEST(MotionRoad, MovingClipAgainstItsKeyFrames) {
  struct move_case {
    int w, h, threads;
    double dx, dy;  // samples per picture
  };
  const move_case cases[] = {
      {176, 144, 2, 3, -2}, {176, 144, 1, 0.75, 1.25}, {1280, 720, 8, -2.5, 1}};
  for (const move_case& k : cases) {
    SCOPED_TRACE(std::to_string(k.w) + "x" + std::to_string(k.h) + " move " + std::to_string(k.dx) +
                 "," + std::to_string(k.dy));
    const int frames = 5;
    encoder_settings s = road_settings(k.w, k.h, k.threads);
    clip_encoder moving(s);
    s.keyint = 0;
    clip_encoder keys(s);
    size_t inter_bytes = 0, key_bytes = 0;
    double inter_psnr = 0, key_psnr = 0;
    for (int f = 0; f < frames; ++f) {
      const std::vector<uint8_t> pic = moved_picture(k.w, k.h, 0, f * k.dx, f * k.dy);
      const coded_frame m = moving.code(pic), q = keys.code(pic);
      EXPECT_EQ(m.kind, f == 0 ? 'K' : 'P') << f;
      EXPECT_EQ(q.kind, 'K');
      if (f == 0) continue;
      inter_bytes += m.packet.size();
      key_bytes += q.packet.size();
      inter_psnr += m.luma_psnr / (frames - 1);
      key_psnr += q.luma_psnr / (frames - 1);
    }
    EXPECT_LT(inter_bytes * 4, key_bytes);
    EXPECT_GT(inter_psnr, key_psnr - 1.0);
    EXPECT_EQ(moving.clamps(), 0u);
  }
}

// Pictures moving out over each edge by more than the search reaches, in
// quarter- and half-sample mode with chroma motion estimation on and off:
// no prediction context ever clamps a vector; the SIMD and the portable
// kernel sets code the same packets and reconstructions.
TEST(MotionRoad, MotionOffEveryEdgeAndBothKernelSets) {
  struct edge_case {
    double dx, dy;
    int32_t qpel, chroma;
  };
  const edge_case cases[] = {
      {12.25, 0, 1, 0}, {-12.25, 0, 1, 1}, {0, 12.5, 0, 0}, {0, -12.5, 0, 1}, {11.75, -9.25, 1, 1}};
  for (const edge_case& k : cases) {
    SCOPED_TRACE("move " + std::to_string(k.dx) + "," + std::to_string(k.dy) + " qpel " +
                 std::to_string(k.qpel) + " chroma " + std::to_string(k.chroma));
    encoder_settings s = road_settings(176, 144, 2);
    s.quarter_pel = k.qpel;
    s.chroma_me = k.chroma;
    s.me_mode = 6;
    s.sub_me_mode = 3;
    clip_encoder simd(s);
    s.simd_mode = VUK1ENC_KERNELS_PORTABLE;
    clip_encoder portable(s);
    for (int f = 0; f < 4; ++f) {
      const std::vector<uint8_t> pic = moved_picture(176, 144, 0, f * k.dx, f * k.dy);
      const coded_frame a = simd.code(pic), b = portable.code(pic);
      EXPECT_EQ(a.kind, f == 0 ? 'K' : 'P');
      EXPECT_TRUE(a.packet == b.packet) << "frame " << f;
      EXPECT_TRUE(a.recon == b.recon) << "frame " << f;
    }
    EXPECT_EQ(simd.clamps(), 0u);
    EXPECT_EQ(portable.clamps(), 0u);
  }
}

// Two runs at one thread count give the same packets, with me_mode,
// sub_me_mode, quarter_pel and chroma_me changed between pictures: each
// change takes effect at the next analysed picture.
TEST(MotionRoad, RepeatsWithSettingsChangedBetweenPictures) {
  for (int32_t threads : {4, 8}) {
    SCOPED_TRACE(threads);
    const int32_t modes[][4] = {
        {4, 1, 1, 1}, {0, 0, 0, 0}, {6, 3, 1, 0}, {2, 2, 0, 1}, {5, 0, 1, 1}};
    std::vector<std::vector<uint8_t>> runs[2];
    for (std::vector<std::vector<uint8_t>>& run : runs) {
      encoder_settings s = road_settings(320, 256, threads);
      clip_encoder c(s);
      ASSERT_EQ(c.e.h->thread_count, threads);
      for (int f = 0; f < 5; ++f) {
        s.me_mode = modes[f][0];
        s.sub_me_mode = modes[f][1];
        s.quarter_pel = modes[f][2];
        s.chroma_me = modes[f][3];
        ve_mod_compr_set(c.e.h, &s);
        run.push_back(c.code(moved_picture(320, 256, 0, 2.25 * f, -1.5 * f)).packet);
        if (f > 0) {  // the analysed picture ran with the settings just given
          const motion_analysis_context& m = c.e.h->motion[c.e.h->thread_count - 1];
          EXPECT_EQ(m.me_mode, modes[f][0]) << f;
          EXPECT_EQ(m.sub_me_mode, modes[f][1]) << f;
          EXPECT_EQ(m.quarter_pel, modes[f][2]) << f;
          EXPECT_EQ(m.chroma_me, modes[f][3]) << f;
        }
      }
      EXPECT_EQ(c.clamps(), 0u);
    }
    EXPECT_TRUE(runs[0] == runs[1]);
  }
}

}  // namespace
}  // namespace vuk
