// A clip that looks like camera footage (grainy texture panning at whole- and
// sub-sample speeds, an object leaving over an edge, a scene cut), coded
// with the encoder's default settings: the decoder reproduces the encoder's
// reconstruction bit for bit on any thread count and partition count, the
// pictures are close to the source, and predicted packets cost far less
// than the key packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "tests/decoder/decoder_run.h"
#include "tests/decoder/encoded_stream.h"
#include "tests/encoder/real_clip.h"

namespace vuk {
namespace {

using coded_test::coded_picture;

constexpr int32_t clip_w = 352, clip_h = 288;
constexpr int clip_frames = 12;

// Luma PSNR of an I420 picture against another of the same size.
double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, int32_t w,
                 int32_t h) {
  double sse = 0;
  for (size_t i = 0; i < static_cast<size_t>(w) * h; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  return sse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 * w * h / sse);
}

struct partition_case {
  const char* name;
  int32_t log2_partitions;  // -1: the encoder's own choice
  int32_t encoder_threads;
};

// The measure sees the luma plane and nothing else: an offset of 4 in every
// luma sample gives 20 log10(255 / 4), a change in chroma nothing.
TEST(RealContentRoundTrip, PsnrMeasuresTheLumaPlane) {
  const std::vector<uint8_t> source = enc_test::real_clip_picture(64, 48, 0);
  std::vector<uint8_t> luma_off = source, chroma_off = source;
  for (size_t i = 0; i < 64 * 48; ++i) luma_off[i] = static_cast<uint8_t>(luma_off[i] ^ 4);
  for (size_t i = 64 * 48; i < source.size(); ++i)
    chroma_off[i] = static_cast<uint8_t>(~chroma_off[i]);
  EXPECT_NEAR(luma_psnr(luma_off, source, 64, 48), 20 * std::log10(255.0 / 4), 1e-9);
  EXPECT_EQ(luma_psnr(chroma_off, source, 64, 48), 99.0);
}

TEST(RealContentRoundTrip, DecodesToTheReconstructionOnEveryThreadCount) {
  const std::vector<std::vector<uint8_t>> clip = enc_test::real_clip(clip_w, clip_h, clip_frames);
  const partition_case cases[] = {
      {"P=1", 0, 1}, {"P=2", 1, 2}, {"P=4", 2, 4}, {"P=8", 3, 8}, {"automatic", -1, 3}};
  for (const partition_case& k : cases) {
    SCOPED_TRACE(k.name);
    encoder_settings s = enc_test::small_settings(clip_w, clip_h, k.encoder_threads);
    s.input_format = VUK1ENC_INPUT_I420;
    if (k.log2_partitions >= 0) {
      s.auto_partitions = 0;
      s.log2_partitions = k.log2_partitions;
    }
    const std::vector<coded_picture> stream =
        coded_test::encode_clip(s, clip_frames, [&clip](int f) { return clip[size_t(f)]; });
    ASSERT_EQ(stream.size(), clip.size());

    std::string kinds;
    for (const coded_picture& c : stream) kinds += coded_test::packet_kind(c);
    SCOPED_TRACE("kinds " + kinds);

    // The clip holds runs of predicted packets before and after the cut's
    // intra or key packet. Predicted packets measure 1/18 of the key packet
    // or less (2026-12), key packets about 9 KB.
    ASSERT_EQ(kinds[0], 'K');
    EXPECT_NE(kinds[enc_test::real_clip_cut], 'P');
    EXPECT_GE(std::count(kinds.begin(), kinds.end(), 'P'), clip_frames - 4);
    for (size_t f = 1; f < stream.size(); ++f) {
      if (kinds[f] == 'P') {
        EXPECT_LT(stream[f].packet.size() * 8, stream[0].packet.size()) << "picture " << f;
      }
    }

    for (uint32_t threads : {1u, 3u, 8u}) {
      SCOPED_TRACE("decoder threads " + std::to_string(threads));
      dec_test::decoder_run r(clip_w, clip_h, threads, 6, static_cast<uint32_t>(s.ref_num));
      ASSERT_TRUE(r.started);
      ASSERT_EQ(r.threads(), threads);
      for (size_t f = 0; f < stream.size(); ++f) {
        SCOPED_TRACE("picture " + std::to_string(f));
        dec_test::guarded_buffer out(coded_test::i420_bytes(clip_w, clip_h, 6));
        ASSERT_EQ(r.decode(stream[f].packet, &out), 0u);
        EXPECT_TRUE(r.planes() == stream[f].recon);
        const std::vector<uint8_t> picture = out.contents();
        EXPECT_TRUE(picture == stream[f].recon8);
        EXPECT_TRUE(out.guards_intact());
        dec_test::expect_even_waits(r);
        // Measured 35.4 to 39.0 dB at the default quality.
        EXPECT_GT(luma_psnr(picture, clip[f], clip_w, clip_h), 34.0);
      }
      EXPECT_EQ(r.clamps(), 0u);
    }
  }
}

}  // namespace
}  // namespace vuk
