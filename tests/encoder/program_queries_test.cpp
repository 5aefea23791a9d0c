// The queries of the encoder program on a real handle (stand-in stages): the
// reconstruction as 8-bit 4:2:0 at the size the library codes, the PSNR
// figures of the handle's sums, and the cleared debug counters.
#include "encoder/program_queries.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/encoder/encoder_test_util.h"

namespace vuk {
namespace {

using enc_test::encoder_under_test;
using enc_test::small_settings;

// A picture with content in every plane: gradients and a sharp edge.
std::vector<uint8_t> test_picture(int32_t w, int32_t h, int k) {
  // I420 layout: the luma plane of w * h bytes, then two chroma planes of a quarter each, so 66x34
  // takes 2244 + 1122 = 3366 bytes.
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // The sum wraps modulo 256. In row 0 of picture 0 at width 66, x = 33 gives 99 and x = 34
      // gives 102 + 90 = 192, which is the sharp edge; k shifts the whole plane so successive
      // pictures differ.
      p[static_cast<size_t>(y) * w + x] =
          static_cast<uint8_t>(x * 3 + y + k * 5 + (x > w / 2 ? 90 : 0));
    }
  }
  for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i) {
    p[i] = static_cast<uint8_t>(i * 7 + k);
  }
  return p;
}

TEST(ProgramQueries, ReconFrameAtTheCodedPicture) {
  struct recon_case {
    const char* what;
    int32_t w, h;
    int32_t comp_mode;
    int32_t rec_w, rec_h;  // the picture the library codes, without pads
  };
  // One-pass mode is expected to halve both sides at 288x256 but to keep 96x64, so the expected
  // size is listed apart from the input size.
  const recon_case cases[] = {
      {"pads", 66, 34, VUK1ENC_MODE_FIXED_QUALITY, 66, 34},
      {"fast first pass", 288, 256, VUK1ENC_MODE_ONE_PASS, 144, 128},
      {"full first pass below 256", 96, 64, VUK1ENC_MODE_ONE_PASS, 96, 64},
  };
  for (const recon_case& c : cases) {
    SCOPED_TRACE(c.what);
    encoder_settings s = small_settings(c.w, c.h);
    s.comp_mode = c.comp_mode;
    encoder_under_test e;
    ASSERT_EQ(e.start(s), 1);
    std::vector<uint8_t> packet(vuk1enc_packet_bound(c.w, c.h, 3));
    for (int k = 0; k < 2; ++k) {
      const std::vector<uint8_t> picture = test_picture(c.w, c.h, k);
      int32_t key = 0;
      ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
      const uint8_t* recon = nullptr;
      const uint32_t bytes = get_recon_frame(e.h, &recon);
      const size_t n = static_cast<size_t>(c.rec_w) * c.rec_h;
      // Fatal on a mismatch, because the comparison below reads this many bytes from recon.
      ASSERT_EQ(bytes, n + n / 2);
      ASSERT_EQ(recon, e.h->recon_copy);
      // The current frame converted with code 6 by a slot of our own.
      output_converter_slot slot{};
      // Takes size and pads from the started handle rather than from the case, since the coded
      // picture can be smaller than the input.
      init_output_converter(&slot, e.h->settings.width, e.h->settings.height,
                            static_cast<int32_t>(e.h->width_pad),
                            static_cast<int32_t>(e.h->height_pad), 1, 0);
      ASSERT_EQ(select_output_format(&slot, encoder_recon_output_code), 1);
      // The 64 spare bytes keep a marker value, so a write just past the picture shows up.
      std::vector<uint8_t> want(bytes + 64, 0xEE);
      convert_recon_picture(&slot, want.data(), get_current_frame(&e.h->pool));
      EXPECT_EQ(std::memcmp(recon, want.data(), bytes), 0);
      // The converter writes exactly the picture.
      EXPECT_EQ(want[bytes], 0xEE);
    }
  }
}

TEST(ProgramQueries, ConvertNothingWithoutDestination) {
  output_converter_slot slot{};
  // A converter is set, so only the null destination can keep it from being called.
  slot.converter = [](const output_converter_slot*, void*, const frame_planes*) { FAIL(); };
  convert_recon_picture(&slot, nullptr, nullptr);
}

TEST(ProgramQueries, PsnrOfTheHandlesSums) {
  encoder_settings s = small_settings(64, 48);
  s.metrics = 1;
  s.keyint = 2;
  encoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  std::vector<uint8_t> packet(vuk1enc_packet_bound(64, 48, 3));
  for (int k = 0; k < 3; ++k) {
    const std::vector<uint8_t> picture = test_picture(64, 48, k);
    int32_t key = 0;
    ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
  }
  for (int c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    // Computing on a copy leaves the handle's results untouched, so the check of them below shows
    // what get_psnr itself stored.
    metrics_accumulator copy = e.h->metrics;
    double want[4], got[4];
    compute_psnr_summary(copy, want, c);
    get_psnr(e.h, got, c);
    for (int i = 0; i < 4; ++i) {
      // Exact equality is fair for doubles here because both sides start from the same sums.
      EXPECT_EQ(got[i], want[i]) << i;
      EXPECT_EQ(e.h->metrics.results[c][i], want[i]) << i;
    }
  }
  EXPECT_EQ(e.h->metrics.frame_count[class_all], 3u);
}

TEST(ProgramQueries, DebugStatsCleared) {
  encoder_under_test e;
  debug_stats stats;
  // Nonzero filler makes the test fail if the call leaves bytes unwritten.
  std::memset(&stats, 0xFF, sizeof stats);
  get_debug_stats(e.h, &stats);
  const debug_stats zero{};
  EXPECT_EQ(std::memcmp(&stats, &zero, sizeof stats), 0);
  // A null destination has to be tolerated; returning at all is the check.
  get_debug_stats(e.h, nullptr);
}

}  // namespace
}  // namespace vuk
