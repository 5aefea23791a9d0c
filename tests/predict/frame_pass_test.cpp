#include "predict/frame_pass.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <random>
#include <vector>

#include "core/border.h"
#include "core/frame_pool.h"
#include "core/geometry.h"
#include "frame_test_util.h"

namespace vuk {
namespace {

using predtest::block_motion;
using predtest::block_rect;
using predtest::fill_random_maps;
using predtest::frame_rig;
using predtest::random_motion;

struct size_case {
  int32_t width, height;
};

constexpr int16_t sentinel_a = 23130;
constexpr int16_t sentinel_b = -23131;

// Every picture sample is written: two sentinel fills give the same picture.
// The same picture comes out on every thread count, every thread passes
// three barriers, and small vectors never meet the clamp.
class RandomMaps : public ::testing::TestWithParam<size_case> {};

TEST_P(RandomMaps, EveryPictureSampleWrittenAndTheSameOnEveryThreadCount) {
  const size_case s = GetParam();
  for (int32_t selector : {0, 1}) {
    SCOPED_TRACE(selector);
    std::mt19937 rng(static_cast<uint32_t>(s.width * 7 + s.height + selector));
    frame_rig rig(s.width, s.height, selector, 4);
    rig.fill_refs(rng, 0, 4095);
    fill_random_maps(rig.maps, s.width, s.height, rng, 0.5, random_motion(rng, 40, 4));

    rig.fill_out(sentinel_a);
    rig.run(1);
    const auto want = rig.pictures();
    EXPECT_EQ(rig.waits[0], 3u);
    EXPECT_EQ(rig.ctx[0].clamp_count, 0u);
    rig.fill_out(sentinel_b);
    rig.run(1);
    EXPECT_EQ(rig.pictures(), want);

    const int32_t rows = s.height / 16;
    for (int32_t t : {2, 3, rows / 2}) {
      if (t < 2 || rows / t < 2) continue;
      SCOPED_TRACE(t);
      rig.fill_out(static_cast<int16_t>(sentinel_b + t));
      rig.run(t);
      EXPECT_EQ(rig.pictures(), want);
      for (int32_t i = 0; i < t; ++i) {
        EXPECT_EQ(rig.waits[static_cast<size_t>(i)], 3u) << i;
        EXPECT_EQ(rig.ctx[i].clamp_count, 0u) << i;
      }
    }
  }
}

// Counting kernels and blends, each thread adding its own power of four:
// every picture sample is written by exactly one thread, once or (where the
// gap strips' rules overlap, always with one unit's motion) twice, and the
// same samples take two writes on every thread count.
TEST_P(RandomMaps, EveryPictureSampleIsWrittenByOneThread) {
  const size_case s = GetParam();
  std::mt19937 rng(static_cast<uint32_t>(s.width + s.height));
  frame_rig rig(s.width, s.height, 0, 4);
  for (double split : {0.3, 0.7}) {
    SCOPED_TRACE(split);
    fill_random_maps(rig.maps, s.width, s.height, rng, split, random_motion(rng, 40, 4));
    std::array<std::vector<bool>, 3> twice_on_one;
    for (int32_t t : {1, 2, s.height / 32}) {
      if (t < 1 || s.height / 16 / t < 2) continue;
      SCOPED_TRACE(t);
      rig.fill_out(0);
      predtest::counted_planes() = {&rig.out.plane[0], &rig.out.plane[1], &rig.out.plane[2]};
      rig.run(t, predtest::counting_set());
      predtest::counted_planes() = {};
      predtest::count_tag() = 1;
      for (int k = 0; k < 3; ++k) {
        const std::vector<int16_t> pic = rig.picture(k);
        const int32_t pw = k ? s.width / 2 : s.width;
        std::vector<bool> twice(pic.size());
        for (size_t i = 0; i < pic.size(); ++i) {
          const auto v = static_cast<uint16_t>(pic[i]);
          ASSERT_TRUE(v != 0 && (v & (v - 1)) == 0)
              << v << " at plane " << k << " row " << i / static_cast<size_t>(pw) << " column "
              << i % static_cast<size_t>(pw);
          twice[i] = std::countr_zero(v) % 2 == 1;
        }
        if (t == 1)
          twice_on_one[static_cast<size_t>(k)] = twice;
        else
          EXPECT_EQ(twice, twice_on_one[static_cast<size_t>(k)]) << "plane " << k;
      }
    }
  }
}

// With vectors 0 and neighbouring blocks on different references, the plane
// an interpolation call reads names the unit whose motion it took: that unit
// must lie beside the rectangle predicted (within one sample, the picture
// edge standing in for what lies beyond it).
TEST(FramePass, EveryCallTakesTheMotionOfAUnitBesideItsRectangle) {
  constexpr int32_t w = 96, h = 80;
  for (double split : {0.0, 0.4, 0.8, 1.0}) {
    SCOPED_TRACE(split);
    std::mt19937 rng(static_cast<uint32_t>(split * 10));
    frame_rig rig(w, h, 0, 16);
    fill_random_maps(rig.maps, w, h, rng, split, [](const block_rect& b) {
      return block_motion{0, static_cast<uint8_t>((b.x / 4 * 7 + b.y / 4 * 3 + b.w) & 15)};
    });
    predtest::recorded().clear();
    rig.run(1, predtest::recording_set(0));
    ASSERT_FALSE(predtest::recorded().empty());
    const int32_t stride = rig.ctx[0].map_stride[0];
    for (const predtest::call& c : predtest::recorded()) {
      if (c.kind == predtest::call_kind::luma_blend || c.kind == predtest::call_kind::chroma_blend)
        continue;
      const int k = c.kind == predtest::call_kind::luma_mc ? 0 : 1;
      int ref = -1;
      for (size_t i = 0; i < rig.refs.size(); ++i)
        if (rig.refs[i]->plane[static_cast<size_t>(k)].holds(c.src[0])) ref = static_cast<int>(i);
      ASSERT_GE(ref, 0);
      const auto [row, col] =
          rig.refs[static_cast<size_t>(ref)]->plane[static_cast<size_t>(k)].place(c.src[0]);
      const int width = c.kind == predtest::call_kind::col1        ? 1
                        : c.kind == predtest::call_kind::chroma_mc ? mc_chroma_width[c.cls]
                                                                   : mc_luma_width[c.cls];
      const int s = k ? 2 : 1;
      const int32_t r0 = std::clamp(row * s - 1, 0, h - 1),
                    r1 = std::clamp((row + c.rows) * s, 0, h - 1);
      const int32_t c0 = std::clamp(col * s - 1, 0, w - 1),
                    c1 = std::clamp((col + width) * s, 0, w - 1);
      bool beside = false;
      for (int32_t ur = r0 / 4; ur <= r1 / 4; ++ur)
        for (int32_t uc = c0 / 4; uc <= c1 / 4; ++uc)
          beside |= rig.maps.reference_map[ur * stride + uc] == ref;
      EXPECT_TRUE(beside) << (k ? "chroma" : "luma") << " rows " << row << "+" << c.rows
                          << " columns " << col << "+" << width << " reference " << ref;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomMaps,
                         ::testing::Values(size_case{80, 128}, size_case{176, 144},
                                           size_case{1280, 720}, size_case{16, 64}));

// Luma has no limited blends: both sets predict it alike.
TEST(FramePass, PortableAndSimdLumaAgree) {
  std::vector<int16_t> luma[2];
  for (int32_t selector : {0, 1}) {
    std::mt19937 rng(99);
    frame_rig rig(176, 144, selector, 3);
    rig.fill_refs(rng, -8192, 8191);
    fill_random_maps(rig.maps, 176, 144, rng, 0.6, random_motion(rng, 200, 3));
    rig.fill_out(0);
    rig.run(2);
    luma[selector] = rig.picture(0);
  }
  EXPECT_EQ(luma[0], luma[1]);
}

// The list's entries, then entry 0 up to 16, chroma by position.
TEST(FramePass, ReferenceEntriesPastTheCountRepeatTheFirst) {
  for (int32_t count : {1, 5, 16}) {
    SCOPED_TRACE(count);
    std::mt19937 rng(5);
    frame_rig rig(64, 48, 0, count);
    fill_random_maps(rig.maps, 64, 48, rng, 0.3, random_motion(rng, 8, count));
    rig.run(1);
    for (int32_t i = 0; i < 16; ++i) {
      const frame_planes* f = rig.list.refs[i < count ? i : 0];
      EXPECT_EQ(rig.ctx[0].ref_luma[i], f->planes[plane_luma][0]) << i;
      EXPECT_EQ(rig.ctx[0].ref_chroma[0][i], f->planes[plane_cr][0]) << i;
      EXPECT_EQ(rig.ctx[0].ref_chroma[1][i], f->planes[plane_cb][0]) << i;
    }
  }
}

// Reference bytes beyond the count read entry 0 (what a damaged stream's
// maps may hold): same picture as with those bytes 0.
TEST(FramePass, ReferenceBytesPastTheCountReadTheFirstEntry) {
  std::vector<int16_t> pic[2];
  for (int pass = 0; pass < 2; ++pass) {
    std::mt19937 rng(8);
    frame_rig rig(64, 48, 0, 2);
    rig.fill_refs(rng, 0, 4095);
    std::mt19937 maps_rng(9);
    fill_random_maps(rig.maps, 64, 48, maps_rng, 0.5, [&](const block_rect& b) {
      return block_motion{pack_mv(b.x % 13 - 6, b.y % 11 - 5), static_cast<uint8_t>(pass ? 32 : 0)};
    });
    rig.fill_out(0);
    rig.run(1);
    pic[pass] = rig.picture(0);
  }
  EXPECT_EQ(pic[0], pic[1]);
}

// Map borders: columns -1 and n copy the edge units keeping split, top and
// bottom; rows -1 and m copy rows 0 and m - 1 over columns -1..n keeping
// split, left and right; vectors and references copy whole.
TEST(FramePass, MapBordersCopyTheEdgeUnitsWithTheirMasks) {
  std::mt19937 rng(17);
  frame_rig rig(80, 48, 0, 16);
  fill_random_maps(rig.maps, 80, 48, rng, 0.7, random_motion(rng, 900, 16));
  pred_context& c = rig.ctx[0];
  c.vector_map = rig.maps.vector_map;
  c.ref_map = rig.maps.reference_map;
  c.flag4_map = rig.maps.outline_map4;
  c.flag8_map = rig.maps.outline_map8;
  c.flag16_map = rig.maps.outline_map16;
  // Border units start with other contents.
  const block_map_geometry g = get_block_map_geometry(80, 48);
  for (int32_t j = -4; j < g.units_w + 4; ++j) {
    rig.maps.vector_map[-g.stride[0] + j] = 0xDEADBEEF;
    rig.maps.reference_map[g.units_h * g.stride[0] + j] = 0xEE;
  }
  extend_block_map_borders(&c);

  struct level {
    uint8_t* map;
    int32_t stride, n, m;
  };
  const level levels[3] = {{c.flag4_map, c.map_stride[0], 20, 12},
                           {c.flag8_map, c.map_stride[1], 10, 6},
                           {c.flag16_map, c.map_stride[2], 5, 3}};
  for (const level& l : levels) {
    auto at = [&](int32_t r, int32_t j) { return l.map[r * l.stride + j]; };
    for (int32_t r = 0; r < l.m; ++r) {
      EXPECT_EQ(at(r, -1), at(r, 0) & 21);
      EXPECT_EQ(at(r, l.n), at(r, l.n - 1) & 21);
    }
    for (int32_t j = 0; j < l.n; ++j) {
      EXPECT_EQ(at(-1, j), at(0, j) & 26);
      EXPECT_EQ(at(l.m, j), at(l.m - 1, j) & 26);
    }
    for (int32_t r : {-1, l.m})
      for (int32_t j : {-1, l.n})
        EXPECT_EQ(at(r, j), at(r == -1 ? 0 : l.m - 1, j == -1 ? 0 : l.n - 1) & 16);
  }
  const int32_t s = c.map_stride[0];
  for (int32_t r = -1; r <= 12; ++r)
    for (int32_t j = -1; j <= 20; ++j) {
      const int32_t rr = std::clamp(r, 0, 11), jj = std::clamp(j, 0, 19);
      EXPECT_EQ(c.vector_map[r * s + j], c.vector_map[rr * s + jj]);
      EXPECT_EQ(c.ref_map[r * s + j], c.ref_map[rr * s + jj]);
    }
}

// A pool laid out as one of the libraries lays it out, with slot pictures
// filled and bordered, and its memory in one allocation of exactly its size.
struct pool_rig {
  int32_t width, height;
  frame_pool pool{};
  std::vector<uint8_t> mem;

  pool_rig(int32_t w, int32_t h, int encoder_flag) : width(w), height(h) {
    const size_t size = frame_pool_size(&pool, w, h, encoder_flag, max_ref_slots);
    mem.resize(size + 63);
    uint8_t* base = mem.data();
    base += (64 - reinterpret_cast<uintptr_t>(base) % 64) % 64;
    layout_frame_pool(&pool, base, w, h, encoder_flag, max_ref_slots);
  }
  int32_t pitch(int k) const {
    return static_cast<int32_t>(k == 0 ? pool.list.luma_pitch : pool.list.chroma_pitch);
  }
  static int16_t* plane(frame_planes* f, int k) {
    return f->planes[k == 0 ? plane_luma : k == 1 ? plane_cr : plane_cb][0];
  }
  void fill_picture(frame_planes* f, std::mt19937& rng) {
    std::uniform_int_distribution<int> d(0, 4095);
    for (int k = 0; k < 3; ++k) {
      const int32_t w = k ? width / 2 : width, h = k ? height / 2 : height;
      for (int32_t r = 0; r < h; ++r)
        for (int32_t c = 0; c < w; ++c)
          plane(f, k)[r * pitch(k) + c] = static_cast<int16_t>(d(rng));
    }
  }
  void pad_whole(frame_planes* f) {
    pad_plane16_luma(plane(f, 0), width, height, pitch(0), band_whole);
    for (int k = 1; k < 3; ++k)
      pad_plane16_chroma(plane(f, k), width / 2, height / 2, pitch(k), band_whole);
  }
};

// Band by band equals the whole picture in one go, and the margins stay zero
// (the whole pool block compares equal).
TEST(FramePass, PadFrameBandEqualsTheWholePictureBorders) {
  for (int32_t t : {1, 2, 3, 4}) {
    SCOPED_TRACE(t);
    pool_rig a(96, 128, 0), b(96, 128, 0);
    std::mt19937 ra(3), rb(3);
    a.fill_picture(get_current_frame(&a.pool), ra);
    b.fill_picture(get_current_frame(&b.pool), rb);
    a.pad_whole(get_current_frame(&a.pool));
    std::vector<pred_context> ctx(max_threads);
    init_pred_context(ctx.data(), 96, 128, t, 0);
    for (int32_t i = t - 1; i >= 0; --i)
      pad_frame_band(&ctx[static_cast<size_t>(i)], get_current_frame(&b.pool));
    EXPECT_TRUE(std::equal(a.mem.begin(), a.mem.end(), b.mem.begin(), b.mem.end()));
  }
}

// Vectors at the encoder's reach: blocks touching a picture edge moved 10
// samples out (every fraction), on both pool layouts. The clamp never acts,
// and the picture does not depend on what lies past the borders.
TEST(FramePass, EncoderReachNeverMeetsTheClampOnEitherPoolLayout) {
  constexpr int32_t w = 96, h = 80;
  for (int encoder_flag : {1, 0}) {
    SCOPED_TRACE(encoder_flag);
    pool_rig p(w, h, encoder_flag);
    std::mt19937 rng(41);
    reference_list& list = p.pool.list;
    for (int i = 0; i < 4; ++i) {
      list.refs[i] = &p.pool.slots[i];
      p.fill_picture(list.refs[i], rng);
      p.pad_whole(list.refs[i]);
    }
    list.count = 4;
    std::vector<uint8_t> map_mem;
    block_maps_layout maps{};
    map_mem.resize(reinterpret_cast<uintptr_t>(layout_block_maps(&maps, w, h, nullptr)) + 64);
    layout_block_maps(&maps, w, h, map_mem.data());
    int turn = 0;
    // Out past each edge the block touches, in by up to 10 samples otherwise.
    auto reach = [&](int32_t lo, int32_t size, int32_t extent) {
      const int32_t f = turn++ & 3;
      if (lo == 0) return -40 + f;
      if (lo + size >= extent) return 37 + f;
      return (turn % 81) - 40;
    };
    fill_random_maps(maps, w, h, rng, 0.6, [&](const block_rect& b) {
      const int32_t x = reach(b.x, b.w, w), y = reach(b.y, b.h, h);
      return block_motion{pack_mv(x, y), static_cast<uint8_t>(turn % 4)};
    });
    std::vector<pred_context> ctx(max_threads);
    auto run = [&] {
      init_pred_context(ctx.data(), w, h, 1, 1);
      thread_sync sync{};
      predict_frame_band(ctx.data(), &sync, &list, &maps, get_current_frame(&p.pool));
      EXPECT_EQ(ctx[0].clamp_count, 0u);
      std::vector<int16_t> pic;
      for (int k = 0; k < 3; ++k) {
        const int32_t pw = k ? w / 2 : w, ph = k ? h / 2 : h;
        for (int32_t r = 0; r < ph; ++r)
          for (int32_t c = 0; c < pw; ++c)
            pic.push_back(pool_rig::plane(get_current_frame(&p.pool), k)[r * p.pitch(k) + c]);
      }
      return pic;
    };
    const std::vector<int16_t> want = run();

    // Everything outside the references' bordered planes takes other
    // contents: the margins, the pitch slack, the other planes.
    std::vector<bool> keep(p.mem.size(), false);
    for (int i = 0; i < 4; ++i)
      for (int k = 0; k < 3; ++k) {
        const int32_t b = k ? level_border : luma_border;
        const int32_t pw = k ? w / 2 : w, ph = k ? h / 2 : h;
        for (int32_t r = -b; r < ph + b; ++r) {
          const int16_t* row = pool_rig::plane(list.refs[i], k) + r * p.pitch(k);
          const size_t first =
              static_cast<size_t>(reinterpret_cast<const uint8_t*>(row - b) - p.mem.data());
          for (size_t x = 0; x < static_cast<size_t>(pw + 2 * b) * 2; ++x) keep[first + x] = true;
        }
      }
    for (size_t i = 0; i < p.mem.size(); ++i)
      if (!keep[i]) p.mem[i] = static_cast<uint8_t>(0x5A ^ i);
    EXPECT_EQ(run(), want);
  }
}

}  // namespace
}  // namespace vuk
