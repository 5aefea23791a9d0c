#include "motion/side_info_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "entropy/frame_partitions.h"
#include "motion/motion_field.h"
#include "tests/entropy/partition_rig.h"
#include "tests/entropy/side_info_rig.h"

namespace vuk {
namespace {

void encode_nothing(side_info_coder*, uint32_t, const void*, range_encoder*) {}

bool contexts_reset(const side_info_state& s) {
  return std::all_of(std::begin(s.contexts), std::end(s.contexts), [](adaptive_context c) {
    return c.prob == context_prob_reset && c.count == 0;
  });
}

// A key frame coded through the frame partition coding on eight threads
// resets each partition's side information: both fields' ages (from
// partition 0 alone) and the previous field over its region, every
// superblock whole and zero with header-form flag 0, clipped superblocks
// included; its contexts it leaves to the partition's next pass, which
// resets them before anything else. The current field's maps stay as they
// were, and records past the partition count are not touched. (ThreadSanitizer: the partitions'
// resets write disjoint regions of the shared fields.)
TEST(SideInfoCoderReset, KeyFrameResetsThroughTheFrameCoding) {
  const int32_t threads = 8;
  for (const auto& [width, height] : {std::pair{176, 144}, std::pair{1200, 816}}) {
    const test::reference_levels refs(width, height, 5);
    const int32_t cols = width / 16, rows = height / 16;
    for (int32_t log2p = 0; log2p <= 3; ++log2p) {
      const int32_t partitions = 1 << log2p;
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " P " << partitions);
      test::stream_table_rig streams(partitions, 1, int64_t{cols} * rows);
      test::write_runs(streams, 1, partitions, cols, rows,
                       standin_source{standin_form::flat, false, nullptr, {}, 0});
      test::coder_rig rig(width, height, log2p, threads, refs.planes);
      auto coders = std::make_unique<side_info_coder[]>(max_partitions);
      // Set-up marks every record, whatever the handle held.
      std::memset(static_cast<void*>(coders.get()), 0x5A, max_partitions * sizeof(side_info_coder));
      init_side_info_coders(coders.get(), nullptr, width, height, log2p);
      for (int i = 0; i < max_partitions; ++i) {
        EXPECT_EQ(coders[i].field, nullptr) << "record " << i;
        std::fill(std::begin(coders[i].state.contexts), std::end(coders[i].state.contexts),
                  adaptive_context{77, 40});
      }
      set_coders_side_info_base(rig.coders.get(), coders.get(), reset_side_info_contexts,
                                encode_nothing);

      test::side_info_fields fields(width, height);
      fields.fill(0, 0x33);
      fields.fill(1, 0x5A);
      const std::vector<uint8_t> current = fields.bytes(0);
      auto motion = std::make_unique<motion_field[]>(2);
      for (int f = 0; f < 2; ++f) {
        motion[f].maps = fields.maps[f];
        std::fill(std::begin(motion[f].ref_ages), std::end(motion[f].ref_ages), 9u);
        motion[f].ref_age_count = 3;
      }
      motion_field* const pair[2] = {&motion[0], &motion[1]};
      // As after a pass: the key frame's reset must mark them again.
      for (int i = 0; i < max_partitions; ++i) coders[i].field = &motion[0];

      const auto waits = test::run_stage(rig, threads, &streams.table, partitions_key, pair);
      ASSERT_EQ(waits.size(), static_cast<size_t>(threads));
      for (uint64_t w : waits) EXPECT_EQ(w, 1u);

      test::expect_whole_superblocks(fields.maps[1], width, height);
      EXPECT_TRUE(fields.bytes(0) == current);
      for (int f = 0; f < 2; ++f) {
        for (uint32_t age : motion[f].ref_ages) EXPECT_EQ(age, 1u);
        EXPECT_EQ(motion[f].ref_age_count, 3u);
      }
      for (int i = 0; i < max_partitions; ++i) {
        EXPECT_FALSE(contexts_reset(coders[i].state)) << "record " << i;
        EXPECT_EQ(coders[i].field == nullptr, i < partitions) << "record " << i;
      }
      for (int i = 0; i < max_partitions; ++i) {
        begin_side_info_pass(coders[i], pair, nullptr);
        EXPECT_EQ(contexts_reset(coders[i].state), i < partitions) << "record " << i;
        EXPECT_EQ(coders[i].field, &motion[0]) << "record " << i;
      }
    }
  }
}

// The encoder's record takes no work memory and forms its field views from
// the motion analysis's fields: their maps and their ages.
TEST(SideInfoCoderReset, SetUpAndFieldViews) {
  EXPECT_EQ(side_info_coders_extra_mem_size(1920, 1088), 0);
  auto coders = std::make_unique<side_info_coder[]>(max_partitions);
  uint8_t marker = 0;
  EXPECT_EQ(init_side_info_coders(coders.get(), &marker, 1920, 1088, 2), &marker);
  for (int i = 0; i < max_partitions; ++i) {
    EXPECT_EQ(coders[i].coder, nullptr);
    EXPECT_EQ(coders[i].field, nullptr);
    EXPECT_EQ(coders[i].state.map_stride[0], 488u);
  }
  auto field = std::make_unique<motion_field>();
  const field_view v = side_info_field_view(*field);
  EXPECT_EQ(v.maps, &field->maps);
  EXPECT_EQ(v.ages, field->ref_ages);
  EXPECT_EQ(v.age_count, &field->ref_age_count);
}

}  // namespace
}  // namespace vuk
