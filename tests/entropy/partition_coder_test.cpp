#include "entropy/partition_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/geometry.h"
#include "encoder/packet.h"
#include "entropy/partition_split.h"
#include "entropy/partition_table.h"

namespace vuk {
namespace {

// Eight records come to about 35 MB: always on the heap.
std::unique_ptr<partition_coder[]> make_coders() {
  return std::make_unique<partition_coder[]>(max_partitions);
}

std::string size_name(int32_t w, int32_t h, int32_t p) {
  return std::to_string(w) + "x" + std::to_string(h) + " P" + std::to_string(p);
}

// Work memory that ends flush with its allocation, `offset` bytes past a
// malloc'd start, filled with 0xA5.
struct poisoned_block {
  uint8_t* alloc;
  uint8_t* base;
  int64_t size;
  poisoned_block(int64_t bytes, int offset) : size(bytes) {
    alloc = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes + offset)));
    base = alloc + offset;
    std::memset(alloc, 0xA5, static_cast<size_t>(bytes + offset));
  }
  ~poisoned_block() { std::free(alloc); }
};

// The thread groups as a table, and every partition's run
// from the shared split.
TEST(PartitionCoders, ThreadGroups) {
  struct row {
    int32_t log2_partitions, threads, groups, group_size;
  };
  const row rows[] = {{3, 3, 2, 4}, {3, 4, 4, 2}, {2, 8, 4, 1},  {0, 8, 1, 1},
                      {3, 1, 1, 8}, {3, 0, 1, 8}, {1, 40, 2, 1}, {3, 5, 4, 2}};
  auto coders = make_coders();
  const int32_t w = 1920, h = 1088;
  const int64_t size = partition_coders_mem_size(w, h, 1, 3);
  std::vector<uint8_t> memory(static_cast<size_t>(size + 64));
  for (const row& r : rows) {
    const int32_t p = 1 << r.log2_partitions;
    SCOPED_TRACE(size_name(w, h, p) + " T" + std::to_string(r.threads));
    init_partition_coders(coders.get(), memory.data(), w, h, r.threads, r.log2_partitions);
    int32_t groups = 0, per_group = 0;
    get_partition_groups(coders.get(), &groups, &per_group);
    EXPECT_EQ(groups, r.groups);
    EXPECT_EQ(per_group, r.group_size);
    for (int32_t i = 0; i < max_partitions; ++i) {
      const partition_coder& c = coders[i];
      EXPECT_EQ(c.partition_index, static_cast<uint32_t>(i));
      EXPECT_EQ(c.partition_count, static_cast<uint32_t>(p));
      EXPECT_EQ(c.group_count, static_cast<uint32_t>(r.groups));
      EXPECT_EQ(c.group_size, static_cast<uint32_t>(r.group_size));
      EXPECT_EQ(c.quant_scaling, 64);
      EXPECT_EQ(c.depth_value, 16);
      EXPECT_EQ(c.width_blocks, 120u);
      EXPECT_EQ(c.height_blocks, 68u);
      EXPECT_EQ(c.analysis_threads, static_cast<uint32_t>(std::clamp(r.threads, 1, 32)));
      partition_range want{};
      if (i < p) want = partition_block_range(i, p, 120, 68);
      EXPECT_EQ(c.block_count, want.block_count) << i;
      EXPECT_EQ(c.first_col, want.first_col) << i;
      EXPECT_EQ(c.first_row, want.first_row) << i;
      EXPECT_EQ(c.end_col, want.end_col) << i;
      EXPECT_EQ(c.end_row, want.end_row) << i;
    }
    // The groups cover every partition exactly once.
    EXPECT_EQ(groups * per_group, p);
  }
}

struct interval {
  int64_t begin, end;
  std::string what;
};

// The buffers of a plan after the shared planes: each partition's nine
// streams and its output buffer, with their sizes.
std::vector<interval> buffer_intervals(const partition_coders_plan& plan, int32_t p) {
  std::vector<interval> out{{0, plan.planes.size, "planes"}};
  for (int32_t i = 0; i < p; ++i) {
    for (int k = 0; k < coder_stream_buffers; ++k)
      out.push_back({plan.streams[i][k], plan.streams[i][k] + plan.stream_bytes[i][k],
                     "stream " + std::to_string(i) + "." + std::to_string(k)});
    out.push_back(
        {plan.output[i], plan.output[i] + plan.output_bytes[i], "output " + std::to_string(i)});
  }
  return out;
}

// The stream buffers of rows R = end_row - first_row + 2 and v = 16 R w:
// values 2v / v/2, words v / v/4, node codes v/2 / v/4 (luma / chroma), 256
// spare bytes each; the output buffer 16v + 512.
TEST(PartitionCoders, PlanSizesAlignmentAndNoOverlap) {
  const std::pair<int32_t, int32_t> sizes[] = {{64, 32},     {64, 48},    {80, 48},      {176, 144},
                                               {1920, 1088}, {16384, 32}, {16384, 16384}};
  for (auto [w, h] : sizes) {
    const int64_t full = partition_coders_mem_size(w, h, 7, 0);
    for (int32_t p : {1, 2, 4, 8}) {
      SCOPED_TRACE(size_name(w, h, p));
      const partition_coders_plan plan = plan_partition_coders(w, h, p);
      EXPECT_EQ(plan.planes.size, plan_level_planes(w, h, false).size);
      EXPECT_LE(plan.size, full);
      if (p == 8) {
        EXPECT_EQ(plan.size, full);
      }
      std::vector<interval> parts = buffer_intervals(plan, p);
      std::sort(parts.begin(), parts.end(),
                [](const interval& a, const interval& b) { return a.begin < b.begin; });
      for (size_t i = 0; i < parts.size(); ++i) {
        EXPECT_EQ(parts[i].begin % 64, 0) << parts[i].what;
        EXPECT_LT(parts[i].begin, parts[i].end) << parts[i].what;
        if (i + 1 < parts.size()) {
          EXPECT_LE(parts[i].end, parts[i + 1].begin) << parts[i].what;
        }
      }
      EXPECT_LE(parts.back().end, plan.size);
      int64_t outputs = 0;
      for (int32_t i = 0; i < max_partitions; ++i) {
        if (i >= p) {
          EXPECT_EQ(plan.output[i], -1);
          EXPECT_EQ(plan.streams[i][0], -1);
          continue;
        }
        const partition_range r = partition_block_range(i, p, w / 16, h / 16);
        const int64_t rows = int64_t{r.end_row} - r.first_row;
        const int64_t v = 16 * (rows + 2) * w;
        const int64_t want[coder_stream_buffers] = {2 * v, v / 2, v / 2, v,    v / 4,
                                                    v / 4, v / 2, v / 4, v / 4};
        for (int k = 0; k < coder_stream_buffers; ++k)
          EXPECT_EQ(plan.stream_bytes[i][k], want[k] + 256) << i << "." << k;
        EXPECT_EQ(plan.output_bytes[i], partition_output_bytes(rows, w));
        EXPECT_EQ(plan.output_bytes[i], 16 * v + 512);
        outputs += plan.output_bytes[i];
      }
      // The packet bound rests on these buffers.
      const int log2p = p == 1 ? 0 : p == 2 ? 1 : p == 4 ? 2 : 3;
      const int64_t fields = 1 + max_sequence_header_bytes + int64_t{max_leb128_bytes} * p;
      if (outputs + fields < (int64_t{1} << 32)) {
        EXPECT_EQ(static_cast<int64_t>(max_packet_bytes(w, h, log2p)), outputs + fields);
      }
    }
  }
}

// The largest picture: every size in 64 bits, against a model written out.
TEST(PartitionCoders, LargestPictureSize) {
  const int32_t w = 16384, h = 16384;
  const partition_coders_plan plan = plan_partition_coders(w, h, 8);
  int64_t model = plan.planes.size;
  for (int i = 0; i < 8; ++i) {
    // 1024 x 1024 blocks in eight runs of 131072: 128 rows each.
    const int64_t v = int64_t{16} * (128 + 2) * w;
    model += (2 * v + v + v / 2) + 2 * (v / 2 + v / 4 + v / 4) + 9 * 256 + 16 * v + 512;
  }
  EXPECT_EQ(plan.size, model);
  EXPECT_GT(plan.size, int64_t{1} << 32);
  // One partition's output buffer alone passes 2^32 bytes.
  EXPECT_GT(plan_partition_coders(w, h, 1).output_bytes[0], int64_t{1} << 32);
  EXPECT_EQ(partition_coders_mem_size(w, h, 32, 3), model);
}

// A real layout from an unaligned base: ends within the queried size (plus
// the 63 bytes of alignment), zeroes the shared planes over poisoned memory,
// places every buffer at the plan's offsets and sets every record up.
TEST(PartitionCoders, LayoutInsideQueriedSizeAndZeroed) {
  struct row {
    int32_t w, h, threads, log2_partitions, offset;
  };
  const row rows[] = {{64, 32, 1, 3, 0},
                      {64, 32, 2, 0, 1},
                      {80, 48, 3, 3, 63},
                      {176, 144, 8, 2, 13},
                      {208, 80, 4, 1, 7}};
  auto coders = make_coders();
  for (const row& r : rows) {
    const int32_t p = 1 << r.log2_partitions;
    SCOPED_TRACE(size_name(r.w, r.h, p) + " +" + std::to_string(r.offset));
    const int64_t size = partition_coders_mem_size(r.w, r.h, r.threads, 3);
    poisoned_block block(size + 63, r.offset);
    uint8_t* next =
        init_partition_coders(coders.get(), block.base, r.w, r.h, r.threads, r.log2_partitions);
    uint8_t* const start = block.base + ((64 - reinterpret_cast<uintptr_t>(block.base) % 64) % 64);
    EXPECT_EQ(next, start + size);
    EXPECT_LE(next, block.base + size + 63);
    const partition_coders_plan plan = plan_partition_coders(r.w, r.h, p);
    // The planes' region reads zero; nothing before the start was written.
    EXPECT_TRUE(std::all_of(start, start + plan.planes.size, [](uint8_t b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(block.alloc, start, [](uint8_t b) { return b == 0xA5; }));
    const level_plane_set* sets = coder_band_plane_tables(coders.get());
    EXPECT_EQ(sets, coders[0].band_planes);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sets[plane_luma].value[0]),
              start + plan.planes.value[0][0]);
    EXPECT_EQ(reinterpret_cast<uint8_t*>(sets[plane_cb].type_map[2]),
              start + plan.planes.type_map[2][2]);
    for (int32_t i = 0; i < max_partitions; ++i) {
      const partition_coder& c = coders[i];
      for (int k = 0; k < 3; ++k) {
        if (i >= p) {
          EXPECT_EQ(c.value_streams[k], nullptr);
          EXPECT_EQ(c.word_streams[k], nullptr);
          EXPECT_EQ(c.code_streams[k], nullptr);
          continue;
        }
        EXPECT_EQ(reinterpret_cast<uint8_t*>(c.value_streams[k]), start + plan.streams[i][k]);
        EXPECT_EQ(reinterpret_cast<uint8_t*>(c.word_streams[k]), start + plan.streams[i][3 + k]);
        EXPECT_EQ(c.code_streams[k], start + plan.streams[i][6 + k]);
        EXPECT_EQ(c.value_counts[k], 0u);
        EXPECT_EQ(c.word_counts[k], 0u);
      }
      EXPECT_EQ(c.out_buffer, i < p ? start + plan.output[i] : nullptr);
      EXPECT_EQ(c.out_capacity, i < p ? plan.output_bytes[i] : 0);
      if (i < p) {
        // The output buffer's last byte is ours: writing it stays inside.
        c.out_buffer[c.out_capacity - 1] = 1;
      }
      EXPECT_EQ(c.analysis_streams, nullptr);
      for (int k = 0; k < 3; ++k) {
        EXPECT_EQ(c.planes[k].encoder, &c.coder);
        EXPECT_EQ(c.planes[k].decoder, nullptr);
      }
    }
  }
}

// Where a level context's plane of `level` starts for a base at row 0,
// column 0: the context's first block.
int16_t* at_first_block(int16_t* base, const mb_level_context& ctx, int level, bool chroma,
                        const partition_coder& c) {
  const ptrdiff_t step = (chroma ? 8 : 16) >> level;
  return base + static_cast<ptrdiff_t>(c.first_row) * step * ctx.pitch[level] +
         static_cast<ptrdiff_t>(c.first_col) * step;
}

// Every partition's level contexts start at its own first block on the
// shared planes; the reference planes follow the analysis's levels and the
// picture, each at the partition's first block, chroma by position; a null
// level of the parameter block keeps its planes.
TEST(PartitionCoders, ReferencePlanesAtEachPartitionsFirstBlock) {
  const int32_t w = 176, h = 144;  // 11 x 9 blocks: partitions start mid-row
  const int32_t threads = 2, log2p = 3;
  auto coders = make_coders();
  std::vector<uint8_t> memory(static_cast<size_t>(partition_coders_mem_size(w, h, 1, 3) + 64));
  init_partition_coders(coders.get(), memory.data(), w, h, threads, log2p);
  const level_plane_set* sets = coders[0].band_planes;

  // Distinct fake bases: the analysis's levels 1-3 (level 0 null, as at
  // set-up) and a picture; only addresses are compared.
  std::vector<int16_t> arena(1 << 20);
  frame_planes params{};
  frame_planes picture{};
  for (int p = 0; p < 3; ++p) {
    for (int l = 1; l < 4; ++l) params.planes[p][l] = arena.data() + 4096 * (p * 4 + l);
    picture.planes[p][0] = arena.data() + 100000 + 20000 * p;
  }
  copy_plane_params_to_coders(coders.get(), &params);
  for (int32_t i = 0; i < max_partitions; ++i) {
    SCOPED_TRACE(i);
    const partition_coder& c = coders[i];
    for (int p = 0; p < 3; ++p) {
      const bool chroma = p != plane_luma;
      const mb_level_context& ctx = c.planes[p].level_context;
      for (int l = 0; l < (chroma ? 3 : 4); ++l) {
        EXPECT_EQ(ctx.start_value[l], at_first_block(sets[p].value[l], ctx, l, chroma, c));
        EXPECT_EQ(ctx.start_diff[l], at_first_block(sets[p].diff[l], ctx, l, chroma, c));
        int16_t* const ref = l == 0 ? sets[p].value[0] : params.planes[p][l];
        EXPECT_EQ(ctx.start_ref[l], at_first_block(ref, ctx, l, chroma, c)) << p << " " << l;
      }
    }
  }
  // The shared records take the analysis's levels for the transform.
  for (int p = 0; p < 3; ++p) {
    EXPECT_EQ(sets[p].ref[0], sets[p].value[0]);
    for (int l = 1; l < (p == plane_luma ? 4 : 3); ++l)
      EXPECT_EQ(sets[p].ref[l], params.planes[p][l]);
  }

  // The picture reaches only the group's records, at level 0.
  int32_t groups = 0, per_group = 0;
  get_partition_groups(coders.get(), &groups, &per_group);
  ASSERT_EQ(per_group, 4);
  set_coders_recon_planes(&coders[0], &picture);
  for (int32_t i = 0; i < max_partitions; ++i) {
    SCOPED_TRACE(i);
    const partition_coder& c = coders[i];
    for (int p = 0; p < 3; ++p) {
      const bool chroma = p != plane_luma;
      const mb_level_context& ctx = c.planes[p].level_context;
      int16_t* const ref0 = i < 4 ? picture.planes[p][0] : sets[p].value[0];
      EXPECT_EQ(ctx.start_ref[0], at_first_block(ref0, ctx, 0, chroma, c)) << p;
      EXPECT_EQ(ctx.start_ref[1], at_first_block(params.planes[p][1], ctx, 1, chroma, c)) << p;
    }
  }
  EXPECT_EQ(sets[plane_cr].ref[0], sets[plane_cr].value[0]);
}

TEST(PartitionCoders, SettersReachEveryRecord) {
  auto coders = make_coders();
  std::vector<uint8_t> memory(static_cast<size_t>(partition_coders_mem_size(64, 32, 1, 3) + 64));
  init_partition_coders(coders.get(), memory.data(), 64, 32, 1, 0);
  auto* side = reinterpret_cast<side_info_coder*>(memory.data());
  set_coders_quant_scaling(coders.get(), 300);
  set_coders_depth_param(coders.get(), 8);
  const reset_side_info_fn reset = [](side_info_coder*, uint32_t, const void*) {};
  const encode_side_info_fn encode = [](side_info_coder*, uint32_t, const void*, range_encoder*) {};
  set_coders_side_info_base(coders.get(), side, reset, encode);
  const auto* set = reinterpret_cast<const block_pattern_kernels*>(memory.data() + 8);
  set_coders_pattern_set(coders.get(), set);
  for (int i = 0; i < max_partitions; ++i) {
    EXPECT_EQ(coders[i].quant_scaling, 300);
    EXPECT_EQ(coders[i].depth_value, 8);
    EXPECT_EQ(coders[i].side_info_coders, side);
    EXPECT_EQ(coders[i].reset_side_info, reset);
    EXPECT_EQ(coders[i].encode_side_info, encode);
    for (const plane_coder& pc : coders[i].planes) EXPECT_EQ(pc.level_context.pattern_set, set);
  }
}

}  // namespace
}  // namespace vuk
