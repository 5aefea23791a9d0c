/*
 * Checks the two readers of packet heads against each other and against packets with known
 * contents. Packets are built byte by byte or by the encoder's writer. One path runs through
 * probe() into the caller-facing header probe, which gets no length, and the other through parse()
 * into parse_packet_sizes, which works on a running decoder. Those decoders come from
 * decoder_for() and stay alive between tests, so error flag, partition count and header record
 * carry over; a test sets the state it depends on, often with prime(). The last test mutates
 * packets and feeds them to the fuzz target's body as well as to the decoder's reader.
 */
#include "decoder/packet_reader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "encoder/packet.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/packet_builder.h"
#include "tests/decoder/packet_head_fuzz_body.h"

namespace vuk {
namespace {

using dec_test::bytes;
using dec_test::cat;
using dec_test::container;
using dec_test::decoder_under_test;
using dec_test::fw_aspect;
using dec_test::fw_frame_rate;
using dec_test::fw_log2;
using dec_test::fw_ref_count;
using dec_test::header;
using dec_test::key_packet;
using dec_test::le16;
using dec_test::leb;
using dec_test::partitions_of;
using dec_test::small_settings;

// vd_parse_vuk_header on a packet copied to the front of a zeroed window of
// at least 64 bytes, as its contract asks of callers.
int32_t probe(const bytes& packet, stream_header_info& info) {
  // The probe is given a pointer without a length, so a short packet has to be followed by
  // readable bytes. The one-byte packet 0x04 thus becomes 0x04 and a run of zeros, while a packet
  // longer than the window is copied whole.
  bytes window(std::max<size_t>(packet.size(), header_probe_window), 0);
  std::copy(packet.begin(), packet.end(), window.begin());
  return vd_parse_vuk_header(window.data(), &info);
}

// Running decoders by picture size, shared by the tests of this file.
decoder_under_test& decoder_for(uint32_t width, uint32_t height, uint32_t threads = 1) {
  // Each entry lives until the program ends, and a test finds the decoder as the previous user
  // left it. The thread count is part of the key, so a picture size run with one thread and with
  // four gets two decoders.
  static std::map<std::tuple<uint32_t, uint32_t, uint32_t>, std::unique_ptr<decoder_under_test>>
      decoders;
  auto& d = decoders[{width, height, threads}];
  // operator[] inserts an empty pointer for a new key, which marks a decoder still to be started.
  // The check on start() is an EXPECT because gtest's ASSERT needs a function that returns void.
  // The reference handed out stays valid when the map grows.
  if (!d) {
    d = std::make_unique<decoder_under_test>();
    EXPECT_EQ(d->start(small_settings(width, height, threads)), 1);
  }
  return *d;
}

// parse_packet_sizes on a copy of the packet in a block of exactly its size.
void parse(decoder_handle& h, const bytes& packet) {
  // The block ends where the packet ends, so AddressSanitizer sees a read past it. An empty packet
  // gets a one-byte block, yet the length passed on is still 0.
  std::unique_ptr<uint8_t[]> copy(new uint8_t[packet.size() + (packet.empty() ? 1 : 0)]);
  std::copy(packet.begin(), packet.end(), copy.get());
  // The key argument is taken from the packet's own flags byte, and an empty packet counts as one
  // without a header.
  const uint32_t key = !packet.empty() && (packet[0] & flags_key) ? 1 : 0;
  // The copy is freed when this function returns, so starts that point into it are turned into
  // offsets first. The upper bound is inclusive because an empty last partition starts at the
  // packet's end, such as offset 24 in a 24-byte packet. An offset kept from an earlier call lies
  // outside the block and stays as it is.
  parse_packet_sizes(h, copy.get(), packet.size(), key);
  // Starts are kept as offsets into the caller's packet.
  for (uint32_t i = 0; i < max_partitions; ++i)
    if (h.sizes.starts[i] >= copy.get() && h.sizes.starts[i] <= copy.get() + packet.size())
      h.sizes.starts[i] = reinterpret_cast<const uint8_t*>(h.sizes.starts[i] - copy.get());
}

// Undoes the cast made in parse(), so the result is an offset only after a packet went through
// that helper; after a direct call of parse_packet_sizes the field holds a real pointer.
uint32_t start_offset(const decoder_handle& h, int i) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h.sizes.starts[i]));
}

// Takes the padding off the size in the settings; prime() writes the result into its key packet's
// header, where the reader compares it with the decoder's picture.
uint32_t caller_width(const decoder_handle& h) { return h.settings.width - h.width_pad; }
uint32_t caller_height(const decoder_handle& h) { return h.settings.height - h.height_pad; }

// Puts a decoder into a good state holding 1 << log2p partitions.
void prime(decoder_handle& h, uint32_t log2p) {
  // A key packet is read even with the error flag set, so this works from whatever state the last
  // test left. A failing ASSERT here ends this helper and not the test that called it.
  parse(h, dec_test::small_key_packet(caller_width(h), caller_height(h), log2p));
  ASSERT_EQ(h.error_flag, 0u);
  ASSERT_EQ(h.partitions[0].partition_count, 1u << log2p);
}

// Compares raw bytes, so a value left in a field that no single expectation names is noticed too.
bool all_zero(const stream_header_info& info) {
  const stream_header_info zero{};
  return std::memcmp(&info, &zero, sizeof(info)) == 0;
}

// One packet with the verdicts of both readers, which may differ. The probe knows neither the
// packet's real length nor the decoder's picture: {0x00, 10, 1, 2, 3} is kind 2 with length 1 + 1
// + 10 = 12 for the probe, but an error for the decoder, which has five bytes.
struct packet_row {
  std::string name;
  bytes packet;
  int32_t kind;     // of vd_parse_vuk_header; -1: not asked
  uint64_t length;  // its packet length (kind > 0)
  int error;        // parse_packet_sizes's error flag; -1: not given to it
  // Matters for packets without a header: they don't state their partition count, so the decoder
  // must already hold it from a key packet.
  uint32_t log2_held = 0;
  std::vector<uint32_t> sizes = {};   // with error 0
  std::vector<uint32_t> starts = {};  // offsets into the packet
  uint32_t width = 64, height = 48;   // the decoder's picture
  // The top three bits of the byte: 0xE4 is 111 00100 and gives 7, 0x64 is 011 00100 and gives 3.
  uint32_t value = 0;                 // of a one-byte packet
};

std::vector<packet_row> packet_rows() {
  // A well-formed container of one byte, so that in the rows that use it the flags byte alone is
  // the reason for the refusal.
  const bytes no_header_rest = cat({leb(1), {9}});
  // Starts follow from the head's length. A header without optional fields has 10 bytes, so one
  // partition starts at 1 + 10 + 1 = 12, and four with one-byte sizes at 1 + 10 + 1 + 3 = 15. The
  // total counts the size fields too: sizes 3, 3, 3 and 1 need 3 + 10 = 13, and with a total of 10
  // the three fields and nine bytes already come to 12.
  std::vector<packet_row> rows = {
      {"one-byte 0x04", {0x04}, 1, 1, -1},
      {"one-byte 0xE4", {0xE4}, 1, 1, -1, 0, {}, {}, 64, 48, 7},
      {"one-byte 0x64", {0x64}, 1, 1, -1, 0, {}, {}, 64, 48, 3},
      {"0x00 0x05 and five bytes",
       cat({{0x00, 0x05}, dec_test::filler_bytes(5)}),
       2,
       7,
       0,
       0,
       {5},
       {2}},
      {"bit 2 with a level", {0x0C, 0x01, 0xAA}, 2, 3, 0, 0, {1}, {2}},
      {"without header in four partitions",
       cat({{0x00, 13, 3, 3, 3}, dec_test::filler_bytes(10)}),
       2,
       15,
       0,
       2,
       {3, 3, 3, 1},
       {5, 8, 11, 14}},
      {"total 13, sizes 3, 3, 3 and 1",
       dec_test::key_packet(64, 48, 2, {3, 3, 3, 1}),
       3,
       25,
       0,
       0,
       {3, 3, 3, 1},
       {15, 18, 21, 24}},
      {"empty last partition",
       dec_test::key_packet(64, 48, 2, {3, 3, 3, 0}),
       3,
       24,
       0,
       0,
       {3, 3, 3, 0},
       {15, 18, 21, 24}},
      {"total 10, sizes 3, 3, 3",
       cat({{0x20}, header(64, 48, fw_log2(2)), {10, 3, 3, 3}, dec_test::filler_bytes(7)}), 0, 0,
       1},
      {"sizes past the total",
       cat({{0x20}, header(64, 48, fw_log2(2)), {12, 3, 3, 4}, dec_test::filler_bytes(9)}), 0, 0,
       1},
      {"1920x1080 on a 1918x1080 decoder",
       dec_test::key_packet(1920, 1080, 0, {4}),
       3,
       16,
       0,
       0,
       {4},
       {12},
       1918,
       1080},
      {"1280x720 on a 1918x1080 decoder",
       dec_test::key_packet(1280, 720, 0, {4}),
       3,
       16,
       1,
       0,
       {},
       {},
       1918,
       1080},
      {"62x30 on a 64x32 decoder",
       dec_test::key_packet(62, 30, 0, {2}),
       3,
       14,
       0,
       0,
       {2},
       {12},
       64,
       32},
      {"1x1", cat({{0x20}, header(1, 1, 0), leb(0)}), 0, 0, 1},
      {"16386x64", cat({{0x20}, header(16386, 64, 0), leb(0)}), 0, 0, 1},
      {"16384x16384", cat({{0x20}, header(16384, 16384, 0), leb(0)}), 3, 12, 1},
      {"a size of 2^31",
       cat({{0x20}, header(64, 48, fw_log2(1)), leb((1ull << 31) + 5), leb(1ull << 31)}), 3,
       16 + (1ull << 31) + 5, 1},
      {"a size of 2^32 - 1 past the total",
       cat({{0x20}, header(64, 48, fw_log2(1)), leb(0xFFFFFFFF), leb(0xFFFFFFFF)}), 0, 0, 1},
      {"a total past the packet", {0x00, 10, 1, 2, 3}, 2, 12, 1},
      {"a total of 2^32 - 1", {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, 0, 0, 1},
      {"a packet length of 2^32 - 1", cat({{0x00}, leb(0xFFFFFFFFull - 6)}), 2, 0xFFFFFFFF, 1},
      {"a size field with a fifth byte of bit 7",
       cat({{0x20},
            header(64, 48, fw_log2(1)),
            {10, 0x80, 0x80, 0x80, 0x80, 0x80},
            dec_test::filler_bytes(5)}),
       0, 0, 1},
      {"valid fifth byte",
       cat({{0x00, 0x83, 0x80, 0x80, 0x80, 0x00}, dec_test::filler_bytes(3)}),
       2,
       9,
       0,
       0,
       {3},
       {6}},
      {"reference count 0", cat({{0x20}, header(64, 48, fw_ref_count, {0}), leb(0)}), 0, 0, 1},
      {"reference count 17", cat({{0x20}, header(64, 48, fw_ref_count, {17}), leb(0)}), 0, 0, 1},
      {"reference count 16",
       cat({{0x20}, header(64, 48, fw_ref_count, {16}), leb(0)}),
       3,
       13,
       0,
       0,
       {0},
       {13}},
      {"reference count 1",
       cat({{0x20}, header(64, 48, fw_ref_count, {1}), leb(1), {7}}),
       3,
       14,
       0,
       0,
       {1},
       {13}},
      {"bits 5 and 6", cat({{0x60}, header(64, 48, 0), leb(0)}), 0, 0, 1},
      {"bits 3 to 6", cat({{0x78}, header(64, 48, 0), leb(0)}), 0, 0, 1},
      {"flags bit 0 on a key packet", cat({{0x21}, header(64, 48, 0), leb(0)}), 0, 0, 1},
      {"wrong magic", cat({{0x20, 'V', 'U', 'K', '2'}, le16(63), le16(47), le16(0), leb(0)}), 0, 0,
       1},
      {"header cut short", {0x20, 'V', 'U', 'K', '1', 0x3F, 0x00}, 0, 0, 1},
      {"empty packet", {}, -1, 0, 1},
      {"one-byte packet given to the decoder", {0x04}, 1, 1, 1},
  };
  // The same container follows each flags byte; the packets are refused for their low bits,
  // although bit 2 with a level (0x0C) is accepted in the table above.
  for (uint8_t flags : {0x01, 0x02, 0x03, 0x05, 0x85})
    rows.push_back({"flags " + std::to_string(flags), cat({{flags}, no_header_rest}), 0, 0, 1});
  // The count's field in the flag word is three bits wide and can state 4 to 7, but 3, for eight
  // partitions, is the largest that is accepted.
  for (uint32_t log2p = 4; log2p <= 7; ++log2p)
    rows.push_back({"log2 partition count " + std::to_string(log2p),
                    cat({{0x20}, header(64, 48, fw_log2(log2p)), leb(0)}), 0, 0, 1});
  // Padded totals are legal up to five bytes and move the data along. With n = 3 the total is 0x83
  // 0x80 0x00, the partition starts at 1 + 3 = 4 and the packet has 7 bytes.
  for (int n = 1; n <= 5; ++n)
    rows.push_back({"total in " + std::to_string(n) + " bytes",
                    cat({{0x00}, leb(3, n), dec_test::filler_bytes(3)}),
                    2,
                    uint64_t(1 + n + 3),
                    0,
                    0,
                    {3},
                    {uint32_t(1 + n)}});
  // Four groups of seven bits hold bits 0 to 27, which leaves bits 28 to 31 for the fifth byte.
  // 0x10, 0x20 and 0x40 would set bits past 31, and bit 7 in 0x80 and 0x8F announces a sixth byte.
  for (uint8_t fifth : {0x80, 0x10, 0x20, 0x40, 0x8F})
    rows.push_back({"fifth byte " + std::to_string(fifth),
                    cat({{0x00, 0x83, 0x80, 0x80, 0x80, fifth}, dec_test::filler_bytes(3)}), 0, 0,
                    1});
  return rows;
}

// The packet table, through both readers.
TEST(PacketReader, PacketTable) {
  for (const packet_row& r : packet_rows()) {
    SCOPED_TRACE(r.name);
    if (r.kind >= 0) {
      stream_header_info info;
      // Filled with a pattern so that a field the probe fails to write shows up as 0xEE bytes
      // instead of a chance zero. For a refused packet the whole struct must come back zeroed.
      std::memset(&info, 0xEE, sizeof(info));
      EXPECT_EQ(probe(r.packet, info), r.kind);
      if (r.kind == packet_invalid) {
        EXPECT_TRUE(all_zero(info));
      } else {
        EXPECT_EQ(info.packet_length, r.length);
      }
      EXPECT_EQ(info.one_byte, r.kind == packet_one_byte ? 1u : 0u);
      EXPECT_EQ(info.one_byte_value, r.value);
    }
    // Valid one-byte packets stop here; the last row gives one to the decoder on purpose and
    // expects an error.
    if (r.error < 0) continue;
    decoder_handle& h = *decoder_for(r.width, r.height).h;
    // Packets without a header need the opposite preparation to key packets: a clear error flag
    // and the right partition count, both of which prime() supplies. The empty packet takes that
    // path as well.
    const bool key = !r.packet.empty() && (r.packet[0] & flags_key);
    if (key)
      h.error_flag = 1;  // a key packet is read whatever came before
    else
      prime(h, r.log2_held);
    parse(h, r.packet);
    EXPECT_EQ(h.error_flag, uint32_t(r.error));
    if (r.error != 0) continue;
    // Must hold before the loop below, which indexes the row's sizes and starts; on a refused
    // packet the decoder's sizes are still those of an earlier one, hence the continue above.
    ASSERT_EQ(h.partitions[0].partition_count, r.sizes.size());
    for (size_t i = 0; i < r.sizes.size(); ++i) {
      EXPECT_EQ(h.sizes.sizes[i], r.sizes[i]) << i;
      EXPECT_EQ(start_offset(h, static_cast<int>(i)), r.starts[i]) << i;
    }
  }
}

// The LEB128 reader on exactly the bytes it is given: value and length,
// the fifth-byte rule, and "incomplete" when the bytes end before a field
// does.
TEST(PacketReader, Leb128Reader) {
  struct row {
    bytes in;
    leb128_status status;
    // Compared only when the status is ok; for the other rows the numbers are not checked.
    uint32_t value, used;
  };
  // The groups come lowest first: 0xF2 0x84 0x01 is 114 + 4 * 128 + 1 * 16384 = 17010. In {0x05,
  // 0xFF} the field ends at the first byte without bit 7, so one byte is used and 0xFF is not
  // looked at. Four bytes with bit 7 are incomplete, because a fifth could still finish them.
  const row rows[] = {
      {{}, leb128_status::incomplete, 0, 0},
      {{0x00}, leb128_status::ok, 0, 1},
      {{0x7F}, leb128_status::ok, 127, 1},
      {{0x80}, leb128_status::incomplete, 0, 1},
      {{0x80, 0x01}, leb128_status::ok, 128, 2},
      {{0x05, 0xFF}, leb128_status::ok, 5, 1},
      {{0xF2, 0x84, 0x01}, leb128_status::ok, 17010, 3},
      {{0xFF, 0xFF, 0xFF, 0xFF}, leb128_status::incomplete, 0, 4},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, leb128_status::ok, 0xFFFFFFFF, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x00}, leb128_status::ok, 0, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x01}, leb128_status::ok, 1u << 28, 5},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x10}, leb128_status::invalid, 0, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x40}, leb128_status::invalid, 0, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x80}, leb128_status::invalid, 0, 5},
      {{0x80, 0x80, 0x80, 0x80, 0x80, 0x00}, leb128_status::invalid, 0, 5},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.in));
    std::unique_ptr<uint8_t[]> copy(new uint8_t[r.in.size() + 1]);
    std::copy(r.in.begin(), r.in.end(), copy.get());
    // The empty row passes a null pointer with length 0, so the reader has to test the length
    // before it touches the data.
    const leb128_field f = read_leb128(r.in.empty() ? nullptr : copy.get(), r.in.size());
    EXPECT_EQ(f.status, r.status);
    if (f.status == leb128_status::ok) {
      EXPECT_EQ(f.value, r.value);
      EXPECT_EQ(f.bytes, r.used);
    }
    // Every value the writer makes reads back.
    if (r.status == leb128_status::ok && r.used == r.in.size() &&
        leb128_size(r.value) == static_cast<int>(r.used)) {
      // Only shortest forms get here, since the writer makes no padded ones: 0x80 0x80 0x80 0x80
      // 0x00 reads as 0 in five bytes, while the writer's size for 0 is one.
      uint8_t written[8];
      ASSERT_EQ(write_leb128(written, r.value), static_cast<int>(r.used));
      EXPECT_TRUE(std::equal(written, written + r.used, r.in.begin()));
    }
  }
}

// The header's fields and its length, reported by the probe and taken by the
// decoder: 10, 11, 16 and 18 bytes; transfer and primaries 1 without the
// colour byte.
TEST(PacketReader, HeaderFields) {
  struct row {
    uint32_t word;
    bytes optional;
    uint32_t length;
    uint32_t fps_num, fps_den, aspect_x, aspect_y, ref_count, transfer, primaries;
  };
  // Gives the fields without optional data values that can be told apart from a zeroed struct:
  // colour space 1, auxiliary value 2, bit depth 1, and the one-bit fields set. No optional field
  // follows, so the header keeps its least length of 10.
  const uint32_t all_flags = 1 | 2u << 3 | 1u << 5 | 1u << 7 | 1u << 8 | 1u << 12;
  // Colour spaces 5 and 6 bring a colour byte with transfer in its low three bits and primaries in
  // the next three: 3 | 4 << 3 gives 3 and 4. It comes first, then four bytes of frame rate, two
  // of aspect and one of reference count. With all of them the length is 10 + 1 + 4 + 2 + 1 = 18.
  const row rows[] = {
      {all_flags, {}, 10, 0, 0, 0, 0, 0, 1, 1},
      {5, {3 | 4 << 3}, 11, 0, 0, 0, 0, 0, 3, 4},
      {5 | fw_frame_rate | fw_ref_count, cat({{2 | 6 << 3}, le16(30000), le16(1001), {4}}), 16,
       30000, 1001, 0, 0, 4, 2, 6},
      {6 | 1u << 9 | fw_frame_rate | fw_aspect | fw_ref_count,
       cat({{7 | 7 << 3}, le16(25), le16(1), {16, 11}, {16}}), 18, 25, 1, 16, 11, 16, 7, 7},
      {2 | fw_aspect, {255, 1}, 12, 0, 0, 255, 1, 0, 1, 1},
  };
  decoder_handle& h = *decoder_for(64, 48).h;
  for (const row& r : rows) {
    SCOPED_TRACE(r.length);
    // The container has to be built for the count the word states; 1u << 9 in the fourth row means
    // two partitions and so one size field.
    const uint32_t log2p = (r.word >> 9) & 7;
    const bytes packet =
        cat({{0x20},
             header(64, 48, r.word, r.optional),
             container(dec_test::partitions_of(std::vector<size_t>(size_t{1} << log2p, 2)))});
    stream_header_info info;
    ASSERT_EQ(probe(packet, info), packet_with_header);
    EXPECT_EQ(info.packet_length, packet.size());
    EXPECT_EQ(info.key_frame, 1u);
    EXPECT_EQ(info.width, 64u);
    EXPECT_EQ(info.height, 48u);
    EXPECT_EQ(info.colour_space, r.word & 7);
    EXPECT_EQ(info.aux_value, (r.word >> 3) & 3);
    EXPECT_EQ(info.bit_depth, (r.word >> 5) & 3);
    EXPECT_EQ(info.nominal_range, (r.word >> 7) & 1);
    EXPECT_EQ(info.lower_field_first, (r.word >> 8) & 1);
    EXPECT_EQ(info.log2_partitions, log2p);
    EXPECT_EQ(info.interlaced, (r.word >> 12) & 1);
    EXPECT_EQ(info.has_frame_rate, (r.word >> 13) & 1);
    EXPECT_EQ(info.has_aspect, (r.word >> 14) & 1);
    EXPECT_EQ(info.has_ref_count, (r.word >> 15) & 1);
    EXPECT_EQ(info.fps_num, r.fps_num);
    EXPECT_EQ(info.fps_den, r.fps_den);
    EXPECT_EQ(info.aspect_x, r.aspect_x);
    EXPECT_EQ(info.aspect_y, r.aspect_y);
    EXPECT_EQ(info.ref_count, r.ref_count);
    EXPECT_EQ(info.transfer, r.transfer);
    EXPECT_EQ(info.primaries, r.primaries);

    packet_head head{};
    // The count passed in is 0, yet the row with two partitions must be accepted as well: a packet
    // with a header is cut by the header's own count.
    ASSERT_EQ(read_packet_head(packet.data(), packet.size(), 0, head), packet_with_header);
    EXPECT_EQ(head.header_bytes, r.length);
    // The record keeps old values for absent fields, whereas the probe reports 0. Without this
    // reset the last row, which has no reference count, would be compared with the 16 left by the
    // row before it.
    h.header = sequence_header_record{};
    parse(h, packet);
    ASSERT_EQ(h.error_flag, 0u);
    EXPECT_EQ(h.log2_partitions, log2p);
    EXPECT_EQ(h.header.colour_space, info.colour_space);
    EXPECT_EQ(h.header.interlaced, info.interlaced);
    EXPECT_EQ(h.header.has_ref_count, info.has_ref_count);
    EXPECT_EQ(h.header.ref_count, info.ref_count);
    EXPECT_EQ(h.header.fps_num, info.fps_num);
    EXPECT_EQ(h.header.aspect_y, info.aspect_y);
  }
}

// In the decoder's record a header without an optional field keeps the
// value an earlier header gave it; the probe reports 0 for it.
TEST(PacketReader, AbsentFieldsKeepEarlierValues) {
  decoder_handle& h = *decoder_for(64, 48).h;
  // Sets the optional fields to values that differ from what the probe reports for absent ones, so
  // a kept value can be told from a default. The order matters: the bare header must come second.
  parse(h, cat({{0x20},
                header(64, 48, 5 | fw_frame_rate | fw_aspect | fw_ref_count,
                       cat({{3 | 2 << 3}, le16(24), le16(1), {4, 3}, {5}})),
                leb(0)}));
  ASSERT_EQ(h.error_flag, 0u);
  const bytes bare = cat({{0x20}, header(64, 48, 1), leb(0)});
  parse(h, bare);
  ASSERT_EQ(h.error_flag, 0u);
  EXPECT_EQ(h.header.colour_space, 1u);
  // The presence bits follow the newest header and drop to 0 while the values beside them stay. A
  // reader of the record therefore can't take a nonzero fps_num as a sign that the last header had
  // a rate.
  EXPECT_EQ(h.header.has_frame_rate, 0u);
  EXPECT_EQ(h.header.has_ref_count, 0u);
  EXPECT_EQ(h.header.fps_num, 24u);
  EXPECT_EQ(h.header.aspect_x, 4u);
  EXPECT_EQ(h.header.ref_count, 5u);
  EXPECT_EQ(h.header.transfer, 3u);
  EXPECT_EQ(h.header.primaries, 2u);
  stream_header_info info;
  // The probe has no earlier header to fall back on, so the same bytes give 0 for the counts and 1
  // for transfer.
  ASSERT_EQ(probe(bare, info), packet_with_header);
  EXPECT_EQ(info.fps_num, 0u);
  EXPECT_EQ(info.ref_count, 0u);
  EXPECT_EQ(info.transfer, 1u);
}

// Every prefix of a valid key packet, in a block of exactly its size, is
// refused without a read past the block; the whole packet passes.
TEST(PacketReader, EveryPrefixStaysInside) {
  decoder_handle& h = *decoder_for(64, 48).h;
  // Chosen so that cuts fall inside fields of several bytes: 130 needs a two-byte size, and the
  // total of 4 + 138 = 142 needs two bytes as well. With one byte of flags and an 11-byte header
  // the packet has 1 + 11 + 2 + 142 = 156 bytes.
  const bytes packet = cat({{0x20},
                            header(64, 48, 1 | fw_log2(2) | fw_ref_count, {3}),
                            container(dec_test::partitions_of({5, 0, 130, 3}))});
  for (size_t n = 0; n <= packet.size(); ++n) {
    SCOPED_TRACE(n);
    // Cleared on each round so that a refusal has to raise the flag itself and can't be mistaken
    // for the one of the previous prefix.
    h.error_flag = 0;
    parse(h, bytes(packet.begin(), packet.begin() + static_cast<ptrdiff_t>(n)));
    EXPECT_EQ(h.error_flag, n == packet.size() ? 0u : 1u);
  }
}

// The longest head (59 bytes: flags byte, an 18-byte header, a five-byte
// total and seven five-byte sizes of empty partitions) ends flush with its
// allocation: the probe reads no byte past it.
TEST(PacketReader, LongestHeadFlushWithItsAllocation) {
  // The total is 35 because it covers the seven padded size fields and no data; leb(0, 5) is 0x80
  // 0x80 0x80 0x80 0x00.
  bytes packet = cat({{0x20},
                      header(64, 48, 6 | fw_log2(3) | fw_frame_rate | fw_aspect | fw_ref_count,
                             cat({{1 | 1 << 3}, le16(50), le16(1), {1, 1}, {2}})),
                      leb(35, 5)});
  for (int i = 0; i < 7; ++i) packet = cat({packet, leb(0, 5)});
  ASSERT_EQ(packet.size(), header_probe_bytes);
  // Goes to the reader directly instead of through probe(), whose padded window would hide a read
  // past the head.
  std::unique_ptr<uint8_t[]> exact(new uint8_t[packet.size()]);
  std::copy(packet.begin(), packet.end(), exact.get());
  stream_header_info info;
  EXPECT_EQ(vd_parse_vuk_header(exact.get(), &info), packet_with_header);
  EXPECT_EQ(info.packet_length, packet.size());
  EXPECT_EQ(info.log2_partitions, 3u);
  decoder_handle& h = *decoder_for(64, 48).h;
  parse(h, packet);
  ASSERT_EQ(h.error_flag, 0u);
  // Eight empty partitions share one start, the packet's end. That is one past the last byte, a
  // position that may be held but not read.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(h.sizes.sizes[i], 0u);
    EXPECT_EQ(start_offset(h, i), 59u);
  }
}

// What a refused packet must leave alone.
struct decoder_snapshot {
  sequence_header_record header;
  uint32_t log2_partitions;
  partition_sizes sizes;
  uint8_t thread_map[max_threads];
  // Taken for each of the max_partitions slots, not just those in use, so that a split begun for
  // eight partitions and then given up would show in slots a four-partition decoder doesn't use.
  uint32_t runs[max_partitions][10];
  // A single sample of the first partition's luma plane; the test writes a known number there to
  // notice if the planes are cleared or rebuilt.
  int16_t plane_mark;

  explicit decoder_snapshot(const decoder_handle& h) {
    std::memset(static_cast<void*>(this), 0, sizeof(*this));  // padding compares too
    header = h.header;
    log2_partitions = h.log2_partitions;
    sizes = h.sizes;
    std::memcpy(thread_map, h.thread_map, sizeof(thread_map));
    for (int i = 0; i < max_partitions; ++i) {
      const partition_decoder& d = h.partitions[i];
      const uint32_t fields[10] = {d.partition_count, d.group_count, d.group_size, d.block_count,
                                   d.first_col,       d.first_row,   d.end_col,    d.end_row,
                                   d.thread_count,    d.block_cols};
      std::memcpy(runs[i], fields, sizeof(fields));
    }
    plane_mark = h.partitions[0].band_planes[plane_luma].value[0][0];
  }
  // A byte comparison, which is sound only because the constructor zeroes the object before it
  // fills it in.
  bool operator==(const decoder_snapshot& o) const {
    return std::memcmp(this, &o, sizeof(*this)) == 0;
  }
};

// Validate before commit: after a good key packet in four partitions, each
// bad key packet in eight (damaged in one way only) changes nothing but the
// error flag: no re-split, no header field, no size.
TEST(PacketReader, RefusedKeyPacketsChangeNothing) {
  decoder_handle& h = *decoder_for(128, 128, 4).h;
  // The good packet the damaged ones are derived from: 1 + 10 + 1 + 7 + 8 = 27 bytes. It asks for
  // eight partitions where the decoder holds four, so a commit made too early changes the
  // snapshot.
  const bytes eight = dec_test::small_key_packet(128, 128, 3);
  std::vector<std::pair<std::string, bytes>> bad = {
      {"wrong size", dec_test::small_key_packet(64, 48, 3)},
      {"wrong magic",
       [&] {
         // Index 4 is the last byte of the magic, as the flags byte comes first.
         bytes b = eight;
         b[4] = '2';
         return b;
       }()},
      {"bits 5 and 6",
       [&] {
         bytes b = eight;
         b[0] = 0x60;
         return b;
       }()},
      {"reference count 0", cat({{0x20},
                                 header(128, 128, fw_log2(3) | fw_ref_count, {0}),
                                 container(dec_test::partitions_of(std::vector<size_t>(8, 1)))})},
      {"reference count 17", cat({{0x20},
                                  header(128, 128, fw_log2(3) | fw_ref_count, {17}),
                                  container(dec_test::partitions_of(std::vector<size_t>(8, 1)))})},
      {"sizes past the total", cat({{0x20},
                                    header(128, 128, fw_log2(3)),
                                    {10, 1, 1, 1, 1, 1, 1, 1},
                                    dec_test::filler_bytes(3)})},
      {"bad fifth byte in a size field", cat({{0x20},
                                              header(128, 128, fw_log2(3)),
                                              {40, 0x80, 0x80, 0x80, 0x80, 0x80},
                                              dec_test::filler_bytes(35)})},
  };
  for (uint32_t log2p = 4; log2p <= 7; ++log2p)
    bad.push_back(
        {"log2 " + std::to_string(log2p), cat({{0x20}, header(128, 128, fw_log2(log2p)), leb(0)})});
  // The whole packet is left out, since it is valid. Prefix 0 has no flags byte and so goes in as
  // a packet without a header; it must be refused all the same.
  for (size_t n = 0; n < eight.size(); ++n)
    bad.push_back({"prefix " + std::to_string(n),
                   bytes(eight.begin(), eight.begin() + static_cast<ptrdiff_t>(n))});
  for (const auto& [name, packet] : bad) {
    SCOPED_TRACE(name);
    // Restores four partitions and a clear error flag for each case, so the flag seen afterwards
    // comes from this packet. The mark is written after priming and before the snapshot, which has
    // to contain it.
    prime(h, 2);
    h.partitions[0].band_planes[plane_luma].value[0][0] = 1234;
    const decoder_snapshot before(h);
    parse(h, packet);
    EXPECT_EQ(h.error_flag, 1u);
    EXPECT_TRUE(decoder_snapshot(h) == before);
  }
  // The good one re-splits and maps eight partitions over four threads, on
  // the shared planes as they are (nothing clears them).
  parse(h, eight);
  // Shows that the comparisons above could have failed: the undamaged packet does move the decoder
  // from four partitions to eight. The plane mark is still the 1234 of the last round.
  ASSERT_EQ(h.error_flag, 0u);
  EXPECT_EQ(h.partitions[0].partition_count, 8u);
  EXPECT_EQ(h.partitions[0].group_count, 4u);
  EXPECT_EQ(h.partitions[7].block_count, 8u);
  const uint8_t map[4] = {1, 1, 2, 3};
  EXPECT_TRUE(std::equal(map, map + 4, h.thread_map));
  EXPECT_EQ(h.partitions[0].band_planes[plane_luma].value[0][0], 1234);
}

// A packet without a header is not read while the error flag is set; a key
// packet is, and a good one clears the flag.
TEST(PacketReader, ErrorFlagGatesPacketsWithoutHeader) {
  decoder_handle& h = *decoder_for(64, 48).h;
  prime(h, 1);
  // For two partitions this is a total of 1, used up by the size field 0, so both partitions are
  // empty; the byte 0x07 lies behind the container and does not make the packet wrong.
  parse(h, {0x00, 0x01, 0x00, 0x07});
  ASSERT_EQ(h.error_flag, 0u);
  const partition_sizes before = h.sizes;
  h.error_flag = 1;
  // Also well formed, with a first partition of one byte where the previous packet had none. Had
  // it been read, the sizes would differ, so equal bytes show that the flag stopped it.
  parse(h, {0x00, 0x02, 0x01, 0x00, 0x07, 0x08});
  EXPECT_EQ(h.error_flag, 1u);
  EXPECT_EQ(std::memcmp(&h.sizes, &before, sizeof(before)), 0);
  parse(h, dec_test::small_key_packet(64, 48, 1));
  EXPECT_EQ(h.error_flag, 0u);
}

// Writer and reader agree: every header and container that the encoder's
// writer makes parses back to the same fields, sizes and starts, in both
// readers; packets without header too.
TEST(PacketReader, WriterAndReaderAgree) {
  struct row {
    uint32_t width, height;
    int32_t colour, transfer, primaries, frame_rate, fps_rate, fps_scale, aspect_x, aspect_y,
        ref_num, aux, depth, nominal, lower_first, interlaced;
  };
  // The rows reach the writer's special cases. Reference count 1 is not written and 20 is limited
  // to 16; an aspect of 0 to 5 is left out because one side is 0; transfer and primaries are
  // dropped for colour spaces other than 5 and 6. Two rows have a frame rate numerator too large
  // for the header's 16 bits.
  const row rows[] = {
      {176, 144, 2, 1, 1, 0, 25, 1, 0, 0, 5, 0, 0, 0, 0, 0},
      {176, 144, 5, 3, 6, 1, 30000, 1001, 16, 11, 1, 3, 1, 1, 1, 1},
      {1918, 1080, 6, 7, 0, 1, 100000, 3, 1, 1, 16, 1, 2, 0, 0, 1},
      {50, 20, 7, 2, 2, 1, 120000, 2, 0, 5, 20, 2, 0, 1, 1, 0},
      {62, 30, 0, 0, 0, 1, 1, 1, 255, 255, 2, 0, 1, 0, 0, 0},
  };
  // A fixed seed gives the same partition sizes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (const row& r : rows) {
    for (int32_t log2p = 0; log2p <= 3; ++log2p) {
      SCOPED_TRACE(std::to_string(r.width) + "x" + std::to_string(r.height) + " P" +
                   std::to_string(1 << log2p));
      encoder_settings s{};
      // The encoder works on sizes rounded up to a multiple of 16 and gets the difference as
      // padding: 1918x1080 becomes 1920x1088 with pads of 2 and 8. The header must still state
      // 1918x1080.
      s.width = static_cast<int32_t>((r.width + 15) & ~15u);
      s.height = static_cast<int32_t>((r.height + 15) & ~15u);
      s.collor_space = r.colour;
      s.video_transfer_function = r.transfer;
      s.video_primaries = r.primaries;
      s.header_frame_rate = r.frame_rate;
      s.fps_rate = r.fps_rate;
      s.fps_scale = r.fps_scale;
      s.aspect_x = r.aspect_x;
      s.aspect_y = r.aspect_y;
      s.ref_num = r.ref_num;
      s.header_aux_code = r.aux;
      s.bit_depth_code = r.depth;
      s.nominal_range = r.nominal;
      s.lower_field_first = r.lower_first;
      s.interlaced = r.interlaced;
      s.log2_partitions = log2p;
      const int32_t width_pad = s.width - static_cast<int32_t>(r.width);
      const int32_t height_pad = s.height - static_cast<int32_t>(r.height);

      const int p = 1 << log2p;
      std::vector<bytes> parts;
      partition_table table{};
      for (int i = 0; i < p; ++i) {
        // Sizes from 0 to 199 allow empty partitions as well as two-byte size fields, which start
        // at 128. The table borrows the bytes from parts; when that vector grows, its elements are
        // moved and their storage stays in place, so the pointers hold.
        parts.push_back(dec_test::partition_bytes(static_cast<size_t>(i), rng() % 200));
        table.sizes[i] = static_cast<uint32_t>(parts.back().size());
        table.data[i] = parts.back().data();
      }
      // Large enough for the worst case here: eight partitions of at most 199 bytes are 1592,
      // within the 2000 set aside for data.
      bytes packet(1 + max_sequence_header_bytes + 5 * max_leb128_bytes + 2000);
      packet[0] = compose_flags_byte(2, 1, 0);
      size_t n = 1 + static_cast<size_t>(
                         write_sequence_header(packet.data() + 1, s, width_pad, height_pad));
      n += write_partition_container(packet.data() + n, table, p);
      // Cut to the written length because expect_partitions finds the first partition by counting
      // back from the packet's end.
      packet.resize(n);

      // Zero is what the probe reports for a header without a rate, and both stay 0 when the row
      // asks for none, as the pair function is then not called.
      uint16_t rate = 0, scale = 0;
      const bool has_rate =
          r.frame_rate && header_frame_rate_pair(r.fps_rate, r.fps_scale, rate, scale);
      const bool has_aspect = r.aspect_x && r.aspect_y;
      const uint32_t refs = static_cast<uint32_t>(std::clamp(r.ref_num, 1, 16));
      const bool colour_byte = r.colour == 5 || r.colour == 6;
      stream_header_info info;
      ASSERT_EQ(probe(packet, info), packet_with_header);
      EXPECT_EQ(info.packet_length, n);
      EXPECT_EQ(info.ref_level, 2u);
      EXPECT_EQ(info.width, r.width);
      EXPECT_EQ(info.height, r.height);
      EXPECT_EQ(info.colour_space, uint32_t(r.colour));
      EXPECT_EQ(info.transfer, colour_byte ? uint32_t(r.transfer) : 1u);
      EXPECT_EQ(info.primaries, colour_byte ? uint32_t(r.primaries) : 1u);
      EXPECT_EQ(info.has_frame_rate, has_rate ? 1u : 0u);
      EXPECT_EQ(info.fps_num, rate);
      EXPECT_EQ(info.fps_den, scale);
      EXPECT_EQ(info.has_aspect, has_aspect ? 1u : 0u);
      EXPECT_EQ(info.aspect_x, has_aspect ? uint32_t(r.aspect_x) : 0u);
      EXPECT_EQ(info.aspect_y, has_aspect ? uint32_t(r.aspect_y) : 0u);
      EXPECT_EQ(info.has_ref_count, refs >= 2 ? 1u : 0u);
      EXPECT_EQ(info.ref_count, refs >= 2 ? refs : 0u);
      EXPECT_EQ(info.aux_value, uint32_t(r.aux));
      EXPECT_EQ(info.bit_depth, uint32_t(r.depth));
      EXPECT_EQ(info.nominal_range, uint32_t(r.nominal));
      EXPECT_EQ(info.lower_field_first, uint32_t(r.lower_first));
      EXPECT_EQ(info.interlaced, uint32_t(r.interlaced));
      EXPECT_EQ(info.log2_partitions, uint32_t(log2p));

      decoder_handle& h = *decoder_for(r.width, r.height).h;
      // The start is worked out from the end, independently of how long the head is: in a 100-byte
      // packet with parts of 30 and 20 bytes the first begins at 50 and the second at 80. A
      // failing ASSERT leaves just this lambda.
      auto expect_partitions = [&](const bytes& pk) {
        ASSERT_EQ(h.error_flag, 0u);
        ASSERT_EQ(h.partitions[0].partition_count, uint32_t(p));
        uint32_t at = static_cast<uint32_t>(pk.size());
        for (const bytes& part : parts) at -= static_cast<uint32_t>(part.size());
        for (int i = 0; i < p; ++i) {
          EXPECT_EQ(h.sizes.sizes[i], parts[i].size()) << i;
          EXPECT_EQ(start_offset(h, i), at) << i;
          EXPECT_TRUE(std::equal(parts[i].begin(), parts[i].end(), pk.begin() + at)) << i;
          at += static_cast<uint32_t>(parts[i].size());
        }
      };
      parse(h, packet);
      expect_partitions(packet);
      // A header without a rate leaves the record's earlier value, which on a shared decoder
      // depends on what ran before; the record is then compared with itself.
      EXPECT_EQ(h.header.fps_num, has_rate ? rate : h.header.fps_num);
      EXPECT_EQ(h.header.has_ref_count, info.has_ref_count);

      // The next packets of the sequence: an intra and an inter frame.
      for (uint32_t intra : {1u, 0u}) {
        bytes next(1 + max_leb128_bytes * max_partitions + 2000);
        next[0] = compose_flags_byte(intra, 0, intra);
        const size_t m = 1 + write_partition_container(next.data() + 1, table, p);
        next.resize(m);
        ASSERT_EQ(probe(next, info), packet_without_header);
        EXPECT_EQ(info.packet_length, m);
        EXPECT_EQ(info.intra_frame, intra);
        // Relies on the key packet parsed just before, from which the decoder took the partition
        // count that this packet doesn't state.
        parse(h, next);
        expect_partitions(next);
      }
    }
  }
}

// The fuzz target's body under a mutation driver of its own, so that every
// build runs it: damaged headers and containers never trap and never read
// past their block (AddressSanitizer); the decoder's reader, given the same
// packets, accepts only partitions that lie inside the packet.
TEST(PacketReader, MutatedPackets) {
  std::vector<bytes> seeds;
  // Seeds cover the counts 1 to 8, with and without a header. Three-byte partitions keep size
  // fields to one byte, and those of 200 bytes need two.
  for (uint32_t log2p = 0; log2p <= 3; ++log2p) {
    seeds.push_back(key_packet(64, 48, log2p, std::vector<size_t>(size_t{1} << log2p, 3)));
    seeds.push_back(
        cat({{0x40}, container(partitions_of(std::vector<size_t>(size_t{1} << log2p, 200)))}));
  }
  seeds.push_back(cat({{0x20},
                       header(64, 48, 6 | fw_log2(3) | fw_frame_rate | fw_aspect | fw_ref_count,
                              cat({{1 | 1 << 3}, le16(50), le16(1), {1, 1}, {2}})),
                       container(partitions_of({1, 130, 0, 2, 3, 4, 5, 6}))}));
  seeds.push_back({0xE4});
  // Pieces that random single bytes would rarely form: runs with bit 7 that stretch or overflow a
  // size field, the largest 32-bit value, and the magic.
  const bytes fragments[] = {{0x80},
                             {0xFF},
                             {0x80, 0x80, 0x80, 0x80},
                             {0xFF, 0xFF, 0xFF, 0xFF, 0x0F},
                             {'V', 'U', 'K', '1'},
                             {0x00},
                             {0x20},
                             {0x60},
                             {0x0E, 0x06}};
  decoder_handle& h = *decoder_for(64, 48).h;
  std::mt19937 rng(4949);
  // Indexed by the kind the head reader returns, so that the end of the test can tell whether the
  // mutations still reach the four kinds, 0 to 3.
  int32_t kinds[4] = {};
  for (int iteration = 0; iteration < 20000; ++iteration) {
    bytes b = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An erase or a cut at position 0 can leave nothing, and the remainder by b.size() below would
    // then divide by zero.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      const size_t at = rng() % b.size();
      switch (rng() % 5) {
        case 0:
          b[at] = static_cast<uint8_t>(rng());
          break;
        case 1: {
          const bytes& f = fragments[rng() % std::size(fragments)];
          b.insert(b.begin() + static_cast<ptrdiff_t>(at), f.begin(), f.end());
          break;
        }
        case 2:
          // Removes one to eight bytes, limited to what is left behind the position.
          b.erase(b.begin() + static_cast<ptrdiff_t>(at),
                  b.begin() + static_cast<ptrdiff_t>(std::min(b.size(), at + 1 + rng() % 8)));
          break;
        case 3:
          b.resize(at);
          break;
        default:
          b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
      }
    }
    // The body takes its first byte as the choice of partition count and reads the packet from the
    // second, so a random byte goes in front.
    const bytes input = cat({{static_cast<uint8_t>(rng())}, b});
    ++kinds[packet_fuzz::run_head_case(input.data(), input.size())];

    if (b.empty() || is_one_byte_packet(b[0])) continue;
    std::unique_ptr<uint8_t[]> copy(new uint8_t[b.size()]);
    std::copy(b.begin(), b.end(), copy.get());
    // Half of the rounds start with the flag set. A packet without a header is then left unread,
    // while a good key packet clears the flag and goes on to the checks.
    h.error_flag = rng() % 2;
    parse_packet_sizes(h, copy.get(), b.size(), (b[0] & flags_key) ? 1 : 0);
    if (h.error_flag != 0) continue;
    // The count may come from a key packet of an earlier round, since packets without a header are
    // cut by what the decoder holds.
    const uint32_t p = h.partitions[0].partition_count;
    for (uint32_t i = 0; i < p; ++i) {
      // The decoder's reader was called directly and not through parse(), so the starts are still
      // pointers into copy and can be compared with its bounds. They must not be followed once
      // this round ends and the block is freed.
      ASSERT_GE(h.sizes.starts[i], copy.get());
      ASSERT_LE(h.sizes.starts[i] + h.sizes.sizes[i], copy.get() + b.size());
    }
  }
  // The mutations reach every kind.
  for (int32_t kind = 0; kind < 4; ++kind) EXPECT_GT(kinds[kind], 0) << kind;
}

}  // namespace
}  // namespace vuk
