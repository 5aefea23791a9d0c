#include "decoder/side_info_decoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "decoder/partition_driver.h"
#include "decoder/side_info_decoding.h"
#include "tests/decoder/partition_rig.h"
#include "tests/entropy/side_info_rig.h"

namespace vuk {
namespace {

bool contexts_reset(const side_info_state& s) {
  return std::all_of(std::begin(s.contexts), std::end(s.contexts), [](adaptive_context c) {
    return c.prob == context_prob_reset && c.count == 0;
  });
}

uint32_t decode_nothing(partition_decoder*) { return 0; }

const decoder_stage_ops& reset_only_ops() {
  static const decoder_stage_ops ops = [] {
    decoder_stage_ops o = decoder_library_ops();
    o.decode_partition_single_pass = decode_nothing;
    return o;
  }();
  return ops;
}

// A key packet decoded through the partition driver on eight threads resets
// each partition's side-information decoder: its contexts (at the start of
// its next pass, which reads nothing before them), both fields' ages (from decoder 0 alone), and
// the previous field over its region, every superblock whole and zero with header-form flag 0,
// clipped superblocks included. The current field stays as it was, and decoders past the partition
// count are not touched. (ThreadSanitizer: the resets write disjoint regions of the one shared
// pair.)
TEST(SideInfoDecoderReset, KeyPacketResetsThroughThePartitionDriver) {
  const int32_t threads = 8;
  for (const auto& [width, height] : {std::pair{176, 144}, std::pair{1200, 816}}) {
    for (int32_t log2p = 0; log2p <= 3; ++log2p) {
      const int32_t partitions = 1 << log2p;
      SCOPED_TRACE(::testing::Message() << width << "x" << height << " P " << partitions);
      test::partition_set set(width, height, threads, log2p);
      side_info_field_pair& pair = *set.side_info[0].fields;
      for (int i = 0; i < max_partitions; ++i) {
        std::fill(std::begin(set.side_info[i].state.contexts),
                  std::end(set.side_info[i].state.contexts), adaptive_context{77, 40});
        set.side_info[i].contexts_pending = 0;
      }
      const uint32_t cur = pair.current;
      test::fill_field(pair.maps[cur], width, height, 0x33);
      test::fill_field(pair.maps[cur ^ 1], width, height, 0x5A);
      const std::vector<uint8_t> current = test::field_contents(pair.maps[cur], width, height);
      for (int f = 0; f < 2; ++f) {
        std::fill(std::begin(pair.ages[f]), std::end(pair.ages[f]), 9u);
        pair.age_count[f] = 3;
      }
      std::vector<uint8_t> data(4 * max_partitions, 0);
      partition_sizes sizes{};
      for (int i = 0; i < partitions; ++i) {
        sizes.sizes[i] = 4;
        sizes.starts[i] = data.data() + 4 * i;
      }
      set.run(sizes, decode_pass_key, reset_only_ops());
      for (uint64_t w : set.waits) EXPECT_EQ(w, 1u);

      test::expect_whole_superblocks(pair.maps[cur ^ 1], width, height);
      EXPECT_TRUE(test::field_contents(pair.maps[cur], width, height) == current);
      EXPECT_EQ(pair.current, cur);
      for (int f = 0; f < 2; ++f) {
        for (uint32_t age : pair.ages[f]) EXPECT_EQ(age, 1u);
        EXPECT_EQ(pair.age_count[f], 3u);
      }
      for (int i = 0; i < max_partitions; ++i) {
        side_info_decoder& d = set.side_info[i];
        EXPECT_EQ(d.contexts_pending, i < partitions ? 1u : 0u) << "decoder " << i;
        // The key packet itself writes no context.
        EXPECT_EQ(d.state.contexts[side_info_set_c1.offset].prob, 77) << "decoder " << i;
        begin_side_info_decoding(d, nullptr);
        EXPECT_EQ(contexts_reset(d.state), i < partitions) << "decoder " << i;
        EXPECT_EQ(d.contexts_pending, 0u) << "decoder " << i;
        // Reset once: what the pass adapts stays for the next one.
        d.state.contexts[0] = adaptive_context{77, 40};
        begin_side_info_decoding(d, nullptr);
        EXPECT_EQ(d.state.contexts[0].prob, 77) << "decoder " << i;
      }
    }
  }
}

// The one motion-field pair over a random sequence of key, intra and inter
// packets, the partition count changing at key packets, driven through the
// seams as the frame loop drives them: a key packet resets each partition's
// decoder; an inter packet loads the pool's ages (thread 0), runs every
// partition's pass over its region (here: the previous field's mark is read
// at each superblock and the packet's mark written into the current field)
// and exchanges the pair once after its residual pass. Every decoder, in use
// or not, writes the field that the prediction then reads, and reads as
// previous the field of the last inter packet, or a reset one after a key
// packet. Both fields are zero after set-up.
TEST(SideInfoDecoderPair, OneExchangeKeepsEveryDecoderInStep) {
  const int32_t width = 176, height = 144;  // 3 x 3 superblocks
  std::vector<uint8_t> memory(static_cast<size_t>(side_info_decoders_mem_size(width, height)) + 64,
                              0xA5);
  auto decoders = std::make_unique<side_info_decoder[]>(max_partitions);
  init_side_info_decoders(decoders.get(), memory.data(), width, height, 0);
  side_info_field_pair& pair = *decoders[0].fields;
  for (const block_maps_layout& f : pair.maps) {
    const std::vector<uint8_t> bytes = test::field_contents(f, width, height);
    EXPECT_TRUE(std::all_of(bytes.begin(), bytes.end(), [](uint8_t b) { return b == 0; }));
  }
  reference_list pool{};
  set_reference_ages_source(decoders.get(), pool.ages);

  std::mt19937 rng(2024);
  int32_t partitions = 1;
  uint32_t current = pair.current;
  std::vector<uint32_t> previous_mark(9, 0);  // per superblock, in raster order
  std::vector<uint32_t> previous_ages(max_ref_slots, 0);
  int inter_packets = 0, key_packets = 0;
  for (uint32_t packet = 1; packet <= 80; ++packet) {
    SCOPED_TRACE(::testing::Message() << "packet " << packet);
    const uint32_t kind = packet == 1 ? 0 : rng() % 3;  // 0 key, 1 intra, 2 inter
    if (kind == 0) {
      ++key_packets;
      partitions = 1 << (rng() % 4);
      split_side_info_decoder_regions(decoders.get(), partitions);
      for (int32_t i = 0; i < partitions; ++i) reset_side_info_contexts(&decoders[i]);
      std::fill(previous_mark.begin(), previous_mark.end(), 0u);
      std::fill(previous_ages.begin(), previous_ages.end(), 1u);
      for (const auto& ages : pair.ages)
        for (uint32_t a : ages) EXPECT_EQ(a, 1u);
      continue;
    }
    if (kind == 1) continue;
    ++inter_packets;
    for (uint32_t& a : pool.ages) a = 1 + rng() % 255;
    pool.listed_count = 1 + rng() % max_ref_slots;
    load_reference_ages(decoders.get());
    for (int32_t i = 0; i < max_partitions; ++i) {
      side_info_decoder& d = decoders[i];
      bind_side_info_fields(d);
      ASSERT_EQ(d.state.cur_field.maps, current_motion_field(&decoders[0])) << "decoder " << i;
      ASSERT_EQ(d.state.cur_field.maps, &pair.maps[current]) << "decoder " << i;
      EXPECT_EQ(*d.state.cur_field.age_count, pool.listed_count);
      EXPECT_TRUE(std::equal(pool.ages, pool.ages + max_ref_slots, d.state.cur_field.ages));
      EXPECT_TRUE(std::equal(previous_ages.begin(), previous_ages.end(), d.state.prev_field.ages));
      walk_side_info_region(d.state, side_info_field::current, [&](side_info_state& w) {
        const uint32_t sb = w.sb_row * 3 + w.sb_col;
        EXPECT_EQ(w.prev_maps.vector_map[0], previous_mark[sb]) << "superblock " << sb;
        w.cur_maps.vector_map[0] = packet;
        return true;
      });
    }
    // The prediction reads every superblock of this packet.
    const block_maps_layout* shown = current_motion_field(&decoders[0]);
    const int32_t stride = map_width_units(width, 0);
    for (uint32_t sb = 0; sb < 9; ++sb)
      EXPECT_EQ(shown->vector_map[(sb / 3) * 16 * stride + (sb % 3) * 16], packet) << sb;
    swap_motion_fields(decoders.get());
    current ^= 1;
    std::fill(previous_mark.begin(), previous_mark.end(), packet);
    previous_ages.assign(pool.ages, pool.ages + max_ref_slots);
  }
  EXPECT_GT(inter_packets, 10);
  EXPECT_GT(key_packets, 5);
}

}  // namespace
}  // namespace vuk
