// The stream-identity table: SHA-256 of the packets and of the
// reconstructions of a fixed covering set of encodes, recorded in
// tests/encoder/stream_identity_table.txt. A fault in code that the encoder
// and the decoder share changes the stream while every round trip still
// passes; this table sees it the moment it lands. Each row is one test, so
// that CI runs the rows side by side and a failure names its row.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_pool.h"
#include "encoder/encoder_handle.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/encoder/sha256.h"
#include "vuk1enc.h"

#ifndef VUK_STREAM_IDENTITY_TABLE
#error "the build names the table file"
#endif

namespace vuk {
namespace {

constexpr const char* table_path = VUK_STREAM_IDENTITY_TABLE;
constexpr const char* regenerate_variable = "VUK_REGENERATE_IDENTITY";
constexpr const char* regenerate_command =
    "VUK_REGENERATE_IDENTITY=1 build/vuk_tests --gtest_filter='*StreamIdentity*'";

// The rule, in every failure message, so that a developer whose work never
// mentions the table can act on the message alone.
constexpr const char* table_rule =
    "The stream-identity table is regenerated only by a change meant to alter the stream or the "
    "reconstruction, in the commit that makes that change, whose message gives the reason. After "
    "any other change a failing row is a fault of that change: find the fault, do not regenerate. "
    "Every failing StreamIdentity test is one row that differs; packets that differ under an "
    "unchanged reconstruction point at a coding rule that the encoder and the decoder share. To "
    "regenerate (only under the "
    "rule above), run from the checkout:\n  ";

struct identity_row {
  int32_t width, height;
  bool interlaced;
  bool key_only;  // key-frame interval 0; else the default interval
  int32_t tr_mode;
  int32_t threads;
  int32_t log2_partitions;
  int32_t bits;  // 8: I420 input; 10: 10-bit I420 input with the 10-bit depth code
  int frames;
};

// A covering table, not the cross product: every size, scan, key-frame
// setting, work mode, thread count, partition count and input depth occurs
// in some row; few frames at the largest size. The small pictures run one
// thread whatever they ask (the thread count is capped at a thread per 32
// rows and columns).
const identity_row identity_rows[] = {
    {64, 32, false, true, 0, 1, 0, 8, 5},     {64, 32, true, false, 2, 3, 3, 10, 5},
    {66, 34, false, false, 1, 1, 1, 8, 5},    {66, 34, true, true, 2, 8, 2, 10, 5},
    {352, 288, false, true, 1, 3, 3, 8, 3},   {352, 288, true, false, 0, 8, 1, 8, 4},
    {352, 288, false, false, 2, 3, 2, 10, 4}, {352, 288, true, true, 0, 1, 0, 10, 3},
    {352, 288, false, false, 1, 8, 0, 8, 4},  {1918, 1080, false, true, 1, 8, 3, 8, 2},
    {1918, 1080, true, false, 0, 8, 2, 10, 2},
};

std::string row_name(const identity_row& r) {
  std::ostringstream s;
  s << r.width << "x" << r.height << (r.interlaced ? "_interlaced" : "_progressive")
    << (r.key_only ? "_keyonly" : "_default") << "_mode" << r.tr_mode << "_t" << r.threads << "_p"
    << (1 << r.log2_partitions) << "_" << r.bits << "bit_" << r.frames << "f";
  return s.str();
}

void PrintTo(const identity_row& r, std::ostream* os) { *os << row_name(r); }

// Picture k of a row: a panning texture with gradients, a moving bright
// block and per-frame noise, so that every node size and mode, and the
// motion search, have work. At 10 bits the low bits carry detail of their own.
std::vector<uint8_t> identity_picture(int32_t w, int32_t h, int k, int bits) {
  const int32_t cw = w / 2, ch = h / 2;
  const size_t samples = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
  const int bytes = bits > 8 ? 2 : 1;
  std::vector<uint8_t> out(samples * bytes);
  const int max = (1 << bits) - 1;
  uint32_t noise = 0x2545F491u + static_cast<uint32_t>(k) * 0x9E3779B9u;
  size_t i = 0;
  auto put = [&](int v) {
    v = v < 0 ? 0 : (v > max ? max : v);
    if (bytes == 2) {
      out[2 * i] = static_cast<uint8_t>(v);
      out[2 * i + 1] = static_cast<uint8_t>(v >> 8);
    } else {
      out[i] = static_cast<uint8_t>(v);
    }
    ++i;
  };
  const int scale = 1 << (bits - 8);
  const int32_t bx = (w / 5 + 6 * k) % w, by = (h / 4 + 3 * k) % h;
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int32_t u = x + 3 * k, v = y + k;  // the texture pans
      const int texture = ((u / 8 + v / 8) & 1) * 40 + ((u * 5 + v * 3) % 23);
      const bool block = x >= bx && x < bx + w / 6 + 4 && y >= by && y < by + h / 5 + 4;
      const int base = (x * 96) / w + (y * 64) / h + texture + (block ? 70 : 0);
      put(base * scale + static_cast<int>(noise >> 28) * scale / 4 +
          static_cast<int>(noise >> 24 & (scale - 1)));
    }
  }
  for (int plane = 0; plane < 2; ++plane) {
    for (int32_t y = 0; y < ch; ++y) {
      for (int32_t x = 0; x < cw; ++x) {
        const int c = 128 + (plane ? (x - cw / 2) * 40 / cw : (y - ch / 2) * 40 / ch) +
                      ((x + y + 2 * k) % 11) - 5;
        put(c * scale + (x * 7 + y * 3 + k) % scale);
      }
    }
  }
  return out;
}

using row_fields = std::map<std::string, std::string>;

// Encodes a row: the hash of every packet (length, then bytes) and the hash
// of every reconstruction (the coded area of the three level-0 planes).
row_fields encode_row(const identity_row& r) {
  encoder_settings s{};
  ve_get_st_setting(&s, VUK1ENC_PRESET_DEFAULT);
  s.width = r.width;
  s.height = r.height;
  s.threads = r.threads;
  s.simd_mode = VUK1ENC_KERNELS_SIMD;
  s.comp_mode = VUK1ENC_MODE_FIXED_QUALITY;
  s.interlaced = r.interlaced ? 1 : 0;
  if (r.key_only) s.keyint = 0;
  s.vuk_tr_mode = r.tr_mode;
  s.auto_partitions = 0;
  s.log2_partitions = r.log2_partitions;
  s.input_format = r.bits > 8 ? VUK1ENC_INPUT_I420_10 : VUK1ENC_INPUT_I420;
  s.bit_depth_code = r.bits > 8 ? 1 : 0;
  enc_test::encoder_under_test e;
  if (!e.h || e.start(s) != 1) return {};
  std::vector<uint8_t> packet(vuk1enc_packet_bound(s.width, s.height, r.log2_partitions));
  test::sha256 packets, recon;
  const encoder_settings& coded = e.h->settings;
  for (int k = 0; k < r.frames; ++k) {
    const std::vector<uint8_t> picture = identity_picture(r.width, r.height, k, r.bits);
    const uint32_t length = ve_process_enc_frame(e.h, picture.data(), nullptr, packet.data());
    const uint8_t length_bytes[4] = {static_cast<uint8_t>(length), static_cast<uint8_t>(length >> 8),
                                     static_cast<uint8_t>(length >> 16),
                                     static_cast<uint8_t>(length >> 24)};
    packets.add(length_bytes, 4);
    packets.add(packet.data(), length);
    const frame_planes* frame = get_current_frame(&e.h->pool);
    const reference_list& list = e.h->pool.list;
    for (int p = 0; p < 3; ++p) {
      const int32_t pw = p == 0 ? coded.width : coded.width / 2;
      const int32_t ph = p == 0 ? coded.height : coded.height / 2;
      const uint32_t pitch = p == 0 ? list.luma_pitch : list.chroma_pitch;
      for (int32_t y = 0; y < ph; ++y) {
        recon.add(frame->planes[p][0] + static_cast<size_t>(y) * pitch,
                  static_cast<size_t>(pw) * sizeof(int16_t));
      }
    }
  }
  return {{"packets", packets.hex()}, {"recon", recon.hex()}};
}

// The table file: comment lines start with '#'; a row is its name followed
// by field=hash words.
std::map<std::string, row_fields> read_table() {
  std::map<std::string, row_fields> table;
  std::ifstream in(table_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string name, word;
    words >> name;
    row_fields& fields = table[name];
    while (words >> word) {
      const size_t eq = word.find('=');
      if (eq != std::string::npos) fields[word.substr(0, eq)] = word.substr(eq + 1);
    }
  }
  return table;
}

// Rewrites the table in the order of identity_rows with `fields` for row
// `name` (none: only drops rows that the table no longer has).
void write_table(const std::string& name, const row_fields& fields) {
  std::map<std::string, row_fields> table = read_table();
  if (!name.empty()) table[name] = fields;
  std::ofstream out(table_path, std::ios::trunc);
  out << "# Stream-identity table: SHA-256 of the packets and the reconstructions of the\n"
         "# encodes in tests/encoder/stream_identity_test.cpp. Written by\n#   "
      << regenerate_command
      << "\n# and only in a commit that changes the stream or the reconstruction on purpose,\n"
         "# whose message says why.\n";
  for (const identity_row& r : identity_rows) {
    const auto it = table.find(row_name(r));
    if (it == table.end()) continue;
    out << it->first;
    for (const auto& [field, hash] : it->second) out << " " << field << "=" << hash;
    out << "\n";
  }
}

bool regenerating() {
  const char* v = std::getenv(regenerate_variable);
  return v && *v && std::string(v) != "0";
}

std::string rule_message() { return std::string(table_rule) + regenerate_command + "\n"; }

class StreamIdentity : public ::testing::TestWithParam<identity_row> {};

TEST_P(StreamIdentity, Row) {
  const identity_row& r = GetParam();
  const std::string name = row_name(r);
  const row_fields got = encode_row(r);
  ASSERT_FALSE(got.empty()) << name << ": the encoder refused the row's settings";
  if (regenerating()) {
    write_table(name, got);
    return;
  }
  const std::map<std::string, row_fields> table = read_table();
  const auto it = table.find(name);
  ASSERT_NE(it, table.end()) << "row " << name << " is missing from " << table_path << ".\n"
                             << rule_message();
  std::ostringstream diff;
  for (const auto& [field, hash] : got) {
    const auto want = it->second.find(field);
    const std::string recorded = want == it->second.end() ? "(none)" : want->second;
    if (recorded != hash) diff << "  " << field << ": " << hash << ", table " << recorded << "\n";
  }
  EXPECT_TRUE(diff.str().empty()) << "row " << name << " differs from " << table_path << ":\n"
                                  << diff.str() << rule_message();
}

INSTANTIATE_TEST_SUITE_P(Table, StreamIdentity, ::testing::ValuesIn(identity_rows),
                         [](const ::testing::TestParamInfo<identity_row>& info) {
                           return row_name(info.param);
                         });

// The table holds exactly the rows above (a regeneration drops the others).
TEST(StreamIdentityTable, HoldsExactlyTheRows) {
  if (regenerating()) write_table("", {});
  std::map<std::string, row_fields> table = read_table();
  for (const identity_row& r : identity_rows) table.erase(row_name(r));
  std::string extra;
  for (const auto& entry : table) extra += " " + entry.first;
  EXPECT_TRUE(extra.empty()) << table_path << " holds rows that no encode makes:" << extra << "\n"
                             << rule_message();
}

// The hash itself, on the standard's examples (one block, two blocks).
TEST(StreamIdentityTable, HashKnownAnswers) {
  const struct {
    std::string text, digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  for (const auto& c : cases) {
    test::sha256 h;
    for (char ch : c.text) h.add(&ch, 1);  // byte by byte: the block refill is under test too
    EXPECT_EQ(h.hex(), c.digest) << c.text;
  }
}

}  // namespace
}  // namespace vuk
