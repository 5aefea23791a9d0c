/*
 * Fills the area between a converted picture and its coded size, and makes half-size planes from
 * the result. Columns are added on the right band by band, each smoothed from the one to its left;
 * rows are then added upward from the picture's top, each smoothed from the row below. The row
 * step works across the full coded width, so the extra columns of the top picture rows must be
 * filled before it runs. The reduction filters vertically into a scratch row, then horizontally
 * into the 16-bit and 8-bit outputs.
 */
#include "convert/extend_plane.h"

#include <cstddef>

#include "convert/input_stage.h"

namespace vuk {

namespace {

int32_t avg(int32_t a, int32_t b) { return (a + b + 1) >> 1; }

int32_t clamp_index(int32_t i, int32_t last) { return i < 0 ? 0 : (i > last ? last : i); }

void put_sample(int16_t* d16, uint8_t* d8, int32_t v) {
  *d16 = static_cast<int16_t>(v);
  *d8 = analysis_sample(v);
}

}  // namespace

// Each branch sums to four times the sample value, and the final (v + 2) >> 2 removes that gain.
// On a flat column of 100 both halves give (400 + 1) >> 1 = 200, so v = 400 and the result is 100.
// The last four rows have their own branches because the regular one reads down to r + 3; their
// weights are shifted onto earlier rows with the total unchanged.
void extend_column_smoothed(const int16_t* prev, int16_t* next, uint8_t* next8, int32_t pitch,
                            int32_t rows) {
  const int32_t n = rows;
  // Rows above the band repeat its first sample; the band's last sample is
  // never read (all indices below stay at or under n - 2).
  auto s = [&](int32_t r) -> int32_t {
    return prev[static_cast<ptrdiff_t>(r < 0 ? 0 : r) * pitch];
  };
  for (int32_t r = 0; r < n; ++r) {
    int32_t v;
    if (r <= n - 5) {
      v = ((s(r - 1) + 2 * s(r) + s(r + 1) + 1) >> 1) +
          ((s(r - 3) + s(r - 2) + s(r + 2) + s(r + 3) + 1) >> 1);
    } else if (r == n - 4) {
      v = ((s(n - 7) + s(n - 6) + s(n - 3) + s(n - 2) + 1) >> 1) +
          ((s(n - 5) + 2 * s(n - 4) + s(n - 3) + 1) >> 1);
    } else if (r == n - 3) {
      v = ((s(n - 4) + 2 * s(n - 3) + s(n - 2) + 1) >> 1) +
          ((s(n - 6) + s(n - 5) + s(n - 3) + s(n - 2) + 1) >> 1);
    } else if (r == n - 2) {
      v = ((s(n - 5) + s(n - 4) + s(n - 3) + s(n - 2) + 1) >> 1) + s(n - 3) + s(n - 2);
    } else {
      v = ((s(n - 4) + 2 * s(n - 3) + s(n - 2) + 1) >> 1) + s(n - 3) + s(n - 2);
    }
    const ptrdiff_t at = static_cast<ptrdiff_t>(r) * pitch;
    put_sample(next + at, next8 + at, (v + 2) >> 2);
  }
}

// Works on the picture width without the extra columns: with convert_width 1920 and 4 extra chroma
// columns, luma fills columns 1912..1919 and chroma 956..959.
void extend_band_columns(const input_stage_context& c) {
  const int32_t ec = c.extra_chroma_columns;
  const int32_t e = c.extra_chroma_rows;
  const int32_t width = c.convert_width - 2 * ec;
  // The top band leaves the extra rows above the picture to the row extension.
  const int32_t first = c.band_position < band_bottom ? e : c.first_chroma_row;
  const int32_t rows = c.band_position < band_bottom ? c.chroma_row_count - e : c.chroma_row_count;
  for (int p = 0; p < 3; ++p) {
    const int32_t scale = p == 0 ? 2 : 1;
    const ptrdiff_t pitch = p == 0 ? c.luma_pitch : c.chroma_pitch;
    const int32_t w = width / 2 * scale;
    const ptrdiff_t start = scale * first * pitch;
    int16_t* p16 = c.input_planes.planes[p][0] + start;
    uint8_t* p8 = c.analysis_planes[p] + start;
    // Must run left to right, since each new column is the source of the next.
    for (int32_t j = 0; j < ec * scale; ++j)
      extend_column_smoothed(p16 + w + j - 1, p16 + w + j, p8 + w + j, static_cast<int32_t>(pitch),
                             scale * rows);
  }
}

// The weights are 1/4 for each of the first three rows and 1/8 for the last two. Every nested
// average rounds up, so regrouping changes results: samples 0, 0, 0, 0, 1 give 1 here, where a
// single rounded sum would give 0.
void first_extension_row_c(const int16_t* first, int16_t* above, int32_t width, int32_t pitch) {
  for (int32_t x = 0; x < width; ++x) {
    const int16_t* r = first + x;
    const ptrdiff_t p = pitch;
    above[x] = static_cast<int16_t>(avg(avg(r[0], r[p]), avg(r[2 * p], avg(r[3 * p], r[4 * p]))));
  }
}

// Gives the centre sample 2/8 and the three neighbours on either side 1/8 each. Source and
// destination must be different rows, because samples already passed are read again for later
// positions.
void smooth_row_c(const int16_t* src, int16_t* dst, uint8_t* dst8, int32_t width) {
  const int32_t last = width - 1;
  auto s = [&](int32_t i) -> int32_t { return src[clamp_index(i, last)]; };
  for (int32_t i = 0; i < width; ++i) {
    const int32_t v = avg(avg(avg(s(i - 3), s(i + 3)), avg(s(i - 2), s(i + 2))),
                          avg(s(i), avg(s(i - 1), s(i + 1))));
    put_sample(dst + i, dst8 + i, v);
  }
}

void extend_rows_above_with(const input_stage_context& c, first_row_fn first,
                            smooth_row_fn smooth) {
  const int32_t e = c.extra_chroma_rows;
  for (int p = 0; p < 3; ++p) {
    const int32_t rows = p == 0 ? 2 * e : e;  // extra rows; the picture starts below them
    const int32_t width = p == 0 ? c.convert_width : c.convert_width >> 1;
    const int32_t pitch = p == 0 ? c.luma_pitch : c.chroma_pitch;
    int16_t* base16 = c.input_planes.planes[p][0];
    uint8_t* base8 = c.analysis_planes[p];
    auto r16 = [&](int32_t r) { return base16 + static_cast<ptrdiff_t>(r) * pitch; };
    auto r8 = [&](int32_t r) { return base8 + static_cast<ptrdiff_t>(r) * pitch; };
    // Writes only the 16-bit row; its 8-bit twin comes from the smoothing passes below.
    first(r16(rows), r16(rows - 1), width, pitch);
    // With one chroma row the second of these is the row above the plane,
    // inside its border.
    for (int pass = 0; pass < 2; ++pass) {
      // Bounces between the two rows nearest the picture, so the nearest one ends up smoothed four
      // times before the others are derived from it.
      smooth(r16(rows - 1), r16(rows - 2), r8(rows - 2), width);
      smooth(r16(rows - 2), r16(rows - 1), r8(rows - 1), width);
    }
    // Goes upward because each row is made from the finished one below it; row rows - 2, used as a
    // temporary above, is written again first.
    for (int32_t r = rows - 2; r >= 0; --r) smooth(r16(r + 1), r16(r), r8(r), width);
  }
}

void extend_rows_above_c(const input_stage_context& c) {
  extend_rows_above_with(c, first_extension_row_c, smooth_row_c);
}

// With 4 output rows and no neighbouring bands, row 0 takes source rows 3, 1, 0, 1, 3, and row 3
// takes 3, 5, 6, 7, 6, as row 9 mirrors to 15 - 9. Where a neighbour exists the indices stay
// outside the band and address its rows, which must already hold their final samples.
reduce_taps reduce_source_rows(int32_t out_row, int32_t out_rows, int32_t band_position) {
  const int32_t m = 2 * out_row;
  const int32_t last = 2 * out_rows - 1;
  reduce_taps t{{m - 3, m - 1, m, m + 1, m + 3}};
  for (int32_t& r : t.r) {
    // Mirror about the first row where no band lies above (bit 1 clear), about
    // last + 1/2 where none lies below (bit 0 clear).
    if (!(band_position & 2) && r < 0) r = -r;
    if (!(band_position & 1) && r > last) r = 2 * last + 1 - r;
  }
  return t;
}

void reduce_plane_c(const int16_t* src, int16_t* out16, uint8_t* out8, int32_t out_width,
                    int32_t out_rows, int32_t src_pitch, int32_t out_pitch, int16_t* scratch,
                    int32_t band_position) {
  const int32_t w2 = 2 * out_width;
  for (int32_t y = 0; y < out_rows; ++y) {
    // The offset of 8 leaves room for the mirrored samples written at negative indices.
    int16_t* t = scratch + (y & 1) * reduce_scratch_row(out_width) + 8;
    const reduce_taps rows = reduce_source_rows(y, out_rows, band_position);
    const int16_t* s[5];
    for (int k = 0; k < 5; ++k) s[k] = src + static_cast<ptrdiff_t>(rows.r[k]) * src_pitch;
    for (int32_t x = 0; x < w2; ++x) {
      const int32_t a3 = s[0][x], a1 = s[1][x], m = s[2][x], b1 = s[3][x], b3 = s[4][x];
      // Weights of -3, 19, 32, 19, -3 over 16 leave the result at twice the sample scale, keeping
      // an extra bit for the horizontal step: a flat 100 becomes 200.
      const int32_t v = (a1 + b1 + 2 * m - ((3 * (a3 + b3 - a1 - b1) - 8) >> 4)) >> 1;
      t[x] = static_cast<int16_t>(v);
    }
    // Repeats the edge sample itself (t[-1] = t[0]), unlike the mirror at the picture's top, which
    // skips row 0.
    for (int32_t k = 1; k <= 3; ++k) {
      t[-k] = t[k - 1];
      t[w2 - 1 + k] = t[w2 - k];
    }
    int16_t* o16 = out16 + static_cast<ptrdiff_t>(y) * out_pitch;
    uint8_t* o8 = out8 + static_cast<ptrdiff_t>(y) * out_pitch;
    for (int32_t x = 0; x < out_width; ++x) {
      const int32_t c = 2 * x;
      // The same filter shape horizontally, with the shift by 7 also removing the doubling: a flat
      // 200 gives (12800 + 64) >> 7 = 100.
      const int32_t v = (32 * t[c] + 16 * (t[c - 1] + t[c + 1]) -
                         3 * (t[c - 3] + t[c + 3] - t[c - 1] - t[c + 1]) + 64) >>
                        7;
      // Stored unclamped, so the negative outer weights can leave it below zero near sharp edges;
      // only the 8-bit twin is limited to 0..255.
      o16[x] = static_cast<int16_t>(v);
      const int32_t b = (v + 8) >> 4;
      o8[x] = static_cast<uint8_t>(b < 0 ? 0 : (b > 255 ? 255 : b));
    }
  }
}

// Output rows start at scale * first and source rows at twice that: for first = 8, luma reads from
// row 32 and writes from row 16. The planes reuse one scratch buffer in turn, so it must be sized
// for the luma width.
void reduce_band(const input_stage_context& c, reduce_plane_fn reduce) {
  const int32_t first = c.reduced_first_pair;
  const int32_t pairs = c.reduced_pair_count;
  for (int p = 0; p < 3; ++p) {
    const int32_t scale = p == 0 ? 2 : 1;
    const ptrdiff_t sp = p == 0 ? c.luma_pitch : c.chroma_pitch;
    const ptrdiff_t op = p == 0 ? c.reduced_luma_pitch : c.reduced_chroma_pitch;
    const ptrdiff_t out_row = scale * first * op;
    reduce(c.input_planes.planes[p][0] + 2 * scale * first * sp,
           c.reduced_input_planes.planes[p][0] + out_row, c.reduced_analysis_planes[p] + out_row,
           c.reduced_width / 2 * scale, scale * pairs, static_cast<int32_t>(sp),
           static_cast<int32_t>(op), c.reduce_scratch, c.band_position);
  }
}

}  // namespace vuk
