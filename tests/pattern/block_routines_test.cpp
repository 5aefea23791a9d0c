#include "pattern/block_routines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <vector>

namespace vuk {
namespace {

// Blocks inside larger planes: the destination keeps a canary around the
// block, the source holds extremes and ordinary samples.
constexpr int pitch = 24;
constexpr int rows = 8;
constexpr int16_t canary = 0x1357;
constexpr int top = 2, left = 3;

struct routine_case {
  const char* name;
  int width, height;
  std::function<void(const int16_t* src, int16_t* dst, int32_t src_pitch, int32_t dst_pitch)> run;
  std::function<int32_t(int32_t src)> want;  // from the source sample
};

int16_t source_sample(int r, int q) {
  const int16_t v[7] = {-32768, -32767, -1, 0, 1, 32766, 32767};
  return static_cast<int16_t>((r * 5 + q) % 9 < 7 ? v[(r * 5 + q) % 9] : 1000 * (q - r));
}

int32_t sat(int32_t v) { return std::clamp(v, -32768, 32767); }

TEST(BlockRoutines, FootprintAndSaturation) {
  const int16_t v = 20000, w = -20000;
  const routine_case cases[] = {
      {"add_block_16x4", 16, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_block_16x4(s, d, sp, dp, v); },
       [&](int32_t x) { return sat(x + v); }},
      {"add_block_8x4", 8, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_block_8x4(s, d, sp, dp, w); },
       [&](int32_t x) { return sat(x + w); }},
      {"add_block_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { add_block_4x4(s, d, sp, dp, v); },
       [&](int32_t x) { return sat(x + v); }},
      {"diff_block_16x4", 16, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_16x4(s, d, sp, dp, w); },
       [&](int32_t x) { return sat(w - x); }},
      {"diff_block_8x4", 8, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_8x4(s, d, sp, dp, v); },
       [&](int32_t x) { return sat(v - x); }},
      {"diff_block_4x4", 4, 4,
       [&](auto s, auto d, auto sp, auto dp) { diff_block_4x4(s, d, sp, dp, w); },
       [&](int32_t x) { return sat(w - x); }},
      {"copy_block_16x4", 16, 4,
       [](auto s, auto d, auto sp, auto dp) { copy_block_16x4(s, d, sp, dp); },
       [](int32_t x) { return x; }},
      {"copy_block_8x4", 8, 4,
       [](auto s, auto d, auto sp, auto dp) { copy_block_8x4(s, d, sp, dp); },
       [](int32_t x) { return x; }},
      {"fill_block_16x4", 16, 4, [&](auto, auto d, auto, auto dp) { fill_block_16x4(d, dp, w); },
       [&](int32_t) { return w; }},
  };
  for (const routine_case& c : cases) {
    SCOPED_TRACE(c.name);
    // The source at a different pitch from the destination.
    std::vector<int16_t> src(size_t(rows) * (pitch + 8));
    for (int r = 0; r < rows; ++r)
      for (int q = 0; q < pitch + 8; ++q) src[size_t(r) * (pitch + 8) + q] = source_sample(r, q);
    std::vector<int16_t> dst(size_t(rows) * pitch, canary);
    c.run(src.data() + top * (pitch + 8) + left, dst.data() + top * pitch + left, pitch + 8, pitch);
    for (int r = 0; r < rows; ++r)
      for (int q = 0; q < pitch; ++q) {
        const bool inside = r >= top && r < top + c.height && q >= left && q < left + c.width;
        const int32_t want = inside ? c.want(source_sample(r, q)) : canary;
        EXPECT_EQ(dst[size_t(r) * pitch + q], want) << r << "," << q;
      }
  }
}

TEST(BlockRoutines, FillEntries8x8) {
  std::vector<uint16_t> map(size_t(12) * 16, 0x1111);
  fill_block_8x8(map.data() + 2 * 16 + 3, 16, 0xC106);
  for (int r = 0; r < 12; ++r)
    for (int q = 0; q < 16; ++q) {
      const bool inside = r >= 2 && r < 10 && q >= 3 && q < 11;
      EXPECT_EQ(map[size_t(r) * 16 + q], inside ? 0xC106 : 0x1111) << r << "," << q;
    }
}

}  // namespace
}  // namespace vuk
