// The gated cell kernels Rest, Vert and Gor through both kernel sets: the
// worked impulse and gate cases, saturation, upper/lower equivalence, the
// encoder twins, flat sources, in-place prediction, window independence, a
// run at the end of a real plane allocation, and the slots they fill.
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "core/geometry.h"
#include "transform/cell_shared.h"
#include "transform/gated_cell_kernels.h"

namespace vuk_gated_test {

using namespace vuk;

// The three lists that the tests loop over, so each property is checked for every filter and form
// in both kernel sets. A filter added to the family needs an entry here, and cases in enc_slot_of,
// in_window and SlotsOfBothSets as well.
constexpr gated_filter filters[] = {gated_filter::rest, gated_filter::vert, gated_filter::gor};
// predict_enc exists for the upper cell half only, so loops that also run over halves have to skip
// it at half 1.
constexpr cell_form all_forms[] = {cell_form::predict,       cell_form::predict_inter,
                                   cell_form::predict_enc,   cell_form::upsample,
                                   cell_form::upsample_diff, cell_form::upsample_diff_inter};
const cell_kernel_set* const sets[] = {&simd_cell_kernels, &portable_cell_kernels};

const char* set_name(const cell_kernel_set* s) {
  return s == &simd_cell_kernels ? "simd" : "portable";
}

// Relies on the enumerator order of cell_form: the three prediction forms come first and
// predict_enc is the last of them. A prediction form placed after it would be run and read back as
// an upsampling.
bool is_prediction(cell_form m) { return m <= cell_form::predict_enc; }

// Gives the first of two neighbouring slots in predict_enc. The slot itself holds the plain upper
// prediction kernel, and the slot after it the inter twin that ignores the second input, which is
// why callers add 1 for that one.
int enc_slot_of(gated_filter f) {
  return f == gated_filter::rest ? enc_rest : (f == gated_filter::vert ? enc_vert : enc_gor);
}

// The kernel of a filter, form and cell half as a set holds it.
cell_kernel kernel_of(const cell_kernel_set& s, gated_filter f, cell_form m, int half) {
  // Inter types lie at a constant distance of cell_rest_inter above the intra type of the same
  // filter, so one addition reaches the inter kernel in the same table.
  const uint16_t intra = gated_filter_type(f);
  const uint16_t inter = intra + cell_rest_inter;
  switch (m) {
    case cell_form::predict:
      return (half ? s.predict_bottom : s.predict_top)[intra];
    case cell_form::predict_inter:
      return (half ? s.predict_bottom : s.predict_top)[inter];
    case cell_form::predict_enc:
      // There is no lower encoder kernel. The null result must not reach world::run, which calls
      // the kernel without a check.
      return half ? nullptr : s.predict_enc[enc_slot_of(f) + 1];
    case cell_form::upsample:
      return (half ? s.upsample_bottom : s.upsample_top)[intra];
    case cell_form::upsample_diff:
      return (half ? s.upsample_diff_bottom : s.upsample_diff_top)[intra];
    case cell_form::upsample_diff_inter:
      return (half ? s.upsample_diff_bottom : s.upsample_diff_top)[inter];
  }
  // Reached only for a value outside the enumerators, since each case above returns.
  return nullptr;
}

// ---------------------------------------------------------------------------
// A world for one cell: source, same-level second-input and prediction planes
// around an anchor with room on every side, finer planes of one coarse cell
// pair (element 1 at finer row 4), a finer map.

struct world {
  // With a pitch of 32 and the anchor at 12, row and column offsets from -12 to 19 stay inside a
  // plane. The filters reach from 4 before the cell to row 7 below the anchor, which leaves room
  // for the five row pointers and for a shifted cursor.
  static constexpr int pitch = 32;
  static constexpr int anchor = 12;
  static constexpr int out_pitch = 8;
  // Marks output samples that no kernel has written. Comparing whole output planes then also shows
  // a store outside the cell, as long as the stored value differs from -7.
  static constexpr int16_t untouched = -7;

  std::vector<int16_t> value = std::vector<int16_t>(pitch * pitch, 0);
  std::vector<int16_t> diff = std::vector<int16_t>(pitch * pitch, 0);
  std::vector<int16_t> second = std::vector<int16_t>(pitch * pitch, 0);
  std::vector<int16_t> pred = std::vector<int16_t>(pitch * pitch, untouched);
  // Two 4x4 output blocks stacked in 8 rows: the upper cell writes rows 0 to 3 and the lower cell
  // rows 4 to 7. The pitch of 8 leaves four spare columns beside each block.
  std::vector<int16_t> fine_value = std::vector<int16_t>(8 * out_pitch, untouched);
  std::vector<int16_t> fine_diff = std::vector<int16_t>(8 * out_pitch, untouched);
  std::vector<int16_t> fine_second = std::vector<int16_t>(8 * out_pitch, 0);
  // Filled with a recognisable entry, so that a test can tell which entries a kernel wrote and
  // that the neighbours kept their value.
  std::vector<uint16_t> fine_map = std::vector<uint16_t>(4 * 4, 0xC1C5);

  static int16_t& at(std::vector<int16_t>& p, int r, int c) {
    // Offsets are relative to the anchor and may be negative: row -4, column 0 is index (12 - 4) *
    // 32 + 12 = 268. There is no range check, so callers keep both offsets within -12 to 19.
    return p[(anchor + r) * pitch + anchor + c];
  }
  int16_t& v(int r, int c) { return at(value, r, c); }
  int16_t& d(int r, int c) { return at(diff, r, c); }

  // The cursor with the anchor `row_shift` rows down (the same-level planes
  // move with it).
  mb_level_context cursor(int row_shift = 0) {
    // Value initialisation leaves fields not set below at zero or null. The cursor holds raw
    // pointers into this world's vectors, so it must be built after any copy or swap of them and
    // must not outlive the world.
    mb_level_context c{};
    c.cell_src_pitch = c.cell_pred_pitch = pitch;
    c.cell_src_pitch3 = c.cell_pred_pitch3 = 3 * pitch;
    c.cell_out_pitch = out_pitch;
    c.cell_out_pitch3 = 3 * out_pitch;
    c.cell_entry_stride = c.cell_coarse_entry_stride = 4;
    // Five row pointers, four rows apart, with element 2 on the anchor row: offsets -8, -4, 0, 4
    // and 8. A row_shift of -2 moves them to -10 through 6, still inside the plane.
    for (int k = 0; k < 5; ++k) {
      c.cell_value_rows[k] = &at(value, row_shift + 4 * (k - 2), 0);
      c.cell_diff_rows[k] = &at(diff, row_shift + 4 * (k - 2), 0);
    }
    for (int k = 0; k < 2; ++k) {
      c.cell_value_out[k] = fine_value.data() + 4 * k * out_pitch;
      c.cell_diff_out[k] = fine_diff.data() + 4 * k * out_pitch;
    }
    // As built here the cursor suits same-level prediction: element 0 is the second input at the
    // cell's own level. Upsampling needs point_second_at_finer first, while element 1 is already
    // at finer row 4 for the lower cell.
    c.cell_second_in[0] = &at(second, row_shift, 0);
    c.cell_second_in[1] = fine_second.data() + 4 * out_pitch;
    c.cell_pred_out = &at(pred, row_shift, 0);
    c.cell_finer_entry = fine_map.data();
    return c;
  }

  // Upsampling reads the finer second input through element 0 or 1.
  void point_second_at_finer(mb_level_context& c) { c.cell_second_in[0] = fine_second.data(); }

  // Runs one kernel on a cursor of its own, so nothing a kernel changes in the cursor carries over
  // to the next run. The outputs do stay in the world, and several runs on one world overwrite or
  // add to each other's results.
  void run(cell_kernel k, cell_form m, int row_shift = 0) {
    mb_level_context c = cursor(row_shift);
    if (!is_prediction(m)) point_second_at_finer(c);
    // The entry is zero whichever filter runs, while FlatSourcesStayFlat expects the hand-down
    // value of the filter's own type, so the kernel has to supply that type itself.
    uint16_t entry = 0;
    c.cell_entry = &entry;
    k(&c, &entry);
  }

  // The four results, row by row: the prediction at the cell's rows, or the
  // finer block's main output (value, or difference for the inter form).
  std::array<int, 4> results(cell_form m, int half, int row_shift = 0) {
    // Each filter result fills a 2x2 group in the finer block, and only its top-left sample is
    // read here. For the lower cell, row 1, column 1, that is (4 + 2) * 8 + 2 = 50. Tests that
    // care about the other three samples look at the planes directly.
    std::array<int, 4> y{};
    for (int j = 0; j < 2; ++j)
      for (int x = 0; x < 2; ++x) {
        // The inter form with difference puts the bare filter result in the difference plane and
        // its sum with the second input in the value plane, so the former is the one to compare
        // with the other forms.
        int& out = y[2 * j + x];
        if (is_prediction(m))
          out = at(pred, row_shift + 2 * half + j, x);
        else
          out = (m == cell_form::upsample_diff_inter
                     ? fine_diff
                     : fine_value)[(4 * half + 2 * j) * out_pitch + 2 * x];
      }
    return y;
  }

  // Fills inputs only, both bounds included, and leaves the output planes at their marker value.
  // The planes are drawn in a fixed order, so a given seed reproduces the same world.
  void fill_random(std::mt19937& rng, int lo, int hi) {
    std::uniform_int_distribution<int> dist(lo, hi);
    for (auto* p : {&value, &diff, &second, &fine_second})
      for (int16_t& s : *p) s = int16_t(dist(rng));
  }
};

// Expects a world whose inputs are already set, and leaves the outputs in it for further checks.
std::array<int, 4> run_results(const cell_kernel_set& s, gated_filter f, cell_form m, int half,
                               world& w) {
  w.run(kernel_of(s, f, m, half), m);
  return w.results(m, half);
}

// ---------------------------------------------------------------------------
// Worked cases: impulses, the gate's threshold and equality, saturation.

constexpr int any = INT_MIN;

// One hand-worked case. The setup gets a fresh world of zero inputs, and want holds the results in
// the order of world::results: (0,0), (0,1), (1,0), (1,1) of the chosen cell half.
struct example {
  const char* what;
  gated_filter filter;
  cell_form form;
  int half;
  std::function<void(world&)> setup;
  std::array<int, 4> want;  // rows 0 and 1 of the cell; `any` is not checked
};

// The setups write the value plane; forms that read the difference plane get it there.

void fill_rows(world& w, int first, int last, int cols_lo, int cols_hi, int16_t v,
               bool difference = false) {
  // Both row and column bounds are inclusive, so a single row is given as first equal to last.
  for (int r = first; r <= last; ++r)
    for (int c = cols_lo; c <= cols_hi; ++c) (difference ? w.d(r, c) : w.v(r, c)) = v;
}

void flat(world& w, int16_t v, bool difference = false) {
  // From -12 to 19 covers the whole 32x32 plane, so no filter tap can see an edge of the flat
  // area.
  fill_rows(w, -12, 19, -12, 19, v, difference);
}

const std::vector<example>& examples() {
  using gf = gated_filter;
  using cf = cell_form;
  // Many entries follow from weights over 128. The centre weighs 82 while the correction applies,
  // so an impulse of 256 gives 82 * 256 / 128 = 164. The outer tap weighs 2: 513 gives (1026 + 64)
  // >> 7 = 8. At 514 the gate sees (3 * 514) >> 2 = 385, above 384, and drops it. With 1000
  // outside and 366 in the centre both sides are 750, so it stays: (82 * 366 + 2000 + 64) >> 7 =
  // 250.
  static const std::vector<example> table = {
      {"impulse 256",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { w.v(0, 0) = 256; },
       {105, 49, 49, 23}},
      {"impulse 256", gf::vert, cf::predict, 0, [](world& w) { w.v(0, 0) = 256; }, {164, 0, 76, 0}},
      {"impulse 256", gf::gor, cf::predict, 0, [](world& w) { w.v(0, 0) = 256; }, {164, 76, 0, 0}},
      {"impulse 4095",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { w.v(0, 0) = 4095; },
       {1681, 779, 779, 361}},
      {"impulse 4095, bottom",
       gf::rest,
       cf::upsample,
       1,
       [](world& w) { w.v(2, 0) = 4095; },
       {1681, 779, 779, 361}},
      // The outer tap of the correction, and the gate dropping it.
      {"row -4 at 128", gf::vert, cf::predict, 0, [](world& w) { w.v(-4, 0) = 128; }, {2, 0, 0, 0}},
      {"row -4 at 1024",
       gf::vert,
       cf::predict,
       0,
       [](world& w) { w.v(-4, 0) = 1024; },
       {0, 0, 0, 0}},
      {"row -4 at 513", gf::vert, cf::predict, 0, [](world& w) { w.v(-4, 0) = 513; }, {8, 0, 0, 0}},
      {"row -4 at 514", gf::vert, cf::predict, 0, [](world& w) { w.v(-4, 0) = 514; }, {0, 0, 0, 0}},
      {"column -4 at 513",
       gf::gor,
       cf::predict,
       0,
       [](world& w) { w.v(0, -4) = 513; },
       {8, 0, 0, 0}},
      {"column -4 at 514",
       gf::gor,
       cf::predict,
       0,
       [](world& w) { w.v(0, -4) = 514; },
       {0, 0, 0, 0}},
      {"column 5 at 513, second sample",
       gf::gor,
       cf::predict,
       0,
       [](world& w) { w.v(1, 5) = 513; },
       {0, 0, 0, 8}},
      {"row 5 at 514, bottom",
       gf::vert,
       cf::predict,
       1,
       [](world& w) { w.v(7, 1) = 514; },
       {0, 0, 0, 0}},
      {"row 5 at 513, bottom",
       gf::vert,
       cf::predict,
       1,
       [](world& w) { w.v(7, 1) = 513; },
       {0, 0, 0, 8}},
      // Equality keeps the correction; the shift floors negative sums.
      {"equality",
       gf::vert,
       cf::predict,
       0,
       [](world& w) { w.v(-4, 0) = 1000, w.v(0, 0) = 366; },
       {250, 0, any, 0}},
      {"one below equality",
       gf::vert,
       cf::predict,
       0,
       [](world& w) { w.v(-4, 0) = 1000, w.v(0, 0) = 365; },
       {251, 0, any, 0}},
      {"negative floor",
       gf::vert,
       cf::predict,
       0,
       [](world& w) { w.v(-4, 0) = 1000, w.v(0, 0) = -366; },
       {-219, 0, any, 0}},
      // Whole rows -4 and -3 raised: far = 2000 drops the upper correction;
      // at 100 it stays.
      {"rows -4, -3 at 1000",
       gf::vert,
       cf::upsample,
       0,
       [](world& w) { fill_rows(w, -4, -3, -8, 11, 1000); },
       {0, 0, 16, 16}},
      {"rows -4, -3 at 100",
       gf::vert,
       cf::upsample,
       0,
       [](world& w) { fill_rows(w, -4, -3, -8, 11, 100); },
       {-3, -3, 2, 2}},
      // The Rest column stage: upper correction dropped, lower applied.
      {"rows -4, -3 at 3000 over 1000",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { flat(w, 1000), fill_rows(w, -4, -3, -12, 19, 3000); },
       {1000, 1000, 1030, 1030}},
      {"rows -2, -1 at 3000 over 1000, bottom",
       gf::rest,
       cf::predict,
       1,
       [](world& w) { flat(w, 1000), fill_rows(w, -2, -1, -12, 19, 3000); },
       {1000, 1000, 1030, 1030}},
      // Column-stage gate of Rest: a pair-sum step of 512 or 513 keeps it, 514 drops it.
      {"column stage step 512",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { fill_rows(w, -4, -4, 0, 1, 512); },
       {8, 8, 0, 0}},
      {"column stage step 513",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { fill_rows(w, -4, -4, 0, 1, 513); },
       {8, 8, 0, 0}},
      {"column stage step 514",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { fill_rows(w, -4, -4, 0, 1, 514); },
       {0, 0, 0, 0}},
      // The row stage works at twice the scale with 768: a flat column -4 of
      // 512 keeps the correction, 513 drops it.
      {"row stage step 512",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { fill_rows(w, -8, 11, -4, -4, 512); },
       {8, 0, 8, 0}},
      {"row stage step 513",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { fill_rows(w, -8, 11, -4, -4, 513); },
       {0, 0, 0, 0}},
      // Difference sources near the range ends: the row stage's gate sees
      // 11261 + 11261 - (-22522), which wraps to 20492 in 16 bits and keeps
      // the correction at (0, 0).
      {"wrapped row-stage gate",
       gf::rest,
       cf::predict_enc,
       0,
       [](world& w) {
         // One value per row from -2 to 2. Columns -4 and -3 take it as it stands and columns -2
         // and -1 take it negated, which drives the two column pairs to opposite extremes in the
         // row stage.
         const int16_t col[5] = {-4095, 4095, 4095, 4095, -4095};
         for (int r = -2; r <= 2; ++r)
           for (int c = -4; c <= -1; ++c) w.v(r, c) = int16_t(c <= -3 ? col[r + 2] : -col[r + 2]);
       },
       {-1364, 836, -380, 361}},
      // Pair sums saturate before they are weighted.
      {"rows -1, +1 at 30000",
       gf::vert,
       cf::upsample,
       0,
       [](world& w) { w.v(-1, 0) = 30000, w.v(1, 0) = 30000; },
       {8192, 0, 16641, 0}},
      {"flat 16383",
       gf::rest,
       cf::predict,
       0,
       [](world& w) { flat(w, 16383); },
       {13439, 13439, 13439, 13439}},
      {"flat 30000 difference",
       gf::vert,
       cf::upsample_diff_inter,
       0,
       [](world& w) { flat(w, 30000); },
       {25107, 25107, 25107, 25107}},
  };
  return table;
}

TEST(GatedFilters, WorkedCasesInBothSets) {
  for (const cell_kernel_set* s : sets)
    for (const example& e : examples()) {
      // A new world for each case, because a setup writes only a few samples and counts on zeros
      // everywhere else.
      world w;
      e.setup(w);
      // The setup wrote the value plane, so swapping moves its samples to the difference plane and
      // leaves zeros behind, and a kernel reading the wrong plane gives wrong results. The swap
      // has to come before run_results, which takes the plane pointers.
      if (reads_difference(e.form)) std::swap(w.value, w.diff);
      const std::array<int, 4> got = run_results(*s, e.filter, e.form, e.half, w);
      for (int i = 0; i < 4; ++i)
        if (e.want[i] != any) {
          EXPECT_EQ(got[i], e.want[i]) << set_name(s) << ": " << e.what << ", output " << i;
        }
    }
}

// The gate around its threshold: one far sample a and the centre b, all else
// 0, against the filter written out (far = |a|, near = |b| at sample scale).
TEST(GatedFilters, GateSweepAroundTheThreshold) {
  // Covers 2 sets, 3 filters, 11 centre values and 2201 far values, about 145,000 runs, each in
  // its own world. The assertion ends the test at the first mismatch instead of reporting
  // thousands.
  for (const cell_kernel_set* s : sets)
    for (gated_filter f : filters)
      for (int b : {-367, -366, -2, -1, 0, 1, 2, 3, 365, 366, 367})
        for (int a = -1100; a <= 1100; ++a) {
          world w;
          if (f == gated_filter::rest) {
            // Flat columns -4 and 0: the row stage sees 2a and 2b.
            fill_rows(w, -8, 11, -4, -4, int16_t(a));
            fill_rows(w, -8, 11, 0, 0, int16_t(b));
          } else {
            (f == gated_filter::vert ? w.v(-4, 0) : w.v(0, -4)) = int16_t(a);
            w.v(0, 0) = int16_t(b);
          }
          // Rest filters in two stages and its row stage sees doubled samples, so far, near and
          // threshold all double, and the final shift grows from 7 to 8 to bring the result back
          // to sample scale.
          const int scale = f == gated_filter::rest ? 2 : 1;
          const int shift = f == gated_filter::rest ? 8 : 7;
          // The gate compares three quarters of the far magnitude, rounded down, with the near
          // magnitude plus the threshold, and equality keeps the correction. For Rest with b = 0,
          // a = 512 gives 3072 >> 2 = 768 against 768 and stays, and a = 513 gives 3078 >> 2 = 769
          // and is dropped.
          const bool keep =
              (3 * scale * std::abs(a)) >> 2 <= scale * std::abs(b) + scale * gate_threshold;
          // Dropping the correction does more than remove the far tap: the centre weight goes back
          // from 82 to 88. A far sample just over the threshold therefore also changes what the
          // centre contributes.
          const int sum = keep ? 82 * scale * b + 2 * scale * a : 88 * scale * b;
          // Half the divisor is added first and the shift rounds toward minus infinity. With b =
          // -366 and a = 1000 the sum is -28012, and (-28012 + 64) >> 7 is -219.
          const int want = (sum + (1 << (shift - 1))) >> shift;
          ASSERT_EQ(run_results(*s, f, cell_form::predict, 0, w)[0], want)
              << set_name(s) << " filter " << int(f) << " a " << a << " b " << b;
        }
}

// The forms around the filter result: what each output gets.
TEST(GatedFilters, FormsCombineWithTheSecondInput) {
  for (const cell_kernel_set* s : sets)
    for (gated_filter f : filters) {
      // Intra with difference: value flat 1000 over a second input of 1500.
      {
        world w;
        flat(w, 1000);
        // The difference output is the filter result minus the second input: 1000 - 1500 = -500.
        // All 16 samples of the upper block are checked, not just one per result.
        std::fill(w.fine_second.begin(), w.fine_second.end(), 1500);
        w.run(kernel_of(*s, f, cell_form::upsample_diff, 0), cell_form::upsample_diff);
        for (int r = 0; r < 4; ++r)
          for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(w.fine_value[r * world::out_pitch + x], 1000) << set_name(s);
            EXPECT_EQ(w.fine_diff[r * world::out_pitch + x], -500) << set_name(s);
          }
      }
      // Inter over a zero difference: zero difference, the value is the
      // second input.
      {
        world w;
        // Random second inputs over the full 16-bit range are fine here, since adding a zero
        // difference cannot saturate and the value must come out exactly equal.
        std::mt19937 rng(7);
        for (int16_t& x : w.fine_second)
          x = int16_t(std::uniform_int_distribution<int>(-32768, 32767)(rng));
        w.run(kernel_of(*s, f, cell_form::upsample_diff_inter, 1), cell_form::upsample_diff_inter);
        for (int r = 4; r < 8; ++r)
          for (int x = 0; x < 4; ++x) {
            EXPECT_EQ(w.fine_diff[r * world::out_pitch + x], 0) << set_name(s);
            EXPECT_EQ(w.fine_value[r * world::out_pitch + x],
                      w.fine_second[r * world::out_pitch + x]);
          }
      }
      // Sums with the second input saturate, prediction and upsampling alike.
      for (int sign : {1, -1}) {
        world w;
        // Written to the difference plane, which both inter forms read. The sums are 8000 + 30000
        // = 38000, clamped to 32767, and the mirrored -38000, clamped to -32768.
        flat(w, int16_t(sign * 8000), true);
        std::fill(w.second.begin(), w.second.end(), int16_t(sign * 30000));
        std::fill(w.fine_second.begin(), w.fine_second.end(), int16_t(sign * 30000));
        const int16_t want = sign > 0 ? 32767 : -32768;
        w.run(kernel_of(*s, f, cell_form::predict_inter, 0), cell_form::predict_inter);
        for (int r = 0; r < 2; ++r)
          for (int x = 0; x < 2; ++x) EXPECT_EQ(world::at(w.pred, r, x), want) << set_name(s);
        w.run(kernel_of(*s, f, cell_form::upsample_diff_inter, 0), cell_form::upsample_diff_inter);
        EXPECT_EQ(w.fine_value[0], want);
        // The difference output holds the filter result before the sum, so it stays at 8000 in
        // magnitude although the value beside it saturates.
        EXPECT_EQ(w.fine_diff[0], sign * 8000);
        // Now the value plane gets the opposite sign, because upsample_diff reads values and
        // subtracts the second input: -8000 - 30000 = -38000 must clamp to -32768. The last sample
        // of the 4x4 block is checked this time.
        flat(w, int16_t(-sign * 8000));
        w.run(kernel_of(*s, f, cell_form::upsample_diff, 0), cell_form::upsample_diff);
        EXPECT_EQ(w.fine_diff[3 * world::out_pitch + 3], want == 32767 ? -32768 : 32767)
            << set_name(s);
      }
    }
}

// ---------------------------------------------------------------------------
// Structural properties on random sources.

TEST(GatedFilters, UpperAndLowerCellsAgree) {
  std::mt19937 rng(11);
  for (const cell_kernel_set* s : sets)
    for (gated_filter f : filters)
      for (cell_form m : all_forms) {
        if (m == cell_form::predict_enc) continue;
        for (int trial = 0; trial < 4; ++trial) {
          world top;
          // The first two trials use the full 16-bit range, where sums saturate, and the last two
          // stay within 4095, where the gate is less often decided by extreme values.
          top.fill_random(rng, trial < 2 ? -32768 : -4095, trial < 2 ? 32767 : 4095);
          // Element 1 of the finer second input holds what element 0 holds.
          std::copy_n(top.fine_second.begin(), 4 * world::out_pitch,
                      top.fine_second.begin() + 4 * world::out_pitch);
          // Copied after all inputs are filled and before any kernel runs, so both worlds start
          // out the same.
          world bottom = top;
          top.run(kernel_of(*s, f, m, 0), m);
          // The lower cell starts two rows below the anchor, so moving the cursor up by two rows
          // puts it on the samples the upper cell just used. The same-level second input and
          // prediction move along, which lets whole prediction planes be compared. The finer
          // planes do not move.
          bottom.run(kernel_of(*s, f, m, 1), m, -2);  // its cell lies where the upper cell lies
          EXPECT_EQ(top.results(m, 0), bottom.results(m, 1, -2)) << set_name(s) << int(f) << int(m);
          if (is_prediction(m)) {
            EXPECT_EQ(top.pred, bottom.pred);
          } else {
            // The finer block of the lower cell sits four rows further down, so sample i of the
            // upper block pairs with sample i + 4 * out_pitch. The map has no such offset: the
            // cursor gives both halves the same finer entry.
            for (int i = 0; i < 4 * world::out_pitch; ++i) {
              EXPECT_EQ(top.fine_value[i], bottom.fine_value[i + 4 * world::out_pitch]);
              EXPECT_EQ(top.fine_diff[i], bottom.fine_diff[i + 4 * world::out_pitch]);
            }
            EXPECT_EQ(top.fine_map, bottom.fine_map);
          }
        }
      }
}

TEST(GatedFilters, EncoderTwinsAreTheInterKernelsWithoutSecondInput) {
  std::mt19937 rng(13);
  for (const cell_kernel_set* s : sets) {
    for (gated_filter f : filters) {
      // Compared as pointers: the first slot must be the very same kernel as the upper plain
      // prediction, not just one with equal results.
      EXPECT_EQ(s->predict_enc[enc_slot_of(f)], kernel_of(*s, f, cell_form::predict, 0));
      for (int trial = 0; trial < 8; ++trial) {
        world inter;
        inter.fill_random(rng, trial < 4 ? -32768 : -4095, trial < 4 ? 32767 : 4095);
        // The copy is taken before the second input is cleared, so the twin still has random
        // samples there. If it read them, its output would differ from the inter kernel, which
        // adds zeros.
        world twin = inter;
        std::fill(inter.second.begin(), inter.second.end(), 0);
        inter.run(kernel_of(*s, f, cell_form::predict_inter, 0), cell_form::predict_inter);
        twin.run(s->predict_enc[enc_slot_of(f) + 1],
                 cell_form::predict_enc);  // second input ignored
        EXPECT_EQ(inter.pred, twin.pred) << set_name(s) << int(f);
      }
    }
  }
}

// Flat sources give the flat value wherever no pair sum saturates, and
// every upsampling kernel writes its whole entries.
TEST(GatedFilters, FlatSourcesStayFlat) {
  for (const cell_kernel_set* s : sets)
    for (gated_filter f : filters) {
      // Pair sums of a flat value must fit 16 bits. Vert and Gor add two samples: 2 * 16383 =
      // 32766 fits and 2 * 16384 does not. Rest doubles once more in its second stage, which
      // halves the limit to 8192. On the negative side the limit itself still fits, as -32768,
      // hence -limit but limit - 1 in the list.
      const int limit = f == gated_filter::rest ? 8192 : 16384;
      for (int v : {-limit, -limit + 1, -4095, -1, 0, 1, 4095, limit - 1})
        for (cell_form m : all_forms)
          for (int half : {0, 1}) {
            if (m == cell_form::predict_enc && half) continue;
            world w;
            flat(w, int16_t(v), reads_difference(m));
            std::fill(w.second.begin(), w.second.end(), 100);
            std::fill(w.fine_second.begin(), w.fine_second.end(), 100);
            w.run(kernel_of(*s, f, m, half), m);
            // Only same-level inter prediction adds the second input to what results() returns.
            // The inter upsampling does add it, but results() reads its difference plane, and the
            // value plane is checked separately below.
            const int want = m == cell_form::predict_inter ? v + 100 : v;
            for (int y : w.results(m, half))
              EXPECT_EQ(y, want) << set_name(s) << int(f) << int(m) << " " << v;
            if (is_prediction(m)) continue;
            const int out_row0 = 4 * half;
            for (int r = 0; r < 4; ++r)
              for (int x = 0; x < 4; ++x) {
                const int at = (out_row0 + r) * world::out_pitch + x;
                EXPECT_EQ(w.fine_value[at], m == cell_form::upsample_diff_inter ? v + 100 : v);
                if (m != cell_form::upsample) {
                  EXPECT_EQ(w.fine_diff[at], m == cell_form::upsample_diff ? v - 100 : v);
                }
              }
            // The hand-down value depends on the full type, so the inter form has to be looked up
            // under its inter type.
            const uint16_t type =
                gated_filter_type(f) + (m == cell_form::upsample_diff_inter ? cell_rest_inter : 0);
            // A kernel writes a 2x2 group of finer entries: the top-left gets the handed-down type
            // and the other three are marked covered. With a map stride of 4 those are entries 0,
            // 1, 4 and 5. Entry 2, just right of the group, must keep its fill value.
            EXPECT_EQ(w.fine_map[0], cell_hand_down[type]);
            EXPECT_EQ(w.fine_map[1], cell_covered);
            EXPECT_EQ(w.fine_map[4], cell_covered);
            EXPECT_EQ(w.fine_map[5], cell_covered);
            EXPECT_EQ(w.fine_map[2], 0xC1C5);
          }
    }
}

// The final pass predicts into the second input itself.
TEST(GatedFilters, InPlacePredictionMatchesSeparatePlanes) {
  std::mt19937 rng(17);
  for (const cell_kernel_set* s : sets)
    for (gated_filter f : filters)
      for (int half : {0, 1}) {
        world separate;
        separate.fill_random(rng, -4095, 4095);
        // Copied before the first run. That run writes only to pred, so separate.second still
        // holds the original second input for the comparison below.
        world in_place = separate;
        const cell_kernel k = kernel_of(*s, f, cell_form::predict_inter, half);
        separate.run(k, cell_form::predict_inter);
        mb_level_context c = in_place.cursor();
        // Output and second input are now the same samples, so a kernel that stored a row before
        // reading what it still needs from it would give a different result.
        c.cell_pred_out = c.cell_second_in[0];
        k(&c, nullptr);
        for (int r = -4; r < 8; ++r)
          for (int x = -4; x < 8; ++x) {
            // Inside the 2x2 cell the result must equal the separate-plane run. In the ring around
            // it the second input must be unchanged, as a stray write would damage samples of
            // neighbouring cells.
            const bool cell = r >= 2 * half && r < 2 * half + 2 && x >= 0 && x < 2;
            EXPECT_EQ(world::at(in_place.second, r, x),
                      cell ? world::at(separate.pred, r, x) : world::at(separate.second, r, x))
                << set_name(s) << int(f) << half << " " << r << "," << x;
          }
      }
}

// Samples outside a filter's window never change a result.
bool in_window(gated_filter f, int half, int r, int c) {
  // First row of the cell, 0 or 2. The window covers both rows of the cell together: for Vert at
  // the lower half it spans rows -2 to 7.
  const int t = 2 * half;
  const bool own_columns = c == 0 || c == 1;
  switch (f) {
    case gated_filter::vert:
      return own_columns && r >= t - 4 && r <= t + 5;
    case gated_filter::gor:
      return r >= t && r <= t + 1 && c >= -4 && c <= 5;
    case gated_filter::rest:
      // Rest reads its long vertical reach only in the cell's own two columns. In the other
      // columns it needs two rows either side of the cell: for the upper half, rows -2 to 3 in
      // column -4, but rows -4 to 5 in column 0.
      return c >= -4 && c <= 5 &&
             (own_columns ? r >= t - 4 && r <= t + 5 : r >= t - 2 && r <= t + 3);
  }
  return false;
}

TEST(GatedFilters, ResultsDependOnlyOnTheWindow) {
  std::mt19937 rng(19);
  std::uniform_int_distribution<int> any_sample(-32768, 32767);
  for (const cell_kernel_set* s : sets)
    for (gated_filter f : filters)
      for (cell_form m : all_forms)
        for (int half : {0, 1}) {
          if (m == cell_form::predict_enc && half) continue;
          world base;
          base.fill_random(rng, -4095, 4095);
          world ref = base;
          ref.run(kernel_of(*s, f, m, half), m);
          // Odd trials put random samples outside the window. Even ones put a checkerboard of
          // 32767 and -32768 there, so any tap that strays outside meets an extreme value.
          for (int trial = 0; trial < 6; ++trial) {
            world w = base;
            for (int r = -world::anchor; r < world::pitch - world::anchor; ++r)
              for (int c = -world::anchor; c < world::pitch - world::anchor; ++c) {
                // The plane the kernel does not read changes everywhere.
                int16_t& read = reads_difference(m) ? w.d(r, c) : w.v(r, c);
                // The plane the form does not read is randomised everywhere, inside the window
                // too, which also proves that the kernel takes its source from the right plane.
                int16_t& other = reads_difference(m) ? w.v(r, c) : w.d(r, c);
                other = int16_t(any_sample(rng));
                if (!in_window(f, half, r, c))
                  read = int16_t(trial & 1 ? any_sample(rng) : (r ^ c) & 1 ? 32767 : -32768);
              }
            w.run(kernel_of(*s, f, m, half), m);
            // Whole output planes are compared rather than the four results, so the untouched
            // samples around the cell have to match as well.
            EXPECT_EQ(w.pred, ref.pred) << set_name(s) << int(f) << int(m) << half;
            EXPECT_EQ(w.fine_value, ref.fine_value);
            EXPECT_EQ(w.fine_diff, ref.fine_diff);
          }
        }
}

// The bottom-right cell pair of a chroma level-1 plane whose block ends the
// allocation (without the gap a layout leaves after it): every kernel stays
// inside, and both sets agree.
TEST(GatedFilters, BottomRightCellOfAChromaLevelOnePlane) {
  const int32_t width = 64, height = 48;
  const int32_t pitch = level_pitch(width, 1, 1);
  const int32_t w1 = level_width(width, 1, 1), h1 = level_height(height, 1, 1);
  const size_t samples = size_t(level_plane_size(width, height, 1, 1));
  std::mt19937 rng(23);
  // The array has exactly the size of the level plane and nothing after it, so a read past its end
  // leaves the allocation, where a memory checker can catch it. Border samples are random too and
  // take part in the filtering.
  auto make_plane = [&] {
    std::unique_ptr<int16_t[]> p(new int16_t[samples]);
    for (size_t i = 0; i < samples; ++i)
      p[i] = int16_t(std::uniform_int_distribution<int>(-4095, 4095)(rng));
    return p;
  };
  const std::unique_ptr<int16_t[]> value = make_plane(), diff = make_plane();
  // The cell pair is 4 rows high and 2 columns wide, so this puts it in the last corner of the
  // picture area. The lower cell then reads down to row h1 - 4 + 7 = h1 + 3 and right to column w1
  // - 2 + 5 = w1 + 3, both in the border.
  const ptrdiff_t anchor = level_origin_offset(width, 1, 1) + ptrdiff_t(h1 - 4) * pitch + (w1 - 2);

  for (gated_filter f : filters)
    for (cell_form m : all_forms)
      for (int half : {0, 1}) {
        if (m == cell_form::predict_enc && half) continue;
        world outputs;  // outputs and second inputs
        outputs.fill_random(rng, -4095, 4095);
        std::vector<int16_t> out[2];
        for (const cell_kernel_set* s : sets) {
          // Each set starts from the same copy, so second inputs and unwritten output samples are
          // equal and any difference in the results comes from the kernels.
          world w = outputs;
          mb_level_context c = w.cursor();
          c.cell_src_pitch = pitch;
          c.cell_src_pitch3 = 3 * pitch;
          for (int k = 0; k < 5; ++k) {
            // Only the sources are moved to the exact-size planes, together with their pitches
            // above. Second inputs and outputs stay in the world, where they have room on every
            // side.
            c.cell_value_rows[k] = value.get() + anchor + ptrdiff_t(4 * (k - 2)) * pitch;
            c.cell_diff_rows[k] = diff.get() + anchor + ptrdiff_t(4 * (k - 2)) * pitch;
          }
          c.cell_pred_pitch = pitch;
          c.cell_second_in[0] = &world::at(w.second, 0, 0);
          c.cell_pred_out = &world::at(w.pred, 0, 0);
          if (!is_prediction(m)) w.point_second_at_finer(c);
          kernel_of(*s, f, m, half)(&c, nullptr);
          // The comparison is used as an index: 0 for the SIMD set and 1 for the portable one.
          out[s == &portable_cell_kernels] = is_prediction(m) ? w.pred : w.fine_value;
        }
        EXPECT_EQ(out[0], out[1]) << int(f) << int(m) << half;
      }
}

// ---------------------------------------------------------------------------
// The slots: each kernel of the family where the tables expect it.

// The eleven kernels of one filter in one set, spelled by name.
struct filter_kernels {
  gated_filter filter;
  // The member order has to match the list in VUK_FILTER_KERNELS. All members share one type, so a
  // swapped pair would compile and only show up as failed slot checks.
  cell_kernel predict_top, predict_bottom, predict_inter_top, predict_inter_bottom,
      predict_inter_enc;
  cell_kernel upsample_top, upsample_bottom, upsample_diff_top, upsample_diff_bottom;
  cell_kernel upsample_diff_inter_top, upsample_diff_inter_bottom;
};

// Pastes filter and set into each kernel name: rest with sse4 gives predict_rest_top_sse4,
// upsample_rest_bottom_sse4 and so on. A kernel missing from the header becomes a compile error
// here rather than a null slot.
#define VUK_FILTER_KERNELS(f, set)                                                            \
  filter_kernels {                                                                            \
    gated_filter::f, predict_##f##_top_##set, predict_##f##_bottom_##set,                     \
        predict_##f##_inter_top_##set, predict_##f##_inter_bottom_##set,                      \
        predict_##f##_inter_enc_##set, upsample_##f##_top_##set, upsample_##f##_bottom_##set, \
        upsample_diff_##f##_top_##set, upsample_diff_##f##_bottom_##set,                      \
        upsample_diff_##f##_inter_top_##set, upsample_diff_##f##_inter_bottom_##set           \
  }

void expect_filter_slots(const cell_kernel_set& s, const filter_kernels& k) {
  const uint16_t intra = gated_filter_type(k.filter), inter = intra + cell_rest_inter;
  EXPECT_EQ(s.predict_top[intra], k.predict_top);
  EXPECT_EQ(s.predict_bottom[intra], k.predict_bottom);
  EXPECT_EQ(s.predict_top[inter], k.predict_inter_top);
  EXPECT_EQ(s.predict_bottom[inter], k.predict_inter_bottom);
  EXPECT_EQ(s.upsample_top[intra], k.upsample_top);
  EXPECT_EQ(s.upsample_bottom[intra], k.upsample_bottom);
  EXPECT_EQ(s.upsample_diff_top[intra], k.upsample_diff_top);
  EXPECT_EQ(s.upsample_diff_bottom[intra], k.upsample_diff_bottom);
  // Under an inter type the plain upsampling tables hold the same kernels as the difference
  // tables, so an inter cell gets its second input added whichever of the two tables a pass uses.
  for (const cell_table* t : {&s.upsample_top, &s.upsample_diff_top})
    EXPECT_EQ((*t)[inter], k.upsample_diff_inter_top);
  for (const cell_table* t : {&s.upsample_bottom, &s.upsample_diff_bottom})
    EXPECT_EQ((*t)[inter], k.upsample_diff_inter_bottom);
  // The two encoder slots of a filter: the shared plain kernel first, then the inter twin.
  EXPECT_EQ(s.predict_enc[enc_slot_of(k.filter)], k.predict_top);
  EXPECT_EQ(s.predict_enc[enc_slot_of(k.filter) + 1], k.predict_inter_enc);
  // Group passes reach them through the splitters.
  EXPECT_NE(s.group_predict[intra], cell_kernel_nop);
  // Only checks that the group slots are filled with something other than the no-op; which
  // splitter stands there is not compared.
  EXPECT_NE(s.group_predict[inter], cell_kernel_nop);
}

TEST(GatedFilters, SlotsOfBothSets) {
  // The filters are spelled out by name because the macro pastes tokens and cannot take a loop
  // variable.
  for (const filter_kernels& k : {VUK_FILTER_KERNELS(rest, sse4), VUK_FILTER_KERNELS(vert, sse4),
                                  VUK_FILTER_KERNELS(gor, sse4)})
    expect_filter_slots(simd_cell_kernels, k);
  for (const filter_kernels& k :
       {VUK_FILTER_KERNELS(rest, c), VUK_FILTER_KERNELS(vert, c), VUK_FILTER_KERNELS(gor, c)})
    expect_filter_slots(portable_cell_kernels, k);
}

#undef VUK_FILTER_KERNELS

}  // namespace vuk_gated_test
