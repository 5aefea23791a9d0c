/*
 * Checks how settings and addresses spread through a frame analysis block and the records it
 * shares. Each test lays out a small analysis for a given thread count, calls a setter or the
 * link, then reads the contexts back. Contexts beyond the thread count must keep their zero state,
 * so a loop running too far shows up as well as one stopping short. The link and record tests
 * compare addresses rather than map contents, because the motion side and the coder work through
 * pointers into the block. Set-up has to come first: the last test shows that calls made before it
 * leave no trace.
 */
#include "analysis/frame_analysis.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

#include "core/geometry.h"
#include "tests/analysis/analysis_fixture.h"

namespace vuk {
namespace {

using analysis_test::laid_out_analysis;

// The table pins both ends of the mapping: 220, 250 and 500 all give 3135, so large qualities
// saturate, while a negative quality is not raised to zero, and -4 ends as the unsigned
// 0xFFFFFFFF.
TEST(FrameAnalysisSetters, VisualWeight) {
  laid_out_analysis a(64, 96, 3, 0);
  struct row {
    int32_t quality;
    uint32_t weight;
  };
  const row rows[] = {{0, 0},      {46, 156}, {220, 3135},     {250, 3135},
                      {500, 3135}, {1, 1},    {-4, 0xFFFFFFFF}};
  for (const row& r : rows) {
    set_visual_weight(a.block.get(), r.quality);
    for (int t = 0; t < 3; ++t)
      EXPECT_EQ(a.context(t).visual_weight, r.weight) << r.quality << " " << t;
    EXPECT_EQ(a.context(3).visual_weight, 0u);  // not set up, not set
  }
}

// Each setter reaches its field in contexts 0..T-1, and only there.
TEST(FrameAnalysisSetters, StoreInEveryThreadContext) {
  struct row {
    const char* name;
    // Captureless lambdas convert to these plain function pointers, so one loop can drive every
    // setter. Readers of fields held once per context ignore the plane argument, and the per-plane
    // fields use it.
    void (*set)(frame_analysis_block*, int32_t);
    uint32_t (*read)(const frame_analysis_context&, int plane);
    // The value that set-up leaves in the field, which is not zero for quant_scaling (64) and
    // min_quant_index (16).
    uint32_t initial;
  };
  const row rows[] = {
      {"ref_num", set_ref_num, [](const frame_analysis_context& c, int) { return c.ref_num; }, 0},
      {"no_ref_modul", set_no_ref_modulation,
       [](const frame_analysis_context& c, int) { return c.no_ref_modul; }, 0},
      {"color_scaling", set_color_scaling,
       [](const frame_analysis_context& c, int) { return c.color_scaling; }, 0},
      {"quant_scaling", set_quant_scaling,
       [](const frame_analysis_context& c, int p) { return c.planes[p].quant_scaling; }, 64},
      {"min_quant_index", set_bit_depth_value,
       [](const frame_analysis_context& c, int p) { return c.planes[p].min_quant_index; }, 16},
      {"tr_mode", set_transform_mode,
       [](const frame_analysis_context& c, int p) { return c.planes[p].tr_mode; }, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // A fresh analysis for each row keeps the 77 stored by one setter from hiding a fault in the
    // next.
    laid_out_analysis a(64, 128, 4, 1);
    for (int t = 0; t < 4; ++t) {
      for (int p = 0; p < 3; ++p) EXPECT_EQ(r.read(a.context(t), p), r.initial);
    }
    r.set(a.block.get(), 77);
    for (int t = 0; t < max_threads; ++t) {
      // Contexts from 4 on read 0 even for fields whose initial value is 64 or 16, since set-up
      // gives those defaults only to the contexts in use.
      for (int p = 0; p < 3; ++p) EXPECT_EQ(r.read(a.context(t), p), t < 4 ? 77u : 0u) << t;
    }
  }
}

// Only modes 1 and 2 select the recursive pass; every other row, negative and INT32_MAX included,
// falls to the fast one.
TEST(FrameAnalysisSetters, TransformModeChoosesTheFirstPass) {
  struct row {
    int32_t mode;
    bool recursive;
  };
  const row rows[] = {{0, false}, {1, true},   {2, true},
                      {3, false}, {-1, false}, {INT32_MAX, false}};
  // One analysis serves all rows, so the step from mode 2 to mode 3 also proves that the function
  // pointers are switched back.
  laid_out_analysis a(64, 64, 2, 0);
  for (const row& r : rows) {
    set_transform_mode(a.block.get(), r.mode);
    for (int t = 0; t < 2; ++t) {
      const plane_analysis_context* p = a.context(t).planes;
      EXPECT_EQ(p[plane_luma].first_pass_function,
                r.recursive ? block_quant_recursive_luma : first_pass_fast_luma)
          << r.mode;
      for (int c : {plane_cr, plane_cb}) {
        EXPECT_EQ(p[c].first_pass_function,
                  r.recursive ? block_quant_recursive_chroma : first_pass_fast_chroma)
            << r.mode;
      }
      // The mode is stored as given even when it selects the fast pass: -1 reads back as
      // 0xFFFFFFFF.
      EXPECT_EQ(p[plane_cb].tr_mode, static_cast<uint32_t>(r.mode));
    }
  }
}

// The link record receives context 0's addresses in the order the motion
// analysis reads them, chroma by position, and every context the record.
TEST(FrameAnalysisLink, AddressesInOrder) {
  laid_out_analysis a(96, 64, 2, 2);
  motion_analysis_link link{};
  int16_t pyramid_level = 0;
  link.source_pyramid[2] = &pyramid_level;  // set by the motion side, kept
  link_motion_analysis(a.block.get(), &link);
  const frame_analysis_context& c0 = a.context(0);
  const plane_analysis_context& y = c0.planes[plane_luma];
  const uint32_t* const luma[12] = {y.energy_l1,       y.energy_l2,       y.energy_l3,
                                    y.energy_l4,       y.energy_l1_at_l2, y.energy_l1_at_l3,
                                    y.energy_l2_at_l3, y.energy_l1_at_l4, y.energy_l2_at_l4,
                                    y.energy_l3_at_l4, y.energy_sum,      y.mb_weight};
  for (int i = 0; i < 12; ++i) EXPECT_EQ(link.analysis_maps[i], luma[i]) << i;
  for (int c = 0; c < 2; ++c) {
    // Cr fills entries 12 to 17 and cb 18 to 23, following the 12 luma maps.
    const plane_analysis_context& p = c0.planes[c == 0 ? plane_cr : plane_cb];
    const uint32_t* const chroma[6] = {p.energy_l1,       p.energy_l2,       p.energy_l3,
                                       p.energy_l1_at_l2, p.energy_l1_at_l3, p.energy_l2_at_l3};
    for (int i = 0; i < 6; ++i) EXPECT_EQ(link.analysis_maps[12 + 6 * c + i], chroma[i]) << c << i;
  }
  // Rules out that the equalities above held merely because both sides were null.
  for (uint32_t* map : link.analysis_maps) EXPECT_NE(map, nullptr);
  EXPECT_EQ(link.weight4_map, c0.brightness_weight[0]);
  EXPECT_EQ(link.weight8_map, c0.brightness_weight[1]);
  EXPECT_EQ(link.weight16_map, c0.brightness_weight[2]);
  EXPECT_EQ(link.luma_level4_plane, y.source_pyramid[4]);
  // The slots are addresses of fields inside the block, with each average ahead of its plain cost,
  // so the block must outlive any use of the link.
  EXPECT_EQ(link.motion_cost_slots[0], &a.block->frame_motion_costs.inter_cost_avg);
  EXPECT_EQ(link.motion_cost_slots[1], &a.block->frame_motion_costs.inter_cost);
  EXPECT_EQ(link.motion_cost_slots[2], &a.block->frame_motion_costs.intra_cost_avg);
  EXPECT_EQ(link.motion_cost_slots[3], &a.block->frame_motion_costs.intra_cost);
  EXPECT_EQ(link.source_pyramid[2], &pyramid_level);
  EXPECT_EQ(link.source_pyramid[0], nullptr);
  for (int t = 0; t < max_threads; ++t) {
    // The contexts keep a pointer to the caller's record, not a copy, so the record must stay
    // alive while they use it.
    EXPECT_EQ(a.context(t).motion_analysis, t < 2 ? &link : nullptr) << t;
  }
}

// Every record the analysis shares binds plane context 1 to frame position 6
// (plane_cr) and plane context 2 to position 12 (plane_cb).
TEST(FrameAnalysisRecords, ChromaByPosition) {
  laid_out_analysis a(64, 64, 2, 1);
  frame_analysis_block* block = a.block.get();
  motion_analysis_link link{};
  link_motion_analysis(block, &link);
  // Only the addresses of these samples matter: three distinct ones reveal a swap of planes.
  int16_t samples[3];
  frame_planes frame{};
  for (int p = 0; p < 3; ++p) frame.planes[p][0] = &samples[p];
  // Binding context 1 alone lets the loop below show that context 0 stays unbound.
  set_frame_buffer_planes(&block->contexts[1], &frame);
  const frame_planes* coder = get_coder_parameters(block);
  EXPECT_EQ(coder, &block->contexts[0].coder_planes);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    const plane_analysis_context& c0 = block->contexts[0].planes[p];
    EXPECT_EQ(block->contexts[1].planes[p].prediction_pyramid[0], &samples[p]);
    EXPECT_EQ(c0.prediction_pyramid[0], nullptr);  // bound per context
    EXPECT_EQ(get_residual_picture(block)->planes[p][0], c0.residual_pyramid[0]);
    EXPECT_EQ(get_prediction_picture(block)->planes[p][0], c0.analysis_prediction_plane);
    EXPECT_EQ(coder->planes[p][0], nullptr);  // level 0 is bound per frame
    for (int k = 1; k < 4; ++k) EXPECT_EQ(coder->planes[p][k], c0.prediction_pyramid[k]);
    for (int kind = 0; kind < decision_stream_kinds; ++kind) {
      // The index works out as 3 x kind + plane position: weight with cb gives 3 x 1 + 2 = 5, as
      // the checks at the end confirm.
      const int stream = decision_stream_index(kind, p);
      const partition_cursor_set& cur = block->contexts[1].planes[p].partition_cursors;
      // The cursors have different element types, so they are compared as byte addresses, listed
      // in the order of the stream kinds. Index 1 is used throughout because an offset wrongly
      // left out would go unnoticed at index 0.
      const uint8_t* cursors[3] = {reinterpret_cast<const uint8_t*>(cur.param[1]),
                                   reinterpret_cast<const uint8_t*>(cur.weight[1]), cur.mode[1]};
      EXPECT_EQ(cursors[kind], get_analysis_slice_data(block)->stream_buffer[stream][1][1]);
    }
    if (p != plane_luma) {
      // The first and sixth entries bracket each chroma group, so a swap of cr and cb or a shifted
      // start fails here.
      const int first = p == plane_cr ? 12 : 18;
      EXPECT_EQ(link.analysis_maps[first], c0.energy_l1);
      EXPECT_EQ(link.analysis_maps[first + 5], c0.energy_l2_at_l3);
    }
  }
  EXPECT_EQ(decision_stream_index(param_stream, plane_cr), 1);
  EXPECT_EQ(decision_stream_index(weight_stream, plane_cb), 5);
  EXPECT_EQ(decision_stream_index(mode_stream, plane_cr), 7);
}

TEST(FrameAnalysisRecords, AccessorsAndResidualList) {
  laid_out_analysis a(80, 48, 1, 0);
  frame_analysis_block* block = a.block.get();
  EXPECT_EQ(get_analysis_slice_data(block), &block->slice_table);
  EXPECT_EQ(get_frame_ref_level(block), 0);
  // Written directly to the field to show that the accessor reads context 0 live.
  block->contexts[0].frame_ref_level = 2;
  EXPECT_EQ(get_frame_ref_level(block), 2);
  const reference_list* list = get_residual_ref_list(block);
  EXPECT_EQ(list, &block->residual_ref_list);
  // The residual picture is the list's sole reference, hence the count, capacity and slot count of
  // 1.
  EXPECT_EQ(list->refs[0], get_residual_picture(block));
  EXPECT_EQ(list->count, 1);
  EXPECT_EQ(list->capacity, 1);
  EXPECT_EQ(list->slot_count, 1);
  EXPECT_EQ(list->luma_pitch, static_cast<uint32_t>(level_pitch(80, 0, 0)));
  EXPECT_EQ(list->chroma_pitch, static_cast<uint32_t>(level_pitch(80, 0, 1)));
  EXPECT_EQ(list->width, 80u);
  // Chroma is half the luma size in both directions: 80x48 gives 40x24.
  EXPECT_EQ(list->chroma_width, 40u);
  EXPECT_EQ(list->height, 48u);
  EXPECT_EQ(list->chroma_height, 24u);
}

// Setters and the link before any set-up touch nothing.
TEST(FrameAnalysisSetters, NothingBeforeSetUp) {
  // The block is value-initialised but never laid out. Values set this early are dropped rather
  // than kept for later, so callers must repeat them after set-up.
  auto block = std::make_unique<frame_analysis_block>();
  set_visual_weight(block.get(), 50);
  set_quant_scaling(block.get(), 50);
  set_transform_mode(block.get(), 1);
  motion_analysis_link link{};
  link_motion_analysis(block.get(), &link);
  EXPECT_EQ(block->contexts[0].visual_weight, 0u);
  EXPECT_EQ(block->contexts[0].planes[0].first_pass_function, nullptr);
  EXPECT_EQ(block->contexts[0].motion_analysis, nullptr);
}

}  // namespace
}  // namespace vuk
