/*
 * Sums squared differences between source and reconstruction and turns them into PSNR.
 * metrics_init has to run first: it clears the sums and cuts the picture into one band per thread.
 * measure_band_error then adds a thread's band into that thread's own record, so the threads share
 * no sum. compute_psnr_summary reads all the records and belongs after the last measurement.
 */
#include "encoder/metrics.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/geometry.h"
#include "core/kernel_set.h"

namespace vuk {

namespace {

// Planes in measurement order, as positions in a frame_planes record.
constexpr int measured_planes[3] = {plane_luma, plane_cb, plane_cr};

}  // namespace

uint64_t band_error_c(const int16_t* src, const int16_t* rec, int64_t pitch, int32_t width,
                      int32_t rows) {
  uint64_t sum = 0;
  for (int32_t y = 0; y < rows; ++y) {
    const int16_t* s = src + y * pitch;
    const int16_t* r = rec + y * pitch;
    for (int32_t x = 0; x < width; ++x) {
      // Only the reconstruction is rounded. Against a source of 992 (62), a reconstruction of 999
      // gives 1007 >> 4 = 62 and no error, while 1000 gives 63 and an error of -1.
      const int32_t e = (s[x] >> 4) - ((r[x] + 8) >> 4);
      sum += static_cast<uint64_t>(e * e);
    }
  }
  return sum;
}

const band_error_fn band_error_table[2] = {band_error_c, band_error_sse4};

void metrics_init(metrics_accumulator& m, int32_t coded_width, int32_t coded_height,
                  int32_t width_pad, int32_t height_pad, int32_t threads, int32_t simd_mode) {
  std::memset(&m, 0, sizeof(m));
  const uint32_t w = static_cast<uint32_t>(coded_width - width_pad);
  const uint32_t h = static_cast<uint32_t>(coded_height - height_pad);
  const uint32_t t_count = static_cast<uint32_t>(std::clamp(threads, 1, max_threads));
  m.samples[column_luma] = w * h;
  m.samples[column_cb] = w * h / 4;
  m.samples[column_cr] = w * h / 4;
  m.samples[column_total] = 3 * w * h / 2;
  m.plane_width[0] = w;
  m.plane_width[1] = w / 2;
  m.plane_width[2] = w / 2;
  m.plane_pitch[0] = static_cast<uint32_t>(level_pitch(coded_width, 0, 0));
  m.plane_pitch[1] = m.plane_pitch[2] = static_cast<uint32_t>(level_pitch(coded_width, 0, 1));

  // Bands in chroma rows; the first C mod T threads take one row more.
  const uint32_t chroma_rows = h / 2;
  // Splitting chroma rows keeps the luma rows of a band even, so its three planes cover the same
  // area. With h = 1080 and 7 threads, 540 rows give a share of 77 and one extra: thread 0 takes
  // 78 chroma and 156 luma rows.
  const uint32_t share = chroma_rows / t_count;
  const uint32_t extra = chroma_rows % t_count;
  // Padding rows are skipped at the top of the picture; padding columns fall outside the measured
  // width on the right.
  uint32_t start_row = static_cast<uint32_t>(height_pad);  // luma row
  for (uint32_t t = 0; t < t_count; ++t) {
    const uint32_t c = share + (t < extra ? 1 : 0);
    m.band_rows[t][0] = 2 * c;
    m.band_rows[t][1] = m.band_rows[t][2] = c;
    m.band_offset[t][0] = m.plane_pitch[0] * start_row;
    m.band_offset[t][1] = m.band_offset[t][2] = m.plane_pitch[1] * (start_row / 2);
    start_row += 2 * c;
  }
  m.thread_count = t_count;
  m.simd = kernel_set_of(simd_mode) == kernel_set::simd ? 1 : 0;
}

void measure_band_error(metrics_accumulator& m, const frame_planes& source,
                        const frame_planes& recon, int frame_class, int thread) {
  const int row = frame_class == class_key ? class_key : class_other;
  if (thread < 0 || thread >= static_cast<int>(m.thread_count)) return;
  // One thread counts the frame, or it would be counted once per thread.
  if (thread == 0) ++m.frame_count[row];
  const band_error_fn measure = band_error_table[m.simd == 1 ? 1 : 0];
  uint64_t* sums = m.errors[thread].sums[row];
  for (int p = 0; p < 3; ++p) {
    const int plane = measured_planes[p];
    // One offset serves both pictures, so they must share pitch and padding.
    const uint32_t offset = m.band_offset[thread][p];
    const uint64_t e = measure(source.planes[plane][0] + offset, recon.planes[plane][0] + offset,
                               m.plane_pitch[p], static_cast<int32_t>(m.plane_width[p]),
                               static_cast<int32_t>(m.band_rows[thread][p]));
    sums[p] += e;
    // The total pools raw errors, so its PSNR is not the mean of the three plane figures.
    sums[column_total] += e;
  }
}

void compute_psnr_summary(metrics_accumulator& m, double psnr[4], int frame_class) {
  if (frame_class < class_key || frame_class > class_all) return;
  uint64_t sums[3][4] = {};
  for (uint32_t t = 0; t < m.thread_count && t < max_threads; ++t) {
    for (int c = 0; c < 2; ++c) {
      for (int col = 0; col < 4; ++col) sums[c][col] += m.errors[t].sums[c][col];
    }
  }
  uint64_t frames;
  if (frame_class == class_all) {
    frames = uint64_t{m.frame_count[class_key]} + m.frame_count[class_other];
    m.frame_count[class_all] = static_cast<uint32_t>(frames);
    for (int col = 0; col < 4; ++col)
      sums[class_all][col] = sums[class_key][col] + sums[class_other][col];
  } else {
    frames = m.frame_count[frame_class];
  }
  for (int col = 0; col < 4; ++col) {
    const uint64_t sum = sums[frame_class][col];
    const uint64_t count = uint64_t{m.samples[col]} * frames;
    double value = 100.0;
    // A sum without counted samples cannot come from the measurement; it
    // reads as no error rather than dividing by zero.
    if (sum != 0 && count != 0) {
      const double mse = static_cast<double>(sum) / static_cast<double>(count);
      // 65025 is 255 squared, the 8-bit peak: a mean squared error of 65.025 gives 30 dB.
      value = std::min(100.0, 10 * std::log10(65025 / mse));
    }
    m.results[frame_class][col] = value;
    psnr[col] = value;
  }
}

}  // namespace vuk
