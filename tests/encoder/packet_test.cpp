#include "encoder/packet.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "decoder/packet_head.h"

namespace vuk {
namespace {

using bytes = std::vector<uint8_t>;

TEST(Packet, FlagsByte) {
  struct row {
    uint32_t level, key, intra;
    uint8_t flags;
  };
  const row rows[] = {
      {0, 0, 0, 0x00}, {1, 0, 0, 0x08}, {2, 0, 0, 0x10}, {3, 0, 0, 0x18},
      {0, 1, 0, 0x20}, {2, 0, 1, 0x50}, {3, 1, 1, 0x38}, {7, 0, 0, 0x18},
  };
  for (const row& r : rows) {
    EXPECT_EQ(compose_flags_byte(r.level, r.key, r.intra), r.flags)
        << r.level << " " << r.key << " " << r.intra;
  }
}

TEST(Packet, Leb128) {
  struct row {
    uint32_t value;
    bytes encoded;
  };
  const row rows[] = {
      {0, {0x00}},
      {127, {0x7F}},
      {128, {0x80, 0x01}},
      {16383, {0xFF, 0x7F}},
      {16384, {0x80, 0x80, 0x01}},
      {17010, {0xF2, 0x84, 0x01}},
      {1u << 28, {0x80, 0x80, 0x80, 0x80, 0x01}},
      {0xFFFFFFFFu, {0xFF, 0xFF, 0xFF, 0xFF, 0x0F}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.value);
    uint8_t buf[8];
    std::memset(buf, 0xEE, sizeof(buf));
    const int n = write_leb128(buf, r.value);
    EXPECT_EQ(n, static_cast<int>(r.encoded.size()));
    EXPECT_EQ(leb128_size(r.value), n);
    EXPECT_EQ(bytes(buf, buf + n), r.encoded);
    EXPECT_EQ(buf[n], 0xEE);
  }
}

// Reads a container as the decoder must: LEB128 total, P-1 sizes, and
// sum of sizes + their field bytes <= total <= bytes left.
struct parsed_container {
  bool ok = false;
  uint32_t total = 0;
  std::vector<bytes> partitions;
};

uint32_t read_leb128(const uint8_t*& p) {
  uint32_t v = 0;
  for (int i = 0; i < 5; ++i) {
    const uint8_t b = *p++;
    v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
    if (!(b & 0x80)) break;
  }
  return v;
}

parsed_container read_container_alone(const bytes& packet, size_t offset, int partitions) {
  parsed_container c;
  const uint8_t* p = packet.data() + offset;
  c.total = read_leb128(p);
  const uint8_t* fields_start = p;
  std::vector<uint64_t> sizes;
  for (int i = 0; i + 1 < partitions; ++i) sizes.push_back(read_leb128(p));
  const uint64_t field_bytes = static_cast<uint64_t>(p - fields_start);
  uint64_t sum = 0;
  for (uint64_t s : sizes) sum += s;
  const uint64_t left = packet.size() - static_cast<uint64_t>(fields_start - packet.data());
  if (sum + field_bytes > c.total || c.total > left) return c;
  sizes.push_back(c.total - field_bytes - sum);
  for (uint64_t s : sizes) {
    c.partitions.emplace_back(p, p + s);
    p += s;
  }
  c.ok = true;
  return c;
}

// The container through read_container_alone and, behind the flags byte of
// a packet without header, through the decoder library's head reader: both
// must take it or refuse it alike and find the same sizes.
parsed_container read_container(const bytes& packet, size_t offset, int partitions) {
  const parsed_container c = read_container_alone(packet, offset, partitions);
  bytes framed = {0x00};
  framed.insert(framed.end(), packet.begin() + static_cast<ptrdiff_t>(offset), packet.end());
  packet_head head{};
  const int32_t kind = read_packet_head(framed.data(), framed.size(),
                                        static_cast<uint32_t>(__builtin_ctz(partitions)), head);
  const bool taken =
      kind == packet_without_header && head.total <= framed.size() - head.after_total;
  EXPECT_EQ(taken, c.ok);
  if (taken && c.ok) {
    EXPECT_EQ(head.total, c.total);
    for (int i = 0; i + 1 < partitions; ++i) EXPECT_EQ(head.sizes[i], c.partitions[i].size()) << i;
  }
  return c;
}

struct partitions_fixture {
  std::vector<bytes> data;
  partition_table table{};
  explicit partitions_fixture(const std::vector<uint32_t>& sizes) {
    for (size_t i = 0; i < sizes.size(); ++i) {
      bytes b(sizes[i]);
      for (size_t j = 0; j < b.size(); ++j) b[j] = static_cast<uint8_t>(i * 37 + j * 11 + 1);
      data.push_back(std::move(b));
    }
    for (size_t i = 0; i < sizes.size(); ++i) {
      table.sizes[i] = sizes[i];
      table.data[i] = data[i].data();
    }
  }
};

TEST(Packet, ContainerOfEightPartitions) {
  const std::vector<uint32_t> sizes = {100, 200, 127, 128, 0, 50, 16384, 10};
  partitions_fixture f(sizes);
  bytes out(20000, 0xCC);
  const size_t n = write_partition_container(out.data(), f.table, 8);
  EXPECT_EQ(f.table.total, 17010u);
  EXPECT_EQ(n, 3u + 17010u);
  const bytes head = {0xF2, 0x84, 0x01,        // total
                      0x64, 0xC8, 0x01, 0x7F,  // 100, 200, 127
                      0x80, 0x01, 0x00, 0x32,  // 128, 0, 50
                      0x80, 0x80, 0x01};       // 16384
  EXPECT_EQ(bytes(out.begin(), out.begin() + head.size()), head);
  // Partitions follow back to back at exact lengths; nothing is written past them.
  size_t pos = head.size();
  for (size_t i = 0; i < sizes.size(); ++i) {
    EXPECT_EQ(bytes(out.begin() + pos, out.begin() + pos + sizes[i]), f.data[i]) << i;
    pos += sizes[i];
  }
  EXPECT_EQ(pos, n);
  for (size_t i = n; i < out.size(); ++i) ASSERT_EQ(out[i], 0xCC) << i;

  out.resize(n);
  const parsed_container c = read_container(out, 0, 8);
  ASSERT_TRUE(c.ok);
  EXPECT_EQ(c.partitions, f.data);
}

TEST(Packet, ContainerShapes) {
  struct row {
    const char* what;
    std::vector<uint32_t> sizes;
    bytes head;
  };
  const row rows[] = {
      {"one partition", {5}, {0x05}},
      {"one empty partition", {0}, {0x00}},
      {"empty last partition is valid", {3, 3, 3, 0}, {0x0C, 0x03, 0x03, 0x03}},
      {"last partition of one byte", {3, 3, 3, 1}, {0x0D, 0x03, 0x03, 0x03}},
      {"two partitions", {200, 1}, {0xCB, 0x01, 0xC8, 0x01}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    partitions_fixture f(r.sizes);
    const int p = static_cast<int>(r.sizes.size());
    bytes out(512, 0xCC);
    const size_t n = write_partition_container(out.data(), f.table, p);
    uint64_t data_bytes = 0;
    for (uint32_t s : r.sizes) data_bytes += s;
    EXPECT_EQ(n, r.head.size() + data_bytes);
    EXPECT_EQ(bytes(out.begin(), out.begin() + r.head.size()), r.head);
    EXPECT_EQ(out[n], 0xCC);
    out.resize(n);
    const parsed_container c = read_container(out, 0, p);
    ASSERT_TRUE(c.ok);
    EXPECT_EQ(c.partitions, f.data);
  }
}

// A total past 2^32 - 1 cannot be carried: the writer refuses before it
// writes or copies anything (the partitions' data is never read). Each
// refusal runs in a child process and reports by its exit status: a writer
// without the refusal would copy gigabytes from a one-byte buffer, and the
// test then fails on the child's end, not by crashing.
TEST(Packet, ContainerRefusesTotalsPast32Bits) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  struct row {
    const char* what;
    std::vector<uint32_t> sizes;
  };
  const row rows[] = {
      {"sizes 2^32 - 1 with one size byte: T = 2^32", {0, 0xFFFFFFFFu}},
      {"the size fields tip it over", {0xFFFFFFFBu, 0}},
      {"eight partitions of 2^29", std::vector<uint32_t>(8, 1u << 29)},
  };
  const uint8_t never_read[1] = {0};
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    partition_table table{};
    table.total = 77;
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      table.sizes[i] = r.sizes[i];
      table.data[i] = never_read;
    }
    // Exit status 0: refused with nothing touched; 1: a length returned;
    // 2: the table's total changed; 3: the destination written.
    EXPECT_EXIT(
        {
          uint8_t out[64];
          std::memset(out, 0xCC, sizeof(out));
          int status = 0;
          if (write_partition_container(out, table, static_cast<int>(r.sizes.size())) != 0) {
            status = 1;
          } else if (table.total != 77u) {
            status = 2;
          } else if (std::count(std::begin(out), std::end(out), 0xCC) != sizeof(out)) {
            status = 3;
          }
          std::_Exit(status);
        },
        ::testing::ExitedWithCode(0), "");
  }
}

TEST(Packet, ContainerRefusesBadCounts) {
  partitions_fixture f({1, 2, 3, 4, 5, 6, 7, 8});
  uint8_t out[64];
  std::memset(out, 0xCC, sizeof(out));
  for (int p : {0, 3, 5, 16, -1}) {
    EXPECT_EQ(write_partition_container(out, f.table, p), 0u) << p;
    EXPECT_EQ(out[0], 0xCC);
  }
}

encoder_settings header_settings() {
  encoder_settings s;
  ve_get_st_setting(&s, 5);  // 384x288, colour space 2, five references, log2 3
  return s;
}

bytes header_of(const encoder_settings& s, int32_t wpad = 0, int32_t hpad = 0) {
  uint8_t buf[32];
  std::memset(buf, 0xCC, sizeof(buf));
  const int n = write_sequence_header(buf, s, wpad, hpad);
  EXPECT_GE(n, min_sequence_header_bytes);
  EXPECT_LE(n, max_sequence_header_bytes);
  EXPECT_EQ(buf[n], 0xCC);
  return bytes(buf, buf + n);
}

TEST(Packet, SequenceHeaderGolden) {
  // Colour space 2, no frame rate, no aspect, five references: 11 bytes.
  EXPECT_EQ(header_of(header_settings()),
            (bytes{'V', 'U', 'K', '1', 0x7F, 0x01, 0x1F, 0x01, 0x02, 0x86, 0x05}));

  // Colour space 5 with frame rate and aspect and one reference: 17 bytes.
  encoder_settings s = header_settings();
  s.collor_space = 5;
  s.video_transfer_function = 6;
  s.video_primaries = 4;
  s.header_frame_rate = 1;
  s.fps_rate = 30000;
  s.fps_scale = 1001;
  s.aspect_x = 16;
  s.aspect_y = 11;
  s.ref_num = 1;
  EXPECT_EQ(header_of(s), (bytes{'V', 'U', 'K', '1', 0x7F, 0x01, 0x1F, 0x01, 0x05, 0x66, 0x26, 0x30,
                                 0x75, 0xE9, 0x03, 0x10, 0x0B}));

  // 1918x1080 coded as 1920x1088: the caller's size minus one.
  encoder_settings hd = header_settings();
  hd.width = 1920;
  hd.height = 1088;
  const bytes h = header_of(hd, 2, 8);
  EXPECT_EQ(h[4] | h[5] << 8, 1917);
  EXPECT_EQ(h[6] | h[7] << 8, 1079);
}

TEST(Packet, SequenceHeaderFlagWord) {
  encoder_settings s = header_settings();
  s.collor_space = 6;
  s.header_aux_code = 3;
  s.bit_depth_code = 2;
  s.nominal_range = 1;
  s.lower_field_first = 1;
  s.log2_partitions = 0;
  s.interlaced = 1;
  s.ref_num = 16;
  s.video_transfer_function = 3;
  s.video_primaries = 2;
  const bytes h = header_of(s);
  ASSERT_EQ(h.size(), 12u);
  EXPECT_EQ(h[8] | h[9] << 8, 6 | 3 << 3 | 2 << 5 | 1 << 7 | 1 << 8 | 0 << 9 | 1 << 12 | 1 << 15);
  EXPECT_EQ(h[10], 3 | 2 << 3);
  EXPECT_EQ(h[11], 16);
  // An unclamped reference count is carried as its clamp, never truncated.
  s.ref_num = 300;
  EXPECT_EQ(header_of(s).back(), 16);
}

// The aspect pair travels only when both components are non-zero.
TEST(Packet, SequenceHeaderAspectPair) {
  struct row {
    int32_t x, y;
    bytes tail;  // after the flag word: the aspect pair if any, then the reference count
  };
  const row rows[] = {
      {0, 11, {0x05}},
      {16, 0, {0x05}},
      {0, 0, {0x05}},
      {16, 11, {16, 11, 0x05}},
      {255, 255, {255, 255, 0x05}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.x << ":" << r.y);
    encoder_settings s = header_settings();
    s.aspect_x = r.x;
    s.aspect_y = r.y;
    const bytes h = header_of(s);
    ASSERT_EQ(h.size(), 10 + r.tail.size());
    EXPECT_EQ((h[9] >> 6) & 1, r.tail.size() > 1 ? 1 : 0);
    EXPECT_EQ(bytes(h.begin() + 10, h.end()), r.tail);
  }
}

// A rate that fits 16-bit fields as given or in lowest terms is stored as
// such; any other is stored as the nearest fraction whose terms fit.
TEST(Packet, HeaderFrameRateFitsOrIsTheNearestFraction) {
  struct row {
    int32_t rate, scale;
    uint16_t r16, s16;
  };
  const row rows[] = {
      {25, 1, 25, 1},
      {50, 2, 50, 2},  // fits as given: not reduced
      {30000, 1001, 30000, 1001},
      {2997, 125, 2997, 125},
      {65535, 65535, 65535, 65535},
      {100000, 2, 50000, 1},
      {70000, 7, 10000, 1},
      {1000000, 66667, 15, 1},
      {120000, 1001, 40999, 342},
      {1000000, 33333, 65521, 2184},  // nearer than 30:1
      {65536, 1, 65535, 1},
      {70001, 1, 65535, 1},
      {INT32_MAX, 1, 65535, 1},
      {1, 65536, 1, 65535},
      {1, 70000, 1, 65535},
      {1, INT32_MAX, 1, 65535},
      {2, 131069, 1, 65535},
      {INT32_MAX, INT32_MAX - 1, 1, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.rate << "/" << r.scale);
    uint16_t a = 0, b = 0;
    ASSERT_TRUE(header_frame_rate_pair(r.rate, r.scale, a, b));
    EXPECT_EQ(a, r.r16);
    EXPECT_EQ(b, r.s16);
    encoder_settings s = header_settings();
    s.header_frame_rate = 1;
    s.fps_rate = r.rate;
    s.fps_scale = r.scale;
    const bytes h = header_of(s);
    EXPECT_EQ((h[9] >> 5) & 1, 1);
    EXPECT_EQ(h[10] | h[11] << 8, r.r16);
    EXPECT_EQ(h[12] | h[13] << 8, r.s16);
    EXPECT_EQ(h.size(), 15u);
  }
  // No fraction whose terms fit lies nearer than the one stored.
  std::mt19937 rng(82);
  for (int i = 0; i < 60; ++i) {
    const int32_t rate = static_cast<int32_t>(rng() % 3000000 + 1);
    const int32_t scale = static_cast<int32_t>(rng() % 200000 + 1);
    uint16_t a = 0, b = 0;
    ASSERT_TRUE(header_frame_rate_pair(rate, scale, a, b));
    const double x = static_cast<double>(rate) / scale;
    const double err = std::fabs(static_cast<double>(a) / b - x);
    for (uint32_t q = 1; q <= 65535; ++q) {
      const double p = std::clamp(std::round(x * q), 1.0, 65535.0);
      ASSERT_GE(std::fabs(p / q - x), err * (1 - 1e-12))
          << rate << "/" << scale << " stored " << a << "/" << b << ", nearer " << p << "/" << q;
    }
  }
  uint16_t a = 0, b = 0;
  EXPECT_FALSE(header_frame_rate_pair(0, 1, a, b));
  EXPECT_FALSE(header_frame_rate_pair(25, 0, a, b));
  // Without the header flag the pair is never written.
  encoder_settings s = header_settings();
  EXPECT_EQ(header_of(s).size(), 11u);
}

// The largest packet is the flags byte, the longest header (18), the longest
// total (5), P - 1 size fields of 5 bytes and the partition coders' output
// buffers. A coder whose run of blocks starts in row r0 and ends before the
// block at row r1 (the row of the position just past its last block) has a
// buffer of 16 x (16 x (r1 - r0 + 2) x width) + 512 bytes: a run that ends in
// the middle of a row counts from its first row to that row, not the rows it
// touches plus two, so the rows telescope to the picture's block rows.
TEST(Packet, MaxPacketBytesWorkedExamples) {
  struct row {
    int32_t w, h, log2;
    uint64_t bytes;
  };
  const row rows[] = {
      // 4 x 3 blocks in one run: rows 0 to 3, 5 rows of buffer.
      {64, 48, 0, 82456},  // 24 + 256 x 64 x 5 + 512
      // Runs 0-1, 1-3, 3-4, 4-6, 6-7, 7-9, 9-10, 10-12 of 4-block rows: buffer
      // rows 2 2 3 2 2 3 2 3 = 19, and 7 size fields.
      {64, 48, 3, 315451},  // 24 + 35 + 256 x 64 x 19 + 8 x 512
      // 25 x 2 blocks: runs 0-12 (row 0 to 0), 12-25 (0 to 1), 25-37 (1 to 1),
      // 37-50 (1 to 2); buffer rows 2 3 2 3 = 10.
      {400, 32, 2, 1026087},  // 24 + 15 + 256 x 400 x 10 + 4 x 512
      // 120 x 68 blocks, runs of 1020 blocks start in rows 0 8 17 25 34 42 51
      // 59 and end in 8 17 25 34 42 51 59 68: buffer rows 10 11 10 11 10 11 10 11.
      {1920, 1088, 3, 41291835},  // 24 + 35 + 256 x 1920 x 84 + 8 x 512
      // 256 x 16384 x 1040 + 4096 passes 2^32 - 1: capped by the container's total.
      {16384, 16384, 3, 4294967319u},  // 24 + 2^32 - 1
  };
  for (const row& r : rows) {
    EXPECT_EQ(max_packet_bytes(r.w, r.h, r.log2), r.bytes)
        << r.w << "x" << r.h << " P" << (1 << r.log2);
  }
}

// The bound the public header gives callers is the writer's own bound: for
// coded sizes it equals max_packet_bytes, and for any picture size it equals
// the bound of the size rounded up to multiples of 16.
TEST(Packet, PublicPacketBoundEqualsTheWritersBound) {
  struct row {
    int32_t width, height;
  };
  const row rows[] = {{64, 32},     {64, 48},       {66, 50},     {352, 288},
                      {720, 576},   {1918, 1080},   {1920, 1088}, {3840, 2160},
                      {8192, 4320}, {16384, 16384}, {16382, 2},   {2, 16382}};
  const auto round16 = [](int32_t v) { return (v + 15) & ~15; };
  for (const row& r : rows) {
    for (int32_t log2 : {-1, 0, 1, 2, 3, 4}) {
      SCOPED_TRACE(::testing::Message() << r.width << "x" << r.height << " log2 " << log2);
      EXPECT_EQ(vuk1enc_packet_bound(r.width, r.height, log2),
                max_packet_bytes(round16(r.width), round16(r.height), log2));
    }
  }
}

// The packet's length before anything is written: flags byte, header,
// container; 0 (the frame is dropped) for an overflowed partition or a
// length past 32 bits.
TEST(Packet, FrameLengthDropsWhatCannotShip) {
  struct row {
    int partitions;
    uint32_t sizes[4];
    uint32_t overflow[4];
    int header;
    uint64_t length;
  };
  const uint32_t m = 0xFFFFFFFFu;
  const row rows[] = {
      {1, {100}, {0}, 12, 1 + 12 + 1 + 100},
      {2, {200, 5}, {0, 0}, 0, 1 + 2 + 2 + 205},
      {4, {0, 0, 0, 0}, {0, 0, 0, 0}, 0, 1 + 1 + 3},
      {2, {200, 5}, {0, 1}, 0, 0},
      {4, {1, 2, 3, 4}, {1, 0, 0, 0}, 10, 0},
      {2, {m - 100, 0}, {0, 0}, 0, 1 + 5 + 5 + (uint64_t{m} - 100)},
      {2, {m - 5, 1}, {0, 0}, 0, 0},    // the total passes 32 bits
      {1, {m - 5}, {0}, 0, 0},          // the packet passes 32 bits
      {1, {m - 6}, {0}, 0, m},          // exactly 2^32 - 1
      {3, {1, 1, 1}, {0, 0, 0}, 0, 0},  // not a partition count
  };
  for (const row& r : rows) {
    partition_table t{};
    for (int i = 0; i < 4; ++i) {
      t.sizes[i] = r.sizes[i];
      t.overflow[i] = r.overflow[i];
    }
    EXPECT_EQ(frame_packet_length(t, r.partitions, r.header), r.length)
        << r.partitions << " " << r.sizes[0];
  }
}

}  // namespace
}  // namespace vuk
