#include "transform/decimate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "core/threads.h"
#include "tests/core/lock_step.h"
#include "tests/transform/test_plane.h"
#include "tests/transform/transform_model.h"

namespace vuk {
namespace {

using test::test_plane;

class Decimate : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!probe_simd_support()) GTEST_SKIP() << "no SSE4.1 on this machine";
  }
  std::vector<uint8_t> work = std::vector<uint8_t>(4 * 2048 + 256);
};

// A unit impulse of 1024 at row 0, column 6, in a band with a band above
// (no top mirror): the main filter spreads it over outputs 2-4 of row 0,
// the full filter's correction also over 1 and 5. With a top mirror, row -1
// repeats the impulse.
TEST_F(Decimate, ImpulseResponse) {
  struct row {
    bool full;
    int32_t position;
    std::vector<int16_t> want;  // output row 0, columns 0..7
  };
  const row rows[] = {
      {false, 3, {0, 0, 58, 207, -34, 0, 0, 0}},   {true, 3, {0, -16, 63, 207, -34, 11, 0, 0}},
      {false, 2, {0, 0, 58, 207, -34, 0, 0, 0}},   {false, 1, {0, 0, 74, 264, -44, 0, 0, 0}},
      {true, 1, {0, -21, 80, 264, -44, 14, 0, 0}},
  };
  for (const row& r : rows) {
    test_plane src(16, 8), dst(8, 4);
    src.at(0, 6) = 1024;
    if (r.full)
      decimate_level_plane(src.row(0), dst.row(0), 16, 4, src.pitch, dst.pitch, work.data(),
                           r.position);
    else
      decimate_base_plane(src.row(0), dst.row(0), 16, 4, src.pitch, dst.pitch, work.data(),
                          r.position);
    for (int j = 0; j < 8; ++j)
      EXPECT_EQ(dst.at(0, j), r.want[j])
          << "full " << r.full << " band " << r.position << " j " << j;
  }
}

// Rows -4..7 of a four-row block; `values` gives rows -4..7 (constant along
// each row) or, with `by_column`, columns 0..11 (the same in every row).
struct gate_case {
  const char* what;
  bool by_column;
  std::vector<int16_t> values;
  int column;    // output column checked
  int16_t want;  // output row 0
};

TEST_F(Decimate, GateDropsCorrectionNearStrongEdges) {
  const gate_case cases[] = {
      // Vertical: |Q0 - Q1| / 2 = 4000 > 0 + 448, so the main filter alone
      // (0); at 400 < 448 the correction stays (-4).
      {"strong edge", false, {4000, 4000, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
      {"weak edge", false, {400, 400, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 3, -4},
      // Vertical, |Q1 - Q2| = 32767: + 448 wraps to a negative number, so an
      // outer step of 0 still drops the correction (-14554, not -14332).
      {"vertical wrap",
       false,
       {20000, 12400, 16200, 16200, -16200, -16200, -16200, -16200, -16200, -16200, -16200, -16200},
       3,
       -14554},
      // Horizontal, |Q3 - Q2| = 32000: + 896 saturates at 32767, so the
      // correction stays (3828, not 3594).
      {"horizontal saturation",
       true,
       {0, 0, 8000, 0, 4000, 4000, 4000, 4000, -4000, -4000, -4000, -4000},
       3,
       3828},
  };
  for (const gate_case& gc : cases) {
    test_plane src(16, 8), dst(8, 2);
    for (int r = -4; r < 8; ++r)
      for (int c = 0; c < 16; ++c)
        src.at(r, c) = gc.by_column ? (c < 12 ? gc.values[c] : 0) : gc.values[r + 4];
    const int16_t* rows[3] = {src.row(-4), src.row(0), src.row(4)};
    const std::vector<uint16_t> map(16, 0);
    decimate_rows_masked(rows, map.data(), 16, src.pitch, dst.row(0), dst.pitch, work.data());
    EXPECT_EQ(dst.at(0, gc.column), gc.want) << gc.what;
  }
}

// Bit 15 of a map entry keeps the destination sample; a run of four whose
// eight entries (both rows) are all set keeps the whole run.
TEST_F(Decimate, MaskedRowsKeepCodedSamples) {
  const int width = 36, half = 18;
  struct mask_case {
    const char* what;
    std::function<bool(int row, int col)> keep;
  };
  const mask_case masks[] = {
      {"none", [](int, int) { return false; }},
      {"all", [](int, int) { return true; }},
      {"alternate", [](int r, int c) { return ((r + c) & 1) != 0; }},
      {"one run of both rows", [](int, int c) { return c >= 4 && c < 8; }},
      {"run of row 0 only", [](int r, int c) { return r == 0 && c >= 8 && c < 12; }},
      {"last partial unit", [](int, int c) { return c >= 14; }},
  };
  test_plane src(width, 16);
  src.fill_random(7, -3000, 3000);
  const int16_t* rows[3] = {src.row(0), src.row(4), src.row(8)};
  for (const mask_case& mc : masks) {
    std::vector<uint16_t> map(2 * half);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < half; ++c)
        map[r * half + c] = static_cast<uint16_t>((mc.keep(r, c) ? 0x8000 : 0) | (c & 63));
    test_plane want(half, 2, 8, 1234), got(half, 2, 8, 1234);
    model::decimate_rows_masked(rows, map.data(), width, src.pitch, want.row(0), want.pitch);
    decimate_rows_masked(rows, map.data(), width, src.pitch, got.row(0), got.pitch, work.data());
    for (int r = 0; r < 2; ++r)
      for (int c = -8; c < half + 8; ++c) {
        const bool inside = c >= 0 && c < half;
        if (inside && mc.keep(r, c)) {
          EXPECT_EQ(got.at(r, c), 1234) << mc.what << " " << r << "," << c;
        }
        EXPECT_EQ(got.at(r, c), want.at(r, c)) << mc.what << " " << r << "," << c;
      }
  }
}

// The value rows take reference + difference everywhere, also where the
// difference is kept, with 16-bit saturation: 32000 + 1000 = 32767.
TEST_F(Decimate, DifferenceRowsAddReference) {
  const int width = 16, half = 8;
  test_plane src(width, 16), ref(half, 2, 8, 32000), diff(half, 2, 8, 1000), value(half, 2, 8, 0);
  src.fill_random(11, -200, 200);
  std::vector<uint16_t> map(2 * half, 0);
  for (int c = 0; c < 4; ++c) map[c] = map[half + c] = 0xC000;  // a kept run
  map[half + 6] = 0x8000;
  const int16_t* rows[3] = {src.row(0), src.row(4), src.row(8)};
  test_plane want_diff = diff;
  model::decimate_rows_masked(rows, map.data(), width, src.pitch, want_diff.row(0),
                              want_diff.pitch);
  decimate_diff_rows_add_reference(rows, map.data(), width, src.pitch, value.row(0), ref.row(0),
                                   diff.row(0), value.pitch, work.data());
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < half; ++c) {
      const bool kept = (map[r * half + c] & 0x8000) != 0;
      EXPECT_EQ(diff.at(r, c), kept ? 1000 : want_diff.at(r, c)) << r << "," << c;
      EXPECT_EQ(value.at(r, c), model::sat16(32000 + diff.at(r, c))) << r << "," << c;
      if (kept) {
        EXPECT_EQ(value.at(r, c), 32767);
      }
    }
  EXPECT_EQ(value.at(0, half), 0);  // nothing past the row
}

// A band touching an edge reads the rows beyond it mirrored: the same as a
// middle band whose neighbouring rows hold that mirror. A single band of
// two output rows (a 16-row chroma plane at level 1) included.
TEST_F(Decimate, EdgeBandsMirrorOnTheFly) {
  for (int rows : {2, 4, 5}) {
    for (int32_t position : {0, 1, 2}) {
      test_plane src(24, 2 * rows), explicit_src(24, 2 * rows), a(12, rows, 8), b(12, rows, 8);
      src.fill_random(static_cast<uint32_t>(rows * 10 + position));
      explicit_src = src;
      for (int m = 0; m < 4; ++m)
        for (int c = 0; c < 24; ++c) {
          if ((position & 2) == 0) explicit_src.at(-1 - m, c) = src.at(m, c);
          if ((position & 1) == 0) explicit_src.at(2 * rows + m, c) = src.at(2 * rows - 1 - m, c);
        }
      const test_plane before = src;
      decimate_level_plane(src.row(0), a.row(0), 24, rows, src.pitch, a.pitch, work.data(),
                           position);
      decimate_level_plane(explicit_src.row(0), b.row(0), 24, rows, src.pitch, b.pitch, work.data(),
                           3);
      EXPECT_EQ(a.samples, b.samples) << "rows " << rows << " band " << position;
      EXPECT_EQ(src.samples, before.samples) << "the source is never written";
    }
  }
}

// The base plane's in-place extension of a first band: the 8 rows above are
// the mirror of its first 8 rows, side samples included; nothing below it.
TEST_F(Decimate, BasePlaneExtendsFirstBand) {
  test_plane src(32, 24), dst(16, 8);
  src.fill_random(3);
  test_plane before = src;
  decimate_base_plane(src.row(0), dst.row(0), 32, 8, src.pitch, dst.pitch, work.data(), 1);
  for (int m = 0; m < 8; ++m)
    for (int c = -8; c < 40; ++c) EXPECT_EQ(src.at(-1 - m, c), src.at(m, c)) << m << "," << c;
  for (int r = 0; r < 16; ++r)
    for (int m = 0; m < 8; ++m) {
      EXPECT_EQ(src.at(r, -1 - m), src.at(r, m));
      EXPECT_EQ(src.at(r, 32 + m), src.at(r, 31 - m));
    }
  for (int r = 16; r < 24; ++r)
    for (int c = -16; c < 48; ++c) EXPECT_EQ(src.at(r, c), before.row(r)[c]) << r << "," << c;
}

// Both outputs of the two-output decimation come from one sum: a flat plane
// of 100 at the 8-bit scale (1600) gives 1600 and 100.
TEST_F(Decimate, TwoOutputsShareTheSum) {
  test_plane src(16, 8, 16, 1600), dst(8, 4, 8, 7), dst8(8, 4, 8, 7);
  decimate_plane_two_out(src.row(0), dst.row(0), dst8.row(0), 16, 4, src.pitch, dst.pitch,
                         work.data());
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 8; ++c) {
      EXPECT_EQ(dst.at(r, c), 1600);
      EXPECT_EQ(dst8.at(r, c), 100);
    }
  EXPECT_EQ(dst.at(0, 8), 7);
  EXPECT_EQ(dst8.at(4, 0), 7);
}

TEST(DecimateWork, FitsTheCallersLayout) {
  for (int32_t width : {8, 26, 64, 240, 1920, 16384})
    EXPECT_LE(decimate_work_bytes(width), static_cast<size_t>(4 * width + 256)) << width;
}

// --- Frame decimation over thread bands ---

// The reference planes of a coded picture: luma levels 0-3, chroma 0-2, each
// with an 8-sample border (16 at luma level 0), pitches as the transform's.
struct frame_levels {
  uint32_t widths[5], heights[5], pitches[5];
  std::vector<std::vector<int16_t>> store;
  decimation_planes planes{};

  frame_levels(int width, int height) {
    for (uint32_t l = 0; l < 5; ++l) {
      widths[l] = static_cast<uint32_t>(width) >> l;
      heights[l] = static_cast<uint32_t>(height) >> l;
      pitches[l] = static_cast<uint32_t>(level_pitch(width, l, 0));
    }
    for (int l = 0; l < 4; ++l) planes.luma[l] = add(l, l == 0 ? 16 : 8);
    for (int k = 0; k < 3; ++k) {
      planes.chroma_cr[k] = add(k + 1, 8);
      planes.chroma_cb[k] = add(k + 1, 8);
    }
  }
  int16_t* add(int geometry_level, int border) {
    const size_t rows = heights[geometry_level] + 2 * border;
    store.emplace_back(rows * pitches[geometry_level], int16_t{-7});
    return store.back().data() + border * pitches[geometry_level] + border;
  }
};

struct frame_job {
  frame_levels* frame;
  std::vector<decimation_band> bands;
  std::vector<std::vector<uint8_t>> work;
};

void run_band(frame_job& job, thread_record* rec) {
  const uint32_t i = rec->thread_index;
  decimate_frame_levels(job.frame->planes, job.frame->widths, job.frame->pitches, job.bands[i],
                        job.work[i].data(), &rec->sync);
}

// Splits the macroblock rows over T threads as the transform does: the last
// rows mod T threads take one row more.
std::vector<decimation_band> split_bands(uint32_t mb_rows, int threads) {
  std::vector<decimation_band> bands;
  const uint32_t t = static_cast<uint32_t>(threads), q = mb_rows / t, r = mb_rows % t;
  uint32_t first = 0;
  for (uint32_t i = 0; i < t; ++i) {
    const uint32_t n = q + (i >= t - r ? 1 : 0);
    const int32_t position = t == 1 ? 0 : (i == 0 ? 1 : (i == t - 1 ? 2 : 3));
    bands.push_back({first, n, position});
    first += n;
  }
  return bands;
}

void decimate_with_threads(frame_levels& frame, int threads) {
  frame_job job{&frame, split_bands(frame.heights[4], threads), {}};
  for (int i = 0; i < threads; ++i) job.work.emplace_back(4 * frame.pitches[0] + 256);
  auto step = [&job](thread_record* rec) { run_band(job, rec); };
  ASSERT_TRUE(test::run_in_lock_step(threads, step));
}

// Every thread count gives the planes of one band, borders included; the
// coarsest levels get no border.
TEST_F(Decimate, FrameLevelsEqualOverThreadBands) {
  const int width = 80, height = 160;  // 10 macroblock rows
  frame_levels one(width, height);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> any(-4000, 20000);
  auto fill_level0 = [&](frame_levels& f) {
    rng.seed(5);
    for (auto* plane : {&f.store[0], &f.store[4], &f.store[5]})
      for (int16_t& s : *plane) s = static_cast<int16_t>(any(rng));
  };
  fill_level0(one);
  decimate_with_threads(one, 1);
  // Level 1 is the base decimation of level 0, as the model computes it.
  test_plane l1(static_cast<int>(one.widths[1]), static_cast<int>(one.heights[1]), 8);
  {
    frame_levels fresh(width, height);
    fill_level0(fresh);
    model::decimate_base_plane(fresh.planes.luma[0], l1.row(0), width, height / 2, fresh.pitches[0],
                               l1.pitch, 0);
    for (uint32_t r = 0; r < one.heights[1]; ++r)
      for (uint32_t c = 0; c < one.widths[1]; ++c)
        ASSERT_EQ(one.planes.luma[1][r * one.pitches[1] + c],
                  l1.at(static_cast<int>(r), static_cast<int>(c)));
  }
  // Level 3 and chroma level 2: interior written, border untouched.
  EXPECT_EQ(one.planes.luma[3][-1], -7);
  EXPECT_EQ(one.planes.luma[3][-static_cast<ptrdiff_t>(one.pitches[3])], -7);
  EXPECT_EQ(one.planes.chroma_cb[2][one.widths[3]], -7);
  EXPECT_NE(one.planes.luma[2][-1], -7);

  for (int threads : {2, 3, 5}) {
    frame_levels many(width, height);
    fill_level0(many);
    decimate_with_threads(many, threads);
    for (size_t p = 0; p < one.store.size(); ++p)
      EXPECT_EQ(many.store[p], one.store[p]) << threads << " threads, plane " << p;
  }
}

}  // namespace
}  // namespace vuk
