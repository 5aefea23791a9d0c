/*
 * Checks the block routines against plain scalar expectations. Each int16_t case pairs a routine
 * with a formula for the value it should store, and check_routine runs it on a block inside larger
 * planes, then compares the whole destination, so wrong values and stray writes both show up. The
 * 16-bit 8x8 fill has its own test with the same kind of guard area.
 */
#include "pattern/block_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace vuk {
namespace {

// Blocks inside larger planes: the destination keeps a canary around the
// block, the source holds extremes and ordinary samples at another pitch.
constexpr int pitch = 24;
// Differs from the destination pitch so that mixing up the two is visible: the second block row
// starts at source index 99, while stepping by 24 would land on index 91, which holds another
// sample.
constexpr int src_pitch = pitch + 8;
constexpr int rows = 8;
constexpr int16_t canary = 0x1357;
// With 8 rows and a pitch of 24, a 16x4 block covers rows 2 to 5 and columns 3 to 18, leaving
// canaries on all four sides. A case must keep height within 6 and width within 21 to stay inside
// the destination.
constexpr int top = 2, left = 3;

using routine = std::function<void(const int16_t* src, int16_t* dst, int32_t sp, int32_t dp)>;

struct routine_case {
  const char* name;
  int width, height;
  routine run;
  // What the routine stores at (r, q) of the block over the source sample s.
  std::function<int32_t(int32_t s, int r, int q)> want;
};

// Depends only on the position, so expectations recompute a sample instead of reading it back. At
// (2, 3) the index is 13 % 9 = 4, giving 1; at (2, 6) it is 7, past the table, giving 1000 * 4 =
// 4000.
int16_t source_sample(int r, int q) {
  const int16_t v[7] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  return static_cast<int16_t>((r * 5 + q) % 9 < 7 ? v[(r * 5 + q) % 9] : 1000 * (q - r));
}

// Takes the 32-bit result, so the sum or difference must be formed before narrowing: 20000 + 32767
// = 52767 becomes 32767.
int32_t sat(int32_t v) { return std::clamp(v, -32768, 32767); }

void check_routine(const routine_case& c) {
  SCOPED_TRACE(c.name);
  std::vector<int16_t> src(size_t(rows) * src_pitch);
  for (int r = 0; r < rows; ++r)
    for (int q = 0; q < src_pitch; ++q) src[size_t(r) * src_pitch + q] = source_sample(r, q);
  std::vector<int16_t> dst(size_t(rows) * pitch, canary);
  c.run(src.data() + top * src_pitch + left, dst.data() + top * pitch + left, src_pitch, pitch);
  for (int r = 0; r < rows; ++r)
    for (int q = 0; q < pitch; ++q) {
      const bool inside = r >= top && r < top + c.height && q >= left && q < left + c.width;
      // The formula is called only inside the block, because some index a four-entry array with r
      // or q. Both planes use the same top and left, so one (r, q) names the matching source
      // sample.
      const int32_t want = inside ? c.want(source_sample(r, q), r - top, q - left) : canary;
      EXPECT_EQ(dst[size_t(r) * pitch + q], want) << r << "," << q;
    }
}

// Flat blocks: sums and differences with a value saturate.
TEST(BlockRoutines, FlatBlocks) {
  const int16_t v = 20000, w = -20000;
  // The inner lambda copies x, since it is called after this parameter is gone.
  auto plus = [](int16_t x) { return [x](int32_t s, int, int) { return sat(s + x); }; };
  // The sample is subtracted from the value, not the reverse: 20000 - (-32768) saturates to 32767.
  auto minus = [](int16_t x) { return [x](int32_t s, int, int) { return sat(x - s); }; };
  const routine_case cases[] = {
      {"add_block_16x4", 16, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_block_16x4(s, d, sp, dp, v); }, plus(v)},
      {"add_block_8x4", 8, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_block_8x4(s, d, sp, dp, w); }, plus(w)},
      {"add_block_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_block_4x4(s, d, sp, dp, v); }, plus(v)},
      {"add_block_8x2", 8, 2,
       [&](auto s, auto d, auto sp, auto dp) { add_block_8x2(s, d, sp, dp, w); }, plus(w)},
      {"diff_block_16x4", 16, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_16x4(s, d, sp, dp, w); }, minus(w)},
      {"diff_block_8x4", 8, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_8x4(s, d, sp, dp, v); }, minus(v)},
      {"diff_block_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_4x4(s, d, sp, dp, w); }, minus(w)},
      {"diff_block_8x2", 8, 2,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_8x2(s, d, sp, dp, v); }, minus(v)},
      {"copy_block_16x4", 16, 4,
       [](auto s, auto d, auto sp, auto dp) { copy_block_16x4(s, d, sp, dp); },
       [](int32_t s, int, int) { return s; }},
      {"copy_block_8x4", 8, 4,
       [](auto s, auto d, auto sp, auto dp) { copy_block_8x4(s, d, sp, dp); },
       [](int32_t s, int, int) { return s; }},
      {"fill_block_16x4", 16, 4, [&](auto, auto d, auto, auto dp) { fill_block_16x4(d, dp, w); },
       [&](int32_t, int, int) { return w; }},
  };
  for (const routine_case& c : cases) check_routine(c);
}

// The tiles: the 4x4 DiagR / DiagL blocks of (a, b) with their mid value,
// and the one-sample stripes, combined with the source and saturated.
TEST(BlockRoutines, Tiles) {
  // The sum is -21999, and the shift rounds down to -11000 where a division by 2 would give
  // -10999.
  const int16_t a = 9000, b = -31000;  // mid value (a + b + 1) >> 1 = -11000
  const int16_t p[4] = {32767, -5, 7, -32768};
  // Row 0 reads a, a, a, mid and row 3 reads mid, b, b, b; diag_l instead has its mid values where
  // r equals q, with b to the right.
  auto diag_r = [&](int r, int q) -> int32_t { return r + q < 3 ? a : r + q == 3 ? -11000 : b; };
  auto diag_l = [&](int r, int q) -> int32_t { return r > q ? a : r == q ? -11000 : b; };
  // The column picks the entry here and the row does in gor4; four distinct entries expose a
  // transposed or reversed tile.
  auto vert4 = [&](int, int q) -> int32_t { return p[q]; };
  auto gor4 = [&](int r, int) -> int32_t { return p[r]; };
  auto plus = [](auto tile) {
    return [tile](int32_t s, int r, int q) { return sat(s + tile(r, q)); };
  };
  auto minus = [](auto tile) {
    return [tile](int32_t s, int r, int q) { return sat(tile(r, q) - s); };
  };
  const routine_case cases[] = {
      {"add_diag_r_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_diag_r_tile_4x4(s, d, sp, dp, a, b); },
       plus(diag_r)},
      {"add_diag_l_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_diag_l_tile_4x4(s, d, sp, dp, a, b); },
       plus(diag_l)},
      {"diff_diag_r_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_diag_r_tile_4x4(s, d, sp, dp, a, b); },
       minus(diag_r)},
      {"diff_diag_l_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_diag_l_tile_4x4(s, d, sp, dp, a, b); },
       minus(diag_l)},
      {"add_vert4_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_vert4_tile_4x4(s, d, sp, dp, p); }, plus(vert4)},
      {"add_gor4_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_gor4_tile_4x4(s, d, sp, dp, p); }, plus(gor4)},
      {"diff_vert4_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_vert4_tile_4x4(s, d, sp, dp, p); },
       minus(vert4)},
      {"diff_gor4_tile_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_gor4_tile_4x4(s, d, sp, dp, p); }, minus(gor4)},
  };
  for (const routine_case& c : cases) check_routine(c);
}

TEST(BlockRoutines, FillEntries8x8) {
  std::vector<uint16_t> map(size_t(12) * 16, 0x1111);
  // The block starts at row 2, column 3 of a 12x16 map. The fill value has its top bit set and
  // unequal bytes, so a sign-extended or byte-swapped entry would not match.
  fill_block_8x8(map.data() + 2 * 16 + 3, 16, 0xC106);
  for (int r = 0; r < 12; ++r)
    for (int q = 0; q < 16; ++q) {
      const bool inside = r >= 2 && r < 10 && q >= 3 && q < 11;
      EXPECT_EQ(map[size_t(r) * 16 + q], inside ? 0xC106 : 0x1111) << r << "," << q;
    }
}

}  // namespace
}  // namespace vuk
