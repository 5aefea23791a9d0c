// The decoder program's input: the raw reader's packet heads (every field
// mix, LEB128 lengths, invalid fifth bytes, cuts at every offset) against
// the library's own head reader, input selection by name and option, the
// packet limit, packets above it, AVI packets against their chunks, and
// damaged streams.
#include "decoder/decoder_input.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "../stderr_capture.h"
#include "../temp_folder.h"
#include "decoder/decoder_library.h"
#include "decoder/packet_head.h"
#include "raw_fuzz_body.h"
#include "tests/apps/decoder/riff_builder.h"
#include "tests/apps/decoder/vuk_packets.h"

namespace vuk {
namespace {

using packet_test::bytes;
using packet_test::header_desc;
using program_test::stderr_capture;

// A program state reading `input` from memory.
struct memory_input {
  explicit memory_input(const bytes& input) : data(input) {
    state = std::make_unique<decoder_app_state>();
    state->library = &linked_decoder_library();
    state->input_kind = decoder_input_raw;
    state->packet_limit = uint64_t{1} << 30;
    // fmemopen refuses a size of 0; an empty input is a file at its end.
    state->input = data.empty() ? std::tmpfile() : fmemopen(data.data(), data.size(), "rb");
  }
  ~memory_input() { close_decoder_input(*state); }
  bytes data;
  std::unique_ptr<decoder_app_state> state;
};

struct head_case {
  std::string name;
  bytes input;
  int result;
  uint64_t count;    // head bytes retained
  uint32_t payload;  // the total read
};

std::vector<head_case> head_cases() {
  std::vector<head_case> cases = {
      {"one-byte packet", {0x04}, raw_head_read, 1, 0},
      {"one-byte packet with value bits", {0xE4, 0x99}, raw_head_read, 1, 0},
      {"no header, total 5", {0x08, 0x05}, raw_head_read, 2, 5},
      {"reserved bit 0", {0x01, 0x00}, raw_head_invalid, 1, 0},
      {"reserved bit 1", {0x0A, 0x00}, raw_head_invalid, 1, 0},
      {"wrong magic", {0x20, 'V', 'U', 'K', '2', 0, 0, 0, 0, 0, 0, 0}, raw_head_invalid, 5, 0},
      {"empty input", {}, raw_head_end, 0, 0},
      {"total 0x80 0x01", {0x08, 0x80, 0x01}, raw_head_read, 3, 128},
      {"fifth byte 0x0F", {0x08, 0x80, 0x80, 0x80, 0x80, 0x0F}, raw_head_read, 6, 0xF0000000},
      {"all 32 bits", {0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}, raw_head_read, 6, 0xFFFFFFFF},
  };
  // Totals of one to five bytes.
  const uint32_t totals[] = {
      0, 127, 128, 16383, 16384, (1u << 21) - 1, 1u << 21, (1u << 28) - 1, 1u << 28};
  for (uint32_t t : totals) {
    bytes b{0x08};
    packet_test::put_leb128(b, t);
    cases.push_back({"total " + std::to_string(t), b, raw_head_read, b.size(), t});
  }
  // A fifth byte with bit 7 set, or with value bits beyond bit 31.
  for (uint8_t fifth : {0x10, 0x70, 0x80, 0x8F, 0xFF}) {
    cases.push_back({"fifth byte " + std::to_string(fifth),
                     {0x08, 0x80, 0x80, 0x80, 0x80, fifth, 0x00},
                     raw_head_invalid,
                     6,
                     0});
  }
  return cases;
}

TEST(RawReader, PacketHeadTable) {
  for (const head_case& c : head_cases()) {
    SCOPED_TRACE(c.name);
    memory_input in(c.input);
    EXPECT_EQ(read_packet_header(*in.state), c.result);
    const raw_reader& raw = in.state->raw;
    EXPECT_EQ(raw.header_count, c.count);
    if (c.result == raw_head_read) {
      EXPECT_EQ(raw.payload_size, c.payload);
    }
    ASSERT_LE(raw.header_count, c.input.size());
    EXPECT_TRUE(std::equal(raw.header, raw.header + raw.header_count, c.input.begin()));
  }
}

// Every mix of the optional fields: the head is retained byte for byte,
// ends where the library's head reader says, and carries the fields.
TEST(RawReader, KeyHeadsWithEveryFieldMix) {
  for (uint32_t mix = 0; mix < 48; ++mix) {
    header_desc h;
    h.width = 64 + 2 * (mix % 5);
    h.height = 32 + 16 * (mix % 3);
    h.colour_space = mix % 3 == 0 ? 1 : mix % 3 == 1 ? 5 : 6;
    h.frame_rate = mix & 4;
    h.aspect = mix & 8;
    h.ref_count = (mix & 16) ? 1 + mix % 16 : 0;
    h.interlaced = mix & 32;
    h.lower_field_first = mix & 1;
    h.rate = 30000 + mix;
    h.scale = 1001;
    SCOPED_TRACE(mix);
    const bytes packet = packet_test::key_packet(h, 0x33, 300 + mix);
    memory_input in(packet);
    ASSERT_EQ(read_packet_header(*in.state), raw_head_read);
    const raw_reader& raw = in.state->raw;
    packet_head lib{};
    ASSERT_EQ(read_packet_head(packet.data(), packet.size(), 0, lib), packet_with_header);
    EXPECT_EQ(raw.header_count, lib.after_total);
    EXPECT_EQ(raw.payload_size, lib.total);
    EXPECT_EQ(0, std::memcmp(raw.header, packet.data(), raw.header_count));
    EXPECT_EQ(raw.key, 1u);
    EXPECT_EQ(raw.width, h.width);
    EXPECT_EQ(raw.height, h.height);
    EXPECT_EQ(raw.colour_space, h.colour_space);
    EXPECT_EQ(raw.interlaced, h.interlaced ? 1u : 0u);
    EXPECT_EQ(raw.lower_field_first, h.lower_field_first ? 1u : 0u);
    EXPECT_EQ(raw.has_frame_rate, h.frame_rate ? 1u : 0u);
    if (h.frame_rate) {
      EXPECT_EQ(raw.rate, h.rate);
      EXPECT_EQ(raw.scale, h.scale);
    }
    EXPECT_EQ(raw.aspect_num, h.aspect ? h.aspect_num : 1u);
    EXPECT_EQ(raw.aspect_den, h.aspect ? h.aspect_den : 1u);
    EXPECT_EQ(raw.has_ref_count, h.ref_count ? 1u : 0u);
    if (h.ref_count) {
      EXPECT_EQ(raw.ref_count, h.ref_count);
    }
  }
}

// A head cut at every offset: the end of the input before the flags byte,
// a cut head after it.
TEST(RawReader, HeadCutAtEveryOffset) {
  header_desc h;
  h.colour_space = 5;
  h.frame_rate = h.aspect = true;
  h.ref_count = 3;
  bytes head = packet_test::key_head(h);
  head.insert(head.end(), {0x80, 0x80, 0x80, 0x80, 0x01});
  ASSERT_EQ(head.size(), raw_header_max);
  for (size_t cut = 0; cut < head.size(); ++cut) {
    SCOPED_TRACE(cut);
    memory_input in(bytes(head.begin(), head.begin() + static_cast<long>(cut)));
    EXPECT_EQ(read_packet_header(*in.state), cut == 0 ? raw_head_end : raw_head_cut);
  }
  memory_input whole(head);
  EXPECT_EQ(read_packet_header(*whole.state), raw_head_read);
  EXPECT_EQ(whole.state->raw.payload_size, 1u << 28);
}

// A later one-byte packet is handed over as its single byte and leaves the
// key flag and header fields as they were.
TEST(RawReader, OneBytePacketsKeepTheHeaderFields) {
  header_desc h;
  h.ref_count = 4;
  const std::vector<bytes> packets = {packet_test::key_packet(h, 1), packet_test::one_byte_packet(),
                                      packet_test::inter_packet(2), packet_test::one_byte_packet()};
  const std::string s = packet_test::stream_of(packets);
  memory_input in(bytes(s.begin(), s.end()));
  decoder_app_state& st = *in.state;
  ASSERT_EQ(read_packet_header(st), raw_head_read);
  next_packet p = read_first_packet(st);
  EXPECT_EQ(p.ref_count, 4u);
  p = read_next_packet(st);
  ASSERT_EQ(p.status, packet_in_buffer);
  EXPECT_EQ(p.length, 1u);
  EXPECT_EQ(st.packet[0], 0x04);
  EXPECT_EQ(st.raw.key, 1u);
  EXPECT_EQ(st.raw.ref_count, 4u);
  EXPECT_EQ(p.ref_count, 0u);  // a one-byte packet asks for nothing
  p = read_next_packet(st);
  EXPECT_EQ(p.length, packets[2].size());
  EXPECT_EQ(0, std::memcmp(st.packet, packets[2].data(), packets[2].size()));
  EXPECT_EQ(st.raw.key, 0u);
  EXPECT_EQ(read_next_packet(st).length, 1u);
  EXPECT_EQ(read_next_packet(st).status, packet_input_end);
}

// The packets come out as written, 64 zero bytes behind each; a payload
// cut short, or a head that cannot be read, ends the stream with its own
// status.
TEST(RawReader, PacketsAndTheirEnds) {
  header_desc h;
  const std::vector<bytes> packets = {packet_test::key_packet(h, 7, 100),
                                      packet_test::inter_packet(8, 70000),
                                      packet_test::inter_packet(9, 3)};
  std::string s = packet_test::stream_of(packets);
  memory_input in(bytes(s.begin(), s.end()));
  decoder_app_state& st = *in.state;
  st.packet_limit = packet_limit_for(64, 48);
  ASSERT_EQ(read_packet_header(st), raw_head_read);
  next_packet p = read_first_packet(st);
  for (size_t k = 0; k < packets.size(); ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(p.status, packet_in_buffer);
    EXPECT_TRUE(p.whole);
    ASSERT_EQ(p.length, packets[k].size());
    EXPECT_EQ(0, std::memcmp(st.packet, packets[k].data(), p.length));
    EXPECT_EQ(bytes(st.packet + p.length, st.packet + p.length + packet_tail_bytes),
              bytes(packet_tail_bytes, 0));
    p = read_next_packet(st);
  }
  EXPECT_EQ(p.status, packet_input_end);

  const std::string cut = s.substr(0, s.size() - 1);
  memory_input short_input(bytes(cut.begin(), cut.end()));
  decoder_app_state& c = *short_input.state;
  ASSERT_EQ(read_packet_header(c), raw_head_read);
  read_first_packet(c);
  read_next_packet(c);
  EXPECT_EQ(read_next_packet(c).status, packet_input_cut);

  bytes bad(s.begin(), s.end());
  bad[packets[0].size()] = 0x03;
  memory_input invalid(bad);
  ASSERT_EQ(read_packet_header(*invalid.state), raw_head_read);
  read_first_packet(*invalid.state);
  EXPECT_EQ(read_next_packet(*invalid.state).status, packet_head_invalid);
}

// A packet above the limit: a warning with its index and size, its payload
// skipped, its head alone handed over; the next packet reads as usual.
TEST(RawReader, PacketAboveTheLimitIsSkipped) {
  header_desc h;
  const std::vector<bytes> packets = {packet_test::key_packet(h, 1, 20),
                                      packet_test::inter_packet(2, 100),
                                      packet_test::inter_packet(3, 28)};
  const std::string s = packet_test::stream_of(packets);
  memory_input in(bytes(s.begin(), s.end()));
  decoder_app_state& st = *in.state;
  st.packet_limit = 40;
  ASSERT_EQ(read_packet_header(st), raw_head_read);
  ASSERT_EQ(read_first_packet(st).length, packets[0].size());
  st.frame_counter = 1;
  stderr_capture capture;
  const next_packet big = read_next_packet(st);
  EXPECT_EQ(capture.text(), "Warning: Packet 1 too large (102 bytes), skipped\n");
  EXPECT_EQ(big.status, packet_in_buffer);
  EXPECT_FALSE(big.whole);
  EXPECT_EQ(big.length, 2u);
  EXPECT_EQ(big.real_size, 102u);
  EXPECT_EQ(st.packet[0], 0x08);
  EXPECT_EQ(st.packet[2], 0);
  const next_packet last = read_next_packet(st);
  EXPECT_TRUE(last.whole);
  EXPECT_EQ(last.length, 30u);
  EXPECT_EQ(0, std::memcmp(st.packet, packets[2].data(), 30));
  // The packet buffer holds what came whole, not what the big one claimed.
  EXPECT_LT(st.packet_capacity, 100u);
}

// A total far beyond the input costs no more memory than the input holds.
TEST(RawReader, LyingTotalCostsOnlyWhatArrives) {
  bytes b = packet_test::key_head(header_desc{});
  packet_test::put_leb128(b, 0xFFFFFFF0u);
  b.insert(b.end(), 1000, 0x55);
  memory_input in(b);
  decoder_app_state& st = *in.state;
  st.packet_limit = uint64_t{1} << 40;
  ASSERT_EQ(read_packet_header(st), raw_head_read);
  EXPECT_EQ(read_first_packet(st).status, packet_input_cut);
  EXPECT_LE(st.packet_capacity, 256u * 1024);
}

TEST(RawReader, PacketLimit) {
  const struct {
    uint32_t w, h;
    uint64_t limit;
  } cases[] = {
      {64, 48, 64ull * 64 * 48 + (1u << 20)},
      {66, 50, 64ull * 80 * 64 + (1u << 20)},
      {1920, 1080, 64ull * 1920 * 1088 + (1u << 20)},
      {16384, 16384, 0xFFFFFFFFull + 24},
  };
  for (const auto& c : cases) EXPECT_EQ(packet_limit_for(c.w, c.h), c.limit) << c.w;
}

// Runs in its folder: a name's extension is judged on the name as given.
class InputSelection : public program_test::temp_folder_test {
 protected:
  InputSelection() : temp_folder_test(true) {}
  void write(const std::string& name, const bytes& b) {
    std::ofstream(name, std::ios::binary)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<long>(b.size()));
  }
};

TEST_F(InputSelection, KindByNameAndOption) {
  header_desc h;
  h.frame_rate = true;
  const bytes raw = packet_test::key_packet(h, 1);
  avi_test::avi_desc d;
  d.frames.push_back({raw});
  const bytes avi = avi_test::build_avi(d);
  write("empty.vuk", {});
  write("inter.vuk", packet_test::inter_packet(1));
  write("onebyte.vuk", packet_test::one_byte_packet());
  write("stream.y4m", raw);
  write("noext", raw);
  write(".avi", raw);
  write("stream.AVI", raw);
  write("stream.Mkv", raw);
  write("raw.avi", raw);
  write("real.avi", avi);
  write("real.bin", avi);
  const struct {
    const char* name;
    uint32_t option;
    uint32_t kind;
    bool avi_warning;
  } cases[] = {
      {"empty.vuk", decoder_input_by_name, 0, false},
      {"inter.vuk", decoder_input_by_name, 0, false},
      {"onebyte.vuk", decoder_input_by_name, 0, false},
      {"missing.vuk", decoder_input_by_name, 0, false},
      {"stream.y4m", decoder_input_by_name, decoder_input_raw, false},
      {"noext", decoder_input_by_name, decoder_input_raw, false},
      {".avi", decoder_input_by_name, decoder_input_raw, false},
      {"stream.AVI", decoder_input_by_name, 0, true},
      {"stream.Mkv", decoder_input_by_name, 0, false},
      {"raw.avi", decoder_input_raw, decoder_input_raw, false},
      {"real.avi", decoder_input_by_name, decoder_input_avi, false},
      {"real.bin", decoder_input_avi, decoder_input_avi, false},
      {"real.bin", decoder_input_by_name, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = std::make_unique<decoder_app_state>();
    st->input_option = c.option;
    std::snprintf(st->input_name, sizeof st->input_name, "%s", c.name);
    stderr_capture capture;
    st->input_kind = open_decoder_input(*st);
    const std::string err = capture.text();
    EXPECT_EQ(st->input_kind, c.kind);
    EXPECT_EQ(err.rfind("Warning: AVI: ", 0) == 0, c.avi_warning) << err;
    if (c.kind != 0) {
      EXPECT_EQ(st->settings.width, 64u);
      EXPECT_EQ(st->settings.height, 48u);
    }
    if (c.kind == decoder_input_raw) {
      EXPECT_EQ(st->avi.rate, 30u);  // the raw stream's rate
      EXPECT_EQ(st->avi.scale, 1u);
    }
    if (c.kind == decoder_input_avi) {
      EXPECT_EQ(st->avi.rate, 25u);  // the stream header's
    }
    close_decoder_input(*st);
  }
}

// AVI packets: the reference count of a whole key packet; a chunk shorter
// than its packet handed over as it is and never used to re-initialise;
// bytes after a complete packet kept; a frame above the limit skipped.
TEST_F(InputSelection, AviPacketsAgainstTheirChunks) {
  header_desc h2, h4;
  h2.ref_count = 2;
  h4.ref_count = 4;
  const bytes first = packet_test::key_packet(h2, 1);
  bytes cut = packet_test::key_packet(h4, 2);
  cut.resize(cut.size() - 5);
  bytes longer = packet_test::inter_packet(3);
  longer.insert(longer.end(), {9, 9, 9});
  avi_test::avi_desc d;
  d.frames = {{first}, {cut}, {longer}, {packet_test::inter_packet(4, 200), false}};
  write("in.avi", avi_test::build_avi(d));
  auto st = std::make_unique<decoder_app_state>();
  st->library = &linked_decoder_library();
  std::snprintf(st->input_name, sizeof st->input_name, "in.avi");
  st->input_kind = open_decoder_input(*st);
  ASSERT_EQ(st->input_kind, decoder_input_avi);
  st->packet_limit = 100;
  next_packet p = read_first_packet(*st);
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.ref_count, 2u);
  EXPECT_EQ(p.length, first.size());
  p = read_next_packet(*st);
  EXPECT_FALSE(p.whole);
  EXPECT_EQ(p.ref_count, 0u);
  EXPECT_EQ(p.length, cut.size());
  EXPECT_EQ(0, std::memcmp(st->packet, cut.data(), cut.size()));
  p = read_next_packet(*st);
  EXPECT_TRUE(p.whole);
  EXPECT_EQ(p.length, longer.size());
  st->frame_counter = 3;
  stderr_capture capture;
  p = read_next_packet(*st);
  EXPECT_EQ(capture.text(), "Warning: Packet 3 too large (203 bytes), skipped\n");
  EXPECT_FALSE(p.whole);
  EXPECT_EQ(p.length, raw_header_max);
  EXPECT_EQ(read_next_packet(*st).status, packet_input_end);
  close_decoder_input(*st);
}

// Damaged streams: the reader stays inside its buffers, hands over no
// packet above the limit whole, and ends (the sanitizer builds make a stray
// access fail the test).
TEST(RawReader, SurvivesMutatedStreams) {
  header_desc h;
  h.colour_space = 6;
  h.frame_rate = h.aspect = true;
  h.ref_count = 2;
  const std::string seed = packet_test::stream_of(
      {packet_test::key_packet(h, 1, 40), packet_test::one_byte_packet(),
       packet_test::inter_packet(2, 300), packet_test::key_packet(header_desc{}, 3, 5000)});
  std::mt19937 rng(55);
  stderr_capture quiet;
  for (int run = 0; run < 20000; ++run) {
    bytes b(seed.begin(), seed.end());
    const int edits = 1 + static_cast<int>(rng() % 6);
    for (int e = 0; e < edits; ++e) {
      const size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0:
          b[at] = static_cast<uint8_t>(rng());
          break;
        case 1:
          b[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
          break;
        case 2:
          b.resize(at + 1);
          break;
        default:
          b.insert(b.begin() + static_cast<long>(at), static_cast<uint8_t>(rng()));
      }
    }
    raw_fuzz::run_reader_case(b.data(), b.size());
  }
}

}  // namespace
}  // namespace vuk
