#include "decoder/node_walks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "core/block_select.h"
#include "core/level_context.h"
#include "decoder/partition_driver.h"
#include "decoder/side_info_decoder.h"
#include "encoder/encoder_handle.h"
#include "encoder/stage_seams.h"
#include "entropy/chroma_groups.h"
#include "entropy/node_coders.h"
#include "entropy/node_decisions.h"
#include "entropy/node_syntax.h"
#include "entropy/range_encoder.h"
#include "motion/side_info_coder.h"
#include "pattern/block_patterns.h"
#include "tests/analysis/second_pass_rig.h"
#include "tests/decoder/encoded_stream.h"
#include "tests/decoder/packet_cut.h"
#include "tests/decoder/partition_rig.h"
#include "tests/decoder/tree_writer.h"
#include "tests/entropy/coded_plane.h"
#include "tests/entropy/partition_rig.h"
#include "tests/entropy/side_info_rig.h"
#include "tests/motion/scripted_motion.h"
#include "tests/motion/side_info_pass_rig.h"

namespace vuk {
namespace {

using test::frame_data;
using test::partition_set;
using test::tree_writer;

// Every partition read to its last byte and no further.
void expect_consumed(const partition_set& dec, const frame_data& f) {
  for (uint32_t i = 0; i < dec.partitions; ++i) {
    EXPECT_EQ(dec.pd[i].decoder.overrun, 0u) << "partition " << i;
    EXPECT_EQ(dec.pd[i].decoder.next, f.sizes.starts[i] + f.sizes.sizes[i]) << "partition " << i;
  }
}

struct picture_case {
  int32_t width, height, log2_partitions;
};

// Random trees written by the encoder's coders as a key frame and two intra
// frames (contexts kept) decode into the very planes and type maps the
// writer reconstructed, every level of all three planes, and every partition
// is read exactly; on one thread and on several.
TEST(NodeWalks, DecodeWhatTheEncodersCodersWrite) {
  const picture_case cases[] = {
      {64, 32, 0},   {64, 32, 1},   {64, 32, 2},   {64, 32, 3},   {64, 80, 2},
      {176, 144, 3}, {208, 128, 0}, {208, 128, 1}, {208, 128, 2}, {208, 128, 3},
  };
  for (const picture_case& c : cases) {
    tree_writer writer(c.width, c.height, c.log2_partitions);
    partition_set dec(c.width, c.height, c.log2_partitions == 3 ? 4 : 1, c.log2_partitions);
    for (int frame = 0; frame < 3; ++frame) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " P "
                                        << (1 << c.log2_partitions) << " frame " << frame);
      const frame_data f = writer.frame(frame == 0, static_cast<uint32_t>(frame + 1));
      dec.run(f.sizes, frame == 0 ? decode_pass_key : decode_pass_intra, decoder_library_ops());
      EXPECT_EQ(dec.results[0], 0u);
      expect_consumed(dec, f);
      EXPECT_TRUE(dec.plane_bytes_copy() == writer.enc.plane_bytes_copy());
    }
  }
}

// A key frame decodes to the same planes whatever the decoder decoded
// before it.
TEST(NodeWalks, HistoryDoesNotMatter) {
  tree_writer a(64, 80, 2), b(64, 80, 2), k(64, 80, 2);
  const frame_data a0 = a.frame(true, 11);
  const frame_data b0 = b.frame(true, 12), b1 = b.frame(false, 13);
  const frame_data key = k.frame(true, 14);
  partition_set first(64, 80, 1, 2), second(64, 80, 1, 2);
  first.run(a0.sizes, decode_pass_key, decoder_library_ops());
  second.run(b0.sizes, decode_pass_key, decoder_library_ops());
  second.run(b1.sizes, decode_pass_intra, decoder_library_ops());
  ASSERT_FALSE(first.plane_bytes_copy() == second.plane_bytes_copy());
  first.run(key.sizes, decode_pass_key, decoder_library_ops());
  second.run(key.sizes, decode_pass_key, decoder_library_ops());
  EXPECT_TRUE(first.plane_bytes_copy() == second.plane_bytes_copy());
  EXPECT_TRUE(first.plane_bytes_copy() == k.enc.plane_bytes_copy());
}

// The same packets give the same planes on 1, 3 and 8 threads.
TEST(NodeWalks, ThreadCountDoesNotMatter) {
  tree_writer writer(176, 144, 3);
  const frame_data f0 = writer.frame(true, 21), f1 = writer.frame(false, 22);
  std::vector<uint8_t> planes[3];
  const int32_t counts[3] = {1, 3, 8};
  for (int k = 0; k < 3; ++k) {
    partition_set dec(176, 144, counts[k], 3);
    dec.run(f0.sizes, decode_pass_key, decoder_library_ops());
    dec.run(f1.sizes, decode_pass_intra, decoder_library_ops());
    EXPECT_EQ(dec.results[0], 0u);
    planes[k] = dec.plane_bytes_copy();
  }
  EXPECT_TRUE(planes[0] == writer.enc.plane_bytes_copy());
  EXPECT_TRUE(planes[0] == planes[1]);
  EXPECT_TRUE(planes[0] == planes[2]);
}

// Where a partition's walk meets an invalid code: the plane (0 luma, 1 Cr,
// 2 Cb) and the ordinal of the 2x2 node among that plane's in the partition.
struct failure_case {
  const char* what;
  int32_t log2_partitions;
  int partition, plane;
  int64_t at;
};
const failure_case failure_cases[] = {
    {"luma, first 2x2 node", 0, 0, 0, 0},           {"luma, a later block", 0, 0, 0, 40},
    {"Cr: Cb stays undecoded", 0, 0, 1, 3},         {"Cb", 0, 0, 2, 10},
    {"second of two partitions, luma", 1, 1, 0, 5}, {"first of four partitions, Cr", 2, 0, 1, 1},
};

// An invalid code (a 2x2 node with mode 6 or 7) ends the partition's walk:
// the writer stops at the same node, so equal planes show that the decoder
// wrote nothing from there on (not the node, no later block, no later
// band), and only that partition counts an error.
TEST(NodeWalks, InvalidCodesEndThePartition) {
  for (const failure_case& c : failure_cases) {
    SCOPED_TRACE(c.what);
    tree_writer writer(64, 80, c.log2_partitions);
    const frame_data f = writer.frame(true, 31, c.partition, c.plane, c.at);
    ASSERT_FALSE(f.complete[static_cast<size_t>(c.partition)]);
    partition_set dec(64, 80, 1, c.log2_partitions);
    dec.run(f.sizes, decode_pass_key, decoder_library_ops());
    EXPECT_TRUE(dec.plane_bytes_copy() == writer.enc.plane_bytes_copy());
    for (uint32_t i = 0; i < dec.partitions; ++i) EXPECT_EQ(dec.pd[i].decoder.overrun, 0u) << i;
    EXPECT_EQ(dec.results[0], 1u);
    if (c.log2_partitions > 0) {
      for (uint32_t i = 1; i < dec.partitions; ++i)
        EXPECT_EQ(dec.pd[i].error_count, static_cast<int>(i) == c.partition ? 1u : 0u) << i;
    }
  }
}

// A partition whose error count is set decodes nothing in an intra frame:
// no byte beyond the range decoder's start is read, no plane changes, and
// the count grows by one.
TEST(NodeWalks, PartitionWithErrorsDecodesNothing) {
  tree_writer writer(64, 32, 0);
  const frame_data f0 = writer.frame(true, 41), f1 = writer.frame(false, 42);
  partition_set dec(64, 32, 1, 0);
  dec.run(f0.sizes, decode_pass_key, decoder_library_ops());
  const std::vector<uint8_t> before = dec.plane_bytes_copy();
  dec.pd[0].error_count = 1;
  dec.run(f1.sizes, decode_pass_intra, decoder_library_ops());
  EXPECT_EQ(dec.results[0], 2u);
  EXPECT_EQ(dec.pd[0].decoder.next, f1.sizes.starts[0] + 3);
  EXPECT_TRUE(dec.plane_bytes_copy() == before);
}

// Partitions, each in a block of exactly its own size (one byte for an
// empty one), so that AddressSanitizer sees a read past any of them.
struct own_blocks {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  partition_sizes sizes{};
  explicit own_blocks(const std::vector<std::vector<uint8_t>>& parts) {
    for (size_t i = 0; i < parts.size(); ++i) {
      blocks.emplace_back(new uint8_t[parts[i].size() + (parts[i].empty() ? 1 : 0)]);
      std::memcpy(blocks.back().get(), parts[i].data(), parts[i].size());
      sizes.starts[i] = blocks.back().get();
      sizes.sizes[i] = static_cast<uint32_t>(parts[i].size());
    }
  }
};

// No partition read past its bytes, and one that ran out counts an error.
void expect_bounded(const partition_set& dec, const partition_sizes& sizes) {
  for (uint32_t i = 0; i < dec.partitions; ++i) {
    if (dec.pd[i].decoder.overrun) {
      EXPECT_GE(dec.pd[i].error_count, 1u) << i;
    }
    EXPECT_LE(dec.pd[i].decoder.next, sizes.starts[i] + sizes.sizes[i]) << i;
  }
}

// Damaged partitions (random bytes, cut short, single bits flipped) decode
// to some planes or an error, never past their bytes (AddressSanitizer), and
// a partition that ran out counts an error.
TEST(NodeWalks, HostilePartitions) {
  tree_writer writer(176, 144, 3);
  const frame_data good = writer.frame(true, 51);
  std::mt19937 rng(52);
  partition_set dec(176, 144, 4, 3);
  for (int round = 0; round < 60; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::vector<uint8_t>> parts(8);
    for (uint32_t i = 0; i < 8; ++i) {
      parts[i].assign(good.sizes.starts[i], good.sizes.starts[i] + good.sizes.sizes[i]);
      std::vector<uint8_t>& p = parts[i];
      switch (round % 3) {
        case 0:
          for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
          break;
        case 1:
          p.resize(p.empty() ? 0 : rng() % p.size());
          break;
        default:
          if (!p.empty()) p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
      }
    }
    const own_blocks damaged(parts);
    dec.run(damaged.sizes, decode_pass_key, decoder_library_ops());
    expect_bounded(dec, damaged.sizes);
    if (round % 3 == 1) {
      EXPECT_EQ(dec.results[0], 1u);
    }
  }
}

// The partitions a coder rig just coded, back to back in one block of
// exactly their size, as the decoder takes them.
struct packed_partitions {
  std::unique_ptr<uint8_t[]> data;
  partition_sizes sizes{};
};
packed_partitions pack_partitions(const test::coder_rig& rig) {
  packed_partitions f;
  uint32_t total = 0;
  for (int32_t i = 0; i < rig.partitions; ++i) total += rig.table.sizes[i];
  f.data.reset(new uint8_t[total]);
  uint8_t* at = f.data.get();
  for (int32_t i = 0; i < rig.partitions; ++i) {
    std::memcpy(at, rig.table.data[i], rig.table.sizes[i]);
    f.sizes.starts[i] = at;
    f.sizes.sizes[i] = rig.table.sizes[i];
    at += rig.table.sizes[i];
  }
  f.sizes.total = total;
  return f;
}

// What a plane coder carries into the next frame: its adaptive contexts
// and quantiser-base state.
std::vector<uint32_t> carried_state(const plane_coder& pc) {
  std::vector<uint32_t> out;
  for (const adaptive_context& c : pc.contexts) out.push_back(uint32_t{c.prob} << 16 | c.count);
  for (uint32_t v :
       {pc.qbase_run, pc.qbase_last_sign, pc.qbase_prev, pc.qbase_prev_class, pc.qbase_kept})
    out.push_back(v);
  return out;
}

struct round_trip_case {
  int32_t width, height, log2_partitions, coding_threads, decoding_threads;
};

// The encoder's own frame coding, fed random valid trees from the stand-in
// analysis streams of two analysis threads, codes a key frame and two intra
// frames (contexts kept); the decoder's walks take every partition back to
// exactly its last byte, into the value planes and type maps of every
// level, luma and chroma, that the encoder reconstructed, and end each
// frame with the encoder's contexts and quantiser-base states.
void expect_round_trip(const round_trip_case& c) {
  const int32_t partitions = 1 << c.log2_partitions, analysis_threads = 2;
  const int32_t cols = c.width / 16, rows = c.height / 16;
  const test::reference_levels refs(c.width, c.height, 17);
  test::coder_rig enc(c.width, c.height, c.log2_partitions, c.coding_threads, refs.planes);
  enc.set_analysis_threads(analysis_threads);
  partition_set dec(c.width, c.height, c.decoding_threads, c.log2_partitions);
  for (int frame = 0; frame < 3; ++frame) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " P " << partitions << " frame " << frame);
    std::mt19937 rng(static_cast<uint32_t>(100 * c.width + 10 * partitions + frame));
    test::stream_table_rig streams(partitions, analysis_threads, int64_t{cols} * rows);
    test::write_runs(streams, analysis_threads, partitions, cols, rows,
                     standin_source{standin_form::random, false, &rng, {}, 0});
    const auto waits = test::run_stage(enc, c.coding_threads, &streams.table,
                                       frame == 0 ? partitions_key : partitions_intra);
    ASSERT_EQ(waits.size(), static_cast<size_t>(c.coding_threads));
    for (int32_t i = 0; i < partitions; ++i) ASSERT_EQ(enc.table.overflow[i], 0u) << i;
    const packed_partitions f = pack_partitions(enc);
    dec.run(f.sizes, frame == 0 ? decode_pass_key : decode_pass_intra, decoder_library_ops());
    EXPECT_EQ(dec.results[0], 0u);
    for (uint32_t i = 0; i < dec.partitions; ++i) {
      EXPECT_EQ(dec.pd[i].error_count, 0u) << "partition " << i;
      EXPECT_EQ(dec.pd[i].decoder.overrun, 0u) << "partition " << i;
      EXPECT_EQ(dec.pd[i].decoder.next, f.sizes.starts[i] + f.sizes.sizes[i]) << "partition " << i;
      for (int p = 0; p < 3; ++p)
        EXPECT_TRUE(carried_state(dec.pd[i].planes[p]) == carried_state(enc.coders[i].planes[p]))
            << "partition " << i << " plane " << p;
    }
    EXPECT_TRUE(test::level_plane_contents(dec.pd[0].band_planes, dec.pd[0].planes, c.width,
                                           c.height,
                                           false) == test::shared_plane_contents(enc, false));
  }
}

// Every partition count at 64x32; 64x80 in four partitions, where the
// neighbourhood cases 3 and 8 occur; 176x144 in eight (case 8).
TEST(NodeWalks, DecodeWhatTheFrameCodingWrites) {
  const round_trip_case cases[] = {
      {64, 32, 0, 1, 1}, {64, 32, 1, 2, 1}, {64, 32, 2, 1, 3},
      {64, 32, 3, 8, 2}, {64, 80, 2, 4, 4}, {176, 144, 3, 8, 3},
  };
  for (const round_trip_case& c : cases) expect_round_trip(c);
}

// 208x128, the coded size of 200x120: a width that is no multiple of 64.
TEST(NodeWalks, DecodeWhatTheFrameCodingWritesAtAnUnevenWidth) {
  const round_trip_case cases[] = {
      {208, 128, 0, 1, 1}, {208, 128, 1, 3, 2}, {208, 128, 2, 2, 8}, {208, 128, 3, 5, 8}};
  for (const round_trip_case& c : cases) expect_round_trip(c);
}

// ---- Inter frames ------------------------------------------------------------

// The side-information pass of the encoder's stage double codes nothing; its
// decoding double reads nothing.
uint32_t no_side_info(side_info_decoder*, range_decoder*) { return 0; }

const decoder_stage_ops& inter_ops() {
  static const decoder_stage_ops ops = [] {
    decoder_stage_ops o = decoder_library_ops();
    o.decode_partition_side_info = no_side_info;
    return o;
  }();
  return ops;
}

// Every partition read to its last byte, no error, and the contexts and
// quantiser-base states the encoder's coders ended with.
void expect_partitions_read(const partition_set& dec, const test::coder_rig& enc,
                            const partition_sizes& sizes) {
  EXPECT_EQ(dec.results[0], 0u);
  for (uint32_t i = 0; i < dec.partitions; ++i) {
    EXPECT_EQ(dec.pd[i].error_count, 0u) << "partition " << i;
    EXPECT_EQ(dec.pd[i].decoder.overrun, 0u) << "partition " << i;
    EXPECT_EQ(dec.pd[i].decoder.next, sizes.starts[i] + sizes.sizes[i]) << "partition " << i;
    for (int p = 0; p < 3; ++p)
      EXPECT_TRUE(carried_state(dec.pd[i].planes[p]) == carried_state(enc.coders[i].planes[p]))
          << "partition " << i << " plane " << p;
  }
}

// The encoder's frame coding, fed random valid trees (intra and inter
// leaves mixed, every mode where valid, groups shared and fresh, the
// value-less nodes) from the stand-in analysis streams of two analysis
// threads, codes a key frame, two inter frames, an intra frame and two more
// inter frames over random reference levels: side information and then the
// residual on one range encoder per partition. The decoder's passes 2 and 3
// take each partition back to exactly its last byte, into the value and
// difference planes and the type maps of every level, luma and chroma, that
// the encoder reconstructed, and end each frame with the encoder's contexts
// and quantiser-base states.
// Without `side_info` the stage doubles code and read no side information;
// with it, the encoder's pass codes a scripted motion field (reference
// counts changing from frame to frame) and the decoder's library pass reads
// it, the pool's ages loaded before each inter frame and both pairs
// exchanged after it, and the decoder's current field equals the encoder's.
void expect_inter_round_trip(const round_trip_case& c, bool side_info = false) {
  const int32_t partitions = 1 << c.log2_partitions, analysis_threads = 2;
  const int32_t cols = c.width / 16, rows = c.height / 16;
  const test::reference_levels refs(c.width, c.height, 23 + static_cast<uint32_t>(c.width));
  test::coder_rig enc(c.width, c.height, c.log2_partitions, c.coding_threads, refs.planes);
  enc.set_analysis_threads(analysis_threads);
  partition_set dec(c.width, c.height, c.decoding_threads, c.log2_partitions);
  dec.set_reference_levels(refs.planes);
  std::unique_ptr<test::pass_rig> fields;
  uint32_t pool_ages[max_ref_slots + 1] = {};  // the pool's ages, then its filled count
  if (side_info) {
    fields = std::make_unique<test::pass_rig>(c.width, c.height, c.log2_partitions, 1);
    set_coders_side_info_base(enc.coders.get(), fields->coders.get(), reset_side_info_contexts,
                              encode_partition_side_info);
    set_reference_ages_source(dec.side_info.get(), pool_ages);
  }
  const void* field_pair = fields ? fields->pair : nullptr;
  const decoder_stage_ops& ops = fields ? decoder_library_ops() : inter_ops();
  const char kinds[] = {'k', 'p', 'p', 'i', 'p', 'p'};
  const uint32_t ref_counts[] = {0, 1, 2, 0, 5, 16};
  for (int frame = 0; frame < 6; ++frame) {
    const bool inter = kinds[frame] == 'p';
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " P " << partitions
                                      << " threads " << c.coding_threads << "/"
                                      << c.decoding_threads << " frame " << frame);
    std::mt19937 rng(static_cast<uint32_t>(1000 * c.width + 10 * partitions + frame));
    test::stream_table_rig streams(partitions, analysis_threads, int64_t{cols} * rows);
    test::write_runs(streams, analysis_threads, partitions, cols, rows,
                     standin_source{standin_form::random, inter, &rng, {}, 0});
    if (inter && fields) {
      fields->ref_count = ref_counts[frame];
      fields->script(static_cast<uint32_t>(frame) + 1);
      std::copy_n(fields->current().ref_ages, max_ref_slots, pool_ages);
      pool_ages[max_ref_slots] = fields->current().ref_age_count;
      load_reference_ages(dec.side_info.get());
    }
    if (inter) {
      ASSERT_FALSE(test::run_stage(enc, c.coding_threads, nullptr, partitions_side_info, field_pair)
                       .empty());
    }
    const int32_t mode = kinds[frame] == 'k' ? partitions_key
                         : inter            ? partitions_residual
                                            : partitions_intra;
    ASSERT_FALSE(test::run_stage(enc, c.coding_threads, &streams.table, mode, field_pair).empty());
    for (int32_t i = 0; i < partitions; ++i) ASSERT_EQ(enc.table.overflow[i], 0u) << i;
    const packed_partitions f = pack_partitions(enc);
    if (inter) {
      dec.run(f.sizes, decode_pass_side_info, ops);
      for (uint64_t w : dec.waits) EXPECT_EQ(w, 1u);
      dec.run(f.sizes, decode_pass_residual, ops);
    } else {
      dec.run(f.sizes, kinds[frame] == 'k' ? decode_pass_key : decode_pass_intra, ops);
    }
    for (uint64_t w : dec.waits) EXPECT_EQ(w, 1u);
    expect_partitions_read(dec, enc, f.sizes);
    EXPECT_TRUE(test::level_plane_contents(dec.pd[0].band_planes, dec.pd[0].planes, c.width,
                                           c.height,
                                           true) == test::shared_plane_contents(enc, true));
    if (inter && fields) {
      test::expect_same_maps(*side_info_motion_field_ref(fields->coders.get()),
                             *current_motion_field(&dec.side_info[0]), c.width, c.height);
      fields->swap();
      swap_motion_fields(dec.side_info.get());
    }
  }
}

// Random inter trees of the tree writer over random reference levels (a key
// frame, then inter frames, contexts kept) decode through passes 2 and 3
// into the writer's planes, every partition read exactly; on one thread and
// on several.
TEST(NodeWalks, DecodeRandomInterTrees) {
  const picture_case cases[] = {{64, 32, 0}, {64, 80, 2}, {176, 144, 3}, {208, 128, 1}};
  for (const picture_case& c : cases) {
    const test::reference_levels refs(c.width, c.height, 61);
    tree_writer writer(c.width, c.height, c.log2_partitions);
    writer.enc.set_reference_levels(refs.planes);
    partition_set dec(c.width, c.height, c.log2_partitions == 3 ? 8 : 3, c.log2_partitions);
    dec.set_reference_levels(refs.planes);
    for (int frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " P "
                                        << (1 << c.log2_partitions) << " frame " << frame);
      const bool inter = frame > 0;
      const frame_data f = writer.frame(!inter, static_cast<uint32_t>(frame + 71), -1, -1, -1,
                                        inter);
      if (inter) {
        dec.run(f.sizes, decode_pass_side_info, inter_ops());
        dec.run(f.sizes, decode_pass_residual, inter_ops());
      } else {
        dec.run(f.sizes, decode_pass_key, inter_ops());
      }
      EXPECT_EQ(dec.results[0], 0u);
      expect_consumed(dec, f);
      EXPECT_TRUE(dec.plane_bytes_copy() == writer.enc.plane_bytes_copy());
    }
  }
}

// An invalid code in an inter frame (a 2x2 node with code 6 or 7 in the
// intra group, 15 in the inter group) ends the partition's residual: the
// writer stops at the same node, so equal planes show that the decoder
// wrote nothing from there on (a luma failure decodes no band, a Cr failure
// no Cb); only that partition counts an error, and the next pass adds 1.
TEST(NodeWalks, InvalidInterCodesEndThePartition) {
  const test::reference_levels refs(64, 80, 62);
  for (const failure_case& c : failure_cases) {
    SCOPED_TRACE(c.what);
    tree_writer writer(64, 80, c.log2_partitions);
    writer.enc.set_reference_levels(refs.planes);
    partition_set dec(64, 80, 1, c.log2_partitions);
    dec.set_reference_levels(refs.planes);
    const frame_data key = writer.frame(true, 81);
    dec.run(key.sizes, decode_pass_key, inter_ops());
    ASSERT_EQ(dec.results[0], 0u);
    const frame_data f = writer.frame(false, 82, c.partition, c.plane, c.at, true);
    ASSERT_FALSE(f.complete[static_cast<size_t>(c.partition)]);
    dec.run(f.sizes, decode_pass_side_info, inter_ops());
    EXPECT_EQ(dec.results[0], 0u);
    dec.run(f.sizes, decode_pass_residual, inter_ops());
    EXPECT_TRUE(dec.plane_bytes_copy() == writer.enc.plane_bytes_copy());
    for (uint32_t i = 0; i < dec.partitions; ++i) EXPECT_EQ(dec.pd[i].decoder.overrun, 0u) << i;
    EXPECT_EQ(dec.results[0], 1u);
    for (uint32_t i = 1; i < dec.partitions; ++i)
      EXPECT_EQ(dec.pd[i].error_count, static_cast<int>(i) == c.partition ? 1u : 0u) << i;
    // The partition's next inter frame reads nothing and counts once more.
    const uint32_t p = static_cast<uint32_t>(c.partition);
    dec.pd[0].error_count = c.partition == 0 ? 1 : 0;
    dec.run(f.sizes, decode_pass_side_info, inter_ops());
    EXPECT_EQ(dec.pd[p].decoder.next, f.sizes.starts[p] + 3);
    EXPECT_EQ(dec.pd[p].error_count, 2u);
  }
}

// A residual coded after the switch to range >> 12 reads back only with it:
// a decoder that keeps range >> 8 for the first residual decision loses
// step in every partition.
TEST(NodeWalks, ResidualStartsOnTheSwitchedRange) {
  const test::reference_levels refs(64, 80, 63);
  tree_writer writer(64, 80, 2);
  writer.enc.set_reference_levels(refs.planes);
  partition_set kept(64, 80, 1, 2), switched(64, 80, 1, 2);
  const frame_data key = writer.frame(true, 91);
  const frame_data f = writer.frame(false, 92, -1, -1, -1, true);
  for (partition_set* dec : {&kept, &switched}) {
    dec->set_reference_levels(refs.planes);
    dec->run(key.sizes, decode_pass_key, inter_ops());
  }
  switched.run(f.sizes, decode_pass_side_info, inter_ops());
  switched.run(f.sizes, decode_pass_residual, inter_ops());
  EXPECT_EQ(switched.results[0], 0u);
  expect_consumed(switched, f);
  EXPECT_TRUE(switched.plane_bytes_copy() == writer.enc.plane_bytes_copy());
  for (uint32_t i = 0; i < kept.partitions; ++i) {
    SCOPED_TRACE(i);
    partition_decoder& pd = kept.pd[i];
    start_range_decoder(pd.decoder, f.sizes.starts[i], f.sizes.sizes[i]);
    const uint32_t failed = decode_partition_residual(&pd);
    EXPECT_TRUE(failed != 0 || pd.decoder.overrun != 0 ||
                pd.decoder.next != f.sizes.starts[i] + f.sizes.sizes[i] ||
                !test::same_contexts(pd.planes[0], switched.pd[i].planes[0]));
  }
}

// Damaged inter partitions (random bytes, cut short at every length, single
// bits flipped) decode through both passes to some planes or an error, never
// past their bytes (AddressSanitizer, each partition in a block of its own
// size), and a partition that ran out counts an error.
TEST(NodeWalks, HostileInterPartitions) {
  const test::reference_levels refs(64, 80, 64);
  tree_writer writer(64, 80, 2);
  writer.enc.set_reference_levels(refs.planes);
  const frame_data key = writer.frame(true, 101);
  const frame_data good = writer.frame(false, 102, -1, -1, -1, true);
  std::mt19937 rng(103);
  partition_set dec(64, 80, 2, 2);
  dec.set_reference_levels(refs.planes);
  const uint32_t longest =
      *std::max_element(good.sizes.sizes, good.sizes.sizes + 4);
  for (uint32_t round = 0; round < longest + 40; ++round) {
    SCOPED_TRACE(round);
    dec.run(key.sizes, decode_pass_key, inter_ops());
    std::vector<std::vector<uint8_t>> parts(4);
    for (uint32_t i = 0; i < 4; ++i) {
      parts[i].assign(good.sizes.starts[i], good.sizes.starts[i] + good.sizes.sizes[i]);
      std::vector<uint8_t>& p = parts[i];
      if (round < longest) {
        p.resize(std::min<size_t>(round, p.size()));  // every cut
      } else if (round % 2 == 0) {
        for (uint8_t& b : p) b = static_cast<uint8_t>(rng());
      } else if (!p.empty()) {
        p[rng() % p.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      }
    }
    const own_blocks damaged(parts);
    dec.run(damaged.sizes, decode_pass_side_info, inter_ops());
    dec.run(damaged.sizes, decode_pass_residual, inter_ops());
    expect_bounded(dec, damaged.sizes);
    if (round < longest) {
      EXPECT_EQ(dec.results[0], 1u);
    }
  }
}

// The encoder's own decisions of inter frames: the second decision pass of
// the analysis, in the fast, medium and slow work modes, decides random
// content (flat, ramps, noise, stripes, busy blocks), the partition coders
// code it over the reference levels the decisions were made against, and
// passes 2 and 3 decode every partition exactly into the coders' planes
// (intra and key frames between them keep the contexts running).
TEST(NodeWalks, DecodeTheAnalysisDecisionsOfInterFrames) {
  struct decision_case {
    int32_t width, height, log2_partitions;
  };
  for (const decision_case& c : {decision_case{96, 64, 1}, decision_case{176, 144, 3}}) {
    analysis_test::second_pass_frame frame(c.width, c.height, c.log2_partitions);
    const test::reference_levels refs(c.width, c.height, 9);
    test::coder_rig enc(c.width, c.height, c.log2_partitions, 1, refs.planes);
    partition_set dec(c.width, c.height, 3, c.log2_partitions);
    dec.set_reference_levels(refs.planes);
    const uint32_t kinds[] = {0, 2, 2, 2, 1, 2, 2, 2};
    for (int k = 0; k < 8; ++k) {
      const int32_t work_mode = k % 3;  // fast, medium, slow
      SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " frame " << k
                                        << " work mode " << work_mode);
      frame.randomize(kinds[k], 40 + static_cast<uint32_t>(k));
      frame.decide(work_mode);
      const bool inter = kinds[k] == 2;
      const int32_t mode = kinds[k] == 0 ? partitions_key
                           : inter       ? partitions_residual
                                         : partitions_intra;
      if (inter) test::run_stage(enc, 1, nullptr, partitions_side_info);
      test::run_stage(enc, 1, frame.context().slice_table, mode);
      const packed_partitions f = pack_partitions(enc);
      if (inter) {
        dec.run(f.sizes, decode_pass_side_info, inter_ops());
        dec.run(f.sizes, decode_pass_residual, inter_ops());
      } else {
        dec.run(f.sizes, kinds[k] == 0 ? decode_pass_key : decode_pass_intra, inter_ops());
      }
      expect_partitions_read(dec, enc, f.sizes);
      EXPECT_TRUE(test::level_plane_contents(dec.pd[0].band_planes, dec.pd[0].planes, c.width,
                                             c.height,
                                             true) == test::shared_plane_contents(enc, true));
    }
  }
}

// The reference levels of an inter frame as the encoder's partition coders
// read them in its residual pass: taken on thread 0 at the start of that
// pass, between two barriers that every thread passes at every coding stage
// (so that every band's prediction and padding is done, and no thread codes
// while they are copied).
struct residual_levels {
  int32_t width = 0, height = 0;
  const partition_coder* coders = nullptr;  // the encoder's first
  std::vector<std::vector<int16_t>> store;
  frame_planes planes{};
  int taken = 0;

  void take(const partition_coder& first) {
    store.clear();
    for (int p = 0; p < 3; ++p) {
      const int chroma = p == plane_luma ? 0 : 1;
      const int levels = p == plane_luma ? luma_levels : chroma_levels;
      for (int l = 0; l < levels; ++l) {
        const uint32_t level = static_cast<uint32_t>(l);
        const int32_t origin = level_origin_offset(width, level, chroma);
        const int16_t* from = first.planes[p].level_context.start_ref[l] - origin;
        store.emplace_back(from, from + level_plane_size(width, height, level, chroma));
        planes.planes[p][l] = store.back().data() + origin;
      }
    }
    ++taken;
  }
};
residual_levels* active_levels = nullptr;

void take_levels_then_code(partition_coder* first, thread_sync* sync,
                           const analysis_slice_table* slices, partition_table* table,
                           const void* field, int32_t mode) {
  barrier_sync(sync);
  if (active_levels && mode == partitions_residual && first == active_levels->coders)
    active_levels->take(*first);
  // Nothing is coded while the levels are being copied.
  barrier_sync(sync);
  library_stage_ops().encode_frame_partitions(first, sync, slices, table, field, mode);
}

const encoder_stage_ops* scripted_coding_ops() {
  static const encoder_stage_ops ops = [] {
    encoder_stage_ops o = *test::scripted_motion_ops();
    o.encode_frame_partitions = take_levels_then_code;
    return o;
  }();
  return &ops;
}

// The encoder library's own packets, with the scripted motion analysis
// (every partition shape, references up to the list's count) in the fast,
// medium and slow work modes: cut by the decoder's packet reader, key and
// intra packets through passes 0 and 1, inter packets through passes 2 and
// 3 over the reference levels the encoder's residual pass read (the pool's
// ages loaded before each inter packet and the motion-field pair exchanged
// after it). Every partition is read exactly to its last byte with no
// error, the decoder's current field equals the field the encoder coded,
// and every plane coder ends each packet with the encoder's contexts and
// quantiser-base states.
TEST(NodeWalks, DecodeTheEncoderLibrarysInterPackets) {
  struct library_case {
    int32_t width, height, log2_partitions, encoder_threads, decoder_threads, work_mode;
    uint32_t refs;
  };
  const library_case cases[] = {
      {176, 144, 3, 4, 3, 0, 5}, {176, 144, 2, 1, 8, 1, 16}, {176, 144, 0, 3, 1, 2, 1},
      {96, 64, 1, 2, 2, 1, 5},   {96, 64, 0, 1, 1, 2, 2},
  };
  for (const library_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " P " << (1 << c.log2_partitions) << " work mode "
                 << c.work_mode << " threads " << c.encoder_threads << "/" << c.decoder_threads
                 << " references " << c.refs);
    test::scripted_motion = {static_cast<uint32_t>(c.width + c.work_mode), 0};
    enc_test::encoder_under_test e;
    ASSERT_NE(e.h, nullptr);
    set_encoder_stage_ops(e.h, scripted_coding_ops());
    encoder_settings s = enc_test::small_settings(c.width, c.height, c.encoder_threads);
    s.input_format = VUK1ENC_INPUT_I420;
    s.auto_partitions = 0;
    s.log2_partitions = c.log2_partitions;
    s.ref_num = static_cast<int32_t>(c.refs);
    s.vuk_tr_mode = c.work_mode;
    s.keyint = 4;
    s.min_key_distance = 100;
    ASSERT_EQ(e.start(s), 1);
    const encoder_handle& h = *e.h;
    residual_levels levels;
    levels.width = h.settings.width;
    levels.height = h.settings.height;
    levels.coders = &h.coders[0];
    active_levels = &levels;
    partition_set dec(h.settings.width, h.settings.height, c.decoder_threads, c.log2_partitions);
    uint32_t pool_ages[max_ref_slots + 1] = {};
    set_reference_ages_source(dec.side_info.get(), pool_ages);
    std::vector<uint8_t> packet(vuk1enc_packet_bound(c.width, c.height, 3));
    int inter = 0;
    for (int f = 0; f < 7; ++f) {
      SCOPED_TRACE(f);
      const std::vector<uint8_t> picture = coded_test::source_picture(c.width, c.height, f);
      std::copy_n(h.pool.list.ages, max_ref_slots, pool_ages);
      pool_ages[max_ref_slots] = h.pool.list.listed_count;
      int32_t key = 0;
      const uint32_t n = ve_process_enc_frame(e.h, picture.data(), &key, packet.data());
      ASSERT_GT(n, 0u);
      const test::cut_packet p =
          test::cut({packet.begin(), packet.begin() + n}, static_cast<uint32_t>(c.log2_partitions));
      ASSERT_NE(p.kind, packet_invalid);
      const own_blocks parts(p.parts);
      if (p.flags & 0x20) {
        dec.run(parts.sizes, decode_pass_key, decoder_library_ops());
      } else if (p.flags & 0x40) {
        dec.run(parts.sizes, decode_pass_intra, decoder_library_ops());
      } else {
        ASSERT_EQ(levels.taken, inter + 1);
        dec.set_reference_levels(levels.planes);
        load_reference_ages(dec.side_info.get());
        dec.run(parts.sizes, decode_pass_side_info, decoder_library_ops());
        EXPECT_EQ(dec.results[0], 0u);
        dec.run(parts.sizes, decode_pass_residual, decoder_library_ops());
        // The field just coded is the encoder's previous one now.
        test::expect_same_maps(h.motion[0].field_pair[1]->maps,
                               *current_motion_field(&dec.side_info[0]), h.settings.width,
                               h.settings.height, true);
        swap_motion_fields(dec.side_info.get());
        ++inter;
      }
      EXPECT_EQ(dec.results[0], 0u);
      for (uint32_t i = 0; i < dec.partitions; ++i) {
        EXPECT_EQ(dec.pd[i].error_count, 0u) << "partition " << i;
        EXPECT_EQ(dec.pd[i].decoder.overrun, 0u) << "partition " << i;
        EXPECT_EQ(dec.pd[i].decoder.next, parts.sizes.starts[i] + parts.sizes.sizes[i])
            << "partition " << i;
        for (int pl = 0; pl < 3; ++pl)
          EXPECT_TRUE(carried_state(dec.pd[i].planes[pl]) == carried_state(h.coders[i].planes[pl]))
              << "partition " << i << " plane " << pl;
      }
    }
    active_levels = nullptr;
    EXPECT_GT(inter, 2);
  }
}

// 64x80 in four partitions (neighbourhood cases 3 and 8), 176x144 in eight
// (case 8), 208x128 (a width that is no multiple of 64); every partition
// count, threads 1, 3 and 8 on either side.
TEST(NodeWalks, DecodeInterFramesTheFrameCodingWrites) {
  const round_trip_case cases[] = {
      {64, 80, 0, 1, 1},   {64, 80, 1, 3, 8},   {64, 80, 2, 8, 3},   {64, 80, 3, 1, 8},
      {176, 144, 0, 3, 3}, {176, 144, 1, 8, 1}, {176, 144, 2, 1, 3}, {176, 144, 3, 8, 8},
      {208, 128, 0, 8, 3}, {208, 128, 1, 1, 8}, {208, 128, 2, 3, 1}, {208, 128, 3, 3, 3},
  };
  for (const round_trip_case& c : cases) expect_inter_round_trip(c);
}

// The same with real side information on both sides: the encoder's pass
// over scripted motion fields and the decoder's library pass.
TEST(NodeWalks, DecodeInterFramesWithTheirSideInformation) {
  const round_trip_case cases[] = {
      {64, 80, 0, 1, 1},   {64, 80, 1, 3, 8},   {64, 80, 2, 8, 3},   {64, 80, 3, 1, 8},
      {176, 144, 0, 3, 3}, {176, 144, 1, 8, 1}, {176, 144, 2, 1, 3}, {176, 144, 3, 8, 8},
      {208, 128, 0, 8, 3}, {208, 128, 1, 1, 8}, {208, 128, 2, 3, 1}, {208, 128, 3, 3, 3},
  };
  for (const round_trip_case& c : cases) expect_inter_round_trip(c, true);
}

}  // namespace
}  // namespace vuk
