// The statistics-map groups the motion analysis's full-resolution stages sum,
// on maps written by the real pre-analysis and linked as the encoder links
// them: each group's entries are the frame analysis's maps of its grid.
#include <gtest/gtest.h>

#include <memory>

#include "analysis/pre_analysis.h"
#include "motion/motion_analysis.h"
#include "motion/split_tests.h"
#include "tests/analysis/plane_analysis_rig.h"

namespace vuk {
namespace {

TEST(MotionMapGroups, SumTheMapsOfTheirGrids) {
  const int32_t w = 96, h = 80;
  plane_rig::scene s(w, h, 2);
  s.fill_random(23);
  s.run([](frame_analysis_context* ctx, thread_sync* sync, frame_analysis_block* block) {
    pre_analyse_frame(ctx, sync, ctx->motion_analysis, block);
  });
  std::unique_ptr<motion_analysis_context> m(new motion_analysis_context());
  m->link = s.link;
  m->grid_cols[grid8] = w / 8;
  m->grid_cols[grid16] = w / 16;
  const plane_analysis_context& y = s.plane(plane_luma);
  const plane_analysis_context& cr = s.plane(plane_cr);
  const plane_analysis_context& cb = s.plane(plane_cb);
  for (int32_t chroma : {0, 1}) {
    m->chroma_me = chroma;
    for (int32_t i = 0; i < (w / 16) * (h / 16); ++i) {
      uint32_t want = y.energy_sum[i] >> 2;
      if (chroma) {
        uint32_t c = 0;
        for (const plane_analysis_context* p : {&cr, &cb})
          c += p->energy_l3[i] + p->energy_l1_at_l3[i] + p->energy_l2_at_l3[i];
        want += c >> 4;
      }
      ASSERT_EQ(block_energy16(*m, i), want) << "16x16 block " << i << " chroma " << chroma;
    }
    for (int32_t i = 0; i < (w / 8) * (h / 8); ++i) {
      uint32_t want = (y.energy_l3[i] + y.energy_l1_at_l3[i] + y.energy_l2_at_l3[i]) >> 4;
      if (chroma) {
        uint32_t c = 0;
        for (const plane_analysis_context* p : {&cr, &cb})
          c += p->energy_l2[i] + p->energy_l1_at_l2[i];
        want += c >> 6;
      }
      ASSERT_EQ(block_energy8(*m, i), want) << "8x8 block " << i << " chroma " << chroma;
    }
  }
  // The maps hold something: a group of zeros would pass the sums above.
  uint32_t any = 0;
  for (int32_t i = 0; i < (w / 16) * (h / 16); ++i) any |= y.energy_sum[i];
  EXPECT_NE(any, 0u);
}

}  // namespace
}  // namespace vuk
