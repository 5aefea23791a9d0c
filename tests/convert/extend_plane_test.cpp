/*
 * Checks how the input stage fills the rows and columns around a picture whose size is padded, and
 * how it shrinks planes for a fast first pass. Expected values come from scalar models and
 * hand-worked tables: smooth works along a row, column_weights describes the vertical rule. The
 * stage tests build a picture, run the stage on it and read its planes back through view or
 * reduced_view, while the column and source-row tests call their function directly. In the 16-bit
 * planes an 8-bit input value is scaled by 16, and the 8-bit twin is (s + 8) >> 4, limited to 0 to
 * 255.
 */
#include "convert/extend_plane.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "tests/convert/input_fixture.h"

namespace vuk {
namespace {

using namespace testing_input;

constexpr int simd = selector_simd;
constexpr int portable = 3;

// Kernel sets to test on this machine; the SIMD one is listed only when the processor supports it,
// so the tests still run without it.
std::vector<int> sets() {
  if (probe_simd_support()) return {simd, portable};
  return {portable};
}

// Rounds halves up, so nested calls are not the same as one weighted sum rounded at the end; the
// models must keep the nesting order.
int avg(int a, int b) { return (a + b + 1) >> 1; }

// The horizontal smoothing, edges replicated.
std::vector<int> smooth(const std::vector<int>& s) {
  const int w = static_cast<int>(s.size());
  // Positions beyond either end read the nearest edge sample. The nested averages below amount to
  // weights of 1 1 1 2 1 1 1 in eighths, before rounding.
  auto at = [&](int i) { return s[std::clamp(i, 0, w - 1)]; };
  std::vector<int> out(w);
  for (int i = 0; i < w; ++i)
    out[i] = avg(avg(avg(at(i - 3), at(i + 3)), avg(at(i - 2), at(i + 2))),
                 avg(at(i), avg(at(i - 1), at(i + 1))));
  return out;
}

// The column rule, written from its weights in eighths: rows up to n-5 take
// [1 1 1 2 1 1 1] (rows above the band repeat its first row); the last four
// rows have their own weights and never read the last sample.
std::vector<std::vector<int>> column_weights(int n) {
  // w[r][c] is the weight of source row c in output row r, and each row sums to 8.
  std::vector<std::vector<int>> w(n, std::vector<int>(n, 0));
  for (int r = 0; r <= n - 5; ++r) {
    const int taps[7] = {1, 1, 1, 2, 1, 1, 1};
    // Taps above the band pile up on row 0, so output row 0 gets 1+1+1+2 = 5 eighths from it and
    // one each from rows 1 to 3.
    for (int k = -3; k <= 3; ++k) w[r][std::max(r + k, 0)] += taps[k + 3];
  }
  const std::vector<std::vector<int>> last = {
      {1, 1, 1, 2, 2, 1}, {0, 1, 1, 1, 3, 2}, {0, 0, 1, 1, 3, 3}, {0, 0, 0, 1, 4, 3}};
  // Entry k stands for source row n-7+k, so the last entry is row n-2 and row n-1 gets no weight.
  // For n = 9 the table covers rows 2 to 7.
  for (int q = 0; q < 4; ++q)
    for (int k = 0; k < 6; ++k) w[n - 4 + q][std::max(n - 7 + k, 0)] += last[q][k];
  return w;
}

TEST(Extension, ColumnWeights) {
  for (int n : {9, 12, 18}) {
    const auto weights = column_weights(n);
    for (int j = 0; j < n; ++j) {
      SCOPED_TRACE(::testing::Message() << "n " << n << " impulse at " << j);
      std::vector<int16_t> prev(n, 0), next(n, -1);
      std::vector<uint8_t> next8(n, 0);
      // 800 halves exactly three times, so no rounding enters and each weight shows up as a
      // multiple of 100. Weight 2 gives 200, and (200 + 8) >> 4 = 13 in the 8-bit output. The -1
      // in next exposes any row left unwritten.
      prev[j] = 800;
      extend_column_smoothed(prev.data(), next.data(), next8.data(), 1, n);
      for (int r = 0; r < n; ++r) {
        EXPECT_EQ(next[r], 100 * weights[r][j]) << "row " << r;
        EXPECT_EQ(next8[r], (100 * weights[r][j] + 8) >> 4);
      }
    }
  }
}

// A bright sample in the last picture column spreads down the extra columns,
// lower and taller in each further one, but not into another band.
TEST(Extension, BrightSampleStaysInItsBand) {
  for (int set : sets()) {
    // Both rows lie close enough to the boundary at row 32 for the spread to cross it if the bands
    // were not kept apart: a reach of three rows takes row 33 up to row 30 in a single step.
    for (int bright_row : {27, 33}) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " row " << bright_row);
      stage s(50, 64, 2, set, input_i420);  // bands of luma rows 0-31 and 32-63
      const caller_picture pic =
          make_picture(input_i420, 50, 64, 50, 25, [&](int p, int x, int y) -> uint32_t {
            return p == 0 && x == 49 && y == bright_row ? 255 : 16;
          });
      s.run(pic.picture);
      const plane_view v = view(s.ctx[0], 0);
      // The starting values describe picture column 49 itself: one bright sample of 255 * 16 =
      // 4080. The loop then covers the 14 columns that pad 50 to 64.
      int prev_peak = 255 * 16, prev_spread = 1;
      for (int x = 50; x < 64; ++x) {
        int peak = 0, spread = 0;
        for (int y = 0; y < 64; ++y) {
          const bool other_band = (y < 32) != (bright_row < 32);
          if (other_band) {
            // The background 16 is stored as 16 * 16 = 256, so any other value has leaked across
            // the boundary.
            ASSERT_EQ(v.at16(x, y), 256) << x << "," << y;
          }
          peak = std::max<int>(peak, v.at16(x, y));
          spread += v.at16(x, y) > 256;
        }
        EXPECT_LE(peak, prev_peak) << x;
        EXPECT_GE(spread, prev_spread) << x;
        prev_peak = peak;
        prev_spread = spread;
      }
      EXPECT_LT(prev_peak, 255 * 16);
    }
  }
}

// The rows above the picture against a model: the five-row blend, four
// passes between the two rows above the picture, then once more per row up.
TEST(Extension, RowsAboveThePicture) {
  struct row {
    int w, h;
  };
  // 64 x 18 is the smallest picture (7 extra chroma rows); 64 x 30 has one.
  const row rows[] = {{64, 18}, {64, 30}, {50, 18}};
  for (int set : sets()) {
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " " << r.w << "x" << r.h);
      stage s(r.w, r.h, 1, set, input_i420);
      const caller_picture pic =
          make_picture(input_i420, r.w, r.h, r.w, r.w / 2, [](int p, int x, int y) {
            return static_cast<uint32_t>((x * x * 7 + y * 31 + p * 90) % 256);
          });
      s.run(pic.picture);
      const input_stage_context& c = s.ctx[0];
      for (int p = 0; p < 3; ++p) {
        const plane_view v = view(c, p);
        const int width = p ? c.convert_width / 2 : c.convert_width;
        // First picture row of the plane, below the added rows. For 64 x 18 it is 7 in chroma and
        // 14 in luma, since 18 rows are padded to 32.
        const int first = p ? c.extra_chroma_rows : 2 * c.extra_chroma_rows;
        std::vector<int> blend(width);
        for (int x = 0; x < width; ++x)
          blend[x] =
              avg(avg(v.at16(x, first), v.at16(x, first + 1)),
                  avg(v.at16(x, first + 2), avg(v.at16(x, first + 3), v.at16(x, first + 4))));
        std::vector<int> want = blend;
        for (int k = 0; k < 4; ++k) want = smooth(want);
        // Goes upwards, because each row is the one below it smoothed once more. The row at first
        // - 1 has four passes; with first = 14, row 0 has seventeen.
        for (int y = first - 1; y >= 0; --y) {
          for (int x = 0; x < width; ++x) {
            ASSERT_EQ(v.at16(x, y), want[x]) << "plane " << p << " " << x << "," << y;
            ASSERT_EQ(v.at8(x, y), std::min(255, (want[x] + 8) >> 4))
                << "plane " << p << " " << x << "," << y;
          }
          want = smooth(want);
        }
      }
    }
  }
}

TEST(Extension, ConstantPictureStaysConstant) {
  for (int set : sets()) {
    for (int code : {input_i420, input_i420p10}) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << code);
      const uint32_t raw = code == input_i420 ? 77 : 1023;
      const int16_t s16 = code == input_i420 ? 77 * 16 : 4092;
      // For 10-bit white, 1023 * 4 = 4092 and (4092 + 8) >> 4 = 256, which would wrap to 0 in a
      // byte without the limit.
      const uint8_t s8 = code == input_i420 ? 77 : 255;  // 10-bit white gives 255, not 0
      stage s(50, 18, 1, set, code);
      const caller_picture pic =
          make_picture(code, 50, 18, s.ctx[0].input_pitch[0], s.ctx[0].input_pitch[1],
                       [&](int, int, int) { return raw; });
      s.run(pic.picture);
      const input_stage_context& c = s.ctx[0];
      for (int p = 0; p < 3; ++p) {
        const plane_view v = view(c, p);
        const int w = p ? c.convert_width / 2 : c.convert_width;
        const int h = p ? c.convert_height / 2 : c.convert_height;
        // The 8-bit plane must also be filled for 8 samples beyond each side, while the 16-bit
        // plane is checked only inside the padded picture.
        for (int y = -8; y < h + 8; ++y)
          for (int x = -8; x < w + 8; ++x) {
            ASSERT_EQ(v.at8(x, y), s8) << p << " " << x << "," << y;
            if (x >= 0 && y >= 0 && x < w && y < h) {
              ASSERT_EQ(v.at16(x, y), s16) << p << " " << x << "," << y;
            }
          }
      }
    }
  }
}

TEST(Reduction, SourceRowsMirrorAtThePictureEdges) {
  struct row {
    int out_row, out_rows, band;
    reduce_taps want;
  };
  // The taps are source rows 2 * out_row plus -3, -1, 0, 1 and 3. With 4 output rows there are 8
  // source rows: at the top -3 becomes 3 and -1 becomes 1, but at the bottom 9 becomes 6, because
  // that mirror repeats the edge row. Only a band that touches a picture edge mirrors there, so a
  // middle band keeps -3 and 9 and reads its neighbours' rows.
  const row rows[] = {
      {0, 4, band_whole, {{3, 1, 0, 1, 3}}},    {1, 4, band_whole, {{1, 1, 2, 3, 5}}},
      {3, 4, band_whole, {{3, 5, 6, 7, 6}}},    {2, 4, band_whole, {{1, 3, 4, 5, 7}}},
      {0, 4, band_middle, {{-3, -1, 0, 1, 3}}}, {3, 4, band_middle, {{3, 5, 6, 7, 9}}},
      {0, 4, band_top, {{3, 1, 0, 1, 3}}},      {3, 4, band_top, {{3, 5, 6, 7, 9}}},
      {0, 4, band_bottom, {{-3, -1, 0, 1, 3}}}, {3, 4, band_bottom, {{3, 5, 6, 7, 6}}},
  };
  for (const row& r : rows) {
    const reduce_taps got = reduce_source_rows(r.out_row, r.out_rows, r.band);
    for (int k = 0; k < 5; ++k)
      EXPECT_EQ(got.r[k], r.want.r[k]) << r.out_row << " band " << r.band << " tap " << k;
  }
}

// Reduced planes of a fast first pass: flat pictures stay flat; a step gives
// the filter's undershoot and overshoot in the 16-bit samples only. Sets and
// thread counts agree.
TEST(Reduction, FlatAndStep) {
  struct row {
    const char* name;
    std::function<uint32_t(int, int, int)> f;
  };
  const row rows[] = {
      {"flat", [](int, int, int) -> uint32_t { return 100; }},
      {"rows step", [](int, int, int y) -> uint32_t { return y < 81 ? 0 : 255; }},
      {"columns step", [](int, int x, int) -> uint32_t { return x < 70 ? 255 : 0; }},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // The stages stay alive together so that each run can be compared sample by sample with the
    // first.
    std::vector<std::unique_ptr<stage>> runs;
    for (int set : sets())
      for (int threads : {1, 3}) {
        runs.push_back(std::make_unique<stage>(136, 200, threads, set, input_i420, true));
        const caller_picture pic = make_picture(input_i420, 136, 200, 136, 68, r.f);
        runs.back()->run(pic.picture);
      }
    const input_stage_context& c = runs[0]->ctx[0];
    ASSERT_EQ(c.reduced_width, 64);
    // Starts beyond any possible sample, so the first one read replaces both limits.
    int lo = 1 << 20, hi = -(1 << 20);
    for (int p = 0; p < 3; ++p) {
      const int w = p ? 32 : 64, h = p ? 48 : 96;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const plane_view v = reduced_view(c, p);
          const int s16 = v.at16(x, y);
          lo = std::min(lo, s16);
          hi = std::max(hi, s16);
          // The undershoot and overshoot survive in the 16-bit sample, but its 8-bit twin is cut
          // to 0 or 255.
          ASSERT_EQ(v.at8(x, y), std::clamp((s16 + 8) >> 4, 0, 255));
          if (std::string(r.name) == "flat") {
            ASSERT_EQ(s16, 1600);
          }
          for (const auto& other : runs) {
            const plane_view o = reduced_view(other->ctx[0], p);
            ASSERT_EQ(o.at16(x, y), s16) << p << " " << x << "," << y;
            ASSERT_EQ(o.at8(x, y), v.at8(x, y));
          }
        }
    }
    if (std::string(r.name) != "flat") {
      EXPECT_LT(lo, 0);
      EXPECT_GT(hi, 4080);
      // Limits the ringing to 4/64 of the step: 4080 * 4 / 64 = 255, so samples stay above -255
      // and below 4335.
      EXPECT_GT(lo, -4080 * 4 / 64);
      EXPECT_LT(hi, 4080 + 4080 * 4 / 64);
    }
  }
}

}  // namespace
}  // namespace vuk
