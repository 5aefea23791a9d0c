/*
 * Runs the border functions on small planes and checks hand-computed samples, flat planes,
 * band-by-band extension and the limits of what gets written. Two tables, one per sample width,
 * list the plane functions with their border and kind, and generic lambdas run the same check over
 * every entry. Each check builds a test_plane, fills its interior, calls the function on one or
 * more bands and then inspects the borders. The surrounding sentinel samples reveal writes beyond
 * the bordered plane. The last test calls a row kernel directly, on edge rows whose side borders
 * it sets itself.
 */
#include "core/border.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

namespace vuk {
namespace {

constexpr int sentinel = 77;  // outside every footprint

// A plane with `border` samples around a w x h interior, inside a frame of
// sentinel samples that no border function may touch.
template <typename T>
struct test_plane {
  int32_t w, h, border, pitch;
  std::vector<T> data;
  // Points at interior sample (0, 0) inside data, so a copied test_plane would still point into
  // the source's storage. It is declared after pitch and data because its initializer uses both.
  T* origin;
  // Leaves 8 sentinel samples on each side and one sentinel row above and below. A 16 x 16 plane
  // with border 8 gets pitch 48, 34 rows and its origin at index 9 * 48 + 16 = 448.
  test_plane(int32_t w_, int32_t h_, int32_t border_)
      : w(w_),
        h(h_),
        border(border_),
        pitch(w_ + 2 * border_ + 16),
        data(size_t(pitch) * size_t(h_ + 2 * border_ + 2), T(sentinel)),
        origin(data.data() + (border_ + 1) * pitch + border_ + 8) {}
  // Negative coordinates, or ones past w and h, reach the borders and the sentinel frame.
  T& at(int32_t x, int32_t y) { return origin[y * pitch + x]; }
  T* row(int32_t y) { return origin + y * pitch; }
  // Sets the interior only, so a border sample that a function misses still holds the sentinel.
  void fill(const std::function<int(int32_t, int32_t)>& f) {
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) at(x, y) = T(f(x, y));
  }
  // True for the interior and its borders, and false for the sentinel samples around them.
  bool in_frame(int32_t x, int32_t y) const {
    return x >= -border && x < w + border && y >= -border && y < h + border;
  }
  // Samples of the sentinel frame (outside the bordered plane) all intact.
  bool frame_intact() const {
    // These ranges span every allocated sample: x covers one full pitch, and y includes both
    // sentinel rows.
    for (int32_t y = -border - 1; y <= h + border; ++y)
      for (int32_t x = -border - 8; x < pitch - border - 8; ++x)
        if (!in_frame(x, y) && origin[y * pitch + x] != T(sentinel)) return false;
    return true;
  }
};

template <typename T>
struct variant {
  const char* name;
  void (*fn)(T*, int32_t, int32_t, int32_t, int);
  int32_t border;
  // Selects the examples that apply: 1-2-1 smoothing when true, plain replication when false.
  bool smoothed;
};

const variant<int16_t> variants16[] = {
    {"pad_plane16_luma", pad_plane16_luma, 16, true},
    {"pad_plane16_chroma", pad_plane16_chroma, 8, true},
    {"pad_pyramid_plane16", pad_pyramid_plane16, 8, false},
};
const variant<uint8_t> variants8[] = {
    {"pad_plane8_luma", pad_plane8_luma, 16, true},
    {"pad_plane8_chroma", pad_plane8_chroma, 8, true},
};

struct probe {
  int32_t x, y, value;
};

struct example {
  const char* what;
  bool smoothed;  // which kind of extension it shows
  int max_value;  // examples beyond 255 run on 16-bit planes only
  std::function<int(int32_t, int32_t)> picture;
  std::vector<probe> probes;
};

TEST(Border, Examples) {
  // Probes assume a 16 x 16 plane, so x = 16 is the first sample of the right border. In the step
  // picture, row 4 gives (0 + 0 + 1600 + 2) >> 2 = 400 and row 5 gives (0 + 3200 + 1600 + 2) >> 2
  // = 1200. Above a row ending in 0, 16, x = 14 becomes 18 >> 2 = 4 and x = 15 becomes 50 >> 2 =
  // 12.
  const example examples[] = {
      {"vertical step at the left edge: rows above 0, from row 5 on 1600",
       true,
       1600,
       [](int32_t, int32_t y) { return y < 5 ? 0 : 1600; },
       {{-1, 4, 400}, {-1, 5, 1200}, {-1, 3, 0}, {-1, 6, 1600}, {16, 4, 400}, {16, 5, 1200}}},
      {"first row 100 over rows of 300",
       true,
       300,
       [](int32_t, int32_t y) { return y == 0 ? 100 : 300; },
       {{-1, 0, 150}, {-8, 0, 150}, {16, 0, 150}, {23, 0, 150}, {-1, 15, 300}}},
      {"last row 40 under rows of 200",
       true,
       200,
       [](int32_t, int32_t y) { return y == 15 ? 40 : 200; },
       {{-1, 15, 80}, {16, 15, 80}, {-1, 14, 160}}},
      {"rows above a first row 0 .. 0, 16",
       true,
       16,
       [](int32_t x, int32_t) { return x == 15 ? 16 : 0; },
       {{13, -1, 0},
        {14, -1, 4},
        {15, -1, 12},
        {16, -1, 16},
        {23, -8, 16},
        {14, -8, 4},
        {-8, -8, 0},
        {14, 16, 4},
        {15, 23, 12}}},
      {"replicated: rows copy outward, corners take the corner sample",
       false,
       255,
       [](int32_t x, int32_t y) { return 10 * x + y; },
       {{3, -8, 30},
        {3, -1, 30},
        {-8, -8, 0},
        {23, -8, 150},
        {-1, 7, 7},
        {19, 7, 157},
        {3, 23, 45},
        {-3, 23, 15},
        {23, 23, 165}}},
  };
  for (const example& e : examples) {
    // type_tag is a null pointer that is never read; its type alone tells the lambda which sample
    // type to use.
    auto run = [&](const auto& v, auto* type_tag) {
      using S = std::remove_pointer_t<decltype(type_tag)>;
      if (v.smoothed != e.smoothed || (sizeof(S) == 1 && e.max_value > 255)) return;
      SCOPED_TRACE(std::string(e.what) + " / " + v.name);
      test_plane<S> p(16, 16, v.border);
      p.fill(e.picture);
      v.fn(p.origin, p.w, p.h, p.pitch, band_whole);
      for (const probe& pr : e.probes) {
        if (!p.in_frame(pr.x, pr.y)) continue;  // beyond a chroma border
        EXPECT_EQ(int(p.at(pr.x, pr.y)), pr.value) << "at " << pr.x << "," << pr.y;
      }
      EXPECT_TRUE(p.frame_intact());
    };
    for (const auto& v : variants16) run(v, static_cast<int16_t*>(nullptr));
    for (const auto& v : variants8) run(v, static_cast<uint8_t*>(nullptr));
  }
}

// A constant plane stays constant, borders included, whether extended whole
// or band by band.
TEST(Border, FlatPlaneStaysFlat) {
  auto run = [](const auto& v, auto* type_tag, std::initializer_list<int> values) {
    using S = std::remove_pointer_t<decltype(type_tag)>;
    for (int value : values) {
      for (bool banded : {false, true}) {
        SCOPED_TRACE(std::string(v.name) + " value " + std::to_string(value) +
                     (banded ? " banded" : ""));
        test_plane<S> p(32, 24, v.border);
        p.fill([value](int32_t, int32_t) { return value; });
        // Calls the bands from bottom to top, so each one is extended before the band above it.
        if (banded) {
          v.fn(p.row(16), p.w, 8, p.pitch, band_bottom);
          v.fn(p.row(8), p.w, 8, p.pitch, band_middle);
          v.fn(p.row(0), p.w, 8, p.pitch, band_top);
        } else {
          v.fn(p.origin, p.w, p.h, p.pitch, band_whole);
        }
        for (int32_t y = -v.border; y < p.h + v.border; ++y)
          for (int32_t x = -v.border; x < p.w + v.border; ++x) {
            ASSERT_EQ(int(p.at(x, y)), value) << x << "," << y;
          }
        EXPECT_TRUE(p.frame_intact());
      }
    }
  };
  // 8191 is the largest value that survives the 16-bit sums: 4 * 8191 + 2 = 32766 still fits,
  // while 8192 would clip and come out as 8191. Negative values hold too, since (-1200 + 2) >> 2
  // rounds down to -300.
  for (const auto& v : variants16)
    run(v, static_cast<int16_t*>(nullptr), {0, 1, 2048, 4095, -300, 8191});
  for (const auto& v : variants8) run(v, static_cast<uint8_t*>(nullptr), {0, 1, 128, 255});
}

// Bands read only the edge samples of their neighbours, so extending a
// plane band by band (in any order) equals extending it whole.
TEST(Border, BandsMatchTheWholePlane) {
  // The fixed seed makes the planes the same on every run.
  std::mt19937 rng(11);
  auto run = [&rng](const auto& v, auto* type_tag, int max_value) {
    using S = std::remove_pointer_t<decltype(type_tag)>;
    SCOPED_TRACE(v.name);
    test_plane<S> whole(40, 48, v.border), banded(40, 48, v.border);
    whole.fill([&](int32_t, int32_t) { return int(rng() % uint32_t(max_value + 1)); });
    // Taken before any extension, so both planes start with equal interiors and sentinel borders.
    // The sizes match, so the samples go into the existing storage and banded.origin stays usable.
    banded.data = whole.data;
    v.fn(whole.origin, whole.w, whole.h, whole.pitch, band_whole);
    v.fn(banded.row(32), banded.w, 16, banded.pitch, band_bottom);
    v.fn(banded.row(0), banded.w, 16, banded.pitch, band_top);
    // The middle band runs last, when the side borders of both neighbours are already filled; the
    // result must not depend on them.
    v.fn(banded.row(16), banded.w, 16, banded.pitch, band_middle);
    EXPECT_EQ(whole.data, banded.data);
  };
  for (const auto& v : variants16) run(v, static_cast<int16_t*>(nullptr), 4095);
  for (const auto& v : variants8) run(v, static_cast<uint8_t*>(nullptr), 255);
}

// Flag 3 writes only the left and right borders of its own rows; flags
// outside 0..3 write nothing.
TEST(Border, BandFlagsLimitTheFootprint) {
  auto run = [](const auto& v, auto* type_tag) {
    using S = std::remove_pointer_t<decltype(type_tag)>;
    for (int band : {int(band_middle), 4, 7, -1}) {
      SCOPED_TRACE(std::string(v.name) + " band " + std::to_string(band));
      test_plane<S> p(24, 32, v.border);
      // The gradient keeps expected borders away from the sentinel 77: in rows 8 to 15 the left
      // border runs from 40 to 75 and the right from 109 to 144. The largest sample, 69 + 155 =
      // 224, still fits in 8 bits.
      p.fill([](int32_t x, int32_t y) { return 3 * x + 5 * y; });
      const std::vector<S> before = p.data;
      v.fn(p.row(8), p.w, 8, p.pitch, band);
      for (int32_t y = -p.border - 1; y <= p.h + p.border; ++y)
        for (int32_t x = -p.border - 8; x < p.pitch - p.border - 8; ++x) {
          const size_t i = size_t(p.origin + y * p.pitch + x - p.data.data());
          const bool may_change =
              band == band_middle && y >= 8 && y < 16 && p.in_frame(x, y) && (x < 0 || x >= p.w);
          if (may_change) {
            // Shows only that the sample was written; the examples check values.
            ASSERT_NE(p.data[i], S(sentinel)) << x << "," << y;
          } else {
            ASSERT_EQ(p.data[i], before[i]) << x << "," << y;
          }
        }
    }
  };
  for (const auto& v : variants16) run(v, static_cast<int16_t*>(nullptr));
  for (const auto& v : variants8) run(v, static_cast<uint8_t*>(nullptr));
}

// The row kernels on their own: the rows beyond an edge row whose borders
// hold other values than its edge samples.
TEST(Border, RowKernelSmoothsAlongTheRow) {
  test_plane<int16_t> p(8, 2, 8);
  for (int32_t x = -8; x < 16; ++x) p.at(x, 0) = int16_t(x == -8 ? 400 : (x == 15 ? -400 : 0));
  // The pointer is at x = 0, but the span of 24 covers both borders of 8 as well as the interior,
  // and the negative step writes rows -1 to -8.
  pad_plane16_chroma_rows(p.row(0), 24, -p.pitch, 8);
  EXPECT_EQ(p.at(-8, -1), 300);  // (3 * 400 + 0 + 2) >> 2
  EXPECT_EQ(p.at(-7, -8), 100);  // (400 + 0 + 0 + 2) >> 2
  EXPECT_EQ(p.at(-6, -3), 0);
  // The right shift rounds towards minus infinity: (-400 + 2) >> 2 is -99.5 rounded down to -100.
  EXPECT_EQ(p.at(14, -5), -100);
  EXPECT_EQ(p.at(15, -8), -300);
  EXPECT_TRUE(p.frame_intact());
  // Saturation at the 16-bit limits: the sum clips before the shift.
  for (int32_t x = -8; x < 16; ++x) p.at(x, 1) = 32767;
  pad_plane16_chroma_rows(p.row(1), 24, p.pitch, 8);
  EXPECT_EQ(p.at(0, 2), 8191);
  EXPECT_EQ(p.at(15, 9), 8191);
}

}  // namespace
}  // namespace vuk
