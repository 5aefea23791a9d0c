#include "encoder/encoder_handle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "core/border.h"
#include "core/geometry.h"
#include "tests/core/watchdog.h"
#include "tests/encoder/encoder_test_util.h"

namespace vuk {
namespace {

using enc_test::encoder_under_test;
using enc_test::small_settings;

TEST(EncoderHandle, BlockSizeAndAlignment) {
  EXPECT_EQ(ve_get_h_size(), sizeof(encoder_handle) + 63);
  std::vector<uint8_t> block(ve_get_h_size() + 64, 0xAB);
  for (int offset : {0, 1, 17, 63}) {
    SCOPED_TRACE(offset);
    std::fill(block.begin(), block.end(), 0xAB);
    const encoder_settings s = small_settings();
    auto* h = static_cast<encoder_handle*>(ve_init_s_handle(block.data() + offset, &s));
    ASSERT_NE(h, nullptr);
    const auto addr = reinterpret_cast<uintptr_t>(h);
    EXPECT_EQ(addr % 64, 0u);
    EXPECT_LT(addr - reinterpret_cast<uintptr_t>(block.data() + offset), 64u);
    EXPECT_LE(addr + sizeof(encoder_handle),
              reinterpret_cast<uintptr_t>(block.data() + offset) + ve_get_h_size());
    EXPECT_EQ(h->frame_counter, 0u);
    EXPECT_EQ(h->thread_map[0], 1);
    EXPECT_EQ(h->key_frame, 1u);
    EXPECT_EQ(h->frames_since_key, 0u);
    EXPECT_EQ(h->state, handle_unset);
    EXPECT_EQ(h->threads[5].handle, h);
    EXPECT_EQ(h->threads[5].thread_index, 5u);
    EXPECT_EQ(h->metrics.thread_count, 0u);  // zeroed
  }
}

TEST(EncoderHandle, OddSizeWritesNothing) {
  for (auto [w, h] : {std::pair{65, 48}, std::pair{64, 49}}) {
    std::vector<uint8_t> block(ve_get_h_size(), 0xCD);
    const encoder_settings s = small_settings(w, h);
    EXPECT_EQ(ve_init_s_handle(block.data(), &s), nullptr);
    for (uint8_t b : block) ASSERT_EQ(b, 0xCD);
  }
  std::vector<uint8_t> block(ve_get_h_size());
  auto* h = static_cast<encoder_handle*>(ve_init_s_handle(block.data(), nullptr));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->width_pad, 0u);
  EXPECT_EQ(h->state, handle_unset);
}

TEST(EncoderHandle, InitCopiesGeometry) {
  encoder_settings s = small_settings(1918, 1080);
  s.ref_num = 40;
  encoder_under_test e(&s);
  EXPECT_EQ(e.h->settings.width, 1920);
  EXPECT_EQ(e.h->settings.height, 1088);
  EXPECT_EQ(e.h->width_pad, 2u);
  EXPECT_EQ(e.h->height_pad, 8u);
  EXPECT_EQ(e.h->settings.ref_num, 16);
}

int64_t size_query(const encoder_settings& s, encoder_settings* adjusted = nullptr) {
  encoder_under_test e;
  const int64_t size = ve_get_cur_mem_size(e.h, &s);
  EXPECT_EQ(e.h->state, size > 0 ? handle_sized : handle_unset);
  EXPECT_EQ(e.h->work_size, size);
  if (adjusted) *adjusted = e.h->settings;
  return size;
}

// Every field rule of the validation refuses just outside its range and
// accepts its ends; booleans and capped fields are normalised.
TEST(EncoderHandle, SizeRefusalsOverTheFieldRules) {
  for (const settings_rule& r : settings_field_rules()) {
    SCOPED_TRACE(r.name);
    encoder_settings base = small_settings();
    if (r.when == rule_when::rate_modes) base.comp_mode = comp_average_rate;
    if (r.when == rule_when::manual_partitions) base.auto_partitions = 0;
    encoder_settings s = base;
    encoder_settings adjusted{};
    if (r.kind == rule_kind::boolean) {
      s.*r.field = 5;
      EXPECT_GT(size_query(s), 0);
      continue;
    }
    if (r.lo > INT32_MIN) {
      s.*r.field = r.lo - 1;
      EXPECT_EQ(size_query(s), 0) << "below " << r.lo;
    }
    s.*r.field = r.lo;
    EXPECT_GT(size_query(s), 0) << "at " << r.lo;
    s.*r.field = r.hi;
    EXPECT_GT(size_query(s), 0) << "at " << r.hi;
    if (r.hi < INT32_MAX) {
      s.*r.field = r.hi + 1;
      const int64_t size = size_query(s, &adjusted);
      if (r.kind == rule_kind::capped) {
        EXPECT_GT(size, 0);
        EXPECT_EQ(adjusted.*r.field, r.hi);
      } else {
        EXPECT_EQ(size, 0) << "above " << r.hi;
      }
    }
  }
}

// The refusals outside the field rules: picture size, input format per
// kernel set, selector 0, and the clamps that never refuse.
TEST(EncoderHandle, SizeRefusals) {
  struct row {
    const char* name;
    std::function<void(encoder_settings&)> change;
    bool accepted;
  };
  const row rows[] = {
      {"defaults", [](encoder_settings&) {}, true},
      {"odd width", [](encoder_settings& s) { s.width = 65; }, false},
      {"odd height", [](encoder_settings& s) { s.height = 47; }, false},
      {"coded width 48", [](encoder_settings& s) { s.width = 48; }, false},
      {"coded height 16", [](encoder_settings& s) { s.height = 16; }, false},
      {"width 50 coded as 64", [](encoder_settings& s) { s.width = 50; }, true},
      {"too wide", [](encoder_settings& s) { s.width = 16386; }, false},
      {"rgb on the portable set",
       [](encoder_settings& s) {
         s.input_format = 1;
         s.simd_mode = 3;
       },
       false},
      {"rgb on SIMD", [](encoder_settings& s) { s.input_format = 2; }, true},
      {"selector 0", [](encoder_settings& s) { s.simd_mode = 0; }, false},
      {"portable selector", [](encoder_settings& s) { s.simd_mode = 7; }, true},
      {"ref_num 0 clamped", [](encoder_settings& s) { s.ref_num = 0; }, true},
      {"threads -3", [](encoder_settings& s) { s.threads = -3; }, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    encoder_settings s = small_settings();
    r.change(s);
    EXPECT_EQ(size_query(s) > 0, r.accepted);
  }
}

TEST(EncoderHandle, ProbeWithoutSse41Refuses) {
  encoder_settings s = small_settings();
  s.simd_mode = 2;
  encoder_under_test e;
  testing_hooks::force_simd_absent(true);
  EXPECT_EQ(ve_get_cur_mem_size(e.h, &s), 0);
  testing_hooks::force_simd_absent(false);
  EXPECT_EQ(e.h->settings.simd_mode, 0);
  EXPECT_EQ(ve_init_mem_data(e.h, e.block.data()), 0);
  EXPECT_GT(ve_get_cur_mem_size(e.h, &s), 0);
  EXPECT_EQ(e.h->settings.simd_mode, probe_simd_support());
}

// Some routines exist only in SIMD form, so without SSE4.1 the size query
// refuses whatever the selector asks for; with it, every selector but 0 runs.
TEST(EncoderHandle, SizeQueryRefusesWithoutSse41WhateverTheSelector) {
  for (int32_t selector : {0, 1, 2, 3, 5, -1, INT32_MAX}) {
    SCOPED_TRACE(selector);
    encoder_settings s = small_settings();
    s.simd_mode = selector;
    encoder_under_test e;
    testing_hooks::force_simd_absent(true);
    EXPECT_EQ(ve_get_cur_mem_size(e.h, &s), 0);
    testing_hooks::force_simd_absent(false);
    EXPECT_EQ(ve_init_mem_data(e.h, e.block.data()), 0);
    EXPECT_EQ(ve_get_cur_mem_size(e.h, &s) > 0, selector != 0);
  }
}

TEST(EncoderHandle, SizeQueryAdjustsSettings) {
  struct row {
    int32_t width, height, comp_mode, first_pass_mode, threads, ref_num;
    int32_t coded_w, coded_h, width_pad, height_pad, orig_w, orig_h, fp_mode, t, ref;
  };
  const row rows[] = {
      {1920, 1080, 0, 2, 4, 5, 1920, 1088, 0, 8, 0, 0, 1, 4, 5},
      {1918, 1080, 0, 0, 0, 0, 1920, 1088, 2, 8, 0, 0, 0, -1, 1},
      {1920, 1080, 1, 2, 6, 40, 960, 528, 0, 0, 1920, 1080, 2, 6, 16},
      {200, 400, 1, 2, 40, 3, 208, 400, 8, 0, 0, 0, 1, 6, 3},
      {64, 48, 0, 2, 9, 5, 64, 48, 0, 0, 0, 0, 1, 1, 5},
  };
  testing_hooks::set_processor_count(3);
  for (const row& r : rows) {
    SCOPED_TRACE(r.width);
    encoder_settings s = small_settings(r.width, r.height, r.threads);
    s.comp_mode = r.comp_mode;
    s.first_pass_mode = r.first_pass_mode;
    s.ref_num = r.ref_num;
    encoder_under_test e;
    ASSERT_GT(ve_get_cur_mem_size(e.h, &s), 0);
    const encoder_settings& a = e.h->settings;
    EXPECT_EQ(a.width, r.coded_w);
    EXPECT_EQ(a.height, r.coded_h);
    EXPECT_EQ(e.h->width_pad, uint32_t(r.width_pad));
    EXPECT_EQ(e.h->height_pad, uint32_t(r.height_pad));
    EXPECT_EQ(e.h->orig_width, uint32_t(r.orig_w));
    EXPECT_EQ(e.h->orig_height, uint32_t(r.orig_h));
    EXPECT_EQ(a.first_pass_mode, r.fp_mode);
    EXPECT_EQ(a.threads, r.t < 0 ? 3 : r.t);
    EXPECT_EQ(e.h->thread_count, a.threads);
    EXPECT_EQ(a.ref_num, r.ref);
  }
  testing_hooks::set_processor_count(0);
}

TEST(EncoderHandle, PartitionRuleAndFirstPassOverride) {
  // A first pass with first_pass_mode 1 on 6 threads: four partitions and no
  // quarter-sample or colour search.
  encoder_settings s = small_settings(1920, 1080, 6);
  s.comp_mode = 1;
  s.first_pass_mode = 1;
  encoder_under_test e;
  ASSERT_GT(ve_get_cur_mem_size(e.h, &s), 0);
  EXPECT_EQ(e.h->settings.log2_partitions, 2);
  EXPECT_EQ(e.h->settings.quarter_pel, 0);
  EXPECT_EQ(e.h->settings.chroma_me, 0);
  EXPECT_EQ(e.h->settings.me_mode, 0);
  // 1920x1088 at 25 frames/s: eight partitions.
  s = small_settings(1920, 1080, 2);
  ASSERT_GT(ve_get_cur_mem_size(e.h, &s), 0);
  EXPECT_EQ(e.h->settings.log2_partitions, 3);
  EXPECT_EQ(e.h->settings.me_mode, 4);
}

// The map that set-up builds from the coders' grouping.
TEST(EncoderHandle, ThreadMapFromSetUp) {
  encoder_settings s = small_settings(512, 256, 8);
  s.auto_partitions = 0;
  s.log2_partitions = 2;
  encoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  const uint8_t want[8] = {1, 0, 1, 0, 2, 0, 3, 0};
  for (int t = 0; t < 8; ++t) EXPECT_EQ(e.h->thread_map[t], want[t]);
}

// The layout never runs past the queried size, for any base alignment; the
// work block ends flush with its allocation so that AddressSanitizer sees a
// write past it.
TEST(EncoderHandle, LayoutEndsWithinQueriedSize) {
  struct row {
    int32_t width, height, threads, log2_partitions, comp_mode;
  };
  const row rows[] = {
      {64, 32, 1, 0, 0},   {64, 48, 2, 3, 0},     {200, 120, 3, 1, 0},   {352, 288, 8, 2, 4},
      {640, 480, 5, 3, 1}, {1918, 1080, 8, 3, 3}, {1920, 1080, 4, 2, 1},
  };
  for (const row& r : rows) {
    for (int offset : {0, 1, 13, 63}) {
      if (r.width > 640 && offset != 13) continue;  // one unaligned run of the large sizes
      SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " T" +
                   std::to_string(r.threads) + " +" + std::to_string(offset));
      encoder_settings s = small_settings(r.width, r.height, r.threads);
      s.auto_partitions = 0;
      s.log2_partitions = r.log2_partitions;
      s.comp_mode = r.comp_mode;
      encoder_under_test e;
      ASSERT_EQ(e.start(s, offset), 1);
      const uint8_t* end = e.work->base + e.work->size;
      const int64_t w = e.h->settings.width;
      const int64_t ht = e.h->settings.height;
      EXPECT_LE(e.h->recon_copy + w * ht * 3 / 2, end);
      EXPECT_GE(e.h->recon_copy, e.work->base);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(e.h->recon_copy) % 64, 0u);
      EXPECT_EQ(e.h->work_size, e.work->size);
      EXPECT_EQ(ve_stop_encoder(e.h), 0u);
    }
  }
}

// The real partition coders: every buffer and shared plane lies inside the
// queried work block (flush with its allocation), and their groups drive the
// thread map.
TEST(EncoderHandle, PartitionCodersInsideTheWorkAndGroupsDriveTheMap) {
  struct row {
    int32_t width, height, threads, log2_partitions, groups, per_group;
  };
  const row rows[] = {{64, 32, 1, 0, 1, 1}, {1920, 1088, 3, 3, 2, 4}, {352, 288, 4, 3, 4, 2}};
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    encoder_settings s = small_settings(r.width, r.height, r.threads);
    s.auto_partitions = 0;
    s.log2_partitions = r.log2_partitions;
    encoder_under_test e;
    ASSERT_EQ(e.start(s, 5), 1);
    const encoder_handle& h = *e.h;
    const uint8_t* begin = e.work->base;
    const uint8_t* end = begin + e.work->size;
    auto inside = [&](const void* p, int64_t bytes) {
      const auto* b = static_cast<const uint8_t*>(p);
      return b >= begin && b + bytes <= end;
    };
    EXPECT_EQ(h.partitions_per_group, r.per_group);
    int32_t groups = 0, per_group = 0;
    h.ops->get_partition_groups(h.coders, &groups, &per_group);
    EXPECT_EQ(groups, r.groups);
    uint8_t map[max_threads] = {};
    build_thread_map(map, h.thread_count, groups);
    EXPECT_EQ(std::memcmp(map, h.thread_map, sizeof(map)), 0);
    for (int i = 0; i < (1 << r.log2_partitions); ++i) {
      const partition_coder& c = h.coders[i];
      EXPECT_TRUE(inside(c.out_buffer, c.out_capacity)) << i;
      EXPECT_TRUE(inside(c.value_streams[plane_luma], 2)) << i;
      EXPECT_TRUE(inside(c.code_streams[plane_cb], 1)) << i;
      EXPECT_EQ(c.side_info_coders, h.side_info);
      EXPECT_EQ(c.reset_side_info, h.ops->reset_side_info_contexts);
      EXPECT_EQ(c.encode_side_info, h.ops->encode_partition_side_info);
      for (const plane_coder& pc : c.planes)
        EXPECT_EQ(pc.level_context.pattern_set, h.pattern_kernels);
    }
    for (const level_plane_set& set : h.coders[0].band_planes) {
      EXPECT_TRUE(inside(set.value[0], 2));
      EXPECT_TRUE(inside(set.diff[2], 2));
      EXPECT_TRUE(inside(set.type_map[2], 2));
    }
    EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  }
}

TEST(EncoderHandle, StateTransitions) {
  encoder_under_test e;
  const encoder_settings s = small_settings(64, 64, 2);
  std::vector<uint8_t> scratch(64);
  // Not sized: no set-up.
  EXPECT_EQ(ve_init_mem_data(e.h, scratch.data()), 0);
  EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  ASSERT_EQ(e.start(s), 1);
  EXPECT_EQ(e.h->state, handle_running);
  EXPECT_EQ(e.h->threads[0].sync.worker_count, 1);
  // Running: the size query and the set-up refuse and change nothing.
  encoder_settings other = small_settings(128, 64);
  EXPECT_EQ(ve_get_cur_mem_size(e.h, &other), 0);
  EXPECT_EQ(e.h->settings.width, 64);
  EXPECT_EQ(ve_init_mem_data(e.h, e.work->base), 0);
  EXPECT_EQ(e.h->state, handle_running);
  EXPECT_EQ(ve_test_secondary_pass_encoder(e.h, &s), -1);
  // Stop, twice.
  EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  EXPECT_EQ(e.h->state, handle_stopped);
  EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  // A stopped handle takes no set-up without a new size query.
  EXPECT_EQ(ve_init_mem_data(e.h, e.work->base), 0);
  // The next pass on the same handle block.
  ASSERT_EQ(e.start(small_settings(128, 96, 3)), 1);
  EXPECT_EQ(e.h->threads[0].sync.worker_count, 2);
  // A size query is used by one set-up only.
  EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  EXPECT_EQ(ve_init_mem_data(e.h, e.work->base), 0);
}

// A handle with workers encodes, stops, is set up again and encodes again:
// the stop must leave nothing behind that sends the new workers home.
TEST(EncoderHandle, RestartWithWorkersEncodesAgain) {
  const encoder_settings s = small_settings(128, 96, 3);
  encoder_under_test e;
  std::vector<uint8_t> picture(128 * 96 * 3 / 2, 90);
  std::vector<uint8_t> packet(max_packet_bytes(128, 96, 3));
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    ASSERT_EQ(e.start(s), 1);
    ASSERT_EQ(e.h->thread_count, 3);
    // Checked before encoding: a worker told to stop would leave thread 0
    // waiting at the frame's next barrier for ever.
    for (int t = 1; t < 3; ++t) ASSERT_EQ(e.h->threads[t].sync.stop_code, 0) << t;
    for (int f = 0; f < 2; ++f) {
      int32_t key = -1;
      ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
      EXPECT_EQ(key, f == 0 ? 1 : 0);
    }
    EXPECT_EQ(ve_stop_encoder(e.h), 2u * (pass + 1));
  }
}

// The work memory holds the motion analysis's own query, nothing more or less.
TEST(EncoderHandle, WorkSizeHoldsTheMotionAnalysis) {
  struct row {
    int32_t width, height, threads, refs;
  };
  for (const row& r : {row{64, 48, 1, 1}, row{200, 120, 3, 4}, row{352, 288, 8, 16}}) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    encoder_settings s = small_settings(r.width, r.height, r.threads);
    s.ref_num = r.refs;
    encoder_under_test with;
    const int64_t size = ve_get_cur_mem_size(with.h, &s);
    encoder_stage_ops ops = library_stage_ops();
    ops.motion_analysis_mem_size = [](motion_analysis_context*, int32_t, int32_t, int32_t,
                                      int32_t) -> int64_t { return 0; };
    encoder_under_test without;
    set_encoder_stage_ops(without.h, &ops);
    const int64_t rest = ve_get_cur_mem_size(without.h, &s);
    const encoder_settings& coded = with.h->settings;
    EXPECT_EQ(size - rest, motion_analysis_mem_size(with.h->motion, coded.width, coded.height,
                                                    with.h->thread_count, r.refs));
  }
}

// Predicted frames write the (trivial) motion field into the real block maps
// of every thread's superblocks; every inter frame swaps each thread's pair,
// and the pairs stay equal.
TEST(EncoderHandle, PredictedFramesWriteAndSwapTheMotionFields) {
  const encoder_settings s = small_settings(176, 112, 3);
  encoder_under_test e;
  std::vector<uint8_t> picture(176 * 112 * 3 / 2, 90);
  std::vector<uint8_t> packet(max_packet_bytes(176, 112, 3));
  ASSERT_EQ(e.start(s), 1);
  ASSERT_EQ(e.h->thread_count, 3);
  motion_analysis_context* m = e.h->motion;
  const block_maps_layout* first = m[0].layout_pair[0];
  for (int f = 0; f < 3; ++f) {
    int32_t key = -1;
    ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
    EXPECT_EQ(key, f == 0 ? 1 : 0);
    // Key frames keep the pair; each inter frame swaps it.
    EXPECT_EQ(m[0].layout_pair[0] == first, f % 2 == 0) << f;
    for (int t = 1; t < 3; ++t) {
      EXPECT_EQ(m[t].layout_pair[0], m[0].layout_pair[0]);
      EXPECT_EQ(m[t].field_pair[0], m[0].field_pair[0]);
    }
  }
  // Both fields were current once: each one's maps hold whole superblocks
  // of no motion (16x16-unit outlines of the 3x2 superblocks, cut at 44x28).
  for (const block_maps_layout& maps : m[0].layouts) {
    for (int32_t y = 0; y < 7; ++y)
      for (int32_t x = 0; x < 11; ++x) {
        const uint8_t expected = (x % 4 == 0 ? outline_left : 0) | (y % 4 == 0 ? outline_top : 0) |
                                 (x % 4 == 3 || x == 10 ? outline_right : 0) |
                                 (y % 4 == 3 || y == 6 ? outline_bottom : 0);
        ASSERT_EQ(maps.outline_map16[y * m[0].map_cols[2] + x], expected) << x << "," << y;
      }
    EXPECT_EQ(maps.vector_map[27 * m[0].map_cols[0] + 43], 0u);
  }
  for (int t = 0; t < 3; ++t)
    EXPECT_EQ(m[t].block_search.ref_index_contexts[15].prob, 2048) << t;
  EXPECT_EQ(ve_stop_encoder(e.h), 3u);
}

TEST(EncoderHandle, RefusedSetUpThenStop) {
  // A second pass without statistics.
  encoder_settings s = small_settings(64, 64, 2);
  s.comp_mode = 2;
  encoder_under_test e;
  EXPECT_EQ(e.start(s), 0);
  EXPECT_NE(e.h->state, handle_running);
  EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  EXPECT_EQ(ve_stop_encoder(e.h), 0u);
  // Thread creation fails at every worker index (0: the barrier), each
  // under a watchdog so that a start that hangs fails the test.
  for (int fail = 0; fail < 4; ++fail) {
    SCOPED_TRACE(fail);
    test::expect_bounded(60, [&] {
      testing_hooks::fail_thread_creation_at(fail);
      encoder_under_test f;
      EXPECT_EQ(f.start(small_settings(256, 128, 4)), 0);
      testing_hooks::fail_thread_creation_at(-1);
      EXPECT_EQ(f.h->threads[0].sync.worker_count, 0);
      EXPECT_EQ(ve_stop_encoder(f.h), 0u);
      EXPECT_EQ(f.start(small_settings(256, 128, 4)), 1);
    });
  }
}

TEST(EncoderHandle, SecondPassTakesStatistics) {
  const uint32_t stats[] = {90, 7, 4000, 3000, 3000, 2500, 2000, 2600, 3100};
  encoder_settings s = small_settings(64, 64, 1);
  s.comp_mode = 2;
  s.stats_block = stats;
  encoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  EXPECT_EQ(e.h->settings.quality_level, 90);
  EXPECT_EQ(e.h->rc.stats_count, 7);
  // Frames of the second pass count on from the first pass's frame count.
  std::vector<uint8_t> picture(64 * 64 * 3 / 2, 128);
  std::vector<uint8_t> packet(max_packet_bytes(64, 64, e.h->settings.log2_partitions));
  for (int f = 0; f < 3; ++f) {
    int32_t key = -1;
    ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
  }
  EXPECT_EQ(ve_stop_encoder(e.h), 10u);
  EXPECT_EQ(ve_stop_encoder(e.h), 10u);
  EXPECT_EQ(ve_get_vbr_por(e.h), 90);

  // Between passes: without a block -1, else the plan from the sizes.
  encoder_settings none = s;
  none.stats_block = nullptr;
  EXPECT_EQ(ve_test_secondary_pass_encoder(e.h, &none), -1);
  // r = 20200 / (7 x 3000) = 0.9619 lies between 0.25 and 4: no further first
  // pass; the next level is (int)(pow(0.9619, 0.52) x 90 + 6.5) = (int)94.70,
  // from the handle's level 90 (not the caller's 60).
  EXPECT_EQ(ve_test_secondary_pass_encoder(e.h, &s), 0);
  EXPECT_EQ(ve_get_vbr_por(e.h), 94);
}

TEST(EncoderHandle, ModComprSetChecksAndKeeps) {
  encoder_settings s = small_settings(64, 64, 1);
  s.comp_mode = 0;
  encoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  const encoder_settings setup = e.h->settings;

  encoder_settings c = setup;
  c.viz_dist = 300;       // capped to 220
  c.quality_level = 900;  // refused: keeps 60
  c.me_mode = 9;          // refused
  c.sub_me_mode = 2;      // accepted
  c.quarter_pel = 5;      // normalised
  c.bitrate = 1200;
  c.ref_num = 9;  // set-up fields stay
  c.log2_partitions = 0;
  c.auto_partitions = 0;
  c.comp_mode = 3;
  c.first_pass_mode = 0;
  c.input_format = 5;  // only ve_set_input_format changes it
  c.width = 640;
  c.threads = 7;
  c.interlaced = 1;
  ve_mod_compr_set(e.h, &c);
  const encoder_settings& a = e.h->settings;
  EXPECT_EQ(a.viz_dist, 220);
  EXPECT_EQ(a.quality_level, setup.quality_level);
  EXPECT_EQ(a.me_mode, setup.me_mode);
  EXPECT_EQ(a.sub_me_mode, 2);
  EXPECT_EQ(a.quarter_pel, 1);
  EXPECT_EQ(a.bitrate, 1200);
  EXPECT_EQ(a.ref_num, setup.ref_num);
  EXPECT_EQ(a.log2_partitions, setup.log2_partitions);
  EXPECT_EQ(a.auto_partitions, setup.auto_partitions);
  EXPECT_EQ(a.comp_mode, setup.comp_mode);
  EXPECT_EQ(a.first_pass_mode, setup.first_pass_mode);
  EXPECT_EQ(a.input_format, setup.input_format);
  EXPECT_EQ(a.width, setup.width);
  EXPECT_EQ(a.threads, setup.threads);
  EXPECT_EQ(a.interlaced, 1);
  EXPECT_EQ(e.h->input[0].interlaced, 1);
  // Fixed quality: the new level acts at once.
  EXPECT_EQ(rc_get_quality(e.h->rc), 220);

  // Not running: nothing changes.
  ve_stop_encoder(e.h);
  c.viz_dist = 10;
  ve_mod_compr_set(e.h, &c);
  EXPECT_EQ(e.h->settings.viz_dist, 220);
}

// Input setters called before set-up leave no trace: the stage starts on the
// settings' format with the default pitches of the picture width.
TEST(EncoderHandle, InputSettersBeforeSetUpAreIgnored) {
  const int32_t pitches[2] = {96, 64};
  encoder_settings s = small_settings(50, 64, 2);  // coded width 64
  encoder_under_test e(&s);
  ve_set_input_format(e.h, 9);
  ve_set_input_pitch(e.h, pitches, 2);
  ASSERT_GT(ve_get_cur_mem_size(e.h, &s), 0);
  ve_set_input_format(e.h, 9);  // sized, not running
  ve_set_input_pitch(e.h, pitches, 2);
  EXPECT_EQ(e.h->settings.input_format, 4);
  ASSERT_EQ(e.start(s), 1);
  EXPECT_EQ(e.h->settings.input_format, 4);
  for (int t = 0; t < 2; ++t) {
    SCOPED_TRACE(t);
    const input_stage_context& c = e.h->input[t];
    EXPECT_EQ(c.format_code, 4);
    EXPECT_EQ(c.converter, convert_in_yv12_sse4);
    EXPECT_EQ(c.input_pitch[0], 50);
    EXPECT_EQ(c.input_pitch[1], 25);
    EXPECT_EQ(c.pitch_set_by_caller, 0);
  }
  // Stopped between passes: ignored again, and the next pass starts afresh.
  ve_stop_encoder(e.h);
  ve_set_input_format(e.h, 9);
  ve_set_input_pitch(e.h, pitches, 2);
  EXPECT_EQ(e.h->settings.input_format, 4);
  EXPECT_EQ(e.h->input[1].pitch_set_by_caller, 0);
  ASSERT_EQ(e.start(s), 1);
  EXPECT_EQ(e.h->input[1].format_code, 4);
  EXPECT_EQ(e.h->input[1].input_pitch[0], 50);
  EXPECT_EQ(e.h->input[1].pitch_set_by_caller, 0);
}

TEST(EncoderHandle, InputSetters) {
  encoder_settings s = small_settings(64, 64, 2);
  s.simd_mode = 3;  // portable: no RGB
  encoder_under_test e(&s);
  ve_set_input_format(e.h, 5);  // not running: ignored
  EXPECT_EQ(e.h->settings.input_format, 4);
  ASSERT_EQ(e.start(s), 1);
  ve_set_input_format(e.h, 5);
  EXPECT_EQ(e.h->settings.input_format, 5);
  ve_set_input_format(e.h, 1);  // RGB under the portable set
  EXPECT_EQ(e.h->settings.input_format, 5);
  ve_set_input_format(e.h, 42);
  EXPECT_EQ(e.h->settings.input_format, 5);
  const int32_t pitches[6] = {96, 48, 48, 7, 1, 1};
  ve_set_input_pitch(e.h, pitches, 0);
  EXPECT_NE(e.h->input[1].input_pitch[0], 96);
  ve_set_input_pitch(e.h, pitches, 6);
  for (int t = 0; t < 2; ++t) {
    EXPECT_EQ(e.h->input[t].input_pitch[0], 96);
    EXPECT_EQ(e.h->input[t].input_pitch[1], 48);
  }
}

// Each handle keeps the kernel sets its own selector chose.
TEST(EncoderHandle, KernelSetsPerHandle) {
  encoder_settings simd = small_settings(64, 64, 1);
  encoder_settings portable = simd;
  portable.simd_mode = 5;
  encoder_under_test a;
  encoder_under_test b;
  ASSERT_EQ(a.start(simd), 1);
  ASSERT_EQ(b.start(portable), 1);
  EXPECT_EQ(a.h->pattern_kernels, &simd_block_patterns);
  EXPECT_EQ(b.h->pattern_kernels, &portable_block_patterns);
  EXPECT_EQ(a.h->metrics.simd, 1u);
  EXPECT_EQ(b.h->metrics.simd, 0u);
  EXPECT_NE(a.h->pattern_kernels, b.h->pattern_kernels);
  EXPECT_EQ(a.h->analysis.contexts[0].kernel_choice, kernel_set::simd);
  EXPECT_EQ(b.h->analysis.contexts[0].kernel_choice, kernel_set::portable);
}

// Set-up gives every thread a prediction context with its handle's kernel
// set, the picture's geometry and its band of macroblock rows.
TEST(EncoderHandle, PredictionContextsPerHandle) {
  encoder_settings simd = small_settings(128, 144, 4);
  encoder_settings portable = simd;
  portable.simd_mode = 5;
  encoder_under_test a;
  encoder_under_test b;
  ASSERT_EQ(a.start(simd), 1);
  ASSERT_EQ(b.start(portable), 1);
  const uint32_t first[4] = {0, 2, 4, 6}, rows[4] = {2, 2, 2, 3};
  const uint32_t flags[4] = {band_top, band_middle, band_middle, band_bottom};
  for (const encoder_under_test* e : {&a, &b}) {
    ASSERT_EQ(e->h->thread_count, 4);
    const pred_kernel_set* want = e == &a ? &pred_kernels_sse4 : &pred_kernels_c;
    for (int t = 0; t < 4; ++t) {
      const pred_context& c = e->h->prediction[t];
      EXPECT_EQ(c.kernels, want) << t;
      EXPECT_EQ(c.level_width[0], 128);
      EXPECT_EQ(c.level_height[4], 9);
      EXPECT_EQ(c.first_mb_row, first[t]) << t;
      EXPECT_EQ(c.mb_rows, rows[t]) << t;
      EXPECT_EQ(c.band_flag, flags[t]) << t;
    }
  }
}

TEST(EncoderHandle, ReconstructionSlot) {
  encoder_under_test e;
  ASSERT_EQ(e.start(small_settings(64, 48, 1)), 1);
  EXPECT_EQ(e.h->recon_slot.format_code, 6);
  EXPECT_EQ(e.h->recon_slot.coded_width, 64);
}

// The work memory holds exactly what the frame analysis and the motion
// analysis ask for, beside the other modules.
TEST(EncoderHandle, AnalysisSizesEnterTheWorkSize) {
  struct row {
    int32_t width, height, threads, log2_partitions, simd_mode;
  };
  const row rows[] = {
      {64, 32, 1, 0, 1}, {176, 144, 3, 2, 1}, {352, 288, 8, 3, 5}, {1918, 1080, 4, 1, 1}};
  encoder_stage_ops without = library_stage_ops();
  without.frame_analysis_mem_size = [](frame_analysis_block*, int32_t, int32_t, int32_t, int32_t,
                                       kernel_set) -> int64_t { return 0; };
  without.motion_analysis_mem_size = [](motion_analysis_context*, int32_t, int32_t, int32_t,
                                        int32_t) -> int64_t { return 0; };
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height));
    encoder_settings s = small_settings(r.width, r.height, r.threads);
    s.auto_partitions = 0;
    s.log2_partitions = r.log2_partitions;
    s.simd_mode = r.simd_mode;
    encoder_under_test full;
    encoder_under_test bare;
    set_encoder_stage_ops(bare.h, &without);
    const int64_t full_size = ve_get_cur_mem_size(full.h, &s);
    const int64_t bare_size = ve_get_cur_mem_size(bare.h, &s);
    const encoder_settings& a = full.h->settings;
    auto block = std::make_unique<frame_analysis_block>();
    const int64_t analysis = frame_analysis_mem_size(block.get(), a.width, a.height, a.threads,
                                                     a.log2_partitions, kernel_set_of(r.simd_mode));
    const int64_t motion = library_stage_ops().motion_analysis_mem_size(
        full.h->motion, a.width, a.height, a.threads, a.ref_num);
    EXPECT_GT(analysis, 0);
    EXPECT_GT(motion, 0);
    EXPECT_EQ(full_size - bare_size, analysis + motion);
  }
}

// Set-up lays the analysis out, pushes the settings into every thread's
// context, links the motion analysis and hands context 0's plane record to
// the coders.
TEST(EncoderHandle, SetUpConnectsTheAnalysis) {
  encoder_settings s = small_settings(176, 144, 3);
  s.auto_partitions = 0;
  s.log2_partitions = 2;
  s.viz_dist = 46;
  s.quantizaton_scaling = 80;
  s.color_scaling = 40;
  s.bit_depth_code = 1;
  s.vuk_tr_mode = 2;
  s.no_ref_modul = 1;
  s.ref_num = 3;
  encoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  const encoder_handle& h = *e.h;
  const frame_analysis_block& block = h.analysis;
  const frame_analysis_context& c0 = block.contexts[0];
  for (int t = 0; t < 3; ++t) {
    const frame_analysis_context& c = block.contexts[t];
    EXPECT_EQ(c.thread_count, 3u);
    EXPECT_EQ(c.kernel_choice, kernel_set::simd);
    EXPECT_EQ(c.visual_weight, 156u);
    EXPECT_EQ(c.color_scaling, 40u);
    EXPECT_EQ(c.ref_num, 3u);
    EXPECT_EQ(c.no_ref_modul, 1u);
    EXPECT_EQ(c.motion_analysis, &h.motion[0].link);
    for (const plane_analysis_context& p : c.planes) {
      EXPECT_EQ(p.quant_scaling, 80u);
      EXPECT_EQ(p.min_quant_index, 8u);
      EXPECT_EQ(p.tr_mode, 2u);
    }
    EXPECT_EQ(c.planes[plane_luma].first_pass_function, block_quant_recursive_luma);
  }
  EXPECT_EQ(block.contexts[3].thread_count, 0u);
  // The coders took context 0's levels 1-3 as their reference planes, and
  // the shared plane records carry them to the transform.
  for (int i = 0; i < max_partitions; ++i) {
    const partition_coder& c = h.coders[i];
    for (int p = 0; p < 3; ++p) {
      const mb_level_context& ctx = c.planes[p].level_context;
      const int step = p == plane_luma ? 16 : 8;
      for (int l = 1; l < (p == plane_luma ? 4 : 3); ++l) {
        const ptrdiff_t at = static_cast<ptrdiff_t>(c.first_row) * (step >> l) * ctx.pitch[l] +
                             static_cast<ptrdiff_t>(c.first_col) * (step >> l);
        EXPECT_EQ(ctx.start_ref[l], c0.coder_planes.planes[p][l] + at) << i << " " << p << l;
        if (i == 0) {
          EXPECT_EQ(c.band_planes[p].ref[l], c0.coder_planes.planes[p][l]);
        }
      }
    }
  }
  // The motion side's record holds the analysis's addresses, on every
  // thread once replicated.
  const motion_analysis_link& link = h.motion[0].link;
  EXPECT_EQ(link.analysis_maps[0], c0.planes[plane_luma].energy_l1);
  EXPECT_EQ(link.analysis_maps[11], c0.planes[plane_luma].mb_weight);
  EXPECT_EQ(link.analysis_maps[12], c0.planes[plane_cr].energy_l1);
  EXPECT_EQ(link.analysis_maps[23], c0.planes[plane_cb].energy_l2_at_l3);
  EXPECT_EQ(link.weight16_map, c0.brightness_weight[2]);
  EXPECT_EQ(link.luma_level4_plane, c0.planes[plane_luma].source_pyramid[4]);
  EXPECT_EQ(link.motion_cost_slots[3], &block.frame_motion_costs.intra_cost);
  for (int t = 1; t < 3; ++t) {
    EXPECT_EQ(std::memcmp(&h.motion[t].link, &link, sizeof(link)), 0) << t;
  }
  // The residual picture's list has the geometry of the pool's list.
  const reference_list& r = block.residual_ref_list;
  const reference_list& pool = h.pool.list;
  EXPECT_EQ(r.refs[0], &block.residual_picture);
  EXPECT_EQ(r.count, 1);
  EXPECT_EQ(r.luma_pitch, pool.luma_pitch);
  EXPECT_EQ(r.chroma_pitch, pool.chroma_pitch);
  EXPECT_EQ(r.width, pool.width);
  EXPECT_EQ(r.chroma_width, pool.chroma_width);
  EXPECT_EQ(r.height, pool.height);
  EXPECT_EQ(r.chroma_height, pool.chroma_height);
  // A settings change pushes the quality settings again.
  s.viz_dist = 220;
  s.quantizaton_scaling = 100;
  s.bit_depth_code = 2;
  ve_mod_compr_set(e.h, &s);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(block.contexts[t].visual_weight, 3135u);
    EXPECT_EQ(block.contexts[t].planes[plane_cb].quant_scaling, 100u);
    EXPECT_EQ(block.contexts[t].planes[plane_cr].min_quant_index, 0u);
  }
}

// The motion analysis lays the current picture's pyramid planes of levels
// 1-3 out inside the work memory with the geometry of luma levels 1-3, and
// set-up zeroes them and every analysis plane whatever the memory held.
// The library runs the real transform: after set-up every laid-out context
// holds the coders' shared level planes, with the analysis's levels 1-3 as
// its reference planes, each chroma plane by its position.
TEST(EncoderHandle, SetUpBindsTheTransformToTheCodersPlanes) {
  const encoder_stage_ops& lib = library_stage_ops();
  EXPECT_EQ(lib.run_frame_transform, &run_frame_transform);
  EXPECT_EQ(lib.bind_frame_transform_planes, &bind_frame_transform_planes);
  EXPECT_EQ(lib.init_frame_transform, &init_frame_transform);
  EXPECT_EQ(lib.frame_transform_size, &frame_transform_size);
  encoder_settings s = small_settings(176, 144, 3);
  s.auto_partitions = 0;
  s.log2_partitions = 3;
  encoder_under_test e;
  ASSERT_EQ(e.start(s), 1);
  const encoder_handle& h = *e.h;
  const frame_planes& analysis = h.analysis.contexts[0].coder_planes;
  const level_plane_set* sets = h.coders[0].band_planes;
  ASSERT_EQ(h.transform[0].thread_count, 3u);
  for (int t = 0; t < 3; ++t) {
    for (int p : {plane_luma, plane_cr, plane_cb}) {
      SCOPED_TRACE("thread " + std::to_string(t) + " plane " + std::to_string(p));
      const mb_level_context& ctx = h.transform[t].planes[p];
      for (int l = 0; l < (p == plane_luma ? 4 : 3); ++l) {
        EXPECT_EQ(ctx.start_value[l], sets[p].value[l]) << l;
        EXPECT_EQ(ctx.start_diff[l], sets[p].diff[l]) << l;
        EXPECT_EQ(ctx.start_type_map[l], sets[p].type_map[l]) << l;
        if (l > 0) {
          EXPECT_NE(analysis.planes[p][l], nullptr);
          EXPECT_EQ(ctx.start_ref[l], analysis.planes[p][l]) << l;
          // The analysis decides against the same planes.
          EXPECT_EQ(ctx.start_ref[l], h.analysis.contexts[t].planes[p].prediction_pyramid[l]);
          EXPECT_EQ(h.coders[0].band_planes[p].ref[l], ctx.start_ref[l]) << l;
        }
      }
    }
  }
  // Each chroma context reads its own position's planes.
  EXPECT_NE(sets[plane_cr].value[0], sets[plane_cb].value[0]);
  EXPECT_NE(analysis.planes[plane_cr][1], analysis.planes[plane_cb][1]);
}

TEST(EncoderHandle, SetUpZeroesThePyramidPlanes) {
  for (int32_t threads : {1, 4}) {
    const encoder_settings s = small_settings(208, 144, threads);
    encoder_under_test e;
    const int64_t size = ve_get_cur_mem_size(e.h, &s);
    ASSERT_GT(size, 0);
    e.work = std::make_unique<enc_test::work_block>(size, 9);
    std::memset(e.work->base, 0xA5, static_cast<size_t>(size));
    ASSERT_EQ(ve_init_mem_data(e.h, e.work->base), 1);
    const motion_analysis_link& link = e.h->motion[0].link;
    EXPECT_EQ(link.source_pyramid[0], nullptr);
    const int32_t w = e.h->settings.width, ht = e.h->settings.height;
    const uint8_t* previous_end = e.work->base;
    for (uint32_t k = 1; k <= 3; ++k) {
      const uint8_t* first =
          reinterpret_cast<const uint8_t*>(link.source_pyramid[k] - level_origin_offset(w, k, 0));
      const uint8_t* end = first + 2 * level_plane_size(w, ht, k, 0) + plane_gap_bytes;
      EXPECT_GE(first, previous_end) << k;
      EXPECT_LE(end, e.work->base + size) << k;
      EXPECT_TRUE(std::all_of(first, end, [](uint8_t b) { return b == 0; })) << k;
      previous_end = end;
    }
    const plane_analysis_context& cb = e.h->analysis.contexts[threads - 1].planes[plane_cb];
    const int16_t* own = cb.own_value[2];
    EXPECT_TRUE(std::all_of(own, own + level_width(w, 2, 1), [](int16_t v) { return v == 0; }));
  }
}

// Set-up leaves the frame pool's motion-search planes alone, so that
// key-only encodes never back their memory: key frames neither write nor read
// them, and the first predicted picture zeroes them, every thread its share,
// before the motion analysis builds the newest reference's planes.
TEST(EncoderHandle, SearchPlanesWaitForTheFirstPredictedPicture) {
  for (int32_t threads : {1, 3}) {
    SCOPED_TRACE(threads);
    encoder_settings s = small_settings(208, 144, threads);
    s.ref_num = 3;
    const int32_t keyint = s.keyint;
    s.keyint = 0;
    encoder_under_test e;
    ASSERT_EQ(e.start(s, 9, 0xA5), 1);
    const frame_pool& pool = e.h->pool;
    const int32_t w = e.h->settings.width, ht = e.h->settings.height;
    // Every byte of a slot's search planes' blocks holds `value`.
    auto search_planes_hold = [&](const frame_buffer& b, uint8_t value) {
      auto block_holds = [&](const uint8_t* origin, int chroma) {
        const uint8_t* first = origin - level_origin_offset(w, 0, chroma);
        return std::all_of(first, first + level_plane_size(w, ht, 0, chroma),
                           [value](uint8_t v) { return v == value; });
      };
      bool all = true;
      for (const uint8_t* p : b.me_luma) all = all && block_holds(p, 0);
      for (const auto& chroma : b.me_chroma)
        for (const uint8_t* p : chroma) all = all && block_holds(p, 1);
      return all;
    };
    ASSERT_EQ(pool.list.slot_count, 3);
    EXPECT_EQ(pool.list.search_planes_pending, 1u);
    // The 16-bit planes are zeroed at set-up as before.
    const int16_t* level1 = pool.slots[2].planes[plane_luma][1] - level_origin_offset(w, 1, 0);
    EXPECT_TRUE(std::all_of(level1, level1 + level_plane_size(w, ht, 1, 0),
                            [](int16_t v) { return v == 0; }));

    std::vector<uint8_t> picture(size_t(208) * 144 * 3 / 2);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 % 251);
    std::vector<uint8_t> packet(max_packet_bytes(w, ht, e.h->settings.log2_partitions));
    int32_t key = 0;
    for (int k = 0; k < 2; ++k) {
      ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
      EXPECT_EQ(key, 1);
    }
    EXPECT_EQ(pool.list.search_planes_pending, 1u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(search_planes_hold(pool.slot_buffers[i], 0xA5)) << i;

    s.keyint = keyint;
    ve_mod_compr_set(e.h, &s);
    const frame_buffer* newest = pool.list.ref_buffers[0];
    ASSERT_GT(ve_process_enc_frame(e.h, picture.data(), &key, packet.data()), 0u);
    EXPECT_EQ(key, 0);
    EXPECT_EQ(pool.list.search_planes_pending, 0u);
    for (int i = 0; i < 3; ++i)
      if (&pool.slot_buffers[i] != newest) {
        EXPECT_TRUE(search_planes_hold(pool.slot_buffers[i], 0)) << i;
      }
  }
}

}  // namespace
}  // namespace vuk
