// Reconstruction quality measurement: every thread adds the squared error of
// its band of rows (8-bit scale) into its own sums, kept apart for key frames
// and other frames; the encoder program turns the sums into PSNR figures.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/threads.h"

namespace vuk {

// Columns of one class row: the three planes and their total.
enum metrics_column : int { column_luma = 0, column_cb = 1, column_cr = 2, column_total = 3 };
// Rows: key frames, other frames, and all frames (summary only).
enum metrics_class : int { class_key = 0, class_other = 1, class_all = 2 };

struct metrics_error_record {
  uint64_t sums[3][4];  // [class][column]
};

struct metrics_accumulator {
  // The last PSNR figures per class (dB), written by compute_psnr_summary;
  // it takes the place of an error record that no thread writes.
  double results[3][4];
  metrics_error_record errors[max_threads];  // thread t adds into errors[t]
  uint32_t samples[4];                       // luma, Cb, Cr, total of the caller's picture
  uint32_t band_rows[max_threads][3];        // luma, Cb, Cr rows of each band
  uint32_t plane_width[3];
  uint32_t band_offset[max_threads][3];  // first measured sample of each band
  uint32_t plane_pitch[3];
  uint32_t frame_count[3];  // key, other (thread 0), all (summary)
  uint32_t thread_count;
  uint32_t simd;  // 1 = SIMD form of the measurement
  uint32_t reserved;
};

static_assert(sizeof(metrics_error_record) == 96);
static_assert(offsetof(metrics_accumulator, errors) == sizeof(metrics_error_record));
static_assert(offsetof(metrics_accumulator, samples) == 33 * sizeof(metrics_error_record));
static_assert(sizeof(metrics_accumulator) == 4000);

// Squared error of `rows` rows of `width` samples on the 8-bit scale: the
// source truncated, the reconstruction rounded.
using band_error_fn = uint64_t (*)(const int16_t* src, const int16_t* rec, int64_t pitch,
                                   int32_t width, int32_t rows);
uint64_t band_error_c(const int16_t* src, const int16_t* rec, int64_t pitch, int32_t width,
                      int32_t rows);
// Adds the 8 and subtracts with 16-bit saturation: equal to the portable form
// for every reconstruction sample up to 32759.
uint64_t band_error_sse4(const int16_t* src, const int16_t* rec, int64_t pitch, int32_t width,
                         int32_t rows);
// Index 1 is the SIMD member, 0 the portable one.
extern const band_error_fn band_error_table[2];

// Sets up the sums and the band split for one pass. `simd_mode` is the
// settings' selector after set-up (1 = SIMD form).
void metrics_init(metrics_accumulator& m, int32_t coded_width, int32_t coded_height,
                  int32_t width_pad, int32_t height_pad, int32_t threads, int32_t simd_mode);

// Thread t's share of one frame: class 0 for a key frame, 1 for any other.
// The caller passes the same class on every thread.
void measure_band_error(metrics_accumulator& m, const frame_planes& source,
                        const frame_planes& recon, int frame_class, int thread);

// Sums every thread's record for a class (0 key, 1 other, 2 all) and forms
// PSNR values (Y, Cb, Cr, total; 100 dB for no error) into `psnr` and the
// result area. Class 2 also stores the count of all frames.
void compute_psnr_summary(metrics_accumulator& m, double psnr[4], int frame_class);

}  // namespace vuk
