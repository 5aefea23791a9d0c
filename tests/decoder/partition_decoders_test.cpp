#include "decoder/partition_decoders.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/geometry.h"
#include "entropy/partition_split.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/encoded_stream.h"

namespace vuk {
namespace {

// Eight records (about 35 MB) and their planes, on the heap.
struct decoders_under_test {
  std::unique_ptr<partition_decoder[]> d{new partition_decoder[max_partitions]};
  int32_t width, height;
  int64_t size;
  void* alloc;
  uint8_t* base;

  // The planes end flush with their allocation, `offset` bytes past a
  // 16-aligned start (the layout takes up to 63 bytes more than the size).
  decoders_under_test(int32_t w, int32_t h, int offset = 0) : width(w), height(h) {
    size = partition_decoders_mem_size(w, h, 1, 3) + 63;
    alloc = std::malloc(static_cast<size_t>(size + offset));
    base = static_cast<uint8_t*>(alloc) + offset;
  }
  ~decoders_under_test() { std::free(alloc); }
  uint8_t* init(int32_t threads, int32_t log2_partitions) {
    return init_partition_decoders(d.get(), base, width, height, threads, log2_partitions);
  }
};

// Groups and group sizes: G = P / ceil(P / min(T', P)).
TEST(PartitionDecoders, Groups) {
  struct row {
    int32_t threads, log2_partitions;
    uint32_t groups, size;
  };
  const row rows[] = {
      {4, 3, 4, 2}, {8, 2, 4, 1}, {1, 1, 1, 2}, {3, 3, 2, 4}, {8, 0, 1, 1},
      {1, 3, 1, 8}, {8, 3, 8, 1}, {5, 3, 4, 2}, {0, 2, 1, 4}, {40, 3, 8, 1},
  };
  decoders_under_test t(64, 32);
  for (const row& r : rows) {
    SCOPED_TRACE(std::to_string(r.threads) + " threads, log2 " + std::to_string(r.log2_partitions));
    t.init(r.threads, r.log2_partitions);
    for (int i = 0; i < max_partitions; ++i) {
      EXPECT_EQ(t.d[i].partition_index, uint32_t(i));
      EXPECT_EQ(t.d[i].partition_count, 1u << r.log2_partitions);
      EXPECT_EQ(t.d[i].group_count, r.groups);
      EXPECT_EQ(t.d[i].group_size, r.size);
      EXPECT_EQ(t.d[i].thread_count, uint32_t(std::clamp(r.threads, 1, 32)));
    }
  }
}

// The runs are the shared split's, the one the encoder's coders use too;
// they cover every block once, in order; the records past P stay empty.
TEST(PartitionDecoders, RunsOfTheSharedSplit) {
  const std::pair<int32_t, int32_t> sizes[] = {{64, 32},     {64, 48},   {176, 144},
                                               {1920, 1088}, {208, 400}, {1280, 720}};
  for (auto [w, h] : sizes) {
    decoders_under_test t(w, h);
    const int32_t cols = w / 16, rows = h / 16;
    for (int log2p = 0; log2p <= 3; ++log2p) {
      SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h) + " P" + std::to_string(1 << log2p));
      t.init(2, log2p);
      const int p = 1 << log2p;
      uint32_t next = 0;
      for (int i = 0; i < max_partitions; ++i) {
        const partition_decoder& d = t.d[i];
        EXPECT_EQ(d.block_cols, uint32_t(cols));
        EXPECT_EQ(d.block_rows, uint32_t(rows));
        if (i >= p) {
          EXPECT_EQ(d.block_count, 0u);
          continue;
        }
        const partition_range r = partition_block_range(i, p, cols, rows);
        EXPECT_EQ(d.block_count, r.block_count);
        EXPECT_EQ(d.first_col, r.first_col);
        EXPECT_EQ(d.first_row, r.first_row);
        EXPECT_EQ(d.end_col, r.end_col);
        EXPECT_EQ(d.end_row, r.end_row);
        EXPECT_EQ(d.first_row * cols + d.first_col, next);
        next = d.end_row * cols + d.end_col;
        EXPECT_EQ(next - (d.first_row * cols + d.first_col), d.block_count);
      }
      EXPECT_EQ(next, uint32_t(cols * rows));
    }
  }
}

// 1920x1088 (120 x 68 blocks) in eight partitions: 1,020 blocks each;
// partition 1 starts at column 60 of row 8.
TEST(PartitionDecoders, FullHdEightPartitions) {
  decoders_under_test t(1920, 1088);
  t.init(8, 3);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(t.d[i].block_count, 1020u);
  EXPECT_EQ(t.d[1].first_col, 60u);
  EXPECT_EQ(t.d[1].first_row, 8u);
}

// Every record's contexts lie on the shared planes at its first block, its
// plane coders decode through its own range decoder; level 0's reference is
// the value plane until the picture arrives, then the picture at the same
// block, while levels 1-3 keep the shared reference planes.
TEST(PartitionDecoders, ContextsOnTheSharedPlanes) {
  decoders_under_test t(176, 144);
  t.init(4, 3);
  const level_plane_sets& sets = decoder_band_plane_tables(t.d.get());
  EXPECT_EQ(&sets, &t.d[0].band_planes);
  std::unique_ptr<int16_t[]> picture(new int16_t[3 * 65536]);
  frame_planes frame{};
  frame.planes[plane_luma][0] = picture.get() + 1000;
  frame.planes[plane_cr][0] = picture.get() + 70000;
  frame.planes[plane_cb][0] = picture.get() + 140000;
  for (int i = 0; i < max_partitions; ++i) {
    partition_decoder& d = t.d[i];
    for (int p = 0; p < 3; ++p) {
      EXPECT_EQ(d.planes[p].decoder, &d.decoder);
      EXPECT_EQ(d.planes[p].encoder, nullptr);
      const mb_level_context& c = d.planes[p].level_context;
      const int mb = p == plane_luma ? 16 : 8;
      for (int l = 0; l < (p == plane_luma ? 4 : 3); ++l) {
        const ptrdiff_t off =
            ptrdiff_t(d.first_row) * (mb >> l) * c.pitch[l] + ptrdiff_t(d.first_col) * (mb >> l);
        EXPECT_EQ(c.start_value[l], sets[p].value[l] + off);
        EXPECT_EQ(c.start_diff[l], sets[p].diff[l] + off);
        EXPECT_EQ(c.start_ref[l], (l == 0 ? sets[p].value[l] : sets[p].ref[l]) + off);
        EXPECT_NE(sets[p].ref[l], nullptr);
      }
      EXPECT_EQ(c.start_mb_x, d.first_col);
      EXPECT_EQ(c.start_mb_y, d.first_row);
      EXPECT_EQ(c.mbs_per_row, 11u);
    }
  }
  // Group 1 of two partitions each: records 2 and 3 see the picture.
  set_decoders_picture_planes(&t.d[2], &frame);
  for (int i = 0; i < max_partitions; ++i) {
    const partition_decoder& d = t.d[i];
    for (int p = 0; p < 3; ++p) {
      const mb_level_context& c = d.planes[p].level_context;
      const int mb = p == plane_luma ? 16 : 8;
      const ptrdiff_t off = ptrdiff_t(d.first_row) * mb * c.pitch[0] + ptrdiff_t(d.first_col) * mb;
      const bool in_group = i == 2 || i == 3;
      EXPECT_EQ(c.start_ref[0], (in_group ? frame.planes[p][0] : sets[p].value[0]) + off) << i;
      const ptrdiff_t off1 =
          ptrdiff_t(d.first_row) * (mb >> 1) * c.pitch[1] + ptrdiff_t(d.first_col) * (mb >> 1);
      EXPECT_EQ(c.start_ref[1], sets[p].ref[1] + off1);
    }
  }
}

// Side-information base in every record.
TEST(PartitionDecoders, SideInfoBase) {
  decoders_under_test t(64, 32);
  t.init(1, 0);
  auto* marker = reinterpret_cast<side_info_decoder*>(&t);
  set_decoders_side_info_base(t.d.get(), marker);
  for (int i = 0; i < max_partitions; ++i) EXPECT_EQ(t.d[i].side_info, marker);
}

// The planes' size does not depend on the partition or thread count. Set-up
// lays them out zeroed, at the same place for every count and never past the
// size (the allocation ends there); a re-split keeps them where they are with
// what they hold, and gives every record what a set-up with the new count
// gives: counts, groups, runs and level contexts at the same plane offsets.
TEST(PartitionDecoders, ResplitKeepsThePlanes) {
  for (int offset : {0, 1, 17, 63}) {
    SCOPED_TRACE(offset);
    decoders_under_test t(176, 144, offset), fresh(176, 144);
    const int64_t size = partition_decoders_mem_size(176, 144, 1, 3);
    for (int32_t threads : {1, 3, 8})
      for (int log2p = 0; log2p <= 3; ++log2p)
        EXPECT_EQ(partition_decoders_mem_size(176, 144, threads, log2p), size);
    uint8_t* first_end = nullptr;
    for (int log2p : {0, 3, 1, 2, 0}) {
      std::memset(t.base, 0x5A, static_cast<size_t>(t.size));
      uint8_t* end = t.init(3, log2p);
      if (!first_end) first_end = end;
      EXPECT_EQ(end, first_end);
      EXPECT_LE(end, t.base + t.size);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(end - size) % 64, 0u);
      EXPECT_TRUE(std::all_of(end - size, end, [](uint8_t b) { return b == 0; })) << log2p;
    }
    uint8_t* const start = first_end - size;
    std::memset(start, 0x5A, static_cast<size_t>(size));
    for (int log2p : {3, 1, 2, 0, 3}) {
      SCOPED_TRACE(log2p);
      resplit_partition_decoders(t.d.get(), log2p);
      EXPECT_TRUE(std::all_of(start, first_end, [](uint8_t b) { return b == 0x5A; }));
      fresh.init(3, log2p);
      const level_plane_sets& ts = t.d[0].band_planes;
      const level_plane_sets& fs = fresh.d[0].band_planes;
      for (int i = 0; i < max_partitions; ++i) {
        const partition_decoder& a = t.d[i];
        const partition_decoder& b = fresh.d[i];
        EXPECT_EQ(a.partition_count, b.partition_count);
        EXPECT_EQ(a.group_count, b.group_count);
        EXPECT_EQ(a.group_size, b.group_size);
        EXPECT_EQ(a.thread_count, b.thread_count);
        EXPECT_EQ(a.block_count, b.block_count) << i;
        EXPECT_EQ(a.first_col, b.first_col) << i;
        EXPECT_EQ(a.first_row, b.first_row) << i;
        EXPECT_EQ(a.end_col, b.end_col) << i;
        EXPECT_EQ(a.end_row, b.end_row) << i;
        for (int p = 0; p < 3; ++p) {
          const mb_level_context& ca = a.planes[p].level_context;
          const mb_level_context& cb = b.planes[p].level_context;
          EXPECT_EQ(a.planes[p].decoder, &a.decoder);
          EXPECT_EQ(ca.start_mb_x, cb.start_mb_x) << i;
          EXPECT_EQ(ca.start_mb_y, cb.start_mb_y) << i;
          for (int l = 0; l < (p == plane_luma ? 4 : 3); ++l) {
            EXPECT_EQ(ca.start_value[l] - ts[p].value[l], cb.start_value[l] - fs[p].value[l]);
            EXPECT_EQ(ca.start_diff[l] - ts[p].diff[l], cb.start_diff[l] - fs[p].diff[l]);
          }
        }
      }
    }
  }
}

// The plane coders' fine contexts are reset at their first use after a key
// packet: from blocks full of a pattern, on one thread and on three, two
// sequences of a key packet and intra packets (the second key packet finds
// contexts that the first sequence adapted) decode to the encoder's
// reconstructions.
TEST(PartitionDecoders, LazyContextResetAcrossKeyPackets) {
  std::vector<coded_test::coded_picture> stream;
  for (int32_t viz_dist : {60, 30}) {
    encoder_settings s = coded_test::stream_settings(256, 256, 3, viz_dist);
    s.keyint = 1;
    s.min_key_distance = 100;
    const std::vector<coded_test::coded_picture> part =
        coded_test::encode_stream(s, 3);
    ASSERT_EQ(part.size(), 3u);
    stream.insert(stream.end(), part.begin(), part.end());
  }
  for (uint32_t t : {1u, 3u}) {
    SCOPED_TRACE("T=" + std::to_string(t));
    dec_test::decoder_under_test d(nullptr, 0x5A);
    ASSERT_EQ(d.start(dec_test::small_settings(256, 256, t), 0, 0x5A), 1);
    for (size_t k = 0; k < stream.size(); ++k) {
      const coded_test::coded_picture& c = stream[k];
      ASSERT_EQ(vd_process_dec_frame(d.h, c.packet.data(), c.packet.size(), nullptr, nullptr), 0u);
      EXPECT_TRUE(coded_test::visible_of(get_current_frame(&d.h->pool), d.h->pool.list, 256, 256) ==
                  c.recon)
          << "picture " << k;
    }
  }
}

}  // namespace
}  // namespace vuk
