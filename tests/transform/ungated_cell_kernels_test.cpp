// The ungated cell filters (DiagR, DiagL, the five-tap level filter of Inter
// Vert4 and Inter Rest 4x4), every member in both sets: worked examples,
// agreement with scalar models written from the tap grid, flat identity in
// range, saturation, the mirror relation of DiagL, upper against lower cell,
// in-place prediction, independence of everything outside the window, and the
// slots the family fills.
#include "transform/ungated_cell_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "tests/transform/cell_kcheck.h"
#include "transform/cell_shared.h"
#include "transform/pass_through_cell_kernels.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

using quad = std::array<std::array<int16_t, 2>, 2>;  // a cell's results [row][column]
using source_fn = std::function<int16_t(int r, int x)>;

// What a member does, read from its name: the inter members filter the
// difference source, the predict members write a same-level prediction.
bool from_difference(const ungated_member& m) {
  return std::string(m.name).find("inter") != std::string::npos;
}
bool predicts(const ungated_member& m) { return std::string(m.name).starts_with("predict"); }

// The type an upsampling member hands down: Inter Rest 4x4 22, the inter
// diagonals 20, the intra diagonals 23.
uint16_t hand_down(const ungated_member& m) {
  return m.filter == ungated_filter::level5 ? 22 : (from_difference(m) ? 20 : 23);
}

cell_kernel member_kernel(const ungated_member& m, bool simd) { return simd ? m.sse4 : m.c; }

std::string member_label(const ungated_member& m, bool simd) {
  return std::string(m.name) + (simd ? "_sse4" : "_c");
}

// The planes and map behind one cursor, laid out as the harness lays them out
// (sources rows and columns -8..11 around the anchor).
struct cell_bench {
  cell_geometry g;
  std::vector<int16_t> value, diff, second, pred, value_out, diff_out;
  std::vector<uint16_t> map;

  explicit cell_bench(cell_pass pass) {
    g.pass = pass;
    const size_t src = size_t(src_rows) * g.src_pitch;
    value.assign(src, 0);
    diff.assign(src, 0);
    second.assign(pass == cell_pass::same_level ? size_t(pred_rows) * g.src_pitch
                                                : size_t(finer_rows) * g.out_pitch,
                  0);
    pred.assign(size_t(pred_rows) * g.pred_pitch, 0x5A5A);
    value_out.assign(size_t(finer_rows) * g.out_pitch, 0x5A5A);
    diff_out.assign(size_t(finer_rows) * g.out_pitch, 0x5A5A);
    map.assign(size_t(finer_map_rows) * g.map_stride, 0xFFFF);
  }

  int16_t& src(std::vector<int16_t>& plane, int r, int x) {
    return plane[size_t(r + src_anchor) * g.src_pitch + size_t(x + src_anchor)];
  }

  void fill(std::vector<int16_t>& plane, const source_fn& f) {
    for (int r = -src_anchor; r < src_rows - src_anchor; ++r)
      for (int x = -src_anchor; x < g.src_pitch - src_anchor; ++x) src(plane, r, x) = f(r, x);
  }

  // Second input at a same-level position (row, column of the anchor) or at a
  // finer position of the 8x8 block.
  int16_t& second_at(int r, int x) {
    return second[size_t(r) * size_t(second_pitch(g)) + size_t(x)];
  }

  mb_level_context cursor() {
    auto bytes = [](auto& v) { return reinterpret_cast<uint8_t*>(v.data()); };
    kcheck::args a;
    a.in = {bytes(value), bytes(diff), bytes(second)};
    a.out = {bytes(pred), bytes(value_out), bytes(diff_out), bytes(map)};
    mb_level_context c{};
    load_cell_cursor(c, a, g);
    return c;
  }

  void run(cell_kernel k, const std::function<void(mb_level_context&)>& adjust = {}) {
    mb_level_context c = cursor();
    if (adjust) adjust(c);
    uint16_t entry = 0;
    k(&c, &entry);
  }

  int16_t pred_at(int r, int x) const { return pred[size_t(r) * g.pred_pitch + size_t(x)]; }
  int16_t finer(const std::vector<int16_t>& plane, int r, int x) const {
    return plane[size_t(r) * g.out_pitch + size_t(x)];
  }
};

cell_pass pass_of(const ungated_member& m) {
  return predicts(m) ? cell_pass::same_level : cell_pass::upsampling;
}

// Runs a member over `source` (placed in the plane its form filters) with a
// zero second input and returns its four results; checks on the way that the
// form writes them where it must: replicated over 2x2 finer samples, the
// difference and value outputs equal to them, the finer entries [h, 32 / 32, 32].
quad results(const ungated_member& m, bool simd, const source_fn& source) {
  cell_bench b(pass_of(m));
  b.fill(from_difference(m) ? b.diff : b.value, source);
  b.fill(from_difference(m) ? b.value : b.diff, [](int, int) { return int16_t{12345}; });
  b.run(member_kernel(m, simd));
  const std::string label = member_label(m, simd);
  quad q{};
  for (int j = 0; j < 2; ++j)
    for (int x = 0; x < 2; ++x) {
      if (predicts(m)) {
        q[j][x] = b.pred_at(2 * m.half + j, x);
        continue;
      }
      const bool diff_first = m.form == cell_form::upsample_diff_inter;
      q[j][x] = b.finer(diff_first ? b.diff_out : b.value_out, 4 * m.half + 2 * j, 2 * x);
      for (int dy = 0; dy < 2; ++dy)
        for (int dx = 0; dx < 2; ++dx) {
          const int r = 4 * m.half + 2 * j + dy, c = 2 * x + dx;
          EXPECT_EQ(b.finer(b.value_out, r, c), q[j][x]) << label << " value " << r << "," << c;
          if (m.form != cell_form::upsample) {
            EXPECT_EQ(b.finer(b.diff_out, r, c), q[j][x])
                << label << " difference " << r << "," << c;
          }
        }
    }
  if (!predicts(m)) {
    const uint16_t want[4] = {hand_down(m), 32, 32, 32};
    const uint16_t got[4] = {b.map[0], b.map[1], b.map[size_t(b.g.map_stride)],
                             b.map[size_t(b.g.map_stride) + 1]};
    EXPECT_TRUE(std::equal(want, want + 4, got)) << label << " finer entries";
  }
  return q;
}

source_fn impulse(int r0, int x0, int16_t v) {
  return [=](int r, int x) { return int16_t(r == r0 && x == x0 ? v : 0); };
}

source_fn flat(int16_t v) {
  return [v](int, int) { return v; };
}

// Samples drawn one by one for rows and columns -8..11.
source_fn drawn_source(uint32_t seed, const std::function<int16_t(std::mt19937&)>& draw) {
  auto samples = std::make_shared<std::vector<int16_t>>(size_t(src_rows) * src_rows);
  std::mt19937 rng(seed);
  for (int16_t& s : *samples) s = draw(rng);
  return [samples](int r, int x) {
    return (*samples)[size_t(r + src_anchor) * src_rows + size_t(x + src_anchor)];
  };
}

source_fn random_source(uint32_t seed) {
  return drawn_source(seed, [](std::mt19937& rng) {
    return int16_t(std::uniform_int_distribution<int>(-32768, 32767)(rng));
  });
}

// Sources that drive the pair sums and results into saturation.
source_fn extreme_source(uint32_t seed) {
  return drawn_source(seed, [](std::mt19937& rng) {
    const int16_t extremes[] = {-32768, -32767, -20000, -16384, 0, 16383, 16384, 20000, 32767};
    return extremes[std::uniform_int_distribution<int>(0, 8)(rng)];
  });
}

int64_t clamp16(int64_t v) { return std::clamp<int64_t>(v, -32768, 32767); }

// ---------------------------------------------------------------------------
// Scalar models, written from the tap grid of DiagR (row dr, column dc, both
// -4..4) and from the level filter's two stages, with 64-bit sums.

constexpr int diag_r_grid[9][9] = {
    {0, 0, 0, 0, 0, 0, 0, 0, 3},        // dr -4
    {0, 0, 0, 0, 0, 0, 2, -25, 0},      // dr -3
    {0, 0, 0, 0, 0, -3, -3, 2, 0},      // dr -2
    {0, 0, 0, 0, -15, 105, -3, 0, 0},   // dr -1
    {0, 0, 0, -15, 160, -15, 0, 0, 0},  // dr 0
    {0, 0, -3, 105, -15, 0, 0, 0, 0},   // dr 1
    {0, 2, -3, -3, 0, 0, 0, 0, 0},      // dr 2
    {0, -25, 2, 0, 0, 0, 0, 0, 0},      // dr 3
    {3, 0, 0, 0, 0, 0, 0, 0, 0},        // dr 4
};

int diag_tap(ungated_filter f, int dr, int dc) {
  return diag_r_grid[dr + 4][(f == ungated_filter::diag_l ? -dc : dc) + 4];
}

// Every tap above the centre row meets its opposite in a saturating pair sum;
// the centre row is weighted sample by sample.
quad diag_model(ungated_filter f, int t, const source_fn& s) {
  quad q{};
  for (int j = 0; j < 2; ++j)
    for (int x = 0; x < 2; ++x) {
      const int r = t + j;
      int64_t acc = 128;
      for (int dr = -4; dr <= 0; ++dr)
        for (int dc = -4; dc <= 4; ++dc) {
          const int w = diag_tap(f, dr, dc);
          if (dr == 0)
            acc += int64_t{w} * s(r, x + dc);
          else
            acc += int64_t{w} * clamp16(int64_t{s(r + dr, x + dc)} + s(r - dr, x - dc));
        }
      q[j][x] = int16_t(clamp16(acc >> 8));
    }
  return q;
}

quad level5_model(int t, const source_fn& s) {
  const int taps[3] = {80, 32, -8};
  auto stage = [&](const std::function<int64_t(int)>& at, int64_t round, int shift) {
    int64_t acc = taps[0] * at(0) + round;
    for (int k = 1; k <= 2; ++k) acc += taps[k] * clamp16(at(-k) + at(k));
    return clamp16(acc >> shift);
  };
  quad q{};
  for (int j = 0; j < 2; ++j)
    for (int x = 0; x < 2; ++x) {
      auto column = [&](int k) {
        return stage([&](int d) { return int64_t{s(t + j + d, x + k)}; }, 32, 6);
      };
      q[j][x] = int16_t(stage(column, 128, 8));
    }
  return q;
}

quad model(const ungated_member& m, const source_fn& s) {
  const int t = 2 * m.half;
  return m.filter == ungated_filter::level5 ? level5_model(t, s) : diag_model(m.filter, t, s);
}

// ---------------------------------------------------------------------------

TEST(UngatedCellKernels, TapGridIsSymmetricAndSumsTo256) {
  int sum = 0;
  for (int dr = -4; dr <= 4; ++dr)
    for (int dc = -4; dc <= 4; ++dc) {
      sum += diag_tap(ungated_filter::diag_r, dr, dc);
      EXPECT_EQ(diag_tap(ungated_filter::diag_r, dr, dc),
                diag_tap(ungated_filter::diag_r, -dr, -dc))
          << dr << dc;
    }
  EXPECT_EQ(sum, 256);
  const int main_line[9] = {3, -25, -3, 105, 160, 105, -3, -25, 3};
  for (int k = -4; k <= 4; ++k)
    EXPECT_EQ(diag_tap(ungated_filter::diag_r, k, -k), main_line[k + 4]);
  for (int k = -4; k <= 4; ++k) EXPECT_EQ(diag_tap(ungated_filter::diag_l, k, k), main_line[k + 4]);
}

TEST(UngatedCellKernels, WorkedExamples) {
  struct example {
    ungated_filter filter;
    int r, x;  // the one non-zero source sample, relative to the cell
    int16_t v;
    quad want;
  };
  const example examples[] = {
      {ungated_filter::diag_r, -1, 1, 256, {{{105, -15}, {-3, 0}}}},
      {ungated_filter::diag_l, -1, 1, 256, {{{0, -15}, {0, 0}}}},
      {ungated_filter::diag_r, 0, 0, 256, {{{160, -15}, {-15, 0}}}},
      {ungated_filter::diag_l, 0, 0, 256, {{{160, -15}, {-15, 105}}}},
      // The shift floors: -15 * 256 + 128 gives -15, not -14.
      {ungated_filter::diag_r, 0, 1, 256, {{{-15, 160}, {105, -15}}}},
      {ungated_filter::level5, 0, 0, 64, {{{25, 10}, {10, 4}}}},
      {ungated_filter::level5, 0, 0, -64, {{{-25, -10}, {-10, -4}}}},
      {ungated_filter::level5, 0, 0, 4095, {{{1600, 640}, {640, 256}}}},
  };
  for (const example& e : examples)
    for (const ungated_member& m : ungated_members) {
      if (m.filter != e.filter) continue;
      for (bool simd : {false, true})
        EXPECT_EQ(results(m, simd, impulse(2 * m.half + e.r, e.x, e.v)), e.want)
            << member_label(m, simd);
    }
}

// The level filter (Inter Vert4 prediction, Inter Rest 4x4 upsampling) floors
// a negative vertical-stage sum. A 5 two rows above the cell's first row makes
// that row's column-0 sum -8 * 5 = -40, and (-40 + 32) >> 6 is -1, not 0 (every
// tap is a multiple of 8, so -40 is the negative sum nearest zero that floors
// to -1); a 4 there sums to -32 and gives 0. A 3 at (0, 1) lifts the stage
// result beside it to 4, so output (0, 0) shows the floor:
// (80 * -1 + 32 * 4 + 128) >> 8 = 0 against (32 * 4 + 128) >> 8 = 1.
TEST(UngatedCellKernels, LevelFilterFloorsNegativeVerticalSums) {
  struct example {
    int16_t above;  // the sample two rows above the cell, column 0
    quad want;
  };
  const example examples[] = {{5, {{{0, 1}, {0, 1}}}}, {4, {{{1, 1}, {0, 1}}}}};
  for (const example& e : examples)
    for (const ungated_member& m : ungated_members) {
      if (m.filter != ungated_filter::level5) continue;
      const int t = 2 * m.half;
      const source_fn source = [&](int r, int x) -> int16_t {
        return r == t - 2 && x == 0 ? e.above : r == t && x == 1 ? 3 : 0;
      };
      for (bool simd : {false, true})
        EXPECT_EQ(results(m, simd, source), e.want) << member_label(m, simd) << ", " << e.above;
    }
}

TEST(UngatedCellKernels, PortableMembersMatchTheModels) {
  for (uint32_t seed = 1; seed <= 12; ++seed) {
    const source_fn s = seed % 2 ? random_source(seed) : extreme_source(seed);
    for (const ungated_member& m : ungated_members)
      EXPECT_EQ(results(m, false, s), model(m, s)) << m.name << seed;
  }
}

// The taps sum to 256 (DiagR, DiagL) or 128 per stage (level filter): a flat
// source comes back unchanged wherever no pair sum saturates.
TEST(UngatedCellKernels, FlatSourceIsIdentityInRange) {
  for (const ungated_member& m : ungated_members) {
    if (m.half != 0 || (m.form != cell_form::predict && m.form != cell_form::predict_enc)) continue;
    const int limit = m.filter == ungated_filter::level5 ? 8192 : 16384;
    for (bool simd : {false, true}) {
      cell_bench b(cell_pass::same_level);
      const cell_kernel k = member_kernel(m, simd);
      std::vector<int16_t>& plane = from_difference(m) ? b.diff : b.value;
      int failures = 0;
      for (int v = -limit; v < limit && failures < 5; ++v) {
        std::fill(plane.begin(), plane.end(), int16_t(v));
        b.run(k);
        for (int j = 0; j < 2; ++j)
          for (int x = 0; x < 2; ++x) failures += b.pred_at(j, x) != v;
        EXPECT_EQ(failures, 0) << member_label(m, simd) << " flat " << v;
      }
    }
  }
}

// Values outside the identity range: pair sums and results saturate, in both
// sets alike.
TEST(UngatedCellKernels, SaturatingSums) {
  const ungated_member* diag_r_predict = &ungated_members[0];
  ASSERT_EQ(diag_r_predict->form, cell_form::predict);
  // Two samples of 20000 that form the 105 pair: 32767 enters, not 40000.
  auto pair = [](int r, int x) {
    return int16_t((r == -1 && x == 1) || (r == 1 && x == -1) ? 20000 : 0);
  };
  for (bool simd : {false, true})
    EXPECT_EQ(results(*diag_r_predict, simd, pair)[0][0], (105 * 32767 + 128) >> 8);

  // Flat sources in the identity range of every filter, so y = source.
  struct form_case {
    cell_form form;
    int16_t source, second;
    int16_t want;       // prediction, or the finer value output
    int16_t want_diff;  // the finer difference output
  };
  const form_case cases[] = {
      {cell_form::predict_inter, 8000, 30000, 32767, 0},
      {cell_form::predict_inter, -8000, -30000, -32768, 0},
      {cell_form::predict_inter, 0, 1234, 1234, 0},
      {cell_form::upsample_diff, 8000, -30000, 8000, 32767},
      {cell_form::upsample_diff, -8000, 30000, -8000, -32768},
      {cell_form::upsample_diff, 1000, 1500, 1000, -500},
      {cell_form::upsample_diff_inter, 8000, 30000, 32767, 8000},
      {cell_form::upsample_diff_inter, 0, -777, -777, 0},
  };
  for (const form_case& fc : cases)
    for (const ungated_member& m : ungated_members) {
      if (m.form != fc.form) continue;
      for (bool simd : {false, true}) {
        cell_bench b(pass_of(m));
        b.fill(from_difference(m) ? b.diff : b.value, flat(fc.source));
        std::fill(b.second.begin(), b.second.end(), fc.second);
        b.run(member_kernel(m, simd));
        const std::string label = member_label(m, simd) + " " + std::to_string(fc.source) + "/" +
                                  std::to_string(fc.second);
        for (int j = 0; j < 2; ++j)
          for (int x = 0; x < 2; ++x) {
            if (predicts(m)) {
              EXPECT_EQ(b.pred_at(2 * m.half + j, x), fc.want) << label;
            } else {
              EXPECT_EQ(b.finer(b.value_out, 4 * m.half + 2 * j, 2 * x), fc.want) << label;
              EXPECT_EQ(b.finer(b.diff_out, 4 * m.half + 2 * j + 1, 2 * x + 1), fc.want_diff)
                  << label;
            }
          }
      }
    }
}

// DiagL over a source mirrored about the cell's middle gives DiagR's results
// mirrored: its taps are DiagR's with every column offset negated.
TEST(UngatedCellKernels, DiagLMirrorsDiagR) {
  for (uint32_t seed = 20; seed < 24; ++seed) {
    const source_fn s = seed % 2 ? random_source(seed) : extreme_source(seed);
    const source_fn mirrored = [&s](int r, int x) {
      return 1 - x <= 11 && 1 - x >= -8 ? s(r, 1 - x) : int16_t(0);
    };
    for (const ungated_member& l : ungated_members) {
      if (l.filter != ungated_filter::diag_l) continue;
      for (const ungated_member& r : ungated_members) {
        if (r.filter != ungated_filter::diag_r || r.form != l.form || r.half != l.half) continue;
        for (bool simd : {false, true}) {
          const quad want = results(r, simd, s);
          const quad got = results(l, simd, mirrored);
          for (int j = 0; j < 2; ++j)
            for (int x = 0; x < 2; ++x)
              EXPECT_EQ(got[j][x], want[j][1 - x]) << member_label(l, simd);
        }
      }
    }
  }
}

// The lower cell is the upper cell two rows down: same samples relative to
// the cell, same results.
TEST(UngatedCellKernels, LowerCellIsTheUpperCellTwoRowsDown) {
  const source_fn s = random_source(31);
  const source_fn shifted = [&s](int r, int x) { return r >= -6 ? s(r - 2, x) : int16_t(0); };
  for (const ungated_member& top : ungated_members) {
    if (top.half != 0) continue;
    for (const ungated_member& bottom : ungated_members) {
      if (bottom.half != 1 || bottom.filter != top.filter || bottom.form != top.form) continue;
      for (bool simd : {false, true})
        EXPECT_EQ(results(bottom, simd, shifted), results(top, simd, s))
            << member_label(bottom, simd);
    }
  }
}

// The final same-level pass predicts in place: the output is the second
// input's plane at the source pitch.
TEST(UngatedCellKernels, InterPredictionInPlace) {
  for (const ungated_member& m : ungated_members) {
    if (m.form != cell_form::predict_inter) continue;
    for (bool simd : {false, true}) {
      cell_bench separate(cell_pass::same_level);
      separate.fill(separate.diff, random_source(40));
      std::mt19937 rng(41);
      std::uniform_int_distribution<int> any(-32768, 32767);
      for (int16_t& v : separate.second) v = int16_t(any(rng));
      cell_bench in_place = separate;
      separate.run(member_kernel(m, simd));
      in_place.run(member_kernel(m, simd), [](mb_level_context& c) {
        c.cell_pred_out = c.cell_second_in[0];
        c.cell_pred_pitch = c.cell_src_pitch;
      });
      for (int r = 0; r < 4; ++r)
        for (int x = 0; x < 20; ++x) {
          const bool cell = r / 2 == m.half && x < 2;
          const int16_t want = cell ? separate.pred_at(r, x) : separate.second_at(r, x);
          EXPECT_EQ(in_place.second_at(r, x), want)
              << member_label(m, simd) << " " << r << "," << x;
        }
    }
  }
}

// The encoder list points the output at a compact 2x2 block (pitch 2): four
// consecutive samples, nothing after them.
TEST(UngatedCellKernels, EncoderListWritesACompactBlock) {
  for (int slot : {enc_diag_r, enc_diag_r_inter, enc_diag_l, enc_diag_l_inter, enc_vert4_inter})
    for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels}) {
      const cell_kernel k = set->predict_enc[slot];
      cell_bench wide(cell_pass::same_level);
      wide.fill(wide.value, random_source(60));
      wide.fill(wide.diff, random_source(61));
      cell_bench compact = wide;
      wide.run(k);
      compact.run(k, [](mb_level_context& c) {
        c.cell_pred_pitch = 2;
        c.cell_pred_pitch3 = 6;
      });
      const int16_t want[5] = {wide.pred_at(0, 0), wide.pred_at(0, 1), wide.pred_at(1, 0),
                               wide.pred_at(1, 1), 0x5A5A};
      EXPECT_TRUE(std::equal(want, want + 5, compact.pred.begin())) << "slot " << slot;
    }
}

// Source positions (row, column around the anchor) that a member's filter
// reads: the taps around each of the cell's samples.
bool in_window(const ungated_member& m, int r, int x) {
  const int t = 2 * m.half;
  if (m.filter == ungated_filter::level5) return r >= t - 2 && r <= t + 3 && x >= -2 && x <= 3;
  for (int j = 0; j < 2; ++j)
    for (int c = 0; c < 2; ++c) {
      const int dr = r - (t + j), dc = x - c;
      if (dr >= -4 && dr <= 4 && dc >= -4 && dc <= 4 && diag_tap(m.filter, dr, dc) != 0)
        return true;
    }
  return false;
}

// A pass sets only the cursor pointers its kernels use: a member runs with
// every other pointer null.
void unset_unread_pointers(const ungated_member& m, mb_level_context& c) {
  const bool from_diff = from_difference(m);
  for (int k = 0; k < 5; ++k) {
    if (k == 0 || k == 4 || from_diff) c.cell_value_rows[k] = nullptr;
    if (k == 0 || k == 4 || !from_diff) c.cell_diff_rows[k] = nullptr;
  }
  const bool same_level = predicts(m);
  for (int h = 0; h < 2; ++h) {
    if (same_level || h != m.half) c.cell_value_out[h] = nullptr;
    if (same_level || h != m.half || m.form == cell_form::upsample) c.cell_diff_out[h] = nullptr;
    const bool second = same_level ? m.form == cell_form::predict_inter && h == 0
                                   : h == m.half && m.form != cell_form::upsample;
    if (!second) c.cell_second_in[h] = nullptr;
  }
  if (same_level)
    c.cell_finer_entry = nullptr;
  else
    c.cell_pred_out = nullptr;
}

// Nothing outside the window changes a result: not the other source plane,
// not the source samples without a tap, not the second input away from the
// positions a member writes; and no unused cursor pointer is touched.
TEST(UngatedCellKernels, ResultsDependOnlyOnTheWindow) {
  for (const ungated_member& m : ungated_members)
    for (bool simd : {false, true}) {
      cell_bench a(pass_of(m));
      a.fill(a.value, random_source(50));
      a.fill(a.diff, random_source(51));
      std::mt19937 rng(52);
      std::uniform_int_distribution<int> any(-32768, 32767);
      for (int16_t& v : a.second) v = int16_t(any(rng));
      cell_bench b = a;
      const bool from_diff = from_difference(m);
      for (int r = -8; r < 12; ++r)
        for (int x = -8; x < 12; ++x) {
          b.src(from_diff ? b.value : b.diff, r, x) = int16_t(any(rng));
          if (!in_window(m, r, x)) b.src(from_diff ? b.diff : b.value, r, x) = int16_t(any(rng));
        }
      const int second_cols = int(second_pitch(b.g));
      for (int r = 0; r < int(b.second.size()) / second_cols; ++r)
        for (int x = 0; x < second_cols; ++x) {
          const bool used = predicts(m) ? (r / 2 == m.half && x < 2) : (r / 4 == m.half && x < 4);
          if (!used) b.second_at(r, x) = int16_t(any(rng));
        }
      a.run(member_kernel(m, simd));
      b.run(member_kernel(m, simd), [&m](mb_level_context& c) { unset_unread_pointers(m, c); });
      const std::string label = member_label(m, simd);
      EXPECT_EQ(a.pred, b.pred) << label;
      EXPECT_EQ(a.value_out, b.value_out) << label;
      EXPECT_EQ(a.diff_out, b.diff_out) << label;
      EXPECT_EQ(a.map, b.map) << label;
    }
}

const ungated_member& named(const std::string& name) {
  for (const ungated_member& m : ungated_members)
    if (name == m.name) return m;
  ADD_FAILURE() << "no member " << name;
  return ungated_members[0];
}

// Each slot the family fills, by the name of the member it holds.
TEST(UngatedCellKernels, SlotsInBothSets) {
  using S = cell_kernel_set;
  struct slot {
    cell_table S::*table;
    int index;
    std::string name;
  };
  std::vector<slot> slots;
  for (const char* d : {"r", "l"}) {
    const int intra = d[0] == 'r' ? cell_diag_r : cell_diag_l;
    const int inter = d[0] == 'r' ? cell_diag_r_inter : cell_diag_l_inter;
    const std::string diag = std::string("diag_") + d;
    for (const char* half : {"top", "bottom"}) {
      const bool top = half[0] == 't';
      const auto predict = top ? &S::predict_top : &S::predict_bottom;
      const auto upsample = top ? &S::upsample_top : &S::upsample_bottom;
      const auto upsample_diff = top ? &S::upsample_diff_top : &S::upsample_diff_bottom;
      slots.push_back({predict, intra, "predict_" + diag + "_" + half});
      slots.push_back({upsample, intra, "upsample_" + diag + "_" + half});
      slots.push_back({upsample_diff, intra, "upsample_diff_" + diag + "_" + half});
      slots.push_back({predict, inter, "predict_" + diag + "_inter_" + half});
      slots.push_back({upsample, inter, "upsample_diff_" + diag + "_inter_" + half});
      slots.push_back({upsample_diff, inter, "upsample_diff_" + diag + "_inter_" + half});
    }
    slots.push_back(
        {&S::predict_enc, d[0] == 'r' ? enc_diag_r : enc_diag_l, "predict_" + diag + "_top"});
    slots.push_back({&S::predict_enc, d[0] == 'r' ? enc_diag_r_inter : enc_diag_l_inter,
                     "predict_" + diag + "_inter_enc"});
  }
  for (const char* half : {"top", "bottom"}) {
    const bool top = half[0] == 't';
    slots.push_back({top ? &S::predict_top : &S::predict_bottom, cell_vert4_inter,
                     std::string("predict_vert4_inter_") + half});
    for (auto table : {top ? &S::upsample_top : &S::upsample_bottom,
                       top ? &S::upsample_diff_top : &S::upsample_diff_bottom})
      slots.push_back(
          {table, cell_rest4x4_inter, std::string("upsample_diff_rest4x4_inter_") + half});
  }
  slots.push_back({&S::predict_enc, enc_vert4_inter, "predict_vert4_inter_enc"});
  for (const slot& s : slots) {
    EXPECT_EQ((simd_cell_kernels.*s.table)[s.index], named(s.name).sse4) << s.name;
    EXPECT_EQ((portable_cell_kernels.*s.table)[s.index], named(s.name).c) << s.name;
  }
  // The slots of these types that other kernels keep.
  for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels}) {
    EXPECT_EQ(set->predict_top[cell_rest4x4_inter], predict_rest4x4_top);
    EXPECT_EQ(set->predict_bottom[cell_rest4x4_inter], predict_rest4x4_bottom);
  }
  EXPECT_EQ(simd_cell_kernels.upsample_top[cell_vert4_inter], upsample_diff_vert4_inter_top_sse4);
  EXPECT_EQ(portable_cell_kernels.upsample_diff_bottom[cell_vert4_inter],
            upsample_diff_vert4_inter_bottom_c);
  // The names stand for the right functions.
  EXPECT_EQ(named("predict_diag_l_inter_enc").sse4, predict_diag_l_inter_enc_sse4);
  EXPECT_EQ(named("upsample_diff_rest4x4_inter_bottom").c, upsample_diff_rest4x4_inter_bottom_c);
}

// A dispatched entry with node-size and flag bits selects its bare type, and
// the finer entries come back whole.
TEST(UngatedCellKernels, DispatchThroughBothSets) {
  for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels}) {
    cell_bench b(cell_pass::upsampling);
    b.fill(b.diff, impulse(0, 0, 256));
    mb_level_context c = b.cursor();
    uint16_t entry = 0xC000 | cell_diag_l_inter;
    c.cell_entry = &entry;
    set->run_upsample_diff_top(&c, &entry);
    EXPECT_EQ(b.map[0], 20);
    EXPECT_EQ(b.finer(b.diff_out, 2, 2), 105);  // DiagL's (1, 1) from the centre sample
    EXPECT_EQ(b.finer(b.value_out, 0, 0), 160);
  }
}

}  // namespace
