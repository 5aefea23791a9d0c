/*
 * Pins down the encoder settings record: the values the presets fill in, what validation accepts,
 * rewrites or refuses, and what is derived from a record afterwards. Most tests start from
 * preset() or from small_valid(), which shrinks preset 5 to 64x48, then edit a few fields and call
 * one function. The tables hold values on both sides of a limit, so moving a limit means changing
 * the rows next to it. Validation edits the record in place, so the loops build a fresh one per
 * row. Several checks compare whole records byte by byte, which makes the layout part of what is
 * tested.
 */
#include "encoder/settings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>

namespace vuk {
namespace {

// Returns the record for preset p. The 0x5A fill lets callers tell bytes the call wrote from bytes
// it left alone.
encoder_settings preset(int32_t p) {
  encoder_settings s;
  // Without a known fill, the bytes left unwritten behind the file name would be indeterminate and
  // the memcmp in PresetTable could fail at random.
  std::memset(&s, 0x5A, sizeof(s));
  // EXPECT, not ASSERT: gtest's fatal assertions return without a value, so they do not compile in
  // a function that returns a record.
  EXPECT_EQ(ve_get_st_setting(&s, p), 0);
  return s;
}

// Checks the four fields that vary, then overwrites them with those of preset 5 and compares the
// rest in one go. A new field that differs between presets fails at the memcmp until it is added
// here.
TEST(Settings, PresetTable) {
  struct row {
    int32_t preset;
    int32_t me_mode, sub_me_mode, chroma_me, vuk_tr_mode;
  };
  // Preset 0 and the out-of-range -1 give the same four values as preset 5; only 3 and 4 differ
  // from it.
  const row rows[] = {
      {0, 4, 1, 1, 1}, {5, 4, 1, 1, 1}, {3, 2, 0, 0, 0}, {4, 3, 0, 0, 1}, {-1, 4, 1, 1, 1},
  };
  const encoder_settings base = preset(5);
  for (const row& r : rows) {
    SCOPED_TRACE(r.preset);
    encoder_settings s = preset(r.preset);
    EXPECT_EQ(s.me_mode, r.me_mode);
    EXPECT_EQ(s.sub_me_mode, r.sub_me_mode);
    EXPECT_EQ(s.chroma_me, r.chroma_me);
    EXPECT_EQ(s.vuk_tr_mode, r.vuk_tr_mode);
    // Every other field is the same in all presets.
    s.me_mode = base.me_mode;
    s.sub_me_mode = base.sub_me_mode;
    s.chroma_me = base.chroma_me;
    s.vuk_tr_mode = base.vuk_tr_mode;
    // Covers the tail of the name array too, which matches because both records started from the
    // same fill.
    EXPECT_EQ(std::memcmp(&s, &base, sizeof(s)), 0);
  }
}

// Preset 5 stands for all presets here, since PresetTable ties the others to it except for the
// four motion and transform fields it lists itself.
TEST(Settings, DefaultValues) {
  const encoder_settings s = preset(5);
  EXPECT_EQ(s.bitrate, 600);
  EXPECT_EQ(s.viz_dist, 46);
  EXPECT_EQ(s.quality_level, 60);
  EXPECT_EQ(s.abr_start_quality, 0);
  EXPECT_EQ(s.color_scaling, 32);
  EXPECT_EQ(s.quantizaton_scaling, 64);
  EXPECT_EQ(s.keyint, 304);
  EXPECT_EQ(s.min_key_distance, 25);
  EXPECT_EQ(s.rc_buf_s, 10);
  EXPECT_EQ(s.comp_mode, 0);
  EXPECT_STREQ(s.vbr_stat_f, ".\\vuk_stat.sta");
  EXPECT_EQ(s.quarter_pel, 1);
  EXPECT_EQ(s.log2_partitions, 3);
  EXPECT_EQ(s.auto_partitions, 1);
  EXPECT_EQ(s.first_pass_mode, 2);
  EXPECT_EQ(s.ref_num, 5);
  EXPECT_EQ(s.collor_space, 2);
  EXPECT_EQ(s.header_aux_code, 0);
  EXPECT_EQ(s.bit_depth_code, 0);
  EXPECT_EQ(s.interlaced, 0);
  EXPECT_EQ(s.lower_field_first, 0);
  EXPECT_EQ(s.no_ref_modul, 0);
  EXPECT_EQ(s.video_transfer_function, 1);
  EXPECT_EQ(s.video_primaries, 1);
  EXPECT_EQ(s.nominal_range, 0);
  EXPECT_EQ(s.input_format, 4);
  EXPECT_EQ(s.width, 384);
  EXPECT_EQ(s.height, 288);
  EXPECT_EQ(s.fps_rate, 25);
  EXPECT_EQ(s.fps_scale, 1);
  EXPECT_EQ(s.header_frame_rate, 0);
  EXPECT_EQ(s.threads, 0);
  EXPECT_EQ(s.stats_block, nullptr);
  EXPECT_EQ(s.metrics, 0);
  EXPECT_EQ(s.simd_mode, 2);
  EXPECT_EQ(s.aspect_x, 0);
  EXPECT_EQ(s.aspect_y, 0);
  EXPECT_EQ(s.reserved[0], 0);
  EXPECT_EQ(s.reserved[1], 0);
  // The name's terminator is written; the bytes behind it are left alone.
  const size_t len = std::strlen(".\\vuk_stat.sta");
  // The name has 14 characters, so its terminator sits at index 14 and index 15 is the first byte
  // that must keep the fill.
  EXPECT_EQ(static_cast<unsigned char>(s.vbr_stat_f[len + 1]), 0x5A);
  // The last byte of the array shows that the rest is not zero-padded, as strncpy would do.
  EXPECT_EQ(static_cast<unsigned char>(s.vbr_stat_f[VUK1ENC_STAT_NAME_BYTES - 1]), 0x5A);
}

TEST(Settings, ExportedQueries) {
  EXPECT_EQ(ve_get_version_n(), 0x02000700u);
  // A null record is tolerated and also returns 0, so the result does not tell whether anything
  // was filled in.
  EXPECT_EQ(ve_get_st_setting(nullptr, 5), 0);
}

// A small valid record: 64x48, fixed quality, SIMD probe.
encoder_settings small_valid() {
  // Both sizes are multiples of 16, so they code without padding, and 64 is the smallest coded
  // width accepted. The remaining fields come from preset 5, among them comp_mode 0, input_format
  // 4 and simd_mode 2.
  encoder_settings s = preset(5);
  s.width = 64;
  s.height = 48;
  return s;
}

// Each row makes one edit to a fresh valid record, so a refusal can only come from that edit.
TEST(Settings, ValidationTable) {
  using edit = std::function<void(encoder_settings&)>;
  struct row {
    std::string what;
    // std::function gives the lambdas, each of its own type, one common type so that they fit in
    // an array.
    edit change;
    bool accepted;
  };
  // The minimum applies to the size rounded up to 16: width 50 becomes 64 and passes, while 48 is
  // already a multiple and stays too small. Likewise height 30 becomes 32, but 16 stays 16.
  const row rows[] = {
      {"valid 64x48", [](encoder_settings&) {}, true},
      {"odd width", [](encoder_settings& s) { s.width = 65; }, false},
      {"odd height", [](encoder_settings& s) { s.height = 47; }, false},
      {"coded width below 64", [](encoder_settings& s) { s.width = 48; }, false},
      {"width 50 codes as 64", [](encoder_settings& s) { s.width = 50; }, true},
      {"coded height below 32", [](encoder_settings& s) { s.height = 16; }, false},
      {"height 30 codes as 32", [](encoder_settings& s) { s.height = 30; }, true},
      {"zero size", [](encoder_settings& s) { s.width = s.height = 0; }, false},
      {"negative size", [](encoder_settings& s) { s.width = -64; }, false},
      {"width 16384", [](encoder_settings& s) { s.width = 16384; }, true},
      {"width 16386", [](encoder_settings& s) { s.width = 16386; }, false},
      {"height 16386", [](encoder_settings& s) { s.height = 16386; }, false},
      {"huge even width", [](encoder_settings& s) { s.width = INT32_MAX - 1; }, false},
      {"fast first pass of 32768 wide",
       [](encoder_settings& s) {
         // Halving would bring 32768 down to 16384, a width accepted above, yet the record is
         // refused: the upper limit holds for the source size. first_pass_mode is already 2 from
         // the preset.
         s.comp_mode = 1;
         s.width = 32768;
         s.height = 512;
       },
       false},
      {"color_scaling 0", [](encoder_settings& s) { s.color_scaling = 0; }, false},
      {"color_scaling 1", [](encoder_settings& s) { s.color_scaling = 1; }, true},
      {"color_scaling 1024", [](encoder_settings& s) { s.color_scaling = 1024; }, true},
      {"color_scaling 1025", [](encoder_settings& s) { s.color_scaling = 1025; }, false},
      {"color_scaling -32", [](encoder_settings& s) { s.color_scaling = -32; }, false},
      {"quantizaton_scaling 0", [](encoder_settings& s) { s.quantizaton_scaling = 0; }, false},
      {"quantizaton_scaling 1", [](encoder_settings& s) { s.quantizaton_scaling = 1; }, true},
      {"quantizaton_scaling 1024", [](encoder_settings& s) { s.quantizaton_scaling = 1024; }, true},
      {"quantizaton_scaling 1025", [](encoder_settings& s) { s.quantizaton_scaling = 1025; },
       false},
      {"quantizaton_scaling INT32_MIN",
       [](encoder_settings& s) { s.quantizaton_scaling = INT32_MIN; }, false},
      {"comp_mode -1", [](encoder_settings& s) { s.comp_mode = -1; }, false},
      {"comp_mode 5", [](encoder_settings& s) { s.comp_mode = 5; }, true},
      {"comp_mode 6", [](encoder_settings& s) { s.comp_mode = 6; }, false},
      {"log2_partitions 4 manual",
       [](encoder_settings& s) {
         // The preset has auto_partitions at 1, which turns the log2_partitions check off, so the
         // manual rows must clear it first.
         s.auto_partitions = 0;
         s.log2_partitions = 4;
       },
       false},
      {"log2_partitions -1 manual",
       [](encoder_settings& s) {
         s.auto_partitions = 0;
         s.log2_partitions = -1;
       },
       false},
      {"log2_partitions 3 manual",
       [](encoder_settings& s) {
         s.auto_partitions = 0;
         s.log2_partitions = 3;
       },
       true},
      {"log2_partitions 9 automatic", [](encoder_settings& s) { s.log2_partitions = 9; }, true},
      {"me_mode 7", [](encoder_settings& s) { s.me_mode = 7; }, true},
      {"me_mode 8", [](encoder_settings& s) { s.me_mode = 8; }, false},
      {"me_mode -1", [](encoder_settings& s) { s.me_mode = -1; }, false},
      {"sub_me_mode 4", [](encoder_settings& s) { s.sub_me_mode = 4; }, false},
      {"bit_depth_code 2", [](encoder_settings& s) { s.bit_depth_code = 2; }, true},
      {"bit_depth_code 3", [](encoder_settings& s) { s.bit_depth_code = 3; }, false},
      {"first_pass_mode 3", [](encoder_settings& s) { s.first_pass_mode = 3; }, false},
      {"first_pass_mode -1", [](encoder_settings& s) { s.first_pass_mode = -1; }, false},
      {"input_format 0", [](encoder_settings& s) { s.input_format = 0; }, false},
      {"input_format 11", [](encoder_settings& s) { s.input_format = 11; }, true},
      {"input_format 12", [](encoder_settings& s) { s.input_format = 12; }, false},
      {"RGB with the SIMD probe", [](encoder_settings& s) { s.input_format = 1; }, true},
      {"RGB with SIMD forced",
       [](encoder_settings& s) {
         s.input_format = 2;
         s.simd_mode = 1;
       },
       true},
      {"RGB with the portable set",
       [](encoder_settings& s) {
         // The same format passes above with simd_mode 2; only the combination with simd_mode 3 is
         // refused.
         s.input_format = 1;
         s.simd_mode = 3;
       },
       false},
      {"I420 with the portable set",
       [](encoder_settings& s) {
         s.input_format = 5;
         s.simd_mode = 3;
       },
       true},
      {"keyint 0", [](encoder_settings& s) { s.keyint = 0; }, true},
      {"keyint -1", [](encoder_settings& s) { s.keyint = -1; }, false},
      {"min_key_distance -1", [](encoder_settings& s) { s.min_key_distance = -1; }, false},
      {"fps_rate 0", [](encoder_settings& s) { s.fps_rate = 0; }, false},
      {"fps_scale 0", [](encoder_settings& s) { s.fps_scale = 0; }, false},
      {"fps_scale -1", [](encoder_settings& s) { s.fps_scale = -1; }, false},
      {"bitrate 0 at fixed quality", [](encoder_settings& s) { s.bitrate = 0; }, true},
      {"bitrate 0 in mode 1",
       [](encoder_settings& s) {
         // A zero bitrate passes with comp_mode 0, so the rule has to look at both fields.
         s.bitrate = 0;
         s.comp_mode = 1;
       },
       false},
      {"bitrate 0 in mode 5",
       [](encoder_settings& s) {
         s.bitrate = 0;
         s.comp_mode = 5;
       },
       false},
      {"bitrate 1 in mode 4",
       [](encoder_settings& s) {
         s.bitrate = 1;
         s.comp_mode = 4;
       },
       true},
      {"collor_space 7", [](encoder_settings& s) { s.collor_space = 7; }, true},
      {"collor_space 8", [](encoder_settings& s) { s.collor_space = 8; }, false},
      {"header_aux_code 4", [](encoder_settings& s) { s.header_aux_code = 4; }, false},
      {"transfer 8", [](encoder_settings& s) { s.video_transfer_function = 8; }, false},
      {"primaries -1", [](encoder_settings& s) { s.video_primaries = -1; }, false},
      {"aspect 255/255",
       [](encoder_settings& s) {
         s.aspect_x = 255;
         s.aspect_y = 255;
       },
       true},
      {"aspect_x 256", [](encoder_settings& s) { s.aspect_x = 256; }, false},
      {"aspect_y -1", [](encoder_settings& s) { s.aspect_y = -1; }, false},
      {"viz_dist -1", [](encoder_settings& s) { s.viz_dist = -1; }, false},
      {"viz_dist 999", [](encoder_settings& s) { s.viz_dist = 999; }, true},
      {"quality_level 500", [](encoder_settings& s) { s.quality_level = 500; }, true},
      {"quality_level 501", [](encoder_settings& s) { s.quality_level = 501; }, false},
      {"quality_level -1", [](encoder_settings& s) { s.quality_level = -1; }, false},
      {"abr_start_quality 200", [](encoder_settings& s) { s.abr_start_quality = 200; }, true},
      {"abr_start_quality 201", [](encoder_settings& s) { s.abr_start_quality = 201; }, false},
      {"empty window at fixed quality", [](encoder_settings& s) { s.rc_buf_s = 0; }, true},
      {"empty window in mode 3",
       [](encoder_settings& s) {
         s.rc_buf_s = 0;
         s.comp_mode = 3;
       },
       false},
      {"half-frame window in mode 4",
       [](encoder_settings& s) {
         // The window in frames is rc_buf_s * fps_rate / fps_scale, here 1 * 1 / 2, which is less
         // than one whole frame.
         s.comp_mode = 4;
         s.rc_buf_s = 1;
         s.fps_rate = 1;
         s.fps_scale = 2;
       },
       false},
      {"negative window in mode 2",
       [](encoder_settings& s) {
         s.comp_mode = 2;
         s.rc_buf_s = -10;
       },
       false},
      {"huge window in mode 2",
       [](encoder_settings& s) {
         // The product is about 4.6e18: far beyond 32 bits but within a signed 64-bit integer, so
         // the arithmetic must be done wide or this row may be refused.
         s.comp_mode = 2;
         s.rc_buf_s = INT32_MAX;
         s.fps_rate = INT32_MAX;
       },
       true},
      {"reference count out of range is clamped later", [](encoder_settings& s) { s.ref_num = 40; },
       true},
      {"thread count out of range is limited later", [](encoder_settings& s) { s.threads = 99; },
       true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    encoder_settings s = small_valid();
    r.change(s);
    EXPECT_EQ(validate_encoder_settings(s), r.accepted);
  }
}

// Flag fields accept any value and come back as 0 or 1, negatives included, so later code can
// compare them with 1.
TEST(Settings, ValidationNormalises) {
  encoder_settings s = small_valid();
  s.quarter_pel = 5;
  s.chroma_me = -1;
  s.auto_partitions = 7;
  s.interlaced = 2;
  s.lower_field_first = -9;
  s.no_ref_modul = 3;
  s.nominal_range = 4;
  s.header_frame_rate = 100;
  s.metrics = -3;
  s.viz_dist = 221;
  s.log2_partitions = 5;  // automatic partitions: not checked
  // Stops the test on refusal, as the checks below describe an accepted record.
  ASSERT_TRUE(validate_encoder_settings(s));
  // The braced list copies the fields, so it must be built after validation has rewritten them.
  for (int32_t v :
       {s.quarter_pel, s.chroma_me, s.auto_partitions, s.interlaced, s.lower_field_first,
        s.no_ref_modul, s.nominal_range, s.header_frame_rate, s.metrics}) {
    EXPECT_EQ(v, 1);
  }
  // Too large a viz_dist is lowered to 220, whereas ValidationTable has a negative one refused.
  EXPECT_EQ(s.viz_dist, 220);

  // A refused record still comes back with its booleans normalised.
  encoder_settings bad = small_valid();
  // 9 lies above the highest accepted comp_mode, 5. Callers must therefore not assume that a
  // refused record is unchanged.
  bad.comp_mode = 9;
  bad.metrics = 42;
  EXPECT_FALSE(validate_encoder_settings(bad));
  EXPECT_EQ(bad.metrics, 1);
}

// A rule names one field, but the check takes the whole record because the verdict can depend on
// another field, as bitrate's does on comp_mode.
TEST(Settings, FieldRulesCheckOneField) {
  // The running encoder re-checks single fields with the same rules.
  encoder_settings s = small_valid();
  for (const settings_rule& r : settings_field_rules()) {
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(check_settings_field(s, r));
  }
  s.comp_mode = 3;
  s.bitrate = 0;
  const settings_rule* bitrate = nullptr;
  for (const settings_rule& r : settings_field_rules()) {
    // Found by member pointer, so neither the order of the list nor the rule's name matters. The
    // pointer is used after the loop, so the list must outlive it.
    if (r.field == &encoder_settings::bitrate) bitrate = &r;
  }
  ASSERT_NE(bitrate, nullptr);
  EXPECT_FALSE(check_settings_field(s, *bitrate));
  // The bitrate is still 0; changing comp_mode alone turns the verdict around.
  s.comp_mode = 0;
  EXPECT_TRUE(check_settings_field(s, *bitrate));
}

// A running encoder takes exactly the 32-bit words from bitrate to
// nominal_range, less the name field and the five fields the modules were laid
// out for: a field missing from the list, or one too many, shows here.
TEST(Settings, RunningChangeFieldsAreTheQualityWords) {
  const encoder_settings s{};
  // offsetof needs a field name at compile time, so the offset of a member pointer is measured on
  // a real record.
  const auto offset = [&](settings_field f) {
    return static_cast<size_t>(reinterpret_cast<const char*>(&(s.*f)) -
                               reinterpret_cast<const char*>(&s));
  };
  std::set<size_t> expected;
  // Steps through the layout in 4-byte words, so a new 32-bit field in this range is expected in
  // the list automatically.
  for (size_t at = offsetof(encoder_settings, bitrate);
       at < offsetof(encoder_settings, input_format); at += 4) {
    if (at >= offsetof(encoder_settings, vbr_stat_f) &&
        at < offsetof(encoder_settings, vbr_stat_f) + sizeof(s.vbr_stat_f))
      continue;
    expected.insert(at);
  }
  for (settings_field kept : {&encoder_settings::comp_mode, &encoder_settings::log2_partitions,
                              &encoder_settings::auto_partitions,
                              &encoder_settings::first_pass_mode, &encoder_settings::ref_num})
    expected.erase(offset(kept));
  std::set<size_t> listed;
  // insert() reports false for an offset already present; comparing the sets alone would hide a
  // field listed twice.
  for (settings_field f : running_change_fields()) EXPECT_TRUE(listed.insert(offset(f)).second);
  EXPECT_EQ(listed, expected);
}

// Expected coded size, padding and first-pass mode for a source size. Validation is not run in
// between, so the geometry depends only on the fields set here.
TEST(Settings, CodedGeometry) {
  struct row {
    int32_t comp_mode, first_pass_mode, w, h;
    int64_t cw, ch;
    int32_t wpad, hpad, orig_w, orig_h, fpm, fast;
  };
  // Normal sizes round up to 16: 1080 becomes 1088 with 8 lines of padding. A fast first pass
  // halves and rounds down instead: 1080 gives 540, then 528, without padding, and the source size
  // is kept in orig_w and orig_h. Where 200x400 and 256x254 are not halved, mode 2 comes back as 1
  // and the original size stays 0.
  const row rows[] = {
      {0, 2, 1920, 1080, 1920, 1088, 0, 8, 0, 0, 1, 0},
      {0, 2, 1918, 1080, 1920, 1088, 2, 8, 0, 0, 1, 0},
      {1, 2, 1920, 1080, 960, 528, 0, 0, 1920, 1080, 2, 1},
      {5, 2, 1920, 1080, 960, 528, 0, 0, 1920, 1080, 2, 1},
      {1, 2, 200, 400, 208, 400, 8, 0, 0, 0, 1, 0},
      {1, 2, 256, 254, 256, 256, 0, 2, 0, 0, 1, 0},
      {1, 1, 1920, 1080, 1920, 1088, 0, 8, 0, 0, 1, 0},
      {1, 0, 64, 48, 64, 48, 0, 0, 0, 0, 0, 0},
      {3, 2, 384, 288, 384, 288, 0, 0, 0, 0, 1, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << r.comp_mode << "/" << r.first_pass_mode << " " << r.w << "x" << r.h);
    encoder_settings s = small_valid();
    s.comp_mode = r.comp_mode;
    s.first_pass_mode = r.first_pass_mode;
    s.width = r.w;
    s.height = r.h;
    const coded_geometry g = compute_coded_geometry(s);
    EXPECT_EQ(g.width, r.cw);
    EXPECT_EQ(g.height, r.ch);
    EXPECT_EQ(g.width_pad, r.wpad);
    EXPECT_EQ(g.height_pad, r.hpad);
    EXPECT_EQ(g.orig_width, r.orig_w);
    EXPECT_EQ(g.orig_height, r.orig_h);
    EXPECT_EQ(g.first_pass_mode, r.fpm);
    EXPECT_EQ(g.fast_first_pass, r.fast);
  }
}

TEST(Settings, AutomaticPartitionCount) {
  struct row {
    int32_t w, h, rate, scale, log2;
  };
  // The limits are inclusive: 1280 * 2560 * 1 = 3,276,800 still gives 1 and four times that still
  // gives 2, while 1280 * 2576 * 4 = 13,189,120 gives 3.
  const row rows[] = {
      {1920, 1088, 25, 1, 3},                                // 52,224,000 samples/s
      {640, 480, 30000, 1001, 2},                            // f = 30: 9,216,000
      {352, 288, 25, 1, 1},                                  // 2,534,400
      {352, 288, 0, 0, 1},                                   // 0/0 counts as 25
      {1280, 2560, 1, 1, 1},                                 // exactly 3,276,800
      {1280, 2560, 4, 1, 2},                                 // exactly 13,107,200
      {1280, 2576, 4, 1, 3},      {16384, 16384, 16, 1, 3},  // 2^32 samples/s must not wrap to 0
      {64, 32, 2, 3, 1},                                     // f = (2 + 1) / 3 = 1
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.w << "x" << r.h << "@" << r.rate << "/" << r.scale);
    EXPECT_EQ(auto_log2_partitions(r.w, r.h, r.rate, r.scale), r.log2);
  }
  // Rounds to nearest: (30000 + 500) / 1001 is 30, where plain division would truncate 29.97 to
  // 29.
  EXPECT_EQ(rounded_frame_rate(30000, 1001), 30);
  EXPECT_EQ(rounded_frame_rate(24000, 1001), 24);
  // A zero scale yields 25 whatever the rate, which also avoids dividing by zero.
  EXPECT_EQ(rounded_frame_rate(5, 0), 25);
}

TEST(Settings, FirstPassOverride) {
  // The base-2 logarithm of the thread count rounded down, capped at 3: 7 threads give 2, and 32
  // give 3 rather than 5.
  const std::pair<int32_t, int32_t> by_threads[] = {{1, 0}, {2, 1}, {3, 1}, {4, 2},
                                                    {6, 2}, {7, 2}, {8, 3}, {32, 3}};
  for (auto [t, log2] : by_threads) EXPECT_EQ(first_pass_log2_partitions(t), log2) << t;

  encoder_settings s = small_valid();
  s.comp_mode = 1;
  s.first_pass_mode = 1;
  // Six threads give log2 2 in place of the preset's 3, and the motion and transform settings, all
  // nonzero in preset 5, drop to 0.
  apply_first_pass_override(s, 6);
  EXPECT_EQ(s.log2_partitions, 2);
  EXPECT_EQ(s.me_mode, 0);
  EXPECT_EQ(s.sub_me_mode, 0);
  EXPECT_EQ(s.quarter_pel, 0);
  EXPECT_EQ(s.chroma_me, 0);
  EXPECT_EQ(s.vuk_tr_mode, 0);

  struct untouched {
    int32_t comp_mode, first_pass_mode;
  };
  // The override needs both comp_mode 1 or 5 and a nonzero first_pass_mode; each of these pairs
  // misses one of the two.
  for (untouched u : {untouched{0, 2}, untouched{1, 0}, untouched{5, 0}, untouched{3, 1}}) {
    encoder_settings t = small_valid();
    t.comp_mode = u.comp_mode;
    t.first_pass_mode = u.first_pass_mode;
    const encoder_settings before = t;
    apply_first_pass_override(t, 6);
    // Comparing whole records also catches a stray write to a field the override has no business
    // with.
    EXPECT_EQ(std::memcmp(&t, &before, sizeof(t)), 0) << u.comp_mode << "/" << u.first_pass_mode;
  }
  encoder_settings level = small_valid();
  level.comp_mode = 5;
  level.first_pass_mode = 2;
  // comp_mode 5 with first_pass_mode 2 is overridden as well; one thread gives log2 0, a single
  // partition.
  apply_first_pass_override(level, 1);
  EXPECT_EQ(level.log2_partitions, 0);
  EXPECT_EQ(level.me_mode, 0);
}

}  // namespace
}  // namespace vuk
