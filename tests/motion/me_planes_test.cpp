// The motion-search planes: the SIMD-only base-plane and chroma builders
// against a scalar model, the worked examples, the band drivers on a frame
// pool (band independence, barrier counts, the planes each mode leaves
// alone) and the idempotence of the 16-bit borders: a reference bordered by
// the plain border extension comes out of the builders unchanged.
#include "motion/me_planes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/border.h"
#include "core/frame_pool.h"
#include "core/geometry.h"
#include "motion/subsample_planes.h"
#include "tests/motion/me_planes_rig.h"

namespace {

using namespace vuk;
using namespace testing_rig;

uint8_t to_8bit(int32_t v) {
  return static_cast<uint8_t>(std::clamp(std::min(v + 8, 32767) >> 4, 0, 255));
}
int32_t sat16(int32_t v) { return std::clamp(v, -32768, 32767); }

// --- Scalar model of the luma base planes
// -------------------------------------

// Level 1 of a whole picture (W x H at pitch p), mirrored at its edges.
std::vector<int16_t> model_level1(const int16_t* s, int32_t w, int32_t h, ptrdiff_t p) {
  const auto row = [&](int32_t i) { return s + (i < 0 ? -1 - i : i >= h ? 2 * h - 1 - i : i) * p; };
  std::vector<int16_t> out(static_cast<size_t>(w / 2) * (h / 2));
  std::vector<int32_t> u(w + 16);
  for (int32_t j = 0; j < h / 2; ++j) {
    for (int32_t c = 0; c < w; ++c) {
      const int32_t s1 = sat16(row(2 * j - 2)[c] + row(2 * j + 3)[c]);
      const int32_t s2 = sat16(row(2 * j - 1)[c] + row(2 * j + 2)[c]);
      const int32_t s3 = sat16(row(2 * j)[c] + row(2 * j + 1)[c]);
      u[c + 8] = sat16((-19 * s1 + 32 * s2 + 115 * s3 + 64) >> 7);
    }
    for (int k = 0; k < 8; ++k) {
      u[7 - k] = u[8 + k];
      u[w + 8 + k] = u[w + 7 - k];
    }
    for (int32_t i = 0; i < w / 2; ++i) {
      const int32_t* v = &u[2 * i + 8];
      out[j * (w / 2) + i] = static_cast<int16_t>(sat16(
          (-19 * v[-2] + 32 * v[-1] + 115 * v[0] + 115 * v[1] + 32 * v[2] - 19 * v[3] + 4096) >>
          13));
    }
  }
  return out;
}

struct sample_case {
  const char* name;
  std::function<int16_t(std::mt19937&)> value;
};

const sample_case sample_cases[] = {
    {"12-bit", [](std::mt19937& r) { return static_cast<int16_t>(r() % 4096); }},
    {"in range",
     [](std::mt19937& r) {
       return static_cast<int16_t>(static_cast<int32_t>(r() % 12288) - 4096);
     }},
    {"extreme",
     [](std::mt19937& r) {
       const uint32_t k = r() % 4;
       return static_cast<int16_t>(k == 0   ? -32768
                                   : k == 1 ? 32767
                                            : static_cast<int32_t>(r() % 65536) - 32768);
     }},
};

// --- Tests ------------------------------------------------------------------

TEST(MePlanes, EightBitConversion) {
  struct conv_case {
    int16_t v;
    uint8_t expected;
  };
  const conv_case cases[] = {{-9, 0},     {-8, 0},     {7, 0},       {8, 1},     {40, 3},
                             {4087, 255}, {4088, 255}, {32767, 255}, {-32768, 0}};
  for (const conv_case& c : cases) {
    plane_fixture f(64, 48, 1);
    f.fill([&](int, int, int) { return c.v; });
    f.pad_plain();
    run_driver(f, driver::hpel);
    run_driver(f, driver::chroma);
    for (int y : {-16, 0, 47, 63})
      for (int x : {-16, 0, 63, 79})
        EXPECT_EQ(f.ref().me_luma[0][y * f.pitch(0) + x], c.expected) << c.v;
    for (int k = 0; k < 2; ++k)
      EXPECT_EQ(f.ref().me_chroma[k][0][-8 * f.pitch(1) - 8], c.expected) << c.v;
  }
}

// Row 0 at 4096 (rows above the picture mirror rows 0 and 1) gives 147 and
// -19 in level-1 rows 0 and 1; the same row at 2j inside gives 115 in row j.
TEST(MePlanes, LevelOneImpulses) {
  for (int impulse_row : {0, 8, 22}) {
    plane_fixture f(64, 48, 1);
    f.fill([&](int p, int y, int) -> int16_t { return p == 0 && y == impulse_row ? 4096 : 0; });
    run_driver(f, driver::qpel);
    const int16_t* level1 = f.ref().planes[plane_luma][1];
    const ptrdiff_t p1 = f.rig[0].luma_pitch[1];
    if (impulse_row == 0) {
      EXPECT_EQ(level1[5], 147);
      EXPECT_EQ(level1[p1 + 5], -19);
    } else {
      EXPECT_EQ(level1[impulse_row / 2 * p1 + 5], 115);
    }
  }
}

TEST(MePlanes, LeftSideBorder) {
  plane_fixture f(64, 48, 1);
  f.fill([](int p, int y, int x) -> int16_t {
    if (p != 0 || x != 0) return 0;
    return y == 9 ? 100 : y == 10 ? 200 : y == 11 ? 400 : 0;
  });
  run_driver(f, driver::hpel);
  for (int x = -16; x < 0; ++x) {
    EXPECT_EQ(f.at(0, 10, x), 225);
    EXPECT_EQ(f.ref().me_luma[0][10 * f.pitch(0) + x], 14);
  }
}

// The SIMD-only builder against the model: plane 0 is the conversion of the
// plainly bordered plane (interior and borders), level 1 the model's.
TEST(MePlanes, LumaBaseBuilderMatchesTheModel) {
  for (const sample_case& sc : sample_cases)
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(sc.name) + " T " + std::to_string(threads));
      plane_fixture f(96, 48, threads);
      std::mt19937 rng(7);
      f.fill([&](int, int, int) { return sc.value(rng); });
      // The expected 16-bit plane, borders included.
      plane_fixture expected(96, 48, 1);
      expected.copy_from(f);
      expected.pad_plain();
      run_driver(f, driver::qpel);
      const std::vector<int16_t> level1 = model_level1(&expected.at(0, 0, 0), 96, 48, f.pitch(0));
      const ptrdiff_t p0 = f.pitch(0), p1 = f.rig[0].luma_pitch[1];
      for (int y = -16; y < 48 + 16; ++y)
        for (int x = -16; x < 96 + 16; ++x) {
          ASSERT_EQ(f.at(0, y, x), expected.at(0, y, x)) << y << "," << x;
          ASSERT_EQ(f.ref().me_luma[0][y * p0 + x], to_8bit(expected.at(0, y, x))) << y << "," << x;
        }
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 48; ++x)
          ASSERT_EQ(f.ref().planes[plane_luma][1][y * p1 + x], level1[y * 48 + x]) << y << "," << x;
    }
}

TEST(MePlanes, ChromaConversionMatchesTheModel) {
  for (const sample_case& sc : sample_cases)
    for (int32_t threads : {1, 3}) {
      SCOPED_TRACE(std::string(sc.name) + " T " + std::to_string(threads));
      plane_fixture f(96, 48, threads);
      std::mt19937 rng(11);
      f.fill([&](int, int, int) { return sc.value(rng); });
      plane_fixture expected(96, 48, 1);
      expected.copy_from(f);
      expected.pad_plain();
      run_driver(f, driver::chroma);
      for (int p : {plane_cr, plane_cb})
        for (int y = -8; y < 24 + 8; ++y)
          for (int x = -8; x < 48 + 8; ++x) {
            ASSERT_EQ(f.at(p, y, x), expected.at(p, y, x)) << p << " " << y << "," << x;
            ASSERT_EQ(f.ref().me_chroma[p - plane_cr][0][y * f.pitch(p) + x],
                      to_8bit(expected.at(p, y, x)))
                << p << " " << y << "," << x;
          }
    }
}

TEST(MePlanes, DriversPassTheirBarriers) {
  struct barrier_case {
    driver d;
    uint64_t waits;
  };
  for (const barrier_case& c : {barrier_case{driver::qpel, 3}, barrier_case{driver::hpel, 3},
                                barrier_case{driver::chroma, 4}})
    for (int32_t threads : {1, 3}) {
      plane_fixture f(64, 48, threads);
      const std::vector<uint64_t> waits = run_driver(f, c.d);
      ASSERT_EQ(waits.size(), static_cast<size_t>(threads));
      for (uint64_t w : waits) EXPECT_EQ(w, c.waits) << static_cast<int>(c.d);
    }
}

// The planes do not depend on the band split (T = 3 over three macroblock
// rows gives bands of one row each), and a plainly bordered reference keeps
// every 16-bit sample, borders included; the pool's margins stay zero.
TEST(MePlanes, BandIndependentAndIdempotent) {
  struct drive_case {
    int32_t me_mode;
    bool qpel, chroma;
  };
  const drive_case drives[] = {
      {0, true, true}, {5, true, false}, {2, false, true}, {7, false, false}};
  for (const sample_case& sc : sample_cases)
    for (const drive_case& d : drives) {
      SCOPED_TRACE(std::string(sc.name) + " mode " + std::to_string(d.me_mode) +
                   (d.qpel ? " qpel" : " hpel") + (d.chroma ? " chroma" : ""));
      std::vector<uint8_t> results[2];
      for (int32_t threads : {1, 3}) {
        plane_fixture f(80, 48, threads);
        std::mt19937 rng(3);
        f.fill([&](int, int, int) { return sc.value(rng); });
        f.pad_plain();
        set_mode(f, d.me_mode);
        // The 16-bit level-0 planes and the margins before the run.
        plane_fixture before(80, 48, 1);
        before.copy_from(f);
        run_driver(f, d.qpel ? driver::qpel : driver::hpel);
        if (d.chroma) run_driver(f, driver::chroma);
        for (int p = 0; p < 3; ++p)
          for (int y = -f.border(p); y < f.plane_height(p) + f.border(p); ++y)
            for (int x = -f.border(p); x < f.plane_width(p) + f.border(p); ++x)
              ASSERT_EQ(f.at(p, y, x), before.at(p, y, x)) << p << " " << y << "," << x;
        results[threads == 1 ? 0 : 1] = f.contents();
      }
      EXPECT_TRUE(results[0] == results[1]) << "the band split changed a plane";
    }
}

// The drivers' phase planes are the sub-sample kernels' on the whole
// picture with the 8-bit border extension; in half-sample mode the
// quarter-sample planes keep what they held.
TEST(MePlanes, PhasePlanesAreTheKernelsAndHalfSampleModeLeavesTheOthers) {
  for (bool qpel : {true, false}) {
    plane_fixture f(64, 48, 1);
    std::mt19937 rng(5);
    f.fill([&](int, int, int) { return static_cast<int16_t>(rng() % 4096); });
    f.pad_plain();
    set_mode(f, 6);
    // Markers in every luma phase plane's band.
    for (int k = 1; k < 16; ++k)
      for (int y = -16; y < 64; ++y)
        std::fill_n(f.ref().me_luma[k] + y * f.pitch(0) - 16, 96, static_cast<uint8_t>(0x40 + k));
    plane_fixture expected(64, 48, 1);
    expected.copy_from(f);
    run_driver(f, qpel ? driver::qpel : driver::hpel);
    std::vector<int16_t> scratch(8 * f.pitch(0));
    (qpel ? me_luma_qpel_planes_sse4 : me_luma_halfpel_planes_sse4)(
        &expected.at(0, 0, 0), expected.ref().me_luma, 64, 0, 24, f.pitch(0), scratch.data());
    for (int k = 1; k < 16; ++k) {
      const bool built = qpel || k == 2 || k == 8 || k == 10;
      if (built) pad_plane8_luma(expected.ref().me_luma[k], 64, 48, f.pitch(0), band_whole);
      for (int y = -16; y < 64; ++y)
        for (int x = -16; x < 80; ++x)
          ASSERT_EQ(f.ref().me_luma[k][y * f.pitch(0) + x],
                    expected.ref().me_luma[k][y * f.pitch(0) + x])
              << k << " " << y << "," << x;
    }
  }
}

}  // namespace
