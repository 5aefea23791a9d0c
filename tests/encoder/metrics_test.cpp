/*
 * Tests how squared error between source and reconstructed pictures is split over threads, summed
 * and turned into PSNR. The calls build on one accumulator: metrics_init fixes the sample counts,
 * pitches and row bands, measure_band_error runs once per thread and picture and adds to that
 * thread's own record, and compute_psnr_summary adds the records up for one class of frames.
 * Expected values come from plain scalar loops or hand-worked numbers, so the tests do not lean on
 * the code they check. Samples are 16-bit with four fraction bits, while errors are taken at 8-bit
 * precision.
 */
#include "encoder/metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/geometry.h"

namespace vuk {
namespace {

TEST(Metrics, BandSplit) {
  // chroma_rows lists the chroma rows each thread gets. The remainder goes one row at a time to
  // the first threads: 720x576 has 288 chroma rows, and five threads get 58, 58, 58, 57, 57.
  struct row {
    int32_t cw, ch, wpad, hpad, threads;
    std::vector<uint32_t> chroma_rows;
  };
  const row rows[] = {
      {1920, 1088, 0, 8, 4, {135, 135, 135, 135}},
      {720, 576, 0, 0, 3, {96, 96, 96}},
      {720, 576, 0, 0, 5, {58, 58, 58, 57, 57}},
      {64, 32, 0, 0, 1, {16}},
      {64, 48, 2, 6, 4, {6, 5, 5, 5}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.cw << "x" << r.ch << " T" << r.threads);
    auto m = std::make_unique<metrics_accumulator>();
    metrics_init(*m, r.cw, r.ch, r.wpad, r.hpad, r.threads, 1);
    const uint32_t w = static_cast<uint32_t>(r.cw - r.wpad);
    const uint32_t h = static_cast<uint32_t>(r.ch - r.hpad);
    EXPECT_EQ(m->samples[0], w * h);
    EXPECT_EQ(m->samples[1], w * h / 4);
    EXPECT_EQ(m->samples[2], w * h / 4);
    EXPECT_EQ(m->samples[3], 3 * w * h / 2);
    EXPECT_EQ(m->plane_width[0], w);
    EXPECT_EQ(m->plane_width[1], w / 2);
    const uint32_t lp = static_cast<uint32_t>(level_pitch(r.cw, 0, 0));
    const uint32_t cp = static_cast<uint32_t>(level_pitch(r.cw, 0, 1));
    EXPECT_EQ(m->plane_pitch[0], lp);
    EXPECT_EQ(m->plane_pitch[2], cp);
    EXPECT_EQ(m->thread_count, static_cast<uint32_t>(r.threads));
    // The padding rows lie at the top, so the first band starts below them, at half of hpad in
    // chroma rows.
    uint32_t chroma_row = static_cast<uint32_t>(r.hpad / 2);
    for (int t = 0; t < r.threads; ++t) {
      // The split is made in chroma rows and luma takes exactly twice as many, so a luma band
      // never cuts through a chroma row. For 64x48 with hpad 6, thread 1 starts at chroma row 3 +
      // 6 = 9 and luma row 18.
      EXPECT_EQ(m->band_rows[t][0], 2 * r.chroma_rows[t]) << t;
      EXPECT_EQ(m->band_rows[t][1], r.chroma_rows[t]) << t;
      EXPECT_EQ(m->band_rows[t][2], r.chroma_rows[t]) << t;
      EXPECT_EQ(m->band_offset[t][0], lp * 2 * chroma_row) << t;
      EXPECT_EQ(m->band_offset[t][1], cp * chroma_row) << t;
      EXPECT_EQ(m->band_offset[t][2], cp * chroma_row) << t;
      chroma_row += r.chroma_rows[t];
    }
  }
  // Thread 0 of a 1080-line picture starts at luma row 8 and chroma row 4.
  auto m = std::make_unique<metrics_accumulator>();
  metrics_init(*m, 1920, 1088, 0, 8, 4, 1);
  EXPECT_EQ(m->band_offset[0][0], m->plane_pitch[0] * 8);
  EXPECT_EQ(m->band_offset[0][1], m->plane_pitch[1] * 4);
}

// A coded picture's three level-0 planes, borders included.
struct picture {
  std::vector<int16_t> luma, cb, cr;
  frame_planes planes{};
  int32_t w, h;
  // The plane pointers are taken only after the vectors have their final size, because a later
  // resize could move the storage. They point at the picture's first sample inside the bordered
  // buffer. A copied picture would still point into the buffers of the one it was copied from.
  picture(int32_t coded_w, int32_t coded_h) : w(coded_w), h(coded_h) {
    luma.resize(static_cast<size_t>(level_plane_size(w, h, 0, 0)));
    cb.resize(static_cast<size_t>(level_plane_size(w, h, 0, 1)));
    cr.resize(cb.size());
    planes.planes[plane_luma][0] = luma.data() + level_origin_offset(w, 0, 0);
    planes.planes[plane_cb][0] = cb.data() + level_origin_offset(w, 0, 1);
    planes.planes[plane_cr][0] = cr.data() + level_origin_offset(w, 0, 1);
  }
  // x and y count in the plane's own samples from the picture origin, so chroma callers pass
  // halved coordinates.
  int16_t& at(int plane, int32_t x, int32_t y) {
    const int chroma = plane != plane_luma;
    return planes.planes[plane][0][y * level_pitch(w, 0, chroma) + x];
  }
};

// The source is truncated to 8 bits but the reconstruction is rounded, and neither is clamped. A
// reconstructed sample of 4088 or more becomes 256, so the error can reach -256.
int32_t err8(int16_t s, int16_t r) { return (s >> 4) - ((r + 8) >> 4); }

TEST(Metrics, BandSumsCoverExactlyThePicture) {
  // 62x42 coded as 64x48: two extra columns at the right, six rows at the top.
  const int32_t cw = 64, ch = 48, wpad = 2, hpad = 6;
  picture src(cw, ch), rec(cw, ch);
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> sample(0, 4095);
  // The noise fills the borders and padding too, so a band that reads one row or column too many
  // changes the sums.
  for (auto* v : {&src.luma, &src.cb, &src.cr, &rec.luma, &rec.cb, &rec.cr}) {
    for (int16_t& x : *v) x = static_cast<int16_t>(sample(rng));
  }
  // What lies outside the caller's picture must not count.
  uint64_t expected[3] = {};
  const int plane_order[3] = {plane_luma, plane_cb, plane_cr};
  for (int p = 0; p < 3; ++p) {
    const int shift = p ? 1 : 0;
    // The counted luma area is rows 6 to 47 and columns 0 to 61; for chroma it is rows 3 to 23 and
    // columns 0 to 30.
    for (int32_t y = hpad >> shift; y < (ch >> shift); ++y) {
      for (int32_t x = 0; x < ((cw - wpad) >> shift); ++x) {
        const int32_t e = err8(src.at(plane_order[p], x, y), rec.at(plane_order[p], x, y));
        expected[p] += static_cast<uint64_t>(e * e);
      }
    }
  }
  for (int simd : {1, 3}) {
    // The 42 visible luma rows give 21 chroma rows, so 21 threads is the extreme split of one
    // chroma row each, while 5 leaves a remainder.
    for (int threads : {1, 3, 5, 21}) {
      SCOPED_TRACE(::testing::Message() << "simd " << simd << " T" << threads);
      auto m = std::make_unique<metrics_accumulator>();
      metrics_init(*m, cw, ch, wpad, hpad, threads, simd);
      for (int t = 0; t < threads; ++t) measure_band_error(*m, src.planes, rec.planes, 1, t);
      uint64_t got[4] = {};
      for (int t = 0; t < threads; ++t) {
        for (int c = 0; c < 4; ++c) got[c] += m->errors[t].sums[class_other][c];
        for (int c = 0; c < 4; ++c) EXPECT_EQ(m->errors[t].sums[class_key][c], 0u);
      }
      EXPECT_EQ(got[column_luma], expected[0]);
      EXPECT_EQ(got[column_cb], expected[1]);
      EXPECT_EQ(got[column_cr], expected[2]);
      EXPECT_EQ(got[column_total], expected[0] + expected[1] + expected[2]);
      EXPECT_EQ(m->frame_count[class_other], 1u);
      EXPECT_EQ(m->frame_count[class_key], 0u);
    }
  }
}

TEST(Metrics, ErrorRoundingAtTheEightBitStep) {
  struct row {
    int16_t rec_offset;
    uint64_t squared;
  };
  // Around a source of 1600, which is 100 at 8 bits, offsets -8 to 7 still round to 100. Offset 8
  // gives 1616 >> 4 = 101, -9 gives 1599 >> 4 = 99, and -25 gives 1583 >> 4 = 98, an error of 2
  // and a square of 4.
  const row rows[] = {{-8, 0}, {0, 0}, {7, 0}, {-9, 1}, {8, 1}, {-25, 4}};
  for (int simd : {1, 0}) {
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "simd " << simd << " offset " << r.rec_offset);
      picture src(64, 32), rec(64, 32);
      for (auto* v : {&src.luma, &src.cb, &src.cr})
        std::fill(v->begin(), v->end(), int16_t{16 * 100});
      for (auto* v : {&rec.luma, &rec.cb, &rec.cr}) {
        std::fill(v->begin(), v->end(), static_cast<int16_t>(16 * 100 + r.rec_offset));
      }
      auto m = std::make_unique<metrics_accumulator>();
      metrics_init(*m, 64, 32, 0, 0, 1, simd);
      measure_band_error(*m, src.planes, rec.planes, 0, 0);
      EXPECT_EQ(m->errors[0].sums[class_key][column_luma], r.squared * 64 * 32);
      EXPECT_EQ(m->errors[0].sums[class_key][column_cb], r.squared * 32 * 16);
      // The total column covers all three planes, and 4:2:0 chroma adds half the luma sample
      // count.
      EXPECT_EQ(m->errors[0].sums[class_key][column_total], r.squared * 64 * 32 * 3 / 2);
    }
  }
}

TEST(Metrics, ClassesAndFrameCounts) {
  // The vectors start zeroed, so chroma matches and only the luma change below gives an error.
  picture src(64, 32), rec(64, 32);
  std::fill(rec.luma.begin(), rec.luma.end(), int16_t{16});  // error 1 on every luma sample
  auto m = std::make_unique<metrics_accumulator>();
  metrics_init(*m, 64, 32, 0, 0, 2, 1);
  struct frame {
    int cls;
  };
  for (frame f : {frame{0}, frame{1}, frame{1}, frame{7}}) {
    for (int t = 0; t < 2; ++t) measure_band_error(*m, src.planes, rec.planes, f.cls, t);
  }
  // Any class other than 0 counts as "other"; only thread 0 counts frames.
  EXPECT_EQ(m->frame_count[class_key], 1u);
  EXPECT_EQ(m->frame_count[class_other], 3u);
  // Measuring leaves class_all alone; its count appears only when compute_psnr_summary is asked
  // for that class.
  EXPECT_EQ(m->frame_count[class_all], 0u);
  EXPECT_EQ(m->errors[0].sums[class_key][column_luma] + m->errors[1].sums[class_key][column_luma],
            64u * 32);
  EXPECT_EQ(
      m->errors[0].sums[class_other][column_luma] + m->errors[1].sums[class_other][column_luma],
      3u * 64 * 32);
  for (int t = 0; t < 2; ++t) {
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m->errors[t].sums[class_all][c], 0u);
  }
  // A thread index outside the split measures nothing.
  measure_band_error(*m, src.planes, rec.planes, 0, 2);
  measure_band_error(*m, src.planes, rec.planes, 0, -1);
  EXPECT_EQ(m->errors[2].sums[class_key][column_luma], 0u);
}

TEST(Metrics, PsnrSummary) {
  auto m = std::make_unique<metrics_accumulator>();
  metrics_init(*m, 64, 32, 0, 0, 2, 1);
  // Key frames: no error at all. Other frames: a mean squared error of 1 on
  // luma over two frames, split over both threads; chroma 4.
  m->frame_count[class_key] = 3;
  m->frame_count[class_other] = 2;
  m->errors[0].sums[class_other][column_luma] = 64 * 32;
  m->errors[1].sums[class_other][column_luma] = 64 * 32;
  // Each frame has 2048 luma and 512 Cb samples, so over two frames both sums come to 4096.
  const uint64_t luma_sum = 64 * 32 * 2, cb_sum = 4 * (64 * 32 / 4) * 2;
  m->errors[1].sums[class_other][column_cb] = cb_sum;
  // The total column is a stored sum of its own, so it has to be filled in to match the planes.
  m->errors[0].sums[class_other][column_total] = luma_sum / 2;
  m->errors[1].sums[class_other][column_total] = luma_sum / 2 + cb_sum;
  // Records of threads beyond the count are not read.
  m->errors[2].sums[class_key][column_luma] = 999;

  double psnr[4];
  compute_psnr_summary(*m, psnr, class_key);
  // Zero error would make the logarithm's argument infinite; the summary reports 100 dB instead.
  for (double v : psnr) EXPECT_EQ(v, 100.0);

  compute_psnr_summary(*m, psnr, class_other);
  const double mse1 = 10 * std::log10(65025.0);
  EXPECT_NEAR(psnr[column_luma], 48.13080, 1e-5);
  EXPECT_DOUBLE_EQ(psnr[column_luma], mse1);
  EXPECT_DOUBLE_EQ(psnr[column_cb], 10 * std::log10(65025.0 / 4));
  EXPECT_EQ(psnr[column_cr], 100.0);
  // The total weighs planes by their sample counts rather than averaging their PSNRs: 8192 / 6144
  // gives a mean squared error of 4/3.
  const double total_mse = static_cast<double>(luma_sum + cb_sum) / (3 * 64 * 32 / 2 * 2);
  EXPECT_DOUBLE_EQ(psnr[column_total], 10 * std::log10(65025.0 / total_mse));
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m->results[class_other][c], psnr[c]);

  compute_psnr_summary(*m, psnr, class_all);
  EXPECT_EQ(m->frame_count[class_all], 5u);
  // The three error-free key frames count in the divisor: 4096 / (5 x 2048) = 2/5.
  EXPECT_DOUBLE_EQ(psnr[column_luma], 10 * std::log10(65025.0 / (2.0 / 5)));

  // A class without frames reads as no error.
  auto empty = std::make_unique<metrics_accumulator>();
  // With no frames the sample count to divide by is zero as well as the error, and the result must
  // still be 100.
  metrics_init(*empty, 64, 32, 0, 0, 1, 1);
  compute_psnr_summary(*empty, psnr, class_other);
  for (double v : psnr) EXPECT_EQ(v, 100.0);
}

}  // namespace
}  // namespace vuk
