#include "convert/input_stage.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>

#include "core/geometry.h"
#include "tests/convert/input_fixture.h"

namespace vuk {
namespace {

using namespace testing_input;

constexpr int simd = selector_simd;
constexpr int portable = 3;

bool has_simd() { return probe_simd_support() == 1; }

// A picture with different values per plane, column and row.
uint32_t pattern_value(int code, int plane, int x, int y) {
  const uint32_t v = static_cast<uint32_t>(37 * x + 11 * y + 71 * plane) % 251;
  if (code == input_i420p10 || code == input_planes10)
    return (v * 4 + 3) | 0xFC00;  // high bits set
  if (word_code(code)) return v * 261 + (x & 15);
  return v;
}

// Compares the picture area of all six planes with the model of the set.
void expect_picture_matches(const stage& s, int code, const sample_fn& f, bool portable_rule) {
  const input_stage_context& c = s.ctx[0];
  const int e = c.extra_chroma_rows;
  const int w = c.convert_width - 2 * c.extra_chroma_columns;
  const int h = c.convert_height - 2 * e;
  // The model writes into a stage of its own, so only converter output counts.
  stage m(w, h, 1, c.converter_set, code);
  set_input_interlaced(m.ctx.get(), c.interlaced);
  model_convert(m.ctx[0], code, f, portable_rule);
  for (int p = 0; p < 3; ++p) {
    const plane_view got = view(c, p), want = view(m.ctx[0], p);
    const int pw = p ? w / 2 : w, ph = p ? h / 2 : h, top = p ? e : 2 * e;
    for (int y = top; y < top + ph; ++y)
      for (int x = 0; x < pw; ++x) {
        ASSERT_EQ(got.at16(x, y), want.at16(x, y)) << "plane " << p << " x " << x << " y " << y;
        ASSERT_EQ(got.at8(x, y), want.at8(x, y)) << "plane " << p << " x " << x << " y " << y;
      }
  }
}

TEST(InputStage, LayoutStaysInsideTheQueriedSize) {
  struct row {
    int w, h, threads;
    bool reduced;
  };
  const row rows[] = {{64, 32, 1, false},     {50, 18, 1, false},    {1920, 1080, 3, false},
                      {1918, 1080, 8, false}, {1920, 1080, 4, true}, {600, 300, 2, true}};
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.w << "x" << r.h << " T" << r.threads << " reduced " << r.reduced);
    stage s(r.w, r.h, r.threads, portable, input_yv12, r.reduced);
    EXPECT_EQ(s.end, s.memory.get() + s.bytes);
    const input_stage_context& c = s.ctx[0];
    const uint8_t* lo = s.memory.get();
    const uint8_t* hi = s.end;
    auto inside = [&](const void* p) { return p >= lo && p < hi; };
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c.analysis_planes[p]) % 64, 0u);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(c.input_planes.planes[p][0]) % 16, 0u);
      EXPECT_TRUE(inside(c.analysis_planes[p]));
      EXPECT_TRUE(inside(c.input_planes.planes[p][0]));
      if (r.reduced) {
        EXPECT_TRUE(inside(c.reduced_analysis_planes[p]));
        EXPECT_TRUE(inside(c.reduced_input_planes.planes[p][0]));
      }
    }
    // The last block ends before the end.
    const int32_t cw = r.reduced ? c.reduced_width : c.convert_width;
    const int32_t ch = r.reduced ? (r.h >> 1) & ~15 : c.convert_height;
    const int16_t* last =
        r.reduced ? c.reduced_input_planes.planes[plane_cb][0] : c.input_planes.planes[plane_cb][0];
    const uint8_t* block_end = reinterpret_cast<const uint8_t*>(last) +
                               2 * (level_plane_size(cw, ch, 0, 1) - level_origin_offset(cw, 0, 1));
    EXPECT_LE(block_end, hi);
    for (int t = 0; t < r.threads; ++t) {
      if (!r.reduced) {
        EXPECT_EQ(s.ctx[t].reduce_scratch, nullptr);
        continue;
      }
      const auto* scratch = reinterpret_cast<const uint8_t*>(s.ctx[t].reduce_scratch);
      EXPECT_TRUE(inside(scratch));
      EXPECT_LE(scratch + 4 * c.luma_pitch + 256, hi);
    }
  }
}

TEST(InputStage, BandShares) {
  struct row {
    int w, h, threads;
    bool reduced;
    std::vector<int> chroma_rows;
    std::vector<int> reduced_pairs;
  };
  const row rows[] = {
      {1920, 1080, 3, false, {181, 181, 182}, {}},
      {1920, 1080, 1, false, {544}, {}},
      {64, 130, 4, false, {18, 18, 18, 18}, {}},
      {64, 92, 3, false, {16, 16, 16}, {}},
      {1920, 1080, 3, true, {180, 180, 180}, {88, 88, 88}},
      {1920, 1080, 5, true, {108, 108, 108, 108, 108}, {52, 52, 52, 54, 54}},
      {1920, 1080, 1, true, {540}, {264}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.w << "x" << r.h << " T" << r.threads << " reduced " << r.reduced);
    stage s(r.w, r.h, r.threads, portable, input_yv12, r.reduced);
    int chroma_next = 0, pair_next = 0;
    for (int t = 0; t < r.threads; ++t) {
      const input_stage_context& c = s.ctx[t];
      EXPECT_EQ(c.first_chroma_row, chroma_next);
      EXPECT_EQ(c.chroma_row_count, r.chroma_rows[t]);
      chroma_next += c.chroma_row_count;
      if (r.reduced) {
        EXPECT_EQ(c.reduced_first_pair, pair_next);
        EXPECT_EQ(c.reduced_pair_count, r.reduced_pairs[t]);
        pair_next += c.reduced_pair_count;
      }
      const int want_band = r.threads == 1       ? band_whole
                            : t == 0             ? band_top
                            : t == r.threads - 1 ? band_bottom
                                                 : band_middle;
      EXPECT_EQ(c.band_position, want_band);
      EXPECT_EQ(c.thread_count, r.threads);
    }
    EXPECT_EQ(chroma_next, s.ctx[0].convert_height / 2);
  }
  // 1920 x 1080 over three threads: the top band converts its 177 picture rows
  // below the 4 extra chroma rows; the others follow on.
  stage s(1920, 1080, 3, portable, input_yv12);
  EXPECT_EQ(s.ctx[0].extra_chroma_rows, 4);
  const input_band top = converter_band(s.ctx[0]);
  EXPECT_EQ(top.first_pair, 0);
  EXPECT_EQ(top.pair_count, 177);
  EXPECT_EQ(converter_band(s.ctx[1]).first_pair, 177);
  EXPECT_EQ(converter_band(s.ctx[2]).first_pair, 358);
  EXPECT_EQ(converter_band(s.ctx[2]).pair_count, 182);
}

TEST(InputStage, ReducedModeGeometry) {
  stage s(1920, 1080, 2, portable, input_i420, true);
  const input_stage_context& c = s.ctx[0];
  EXPECT_EQ(c.convert_width, 1920);
  EXPECT_EQ(c.convert_height, 1080);
  EXPECT_EQ(c.reduced_width, 960);
  EXPECT_EQ(c.luma_pitch, level_pitch(1920, 0, 0));
  EXPECT_EQ(c.reduced_luma_pitch, level_pitch(960, 0, 0));
  EXPECT_EQ(c.extra_chroma_columns, 0);
  EXPECT_EQ(c.extra_chroma_rows, 0);
  EXPECT_EQ(c.reduced_pair_count + s.ctx[1].reduced_pair_count, 528 / 2);
  EXPECT_EQ(input_picture_planes(&c), &c.reduced_input_planes);
  EXPECT_EQ(input_analysis_planes(&c), c.reduced_analysis_planes);
  stage n(64, 32, 1, portable, input_i420);
  EXPECT_EQ(input_picture_planes(&n.ctx[0]), &n.ctx[0].input_planes);
  EXPECT_EQ(input_analysis_planes(&n.ctx[0]), n.ctx[0].analysis_planes);
}

TEST(InputStage, FormatCodeSelection) {
  stage s(64, 32, 3, portable, input_yv12);
  for (int set : {simd, portable, 0, 2}) {
    for (auto& c : std::span(s.ctx.get(), 3)) c.converter_set = set;
    const input_converter* table = set == simd ? input_converters_sse4 : input_converters_c;
    ASSERT_EQ(select_input_converter(s.ctx.get(), input_i420), 1);
    for (int code = -1; code <= 13; ++code) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << code);
      const bool known = code >= 0 && code < input_code_count && table[code] != nullptr;
      const int before = s.ctx[0].format_code;
      const input_converter fn_before = s.ctx[0].converter;
      EXPECT_EQ(select_input_converter(s.ctx.get(), code), known ? 1 : 0);
      for (int t = 0; t < 3; ++t) {
        EXPECT_EQ(s.ctx[t].format_code, known ? code : before);
        EXPECT_EQ(s.ctx[t].converter, known ? table[code] : fn_before);
      }
    }
  }
  // RGB exists only in the SIMD set.
  for (auto& c : std::span(s.ctx.get(), 3)) c.converter_set = portable;
  ASSERT_EQ(select_input_converter(s.ctx.get(), input_yv12), 1);
  EXPECT_EQ(select_input_converter(s.ctx.get(), input_rgb24), 0);
  EXPECT_EQ(s.ctx[0].converter, convert_in_yv12_c);
  EXPECT_EQ(input_converters_sse4[input_rgb32], convert_in_rgb32_sse4);
  // Initialisation installs the portable YV12 converter whatever the set.
  stage fresh(64, 32, 1, simd, -1);
  EXPECT_EQ(fresh.ctx[0].converter, convert_in_yv12_c);
  EXPECT_EQ(fresh.ctx[0].format_code, input_yv12);
}

TEST(InputStage, PitchDefaultsFollowTheCode) {
  struct row {
    int code;
    int p0, p1;
  };
  // W = 50.
  const row rows[] = {{input_rgb24, 50, 25},     {input_packed422, 50, 25}, {input_yv12, 50, 25},
                      {input_p010, 50, 25},      {input_i420p16, 50, 25},   {input_planes8, 50, 25},
                      {input_planes10, 100, 50}, {input_planes16, 100, 50}};
  stage s(50, 18, 2, simd, input_yv12);
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    ASSERT_EQ(select_input_converter(s.ctx.get(), r.code), 1);
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(s.ctx[t].input_pitch[0], r.p0);
      EXPECT_EQ(s.ctx[t].input_pitch[1], r.p1);
    }
  }
}

TEST(InputStage, PitchSetter) {
  stage s(50, 18, 2, simd, input_planes8);
  const int32_t six[6] = {64, 40, 7, 9, 11, 13};
  set_input_pitch(s.ctx.get(), six, 6);
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(s.ctx[t].input_pitch[0], 64);
    EXPECT_EQ(s.ctx[t].input_pitch[1], 40);
    EXPECT_EQ(s.ctx[t].input_pitch[2], 7);
    EXPECT_EQ(s.ctx[t].input_pitch[3], 9);
  }
  const int32_t other[2] = {80, 30};
  set_input_pitch(s.ctx.get(), other, 0);  // count 0 copies nothing
  EXPECT_EQ(s.ctx[1].input_pitch[0], 64);
  set_input_pitch(s.ctx.get(), nullptr, 2);
  EXPECT_EQ(s.ctx[1].input_pitch[0], 64);
  // Negative pitches and pitches shorter than a row are ignored one by one.
  const int32_t bad[2] = {-64, 24};  // a chroma row of code 9 is 25 bytes
  set_input_pitch(s.ctx.get(), bad, 2);
  EXPECT_EQ(s.ctx[1].input_pitch[0], 64);
  EXPECT_EQ(s.ctx[1].input_pitch[1], 40);
  const int32_t mixed[2] = {49, 26};
  set_input_pitch(s.ctx.get(), mixed, 2);
  EXPECT_EQ(s.ctx[1].input_pitch[0], 64);
  EXPECT_EQ(s.ctx[1].input_pitch[1], 26);
  // Caller pitches stay with a new code while they hold its rows; those that
  // are too short for it go back to its defaults.
  ASSERT_EQ(select_input_converter(s.ctx.get(), input_yv12), 1);
  EXPECT_EQ(s.ctx[0].input_pitch[0], 64);
  EXPECT_EQ(s.ctx[0].input_pitch[1], 26);
  ASSERT_EQ(select_input_converter(s.ctx.get(), input_planes16), 1);
  EXPECT_EQ(s.ctx[0].input_pitch[0], 100);
  EXPECT_EQ(s.ctx[0].input_pitch[1], 50);
  // Initialisation forgets the caller's pitches.
  init_input_stage(s.ctx.get(), s.memory.get(), 64, 32, 14, 14, 2, 0, 50, 18, simd);
  EXPECT_EQ(s.ctx[0].input_pitch[0], 50);
  EXPECT_EQ(s.ctx[0].pitch_set_by_caller, 0);
}

// Each code on its own hand-built constant picture: the samples the format's
// rule gives for edge values.
TEST(InputStage, SampleRulesPerCode) {
  struct row {
    int code;
    uint32_t raw;
    int16_t s16;
    uint8_t s8_simd, s8_portable;
  };
  const row rows[] = {
      {input_yv12, 0, 0, 0, 0},
      {input_i420, 255, 4080, 255, 255},
      {input_planes8, 17, 272, 17, 17},
      {input_i420p10, 1023, 4092, 255, 255},
      {input_i420p10, 1022, 4088, 255, 255},
      {input_planes10, 0xFC00 | 513, 2052, 128, 128},  // only the low 10 bits count
      {input_i420p16, 65535, 4096, 255, 255},
      {input_i420p16, 65527, 4095, 255, 255},
      {input_i420p16, 120, 8, 1, 0},  // the two sets' 8-bit rules differ here
      {input_planes16, 0x1238, 292, 18, 18},
      {input_p010, 0xFFC0, 4092, 255, 255},
      {input_p010, 0x8000, 2048, 128, 128},
  };
  for (int set : {simd, portable}) {
    if (set == simd && !has_simd()) continue;
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << r.code << " raw " << r.raw);
      stage s(64, 48, 1, set, r.code);
      const caller_picture pic =
          make_picture(r.code, 64, 48, s.ctx[0].input_pitch[0], s.ctx[0].input_pitch[1],
                       [&](int, int, int) { return r.raw; });
      s.run(pic.picture);
      const uint8_t want8 = set == simd ? r.s8_simd : r.s8_portable;
      for (int p = 0; p < 3; ++p)
        for (int y : {0, 11, 23}) {
          const plane_view v = view(s.ctx[0], p);
          EXPECT_EQ(v.at16(p ? 31 : 63, y), r.s16);
          EXPECT_EQ(v.at8(0, y), want8);
        }
    }
  }
}

TEST(InputStage, PackedChromaAveragesTheTwoRows) {
  for (int set : {simd, portable}) {
    if (set == simd && !has_simd()) continue;
    stage s(64, 32, 1, set, input_packed422);
    const caller_picture pic =
        make_picture(input_packed422, 64, 32, 64, 32, [](int p, int x, int y) -> uint32_t {
          if (p == 0) return 100 + x;
          return (y & 1) ? 13 : 10;
        });
    s.run(pic.picture);
    for (int p = 1; p < 3; ++p) {
      EXPECT_EQ(view(s.ctx[0], p).at16(5, 3), 192);
      EXPECT_EQ(view(s.ctx[0], p).at8(5, 3), 12);
    }
    EXPECT_EQ(view(s.ctx[0], 0).at16(63, 0), 16 * 163);
  }
}

// Every code, both sets, widths with W mod 16 of 2, 6 and 14: each caller
// buffer ends exactly after its last sample (AddressSanitizer catches a read
// beyond), and the planes match the model.
TEST(InputStage, ConvertersReadOnlyTheCallerPicture) {
  for (int set : {simd, portable}) {
    if (set == simd && !has_simd()) continue;
    for (int code = 1; code < input_code_count; ++code) {
      if (set == portable && code <= input_rgb32) continue;
      for (int w : {66, 70, 78}) {
        for (int threads : {1, 2}) {
          SCOPED_TRACE(::testing::Message()
                       << "set " << set << " code " << code << " W " << w << " T " << threads);
          stage s(w, 66, threads, set, code);
          const sample_fn f = [code](int p, int x, int y) { return pattern_value(code, p, x, y); };
          const caller_picture pic =
              make_picture(code, w, 66, s.ctx[0].input_pitch[0], s.ctx[0].input_pitch[1], f);
          s.run(pic.picture);
          expect_picture_matches(s, code, f, set != simd);
        }
      }
    }
  }
}

TEST(InputStage, CallerPitchesWiderThanARow) {
  for (int set : {simd, portable}) {
    if (set == simd && !has_simd()) continue;
    for (int code : {input_yv12, input_i420p10, input_planes8, input_planes16, input_rgb32}) {
      if (set == portable && code == input_rgb32) continue;
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << code);
      stage s(50, 20, 1, set, code);
      // Code 9 takes its chroma rows that many bytes apart, whatever the luma pitch.
      const int32_t pitches[2] = {default_input_pitch(code, 0, 50) + 22,
                                  default_input_pitch(code, 1, 50) + 9};
      set_input_pitch(s.ctx.get(), pitches, 2);
      const sample_fn f = [code](int p, int x, int y) { return pattern_value(code, p, x, y); };
      const caller_picture pic = make_picture(code, 50, 20, pitches[0], pitches[1], f);
      s.run(pic.picture);
      expect_picture_matches(s, code, f, set != simd);
    }
  }
}

TEST(InputStage, InterlacedFieldPlacement) {
  struct row {
    int code, h, threads;
  };
  const row rows[] = {
      {input_yv12, 1080, 3}, {input_i420, 270, 2}, {input_planes8, 66, 2}, {input_i420, 64, 1}};
  for (int set : {simd, portable}) {
    if (set == simd && !has_simd()) continue;
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << r.code << " H " << r.h);
      stage s(64, r.h, r.threads, set, r.code);
      set_input_interlaced(s.ctx.get(), 1);
      // Each caller row carries its own number.
      const sample_fn f = [](int p, int, int y) {
        return static_cast<uint32_t>((y + 40 * p) % 256);
      };
      const caller_picture pic = make_picture(r.code, 64, r.h, 64, 32, f);
      s.run(pic.picture);
      expect_picture_matches(s, r.code, f, set != simd);
      const input_stage_context& c = s.ctx[0];
      const int e = c.extra_chroma_rows;
      const int even_chroma = (r.h + 2) / 4;
      EXPECT_EQ(view(c, 0).at8(0, 2 * e + 1), 2);             // caller row 2 in field 0
      EXPECT_EQ(view(c, 0).at8(0, 2 * e + r.h / 2), 1);       // caller row 1 opens field 1
      EXPECT_EQ(view(c, 2).at8(0, e + 1), (2 + 40) % 256);    // Cb row 2
      EXPECT_EQ(view(c, 2).at8(0, e + even_chroma), 1 + 40);  // Cb row 1
    }
  }
}

// Planes do not depend on the thread count when the width needs no extra
// columns; otherwise only the extra columns may differ. (Thread counts stay
// within the encoder's limit of one per 32 coded rows.)
TEST(InputStage, ThreadCountIndependence) {
  for (int w : {64, 96, 66}) {
    for (int h : {82, 96}) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h);
      const sample_fn f = [](int p, int x, int y) {
        return static_cast<uint32_t>((x * x + 3 * y * y + 50 * p) % 256);
      };
      stage one(w, h, 1, portable, input_i420);
      const caller_picture pic = make_picture(input_i420, w, h, w, w / 2, f);
      one.run(pic.picture);
      for (int threads : {2, 3}) {
        stage many(w, h, threads, portable, input_i420);
        many.run(pic.picture);
        const input_stage_context& c = one.ctx[0];
        const bool whole = w % 16 == 0;
        for (int p = 0; p < 3; ++p) {
          const int shift = p ? 1 : 0;
          const int pw = (whole ? c.convert_width : w) >> shift;
          const int ph = c.convert_height >> shift;
          // Whole planes with their analysis borders, or the picture area.
          const int margin = whole ? 8 : 0;
          const int top = whole ? 0 : (2 * c.extra_chroma_rows) >> shift;
          const plane_view a = view(c, p), b = view(many.ctx[0], p);
          for (int y = top - margin; y < ph + margin; ++y)
            for (int x = -margin; x < pw + margin; ++x) {
              ASSERT_EQ(a.at8(x, y), b.at8(x, y))
                  << "T" << threads << " plane " << p << " " << x << "," << y;
              if (y >= 0 && y < ph && x >= 0 && x < pw) {
                ASSERT_EQ(a.at16(x, y), b.at16(x, y))
                    << "T" << threads << " plane " << p << " " << x << "," << y;
              }
            }
        }
      }
    }
  }
}

TEST(InputStage, RgbColours) {
  if (!has_simd()) GTEST_SKIP();
  struct row {
    int b, g, r;
    int y, cb, cr;
  };
  const row rows[] = {{255, 255, 255, 235, 128, 128},
                      {0, 0, 0, 16, 128, 128},
                      {0, 0, 255, 82, 90, 240},
                      {255, 0, 0, 41, 240, 110}};
  for (int code : {input_rgb24, input_rgb32}) {
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << code << " " << r.b << "," << r.g << "," << r.r);
      stage s(50, 20, 1, simd, code);
      const int rgb[3] = {r.b, r.g, r.r};
      const caller_picture pic = make_picture(
          code, 50, 20, 50, 0, [&](int c, int, int) { return static_cast<uint32_t>(rgb[c]); });
      s.run(pic.picture);
      const input_stage_context& c = s.ctx[0];
      EXPECT_EQ(view(c, 0).at8(49, 2 * c.extra_chroma_rows), r.y);
      EXPECT_EQ(view(c, 0).at16(0, 2 * c.extra_chroma_rows + 19), 16 * r.y);
      EXPECT_EQ(view(c, 2).at8(24, c.extra_chroma_rows), r.cb);
      EXPECT_EQ(view(c, 1).at16(0, c.extra_chroma_rows + 9), 16 * r.cr);
    }
  }
}

TEST(InputStage, RgbChromaFilterAndRowOrder) {
  if (!has_simd()) GTEST_SKIP();
  struct row {
    int column;
    std::vector<int> touched;  // chroma samples that differ from grey
  };
  const row rows[] = {{0, {0}}, {1, {0, 1}}, {2, {1}}, {49, {24}}, {33, {16, 17}}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.column);
    stage s(50, 18, 1, simd, input_rgb24);
    const sample_fn f = [&](int c, int x, int y) -> uint32_t {
      return (x == r.column && y < 2) ? (c == 0 ? 255 : 0) : 128;
    };
    const caller_picture pic = make_picture(input_rgb24, 50, 18, 50, 0, f);
    s.run(pic.picture);
    expect_picture_matches(s, input_rgb24, f, false);
    const input_stage_context& c = s.ctx[0];
    for (int x = 0; x < 25; ++x) {
      const bool touched = std::find(r.touched.begin(), r.touched.end(), x) != r.touched.end();
      EXPECT_EQ(view(c, 2).at8(x, c.extra_chroma_rows) != 128, touched) << x;
    }
  }
  // The caller's first row in memory is the picture's last row.
  stage s(50, 18, 1, simd, input_rgb32);
  const caller_picture pic = make_picture(
      input_rgb32, 50, 18, 50, 0, [](int, int, int y) -> uint32_t { return y == 17 ? 255 : 0; });
  EXPECT_EQ(pic.blocks[0][0], 255);
  s.run(pic.picture);
  const input_stage_context& c = s.ctx[0];
  EXPECT_EQ(view(c, 0).at8(3, 2 * c.extra_chroma_rows + 17), 235);
  EXPECT_EQ(view(c, 0).at8(3, 2 * c.extra_chroma_rows + 16), 16);
}

// Barrier passes of one prepare_input_frame call, counted on real threads:
// the call runs on a thread of its own whose barrier it shares with a
// counting partner. When the call has returned, its thread meets the partner
// again until it can mark the partner finished at a moment the partner is
// not committed to a wait; the partner's meetings less those extra ones are
// the call's.
int barrier_passes(input_stage_context* ctx, const void* picture) {
  pthread_barrier_t barrier;
  pthread_barrier_init(&barrier, nullptr, 2);
  thread_sync sync;
  std::memset(static_cast<void*>(&sync), 0, sizeof(sync));
  sync.role = role_main;
  sync.barrier_ptr = &barrier;
  enum : int { running, committed, finished };
  std::atomic<int> state{running};
  std::atomic<bool> returned{false};
  int met = 0, extra = 0;
  std::thread partner([&] {
    for (int expected = running; state.compare_exchange_strong(expected, committed);
         expected = running) {
      pthread_barrier_wait(&barrier);
      ++met;
      state.store(running);                            // only this thread leaves `committed`
      if (returned.load()) std::this_thread::yield();  // lets the call's thread finish first
    }
  });
  std::thread stage_thread([&] {
    prepare_input_frame(ctx, picture, &sync);
    returned.store(true);
    for (int expected = running; !state.compare_exchange_strong(expected, finished);
         expected = running) {
      pthread_barrier_wait(&barrier);
      ++extra;
    }
  });
  stage_thread.join();
  partner.join();
  pthread_barrier_destroy(&barrier);
  return met - extra;
}

// One barrier per frame, one more with extra columns, one more in a fast
// first pass; the same on every thread's record, whatever its band.
TEST(InputStage, BarrierPassesPerFrame) {
  struct row {
    int w, h, threads;
    bool reduced;
    int passes;
  };
  const row rows[] = {
      {64, 48, 1, false, 1},  {64, 96, 3, false, 1},  {64, 90, 3, false, 1},  // extra rows only
      {50, 48, 1, false, 2},  {50, 90, 3, false, 2},  {600, 300, 1, true, 2},
      {600, 300, 3, true, 2}, {610, 300, 2, true, 2},  // no extra columns when reduced
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.w << "x" << r.h << " T" << r.threads << " reduced " << r.reduced);
    stage s(r.w, r.h, r.threads, portable, input_i420, r.reduced);
    const caller_picture pic =
        make_picture(input_i420, r.w, r.h, r.w, r.w / 2,
                     [](int p, int x, int y) { return pattern_value(input_i420, p, x, y); });
    // The records one at a time, so that no two bands run unsynchronised.
    for (int t = 0; t < r.threads; ++t)
      EXPECT_EQ(barrier_passes(&s.ctx[t], pic.picture), r.passes) << "thread " << t;
  }
}

// No picture, or a plane set with any pointer null, converts nothing: the
// planes keep what the previous frame left in them. The frames run in a
// child process that reports by its exit status, so that a stage which
// reads a missing plane fails the test instead of crashing it.
TEST(InputStage, MissingPictureConvertsNothing) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  stage s(64, 32, 2, portable, input_planes8);
  const int width[3] = {64, 32, 32}, height[3] = {32, 16, 16};
  auto previous = [](int p, int x, int y) { return 1 + (7 * p + 3 * x + 5 * y) % 250; };
  for (int p = 0; p < 3; ++p) {
    const plane_view v = view(s.ctx[0], p);
    for (int y = 0; y < height[p]; ++y)
      for (int x = 0; x < width[p]; ++x) {
        v.at16(x, y) = static_cast<int16_t>(16 * previous(p, x, y));
        v.at8(x, y) = static_cast<uint8_t>(previous(p, x, y));
      }
  }
  const std::vector<uint8_t> plane(64 * 32, 200);
  const uint8_t* const have = plane.data();
  const uint8_t* sets[4][3] = {{nullptr, nullptr, nullptr},
                               {nullptr, have, have},
                               {have, nullptr, have},
                               {have, have, nullptr}};
  // Exit status 0: every plane as it was; 1 + p: plane p changed.
  EXPECT_EXIT(
      {
        s.run(nullptr);
        for (const auto& set : sets) s.run(set);
        int status = 0;
        for (int p = 0; p < 3 && status == 0; ++p) {
          const plane_view v = view(s.ctx[0], p);
          for (int y = 0; y < height[p]; ++y)
            for (int x = 0; x < width[p]; ++x)
              if (v.at16(x, y) != 16 * previous(p, x, y) || v.at8(x, y) != previous(p, x, y))
                status = 1 + p;
        }
        std::_Exit(status);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vuk
