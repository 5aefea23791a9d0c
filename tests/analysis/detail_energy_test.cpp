// The detail-energy kernels of both sets against a scalar model written from
// the filter, energy and reduction rules, on small levels built in code.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "analysis/detail_energy.h"
#include "core/threads.h"
#include "tests/analysis/energy_model.h"

namespace {

using vuk::detail_energy_kernels;

// A bordered level: `w` x `h` samples with 8 border samples and rows around.
struct level {
  // Valid positions are rows -8..h + 7 and columns -8..w + 15, since the pitch leaves 16 samples
  // to the right of the width. Keep pitch declared before data: members are initialized in
  // declaration order.
  int w, h;
  ptrdiff_t pitch;
  std::vector<int16_t> data;
  level(int w_, int h_) : w(w_), h(h_), pitch(w_ + 24), data((h_ + 16) * (w_ + 24)) {}
  int16_t* at(int y, int x) { return data.data() + (y + 8) * pitch + x + 8; }
  const int16_t* origin() const { return data.data() + 8 * pitch + 8; }
};

// One energy belongs to one coarse sample (y, x) and covers the 2x2 cell of finer samples under
// it, so a row has c.w energies.
uint32_t model_energy(const level& c, const level& f, int y, int x) {
  return vuk::energy_model::energy(c.origin(), c.pitch, f.origin(), f.pitch, y, x);
}

// Energy rows 0 and 1 (or row 0 alone) of a coarse level measured the way
// the band drivers do: the ring holds coarse rows -2..3 upsampled.
std::vector<uint32_t> kernel_energies(const detail_energy_kernels& k, level& c, level& f,
                                      bool pair) {
  // The error kernels take a single pitch for the ring and the finer rows, so the ring has to use
  // the finer level's. Its 24 spare samples also absorb what the upsampling writes past 2 x c.w.
  const ptrdiff_t rp = f.pitch;
  std::vector<int16_t> ring(3 * 2 * rp + 16);
  // Entry b points at the upsampled coarse rows 2b - 2 and 2b - 1, in top to bottom order. The
  // first pair comes from the border rows above the level.
  const int16_t* order[3] = {ring.data(), ring.data() + 2 * rp, ring.data() + 4 * rp};
  for (int b = 0; b < 3; ++b)
    k.upsample_row_pair(c.at(2 * b - 2, 0), ring.data() + 2 * b * rp, c.w, c.pitch, rp);
  // Rows are packed at a pitch of c.w, so energy (y, x) is at y * c.w + x. The marker value shows
  // stores past the last energy, and the one extra entry keeps that check in bounds when both rows
  // are written.
  std::vector<uint32_t> e(2 * c.w + 1, 0xDEADBEEF);
  if (pair)
    k.upsample_error_row_pair(order, e.data(), f.at(0, 0), f.w, f.pitch, c.w);
  else
    k.upsample_error_row(order, e.data(), f.at(0, 0), f.w, f.pitch);
  return e;
}

// The SIMD set joins only when the processor supports it, as calling it elsewhere would execute
// unsupported instructions. The portable set is tested either way.
std::vector<const detail_energy_kernels*> sets() {
  std::vector<const detail_energy_kernels*> s{&vuk::portable_detail_energy_kernels};
  if (vuk::probe_simd_support()) s.push_back(&vuk::simd_detail_energy_kernels);
  return s;
}

// Fills the borders along with the samples, because the upsampling filter reads beyond the level's
// edges. Both bounds are inclusive.
void fill(level& l, std::mt19937& rng, int lo, int hi) {
  std::uniform_int_distribution<int> d(lo, hi);
  for (auto& v : l.data) v = int16_t(d(rng));
}

TEST(DetailEnergy, MatchesModelOnRandomLevels) {
  std::mt19937 rng(5);
  // Coarse widths with every partial group of the energies (finer widths
  // 8n + 2, 4, 6) and the narrowest level 4 of a 64-wide picture.
  for (int wc : {1, 2, 3, 4, 5, 7, 8, 11}) {
    // The first range keeps sample differences within 16 bits, while the full range also drives
    // them into saturation.
    for (auto [lo, hi] : {std::pair{-2048, 6143}, std::pair{-32768, 32767}}) {
      level c(wc, 4), f(2 * wc, 8);
      fill(c, rng, lo, hi);
      fill(f, rng, lo, hi);
      for (const detail_energy_kernels* k : sets())
        for (bool pair : {true, false}) {
          // With pair false only row 0 is computed, so the marker is then looked for at the start
          // of row 1.
          const std::vector<uint32_t> e = kernel_energies(*k, c, f, pair);
          for (int y = 0; y < (pair ? 2 : 1); ++y)
            for (int x = 0; x < wc; ++x)
              ASSERT_EQ(e[y * wc + x], model_energy(c, f, y, x))
                  << "wc " << wc << " row " << y << " col " << x << " pair " << pair;
          // Nothing beyond the energies of the width.
          EXPECT_EQ(e[(pair ? 2 : 1) * wc], 0xDEADBEEF);
        }
    }
  }
}

// Upsampling a constant must return that constant, even at both ends of the 16-bit range, so each
// difference and each energy is 0. Any rounding bias or overflow in the filter would show here.
TEST(DetailEnergy, FlatLevelGivesZeroEnergy) {
  for (int16_t v : {int16_t(0), int16_t(2048), int16_t(-32768), int16_t(32767)}) {
    level c(6, 4), f(12, 8);
    std::fill(c.data.begin(), c.data.end(), v);
    std::fill(f.data.begin(), f.data.end(), v);
    for (const detail_energy_kernels* k : sets()) {
      const std::vector<uint32_t> e = kernel_energies(*k, c, f, true);
      for (int i = 0; i < 12; ++i) EXPECT_EQ(e[i], 0u) << v;
    }
  }
}

// Differences beyond 16 bits saturate before squaring; a cell of four
// -32768 differences sums 4 x 2^30 and wraps to 0.
TEST(DetailEnergy, SaturatesDifferencesAndWrapsCells) {
  struct row {
    int16_t coarse, fine;
    uint32_t energy;
  };
  // The difference is coarse minus fine, and the order matters because the limits are not
  // symmetric: 32767 squared four times is 4294705156 and still fits 32 bits, while 32768 squared
  // four times is exactly 2^32. The last row is the plain case, 4 x 10 x 10 = 400.
  const row rows[] = {
      {32767, -32768, 4u * 32767u * 32767u},  // 65535 saturates to 32767
      {-32768, 32767, 0u},                    // -65535 -> -32768: 4 x 2^30 wraps
      {-32768, 0, 0u},                        // exactly -32768 four times
      {-32768, -1, 4u * 32767u * 32767u},
      {100, 90, 400u},
  };
  for (const row& r : rows) {
    level c(4, 4), f(8, 8);
    std::fill(c.data.begin(), c.data.end(), r.coarse);
    std::fill(f.data.begin(), f.data.end(), r.fine);
    for (const detail_energy_kernels* k : sets()) {
      const std::vector<uint32_t> e = kernel_energies(*k, c, f, true);
      for (int i = 0; i < 8; ++i) EXPECT_EQ(e[i], r.energy) << r.coarse << " " << r.fine;
    }
  }
}

TEST(DetailEnergy, ReductionMatchesModel) {
  std::mt19937 rng(9);
  // Widths 4n and 4n + 2 (a half group at the end), every band position.
  for (int win : {2, 4, 6, 10, 12, 22, 300})
    for (int rows_out : {1, 2, 3})
      for (int position : {0, 1, 2, 3}) {
        // Bit 1 of the position (value 2) says that rows above the band may be read, bit 0 that
        // rows below may.
        const bool above = position & 2, below = position & 1;
        const int total = 2 * rows_out + 4;  // two rows of each neighbour
        // The neighbour rows are there and random for every position, so a kernel that used them
        // without its bit set would almost surely miss the model. For win 6 and rows_out 3 the map
        // has 10 rows of 6.
        std::vector<uint32_t> map(total * win);
        for (auto& v : map) v = rng();
        const std::vector<uint32_t> want =
            vuk::energy_model::reduce(map.data(), win, 2, rows_out, 2 * rows_out, above, below);
        for (const detail_energy_kernels* k : sets()) {
          // Each output row has win / 2 entries, and the last element is a marker that must keep
          // its 7.
          std::vector<uint32_t> got(rows_out * win / 2 + 1, 7);
          // The pointer skips the two rows above, so the band starts at map row 2, the same start
          // row the model is given.
          k->reduce_energy_map(map.data() + 2 * win, win, got.data(), rows_out, position);
          for (size_t i = 0; i < want.size(); ++i)
            ASSERT_EQ(got[i], want[i]) << win << " " << rows_out << " " << position << " " << i;
          EXPECT_EQ(got.back(), 7u);
        }
      }
}

// A constant must survive the reduction unchanged, which requires the filter weights to add up to
// one, also at the edges. Position 0 leaves the band without neighbours, so the top and bottom
// edges are covered too.
TEST(DetailEnergy, ConstantMapReducesToItself) {
  for (uint32_t c : {0u, 1u, 255u, 1000000u, (1u << 25) - 1})
    for (int win : {2, 6, 8, 18}) {
      // Four input rows of win entries reduce to two rows of win / 2, which makes win results.
      std::vector<uint32_t> map(4 * win, c);
      for (const detail_energy_kernels* k : sets()) {
        std::vector<uint32_t> got(win, 1);
        k->reduce_energy_map(map.data(), win, got.data(), 2, 0);
        for (int i = 0; i < win; ++i) EXPECT_EQ(got[i], c) << win;
      }
    }
}

TEST(DetailEnergy, SumsWrapAndTotalsDoNot) {
  const uint32_t big = 0xF0000000u;
  std::vector<uint32_t> a(9, big), b(9, big), c(9, 3), d(9, 5);
  a[4] = 1;
  const uint32_t* maps[4] = {a.data(), b.data(), c.data(), d.data()};
  for (const detail_energy_kernels* k : sets()) {
    std::vector<uint32_t> sum(9);
    // Starting from 1 shows that the totals are overwritten rather than added to: the third must
    // be 9 x 3 = 27, not 28.
    uint64_t totals[4] = {1, 1, 1, 1};
    k->sum_energy_maps4(maps, sum.data(), 9, totals);
    // The 32-bit sum wraps: 2 x 0xF0000000 + 8 becomes 0xE0000008. The 64-bit totals below keep
    // the full value.
    EXPECT_EQ(sum[0], uint32_t(2ull * big + 8));
    EXPECT_EQ(sum[4], uint32_t(1 + big + 8));
    EXPECT_EQ(totals[0], 8ull * big + 1);
    EXPECT_EQ(totals[1], 9ull * big);
    EXPECT_EQ(totals[2], 27u);
    EXPECT_EQ(totals[3], 45u);
    // The same four pointers are passed, but the result 2 x big + 3 shows that the fourth map is
    // left out.
    k->sum_energy_maps3(maps, sum.data(), 9);
    EXPECT_EQ(sum[8], uint32_t(2ull * big + 3));
  }
}

TEST(DetailEnergy, AbsoluteSumsOfBlocks) {
  struct row {
    int16_t a02, a13, b02, b13;  // rows 0 and 2, rows 1 and 3
    uint32_t sum_a, sum_d, sum_b;
  };
  // In the first row each column adds 5 + 5 and 3 + 3, giving 4 x 16 = 64. The expected sum_d fits
  // b minus a with saturation: 0 - (-32768) stops at 32767, so a pair adds 65534 and not 65535.
  const row rows[] = {
      {5, -3, 5, -3, 4 * (10 + 6), 0, 4 * (10 + 6)},
      // |-32768| is 32768; the pair 32768 + 32768 saturates to 65535.
      {-32768, 0, 0, 0, 4 * 65535, 4 * 65534, 0},
      {-32768, -32768, 32767, 32767, 8 * 65535, 8 * 65534, 8 * 65534},
      {0, 1, 0, 0, 4 * 2, 4 * 2, 0},
  };
  for (const row& r : rows)
    for (const detail_energy_kernels* k : sets()) {
      // The pitch of 6 leaves two columns beside the 4x4 block, filled with the same values, so
      // reading them as part of the block would raise the sums.
      int16_t a[4 * 6], b[4 * 6];
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
          a[y * 6 + x] = (y & 1) ? r.a13 : r.a02;
          b[y * 6 + x] = (y & 1) ? r.b13 : r.b02;
        }
      uint32_t d = 0, q = 0;
      EXPECT_EQ(k->sum_abs_4x4(a, b, &d, &q, 6), r.sum_a);
      EXPECT_EQ(d, r.sum_d);
      EXPECT_EQ(q, r.sum_b);
    }
}

// Compares addresses, so the choice must return the shared tables themselves and not copies.
TEST(DetailEnergy, SetFollowsTheKernelChoice) {
  EXPECT_EQ(vuk::detail_energy_kernels_for(vuk::kernel_set::simd),
            &vuk::simd_detail_energy_kernels);
  EXPECT_EQ(vuk::detail_energy_kernels_for(vuk::kernel_set::portable),
            &vuk::portable_detail_energy_kernels);
  EXPECT_EQ(vuk::simd_detail_energy_kernels.reduce_energy_map, &vuk::reduce_energy_map_sse4);
  EXPECT_EQ(vuk::portable_detail_energy_kernels.sum_abs_4x4, &vuk::sum_abs_4x4_c);
}

}  // namespace
