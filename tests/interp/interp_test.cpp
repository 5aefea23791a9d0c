// Filters, case selectors and catalogues; every member of both sets against
// the scalar model; the source rectangle each portable member reads.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "interp/interp.h"
#include "tests/interp/guarded_plane.h"
#include "tests/interp/interp_model.h"
#include "tests/interp/interp_test_util.h"

namespace vuk {
namespace {

using interp_test::kernel_set;
using interp_test::member_ref;

// Runs over the kernels' own tables rather than the model's copies. Mirroring reverses the tap
// order along with the phase: luma phase 1 tap 2 must equal phase 3 tap 5.
TEST(InterpFilters, PhasesSumToTheGainAndMirror) {
  for (int p = 0; p < 4; ++p) {
    int sum = 0;
    for (int k = 0; k < 8; ++k) {
      sum += luma_qpel_filter[p][k];
      // Phase p and 4 - p are mirror images about the half-sample position.
      if (p != 0) {
        // Phase 0 is left out because 4 - 0 would name a fifth row that a four-phase table lacks.
        // Phase 2 is compared with itself, so its taps must be symmetric, which is what lets a
        // half-sample pass add mirrored samples before weighting them.
        EXPECT_EQ(luma_qpel_filter[p][k], luma_qpel_filter[4 - p][7 - k]) << "luma phase " << p;
      }
    }
    // The weighted sum is later shifted right by 8, so taps adding up to 256 leave a flat area at
    // its own level; any other total would brighten or darken every predicted block.
    EXPECT_EQ(sum, 256) << "luma phase " << p;
    // An aligned 16-byte load faults on an address that is not a multiple of 16, so a filter row
    // must start on such a boundary before a kernel may load it that way.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(luma_qpel_filter[p]) % 16, 0u) << "luma phase " << p;
  }
  for (int p = 0; p < 8; ++p) {
    int sum = 0;
    for (int k = 0; k < 4; ++k) {
      sum += chroma_epel_filter[p][k];
      // As with luma, phase 0 has no partner: 8 - 0 would index past the eighth row. Phase 4 is
      // its own mirror, so tap 0 must equal tap 3 and tap 1 must equal tap 2.
      if (p != 0) {
        EXPECT_EQ(chroma_epel_filter[p][k], chroma_epel_filter[8 - p][3 - k])
            << "chroma phase " << p;
      }
    }
    EXPECT_EQ(sum, 64) << "chroma phase " << p;
  }
  // Phase 0 is the identity in both filters.
  EXPECT_EQ(luma_qpel_filter[0][3], 256);
  // The full weight sits on the output position, which has one sample before it in chroma and
  // three in luma, hence tap 1 here and tap 3 above. With rounding, (64 * v + 32) >> 6 gives v
  // back.
  EXPECT_EQ(chroma_epel_filter[0][1], 64);
}

// Per direction: 0 no filter, the half fraction the half-sample filter, any
// other fraction the general filter.
int expected_case(int mx, int my, int half) {
  auto kind = [half](int f) { return f == 0 ? 0 : (f == half ? 1 : 2); };
  static constexpr int by_kind[3][3] = {
      // [vertical][horizontal]: none, half, general
      {mc_copy, mc_h_half, mc_h},
      {mc_v_half, mc_hv_half, mc_h_vhalf},
      {mc_v, mc_hhalf_v, mc_hv},
  };
  // The vertical kind picks the row and the horizontal kind the column. For luma mx 2, my 3 the
  // half fraction is 2, so the kinds are 1 and 2, and row 2, column 1 gives mc_hhalf_v.
  return by_kind[kind(my)][kind(mx)];
}

// Both selector tables are indexed with the vertical fraction first. Swapped indices would show up
// at once: mx 1, my 0 must give mc_h, while mx 0, my 1 must give mc_v.
TEST(InterpFilters, CaseSelectorsFollowTheRule) {
  for (int my = 0; my < 4; ++my)
    for (int mx = 0; mx < 4; ++mx)
      EXPECT_EQ(luma_mc_case[my][mx], expected_case(mx, my, 2)) << "luma " << mx << "," << my;
  for (int my = 0; my < 8; ++my)
    for (int mx = 0; mx < 8; ++mx)
      EXPECT_EQ(chroma_mc_case[my][mx], expected_case(mx, my, 4)) << "chroma " << mx << "," << my;
}

// A null slot would crash at the call, so presence is checked before identity. The narrow plain
// copies are the same function in the portable and SIMD catalogues, which is why one expected
// address serves both sets.
TEST(InterpCatalogue, EverySlotIsFilledAndSharedCopiesStandInBothSets) {
  for (const auto* cat : {&mc_luma_kernels_c, &mc_luma_kernels_sse4})
    for (int r = 0; r < mc_luma_class_count; ++r)
      for (int c = 0; c < mc_case_count; ++c)
        EXPECT_NE(cat->kernel[r][c], nullptr) << r << "," << c;
  for (const auto* cat : {&mc_chroma_kernels_c, &mc_chroma_kernels_sse4})
    for (int r = 0; r < mc_chroma_class_count; ++r)
      for (int c = 0; c < mc_case_count; ++c)
        EXPECT_NE(cat->kernel[r][c], nullptr) << r << "," << c;
  for (const auto* cat : {&mc_luma_kernels_c, &mc_luma_kernels_sse4}) {
    EXPECT_EQ(cat->kernel[5][mc_copy], &mc_luma3_copy);
    EXPECT_EQ(cat->kernel[6][mc_copy], &mc_luma2_copy);
  }
  for (const auto* cat : {&mc_chroma_kernels_c, &mc_chroma_kernels_sse4}) {
    // The numbers 10 and 11 continue the luma class numbering, so the first chroma class is
    // subtracted to get a row in the chroma catalogue.
    EXPECT_EQ(cat->kernel[10 - mc_chroma_first_class][mc_copy], &mc_chroma3_copy);
    EXPECT_EQ(cat->kernel[11 - mc_chroma_first_class][mc_copy], &mc_chroma2_copy);
  }
  // Spot checks that the portable names sit in their class and case.
  EXPECT_EQ(mc_luma_kernels_c.kernel[0][mc_h], &mc_luma16_h_c);
  EXPECT_EQ(mc_luma_kernels_c.kernel[1][mc_h_vhalf], &mc_luma9_h_vhalf_c);
  EXPECT_EQ(mc_luma_kernels_c.kernel[4][mc_hhalf_v], &mc_luma4_hhalf_v_c);
  EXPECT_EQ(mc_chroma_kernels_c.kernel[0][mc_hv], &mc_chroma8_hv_c);
  EXPECT_EQ(mc_chroma_kernels_c.kernel[1][mc_v_half], &mc_chroma5_v_half_c);
  EXPECT_EQ(mc_chroma_kernels_c.kernel[4][mc_hv_half], &mc_chroma2_hv_half_c);
}

// Filled into the whole destination before a call. A sample outside the block that no longer holds
// this value was overwritten by the member.
constexpr int16_t sentinel = 0x5A5A;
constexpr int guard = 2;  // destination samples checked around the block

// Runs one member on planes of `fill` data for every height 1..16 and every
// pair of fractions, comparing the block with the model and the guard zone
// around it with the sentinel. Returns the first fault, or "".
std::string sweep(const member_ref& m, kernel_set set, interp_test::fill f, uint32_t seed) {
  const int w = interp_test::width_of(m), planes = interp_test::planes_of(m);
  const auto& flt = interp_test::filter_of(m);
  std::mt19937 rng(seed);
  // A margin of 8 leaves room for the SIMD members' reads past the filter margin.
  std::vector<interp_test::plane> src(2, interp_test::plane(w, 16, 8));
  // The sources are drawn once from a fixed seed and reused for all heights and fractions, so a
  // reported mismatch can be reproduced with the same member, fill and seed.
  for (auto& p : src) interp_test::fill_plane(p, rng, f);
  // The one extra sample makes the right guard three wide instead of two. It also makes the stride
  // odd for even widths, so successive rows alternate in alignment: width 8 gives a stride of 13
  // samples, or 26 bytes.
  const int ds = w + 2 * guard + 1;
  for (int h = 1; h <= 16; ++h) {
    for (int my = 0; my < interp_test::fractions_of(m); ++my) {
      for (int mx = 0; mx < interp_test::fractions_of(m); ++mx) {
        std::vector<int16_t> out[2];
        int16_t* dst[2] = {};
        const int16_t* sp[2] = {src[0].origin(), src[1].origin()};
        for (int p = 0; p < 2; ++p) {
          out[p].assign(size_t(ds) * (h + 2 * guard), sentinel);
          // Points at the block's first sample, two rows down and two columns in, so that the
          // checks below can use coordinates from -2 without leaving the buffer.
          dst[p] = out[p].data() + guard * ds + guard;
        }
        // Both source planes have the same size, so the column count of the first serves as the
        // stride of both.
        interp_test::call_member(m, set, sp, dst, src[0].cols, ds, mx, my, h);
        // Destinations exist for two planes whatever the member, but the comparison covers just
        // the planes that the member works on.
        for (int p = 0; p < planes; ++p) {
          std::vector<int16_t> want(size_t(w) * h);
          interp_model::block(flt, sp[p], src[p].cols, want.data(), w, w, h, m.mc_case, mx, my);
          for (int y = -guard; y < h + guard; ++y) {
            // Runs to the end of the stride, so together with the row loop it visits each sample
            // of the buffer once, the extra column included.
            for (int x = -guard; x < ds - guard; ++x) {
              const int16_t got = dst[p][y * ds + x];
              const bool inside = y >= 0 && y < h && x >= 0 && x < w;
              // The model block is indexed only when the position is inside. For a guard position
              // a negative y would turn into a huge unsigned index.
              const int16_t expect = inside ? want[size_t(y) * w + x] : sentinel;
              if (got != expect)
                return interp_test::name_of(m, set) + " plane " + std::to_string(p) + " height " +
                       std::to_string(h) + " mx " + std::to_string(mx) + " my " +
                       std::to_string(my) + " at (" + std::to_string(y) + "," + std::to_string(x) +
                       "): got " + std::to_string(got) + " want " + std::to_string(expect) +
                       (inside ? "" : " (outside the block)");
            }
          }
        }
      }
    }
  }
  return {};
}

// Every member of both sets over full-range, extreme and moderate sources.
TEST(InterpModel, EveryMemberMatchesTheModel) {
  // The seed depends on class and case but not on the set, so the portable and SIMD members see
  // identical sources. Cases stay below 16, so no two members of one plane kind share a seed: row
  // 2, case 3 gives 1234 + 32 + 3 = 1269.
  for (kernel_set set : {kernel_set::portable, kernel_set::simd})
    for (const member_ref& m : interp_test::all_members())
      for (auto f : {interp_test::fill::full_range, interp_test::fill::extremes,
                     interp_test::fill::moderate})
        EXPECT_EQ(sweep(m, set, f, 1234u + m.row * 16 + m.mc_case), "");
}

// A flat source: identity up to 16383 in magnitude; for 20000 the cases with a
// half-sample pass give 16384, because each pair sum saturates first.
TEST(InterpModel, FlatSources) {
  // One flat level and the result expected from it; half_result counts only where half_differs is
  // set.
  struct flat_case {
    int value;
    bool half_differs;
    int half_result;
  };
  // The limit is where twice the value still fits 16 bits: 16383 doubles to 32766 and -16384 to
  // -32768. For 20000 the pair sum 40000 clamps to 32767, and the folded luma taps add up to 128,
  // so (32767 * 128 + 128) >> 8 = 16384. Chroma gets the same from (32767 * 32 + 32) >> 6.
  const flat_case table[] = {{0, false, 0},          {2048, false, 0},     {-1, false, 0},
                             {16383, false, 0},      {-16384, false, 0},   {20000, true, 16384},
                             {-20000, true, -16384}, {32767, true, 16384}, {-32768, true, -16384}};
  for (const auto& fc : table) {
    for (const member_ref& m : interp_test::all_members()) {
      const int w = interp_test::width_of(m);
      std::vector<interp_test::plane> src(2, interp_test::plane(w, 5, 8));
      // Fills the margin as well as the block, so the filters see no edge at the block's border.
      for (auto& p : src) std::fill(p.data.begin(), p.data.end(), int16_t(fc.value));
      const auto cp = interp_model::case_table[m.mc_case];
      const bool has_half = cp.h == interp_model::pass::half || cp.v == interp_model::pass::half;
      // One expected value covers one and two half passes alike: a second pass over 16384 sums
      // pairs to 32768, clamps to 32767 and yields 16384 again. A general pass before or after it
      // keeps the level.
      const int want = fc.half_differs && has_half ? fc.half_result : fc.value;
      for (kernel_set set : {kernel_set::portable, kernel_set::simd}) {
        for (int frac = 0; frac < interp_test::fractions_of(m); ++frac) {
          std::vector<int16_t> out[2] = {std::vector<int16_t>(size_t(w) * 5),
                                         std::vector<int16_t>(size_t(w) * 5)};
          const int16_t* sp[2] = {src[0].origin(), src[1].origin()};
          int16_t* dp[2] = {out[0].data(), out[1].data()};
          // The vertical fraction runs backwards against the horizontal one, so each direction
          // meets every fraction in a single loop. Luma takes the pairs (0,3), (1,2), (2,1) and
          // (3,0).
          interp_test::call_member(m, set, sp, dp, src[0].cols, w, frac,
                                   interp_test::fractions_of(m) - 1 - frac, 5);
          for (int p = 0; p < interp_test::planes_of(m); ++p)
            for (int16_t v : out[p])
              ASSERT_EQ(v, want) << interp_test::name_of(m, set) << " flat " << fc.value << " frac "
                                 << frac;
        }
      }
    }
  }
}

// Pairs of calls that give the same samples on sources within -8192..8191:
// a general phase at the half fraction equals the folded half pass there,
// and phase 0 is the identity.
TEST(InterpModel, HalfPhaseAndIdentityEquivalences) {
  // Two calls expected to agree, a and b, each given as a case with its fractions.
  struct equiv {
    int case_a, mx_a, my_a, case_b, mx_b, my_b;  // -1: every fraction, the same in a and b
  };
  auto check = [](kernel_set set, bool chroma, const equiv& e) {
    const int half = chroma ? 4 : 2;
    auto frac = [half](int f) { return f == -2 ? half : f; };
    const int rows = chroma ? mc_chroma_class_count : mc_luma_class_count;
    const int fractions = chroma ? 8 : 4;
    std::mt19937 rng(99);
    for (int r = 0; r < rows; ++r) {
      const member_ref a{chroma, r, e.case_a}, b{chroma, r, e.case_b};
      const int w = interp_test::width_of(a);
      std::vector<interp_test::plane> src(2, interp_test::plane(w, 7, 8));
      // The small range keeps pair sums from clamping, which would break the equality. The
      // magnitudes of the luma half taps add up to 416, so a first pass can stretch 8192 to about
      // 13312; two of those make 26624, still within 16 bits.
      for (auto& p : src) interp_test::fill_plane(p, rng, interp_test::fill::moderate);
      const int16_t* sp[2] = {src[0].origin(), src[1].origin()};
      for (int g = 0; g < fractions; ++g) {
        // Resolves the placeholders for this round. The entry mc_hv (-2, -1) against mc_hhalf_v
        // (0, -1) in chroma with g = 3 becomes fractions (4, 3) against (0, 3).
        auto pick = [&](int f) { return f == -1 ? g : frac(f); };
        std::vector<int16_t> oa[2], ob[2];
        int16_t *da[2], *db[2];
        for (int p = 0; p < 2; ++p) {
          oa[p].assign(size_t(w) * 7, 0);
          // The two outputs start with different values, so samples that neither member wrote
          // cannot pass as equal.
          ob[p].assign(size_t(w) * 7, 1);
          da[p] = oa[p].data();
          db[p] = ob[p].data();
        }
        interp_test::call_member(a, set, sp, da, src[0].cols, w, pick(e.mx_a), pick(e.my_a), 7);
        interp_test::call_member(b, set, sp, db, src[0].cols, w, pick(e.mx_b), pick(e.my_b), 7);
        EXPECT_EQ(oa[0], ob[0]) << interp_test::name_of(a, set) << " vs "
                                << interp_test::name_of(b, set) << " fraction " << g;
        if (chroma) {
          EXPECT_EQ(oa[1], ob[1]) << interp_test::name_of(a, set) << " Cb";
        }
      }
    }
  };
  // -2 stands for the half fraction of the plane kind.
  const equiv table[] = {
      {mc_h, -2, 0, mc_h_half, 0, 0},      {mc_v, 0, -2, mc_v_half, 0, 0},
      {mc_hv, -2, -1, mc_hhalf_v, 0, -1},  {mc_hv, -1, -2, mc_h_vhalf, -1, 0},
      {mc_hv, -2, -2, mc_hv_half, 0, 0},   {mc_h, 0, 0, mc_copy, 0, 0},
      {mc_v, 0, 0, mc_copy, 0, 0},         {mc_hv, 0, 0, mc_copy, 0, 0},
      {mc_hhalf_v, 0, 0, mc_h_half, 0, 0}, {mc_h_vhalf, 0, 0, mc_v_half, 0, 0},
      {mc_hv, 0, -1, mc_v, 0, -1},         {mc_hv, -1, 0, mc_h, -1, 0},
  };
  for (kernel_set set : {kernel_set::portable, kernel_set::simd})
    for (bool chroma : {false, true})
      for (const auto& e : table) check(set, chroma, e);
}

// Equal Cr and Cb sources give equal blocks; different ones give each plane
// its own block, as if filtered alone.
TEST(InterpModel, ChromaPlanesAreIndependent) {
  std::mt19937 rng(7);
  for (kernel_set set : {kernel_set::portable, kernel_set::simd}) {
    for (int r = 0; r < mc_chroma_class_count; ++r) {
      for (int c = 0; c < mc_case_count; ++c) {
        const member_ref m{true, r, c};
        const int w = interp_test::width_of(m);
        interp_test::plane cr(w, 5, 8), other(w, 5, 8);
        interp_test::fill_plane(cr, rng, interp_test::fill::full_range);
        interp_test::fill_plane(other, rng, interp_test::fill::full_range);
        // In the first round both source pointers name the same plane; in the second the Cb
        // pointer moves to other data while Cr stays as it was.
        for (const interp_test::plane* cb : {&cr, &other}) {
          // Different start values again keep unwritten samples from comparing equal.
          std::vector<int16_t> ocr(size_t(w) * 5, 1), ocb(size_t(w) * 5, 2), want(size_t(w) * 5);
          const int16_t* sp[2] = {cr.origin(), cb->origin()};
          int16_t* dp[2] = {ocr.data(), ocb.data()};
          interp_test::call_member(m, set, sp, dp, cr.cols, w, 3, 5, 5);
          // The model filters the Cb source alone, so a member that mixed in Cr samples would
          // differ from it in the second round.
          interp_model::block(interp_model::chroma, cb->origin(), cb->cols, want.data(), w, w, 5, c,
                              3, 5);
          EXPECT_EQ(ocb, want) << interp_test::name_of(m, set);
          if (cb == &cr) {
            EXPECT_EQ(ocr, ocb) << interp_test::name_of(m, set);
          }
        }
      }
    }
  }
}

// Poisoning every source sample outside the read rectangle changes nothing.
TEST(InterpReadRect, PoisonOutsideTheRectangleChangesNothing) {
  std::mt19937 rng(5);
  for (const member_ref& m : interp_test::all_members()) {
    const int w = interp_test::width_of(m);
    const auto& flt = interp_test::filter_of(m);
    for (int h = 1; h <= 16; ++h) {
      // The bounds are inclusive and relative to the block. For chroma mc_h at width 4 and height
      // 3 they are rows 0 to 2 and columns -1 to 5, one sample before the block and two after.
      const auto rr = interp_model::read_rect(flt, m.mc_case, w, h);
      std::vector<interp_test::plane> src(2, interp_test::plane(w, h, 8));
      for (auto& p : src) interp_test::fill_plane(p, rng, interp_test::fill::full_range);
      const int16_t* sp[2] = {src[0].origin(), src[1].origin()};
      std::vector<int16_t> first[2], second[2];
      int16_t* dp[2];
      for (int p = 0; p < 2; ++p) {
        first[p].assign(size_t(w) * h, 0);
        dp[p] = first[p].data();
      }
      // Neither fraction is zero or the half fraction, so a general pass uses a true multi-tap
      // phase and depends on its margin.
      const int mx = m.chroma ? 3 : 1, my = m.chroma ? 5 : 3;
      interp_test::call_member(m, kernel_set::portable, sp, dp, src[0].cols, w, mx, my, h);
      // The poison goes into the same planes in place, so the source pointers stay valid and the
      // samples inside the rectangle keep their first values. A stray read that does not affect
      // the result passes here; the guard pages below are what expose it.
      for (auto& p : src)
        for (int y = -8; y < h + 8; ++y)
          for (int x = -8; x < w + 8; ++x)
            if (y < rr.top || y > rr.bottom || x < rr.left || x > rr.right)
              p.at(y, x) = interp_test::draw(rng, interp_test::fill::extremes);
      for (int p = 0; p < 2; ++p) {
        second[p].assign(size_t(w) * h, 0);
        dp[p] = second[p].data();
      }
      interp_test::call_member(m, kernel_set::portable, sp, dp, src[0].cols, w, mx, my, h);
      EXPECT_EQ(first[0], second[0]) << interp_test::name_of(m) << " height " << h;
      EXPECT_EQ(first[1], second[1]) << interp_test::name_of(m) << " height " << h;
    }
  }
}

// Every portable member reads nothing outside its rectangle: a no-access page
// lies against each edge in turn (top and bottom always, left or right).
TEST(InterpReadRect, GuardPagesAgainstEveryEdge) {
  std::mt19937 rng(11);
  // Room for the tallest rectangle: 16 block rows plus the luma margin of 3 above and 4 below.
  interp_test::guarded_plane planes[2] = {interp_test::guarded_plane(16 + 7),
                                          interp_test::guarded_plane(16 + 7)};
  // Must come before the first open(), which changes page protection starting from the mapped
  // base.
  ASSERT_TRUE(planes[0].ok() && planes[1].ok());
  for (const member_ref& m : interp_test::all_members()) {
    const int w = interp_test::width_of(m);
    const auto& flt = interp_test::filter_of(m);
    for (int h = 1; h <= 16; ++h) {
      const auto rr = interp_model::read_rect(flt, m.mc_case, w, h);
      // Both bounds are inclusive, hence the + 1. Chroma mc_v at height 1 spans rows -1 to 2,
      // which makes 4 rows.
      const int rows = rr.bottom - rr.top + 1, cols = rr.right - rr.left + 1;
      for (bool flush_right : {false, true}) {
        const int16_t* sp[2];
        for (int p = 0; p < 2; ++p) {
          // Opening closes the previous rectangle first, so pointers from an earlier round must
          // not be read after this call.
          const int16_t* corner = planes[p].open(rows, cols, flush_right, rng);
          ASSERT_NE(corner, nullptr);
          // The corner is the sample at (top, left), and both are zero or negative, so subtracting
          // them moves forward to the block's first sample. With top and left at -1 that is one
          // row down and one column right.
          sp[p] = corner - ptrdiff_t(rr.top) * planes[p].stride() - rr.left;
        }
        std::vector<int16_t> out[2] = {std::vector<int16_t>(size_t(w) * h),
                                       std::vector<int16_t>(size_t(w) * h)};
        int16_t* dp[2] = {out[0].data(), out[1].data()};
        const int mx = m.chroma ? 7 : 3, my = m.chroma ? 1 : 1;
        // A read beyond the rectangle ends the test process with a memory fault here instead of
        // failing an expectation.
        interp_test::call_member(m, kernel_set::portable, sp, dp, planes[0].stride(), w, mx, my, h);
        std::vector<int16_t> want(size_t(w) * h);
        // The model reads the same guarded plane, so it too has to stay inside the rectangle, and
        // the plane must not be reopened before this point.
        interp_model::block(flt, sp[0], planes[0].stride(), want.data(), w, w, h, m.mc_case, mx,
                            my);
        EXPECT_EQ(out[0], want) << interp_test::name_of(m) << " height " << h;
      }
    }
  }
}

}  // namespace
}  // namespace vuk
