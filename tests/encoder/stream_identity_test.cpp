// The stream-identity table: SHA-256 of the packets and of the
// reconstructions of a fixed covering set of encodes, and of what the
// decoder library makes of each stream in several output formats and on
// several thread counts, recorded in tests/encoder/stream_identity_table.txt.
// A fault in code that the encoder and the decoder share changes the stream
// while every round trip still passes; this table sees it the moment it
// lands. Rows of damaged streams hold the decoder's error flags and output
// beside the hash of the damaged stream. Each row is one test, so that CI
// runs the rows side by side and a failure names its row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/frame_pool.h"
#include "encoder/encoder_handle.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/encoder/sha256.h"
#include "vuk1dec.h"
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
    "The stream-identity table is regenerated only by a change meant to alter the stream, the "
    "reconstruction or the decoded output, in the commit that makes that change, whose message "
    "gives the reason. After any other change a failing row is a fault of that change: find the "
    "fault, do not regenerate. Every failing StreamIdentity test is one row that differs; packets "
    "that differ under an unchanged reconstruction point at a coding rule that the encoder and the "
    "decoder share; decoded outputs (out_*, flags) that differ under unchanged packets point at "
    "the decoder. To regenerate (only under the rule above), run from the checkout:\n  ";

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
using packet_list = std::vector<std::vector<uint8_t>>;

// The hash of a stream: every packet as its 4-byte little-endian length and
// its bytes.
std::string stream_hash(const packet_list& packets) {
  test::sha256 h;
  for (const std::vector<uint8_t>& p : packets) {
    const uint32_t n = static_cast<uint32_t>(p.size());
    const uint8_t length_bytes[4] = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8),
                                     static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 24)};
    h.add(length_bytes, 4);
    h.add(p.data(), p.size());
  }
  return h.hex();
}

struct encoded_row {
  packet_list packets;
  std::string recon;  // hash of every reconstruction (the coded area of the level-0 planes)
};

// Encodes a row; no packets when the encoder refuses its settings. A `fill`
// of 0..255 is written over the work memory before set-up.
// `roads`, when given, sets the key-frame interval before each frame: 'K'
// for 0 (a key frame), 'P' for the default (the next frame is predicted);
// the row's key_only setting then only starts the encode.
encoded_row encode_row(const identity_row& r, int fill = -1, const char* roads = nullptr) {
  encoder_settings s{};
  ve_get_st_setting(&s, VUK1ENC_PRESET_DEFAULT);
  s.width = r.width;
  s.height = r.height;
  s.threads = r.threads;
  s.simd_mode = VUK1ENC_KERNELS_SIMD;
  s.comp_mode = VUK1ENC_MODE_FIXED_QUALITY;
  s.interlaced = r.interlaced ? 1 : 0;
  const int32_t default_keyint = s.keyint;
  if (r.key_only) s.keyint = 0;
  s.vuk_tr_mode = r.tr_mode;
  s.auto_partitions = 0;
  s.log2_partitions = r.log2_partitions;
  s.input_format = r.bits > 8 ? VUK1ENC_INPUT_I420_10 : VUK1ENC_INPUT_I420;
  s.bit_depth_code = r.bits > 8 ? 1 : 0;
  enc_test::encoder_under_test e(nullptr, fill);
  if (!e.h || e.start(s, 0, fill) != 1) return {};
  std::vector<uint8_t> packet(vuk1enc_packet_bound(s.width, s.height, r.log2_partitions));
  encoded_row out;
  test::sha256 recon;
  const encoder_settings& coded = e.h->settings;
  const int frames = roads ? static_cast<int>(std::strlen(roads)) : r.frames;
  for (int k = 0; k < frames; ++k) {
    if (roads) {
      s.keyint = roads[k] == 'K' ? 0 : default_keyint;
      ve_mod_compr_set(e.h, &s);
    }
    const std::vector<uint8_t> picture = identity_picture(r.width, r.height, k, r.bits);
    const uint32_t length = ve_process_enc_frame(e.h, picture.data(), nullptr, packet.data());
    out.packets.emplace_back(packet.begin(), packet.begin() + length);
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
  out.recon = recon.hex();
  return out;
}

// Decoded outputs. Every output format code but 1 (the same as 0) has a
// field name.
struct output_format {
  int32_t code;
  const char* name;
};
constexpr output_format output_formats[] = {
    {VUK1DEC_OUTPUT_RGB24, "rgb24"},        {VUK1DEC_OUTPUT_RGB32, "rgb32"},
    {VUK1DEC_OUTPUT_YUY2, "yuy2"},          {VUK1DEC_OUTPUT_UYVY, "uyvy"},
    {VUK1DEC_OUTPUT_YV12, "yv12"},          {VUK1DEC_OUTPUT_I420, "i420"},
    {VUK1DEC_OUTPUT_SEMIPLANAR8, "nv12"},   {VUK1DEC_OUTPUT_SEMIPLANAR16, "nv12w"},
    {VUK1DEC_OUTPUT_I420_10, "i420p10"},    {VUK1DEC_OUTPUT_I420_16, "i420p16"},
    {VUK1DEC_OUTPUT_PLANES8, "planes8"},    {VUK1DEC_OUTPUT_PLANES10, "planes10"},
};
constexpr int32_t format_count = static_cast<int32_t>(std::size(output_formats));
constexpr int32_t i420_format = 5;  // index of I420 above

struct decoded_stream {
  std::string output;  // hash of the error flag and the caller's buffer after every packet
  std::string flags;   // the error flags, packet by packet
  bool started = false;
};

// The caller's buffer of one output format: the planes the pitches and line
// counts in force call for, each followed by a guard, all filled with one
// pattern once, so that what a packet leaves untouched is hashed as well.
struct caller_picture {
  std::vector<uint8_t> bytes;
  uint8_t* planes[3] = {};
  void* target = nullptr;

  caller_picture(int32_t code, const decoder_settings& in_force, int32_t height) {
    constexpr int64_t guard = 64;
    const int64_t p = in_force.output_pitch[0], p1 = in_force.output_pitch[1];
    const int32_t lines = in_force.output_lines[0];
    const int64_t l = lines < 0 ? -int64_t{lines} : lines;
    const int64_t unit = (code == 8 || code == 9 || code == 10) ? 2 : 1;
    int64_t sizes[3] = {0, 0, 0};
    if (code <= 2) {
      sizes[0] = height * p * (code == 2 ? 4 : 3);
    } else if (code <= 4) {
      sizes[0] = height * 4 * (p >> 1);
    } else if (code <= 10) {
      sizes[0] = (l * p + 2 * (l / 2) * (p / 2)) * unit;
    } else {
      sizes[0] = height * p;
      sizes[1] = sizes[2] = height / 2 * p1;
    }
    bytes.assign(static_cast<size_t>(sizes[0] + sizes[1] + sizes[2] + 3 * guard), 0xA5);
    uint8_t* at = bytes.data();
    for (int i = 0; i < 3; ++i) {
      planes[i] = at;
      at += sizes[i] + guard;
    }
    target = code >= 11 ? static_cast<void*>(planes) : planes[0];
  }
};

// Decodes a stream as a caller would: sized from the first packet's
// sequence header, one decode call per packet with its exact size, the
// picture into one buffer reused for every packet.
decoded_stream decode_stream(const packet_list& packets, int32_t code, uint32_t threads) {
  decoded_stream out;
  if (packets.empty()) return out;
  // The header reader needs 64 readable bytes.
  std::vector<uint8_t> head(packets[0]);
  head.resize(std::max<size_t>(head.size(), 64), 0);
  stream_header_info info{};
  if (vd_parse_vuk_header(head.data(), &info) != 3) return out;
  decoder_settings s{};
  s.output_format = static_cast<uint32_t>(code);
  s.width = info.width;
  s.height = info.height;
  s.threads = threads;
  s.ref_count = info.has_ref_count ? info.ref_count : 0;
  std::vector<uint8_t> block(vd_get_h_size());
  void* h = vd_inits_handle(block.data(), nullptr);
  const uint64_t size = vd_get_cur_mem_size(h, &s);
  if (size == 0) return out;
  std::vector<uint8_t> work(size);
  if (vd_init_mem_data(h, work.data()) != 1) return out;
  decoder_settings in_force = s;
  vd_get_cur_settings(h, &in_force);
  caller_picture picture(code, in_force, static_cast<int32_t>(info.height));
  test::sha256 hash;
  for (const std::vector<uint8_t>& p : packets) {
    const uint32_t flag = vd_process_dec_frame(h, p.data(), p.size(), nullptr, picture.target);
    const uint8_t flag_bytes[4] = {static_cast<uint8_t>(flag), static_cast<uint8_t>(flag >> 8),
                                   static_cast<uint8_t>(flag >> 16),
                                   static_cast<uint8_t>(flag >> 24)};
    hash.add(flag_bytes, 4);
    hash.add(picture.bytes.data(), picture.bytes.size());
    out.flags += (out.flags.empty() ? "" : ".") + std::to_string(flag);
  }
  vd_stop_decoder(h);
  out.output = hash.hex();
  out.started = true;
  return out;
}

// Threads the decoder runs for a request: at most one per 32 rows and
// columns of the size rounded up to 16.
uint32_t effective_threads(int32_t width, int32_t height, uint32_t requested) {
  const uint32_t w = static_cast<uint32_t>((width + 15) & ~15), h = static_cast<uint32_t>((height + 15) & ~15);
  return std::max(1u, std::min({requested, w / 32, h / 32, 32u}));
}

// The decoded fields of a stream: I420 on 1, 3 and 8 threads (one field:
// the output may not depend on the thread count), and `extras` more formats
// on `threads`, taken in turn from `first_extra` on; flags from the I420
// decode. A refused decode or thread counts that disagree are reported in
// `trouble`.
row_fields decoded_fields(const packet_list& packets, int32_t width, int32_t height,
                          uint32_t threads, int32_t first_extra, int32_t extras,
                          std::string& trouble) {
  row_fields fields;
  std::string i420;
  std::vector<uint32_t> done;
  for (uint32_t t : {1u, 3u, 8u}) {
    const uint32_t runs = effective_threads(width, height, t);
    if (std::find(done.begin(), done.end(), runs) != done.end()) continue;
    done.push_back(runs);
    const decoded_stream d = decode_stream(packets, VUK1DEC_OUTPUT_I420, t);
    if (!d.started) trouble += " the decoder refused the stream on " + std::to_string(t) + " threads;";
    if (t == 1) {
      i420 = d.output;
      fields["flags"] = d.flags;
    } else if (d.output != i420) {
      trouble += " the I420 output on " + std::to_string(t) + " threads differs from one thread's;";
    }
  }
  fields[std::string("out_") + output_formats[i420_format].name] = i420;
  for (int32_t k = 0; k < extras; ++k) {
    int32_t f = (first_extra + k) % (format_count - 1);
    if (f >= i420_format) ++f;  // I420 has its own field
    const decoded_stream d = decode_stream(packets, output_formats[f].code, threads);
    if (!d.started) trouble += std::string(" the decoder refused format ") + output_formats[f].name + ";";
    fields[std::string("out_") + output_formats[f].name] = d.output;
  }
  return fields;
}

// Damaged streams: one change to a row's stream, at one packet.
enum class damage {
  reserved_flag,     // flags bit 0 set
  bad_magic,         // the sequence header's magic changed
  sizes_past_total,  // the partition container's total made 1: the sizes pass it
  truncated,         // the packet cut to two thirds
  bit_flips,         // four bytes of the second half XORed
  zero_fill,         // the second half zeroed
  one_byte_packet,   // a one-byte packet inserted before the packet
};

const char* damage_name(damage d) {
  switch (d) {
    case damage::reserved_flag: return "reserved_flag";
    case damage::bad_magic: return "bad_magic";
    case damage::sizes_past_total: return "sizes_past_total";
    case damage::truncated: return "truncated";
    case damage::bit_flips: return "bit_flips";
    case damage::zero_fill: return "zero_fill";
    case damage::one_byte_packet: return "one_byte_packet";
  }
  return "";
}

struct damage_row {
  int32_t base;  // index into identity_rows
  damage kind;
  int32_t packet;
};

// Key-only streams, so that the decoder resumes at the packet after the
// damage; 8, 4 and 1 partitions.
const damage_row damage_rows[] = {
    {4, damage::reserved_flag, 1},   {4, damage::bad_magic, 1},   {4, damage::sizes_past_total, 1},
    {4, damage::truncated, 1},       {4, damage::bit_flips, 1},   {4, damage::zero_fill, 1},
    {4, damage::one_byte_packet, 1}, {3, damage::bit_flips, 2},   {3, damage::truncated, 3},
    {7, damage::truncated, 1},       {7, damage::zero_fill, 2},
};

std::string damage_row_name(const damage_row& d) {
  return row_name(identity_rows[d.base]) + "_damaged_" + damage_name(d.kind) + "_at" +
         std::to_string(d.packet);
}

void PrintTo(const damage_row& d, std::ostream* os) { *os << damage_row_name(d); }

// Where the partition container of a packet starts: after the flags byte and
// a key packet's sequence header.
size_t container_offset(const std::vector<uint8_t>& packet) {
  std::vector<uint8_t> head(packet);
  head.resize(std::max<size_t>(head.size(), 64), 0);
  stream_header_info info{};
  if (vd_parse_vuk_header(head.data(), &info) != 3) return 1;
  const uint32_t colour_byte = info.colour_space == 5 || info.colour_space == 6 ? 1 : 0;
  return 1 + 10 + colour_byte + (info.has_frame_rate ? 4 : 0) + (info.has_aspect ? 2 : 0) +
         (info.has_ref_count ? 1 : 0);
}

packet_list damaged_stream(packet_list packets, const damage_row& d) {
  std::vector<uint8_t>& p = packets[static_cast<size_t>(d.packet)];
  const size_t n = p.size();
  switch (d.kind) {
    case damage::reserved_flag:
      p[0] |= 1;
      break;
    case damage::bad_magic:
      p[1] ^= 0x20;
      break;
    case damage::sizes_past_total: {
      // The total keeps its byte count and becomes 1.
      size_t at = container_offset(p);
      p[at] = static_cast<uint8_t>((p[at] & 0x80) | 1);
      while (p[at] & 0x80) {
        ++at;
        p[at] &= 0x80;
      }
      break;
    }
    case damage::truncated:
      p.resize(n * 2 / 3);
      break;
    case damage::bit_flips:
      for (size_t j = 4; j < 8; ++j) p[n * j / 8] ^= 0x5A;
      break;
    case damage::zero_fill:
      std::fill(p.begin() + static_cast<ptrdiff_t>(n / 2), p.end(), 0);
      break;
    case damage::one_byte_packet:
      packets.insert(packets.begin() + d.packet, std::vector<uint8_t>{0x04});
      break;
  }
  return packets;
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

// Every row name in table order: the encodes, then the damaged streams.
std::vector<std::string> table_order() {
  std::vector<std::string> names;
  for (const identity_row& r : identity_rows) names.push_back(row_name(r));
  for (const damage_row& d : damage_rows) names.push_back(damage_row_name(d));
  return names;
}

// Rewrites the table in table order with `fields` for row `name` (none: only
// drops rows that the table no longer has).
void write_table(const std::string& name, const row_fields& fields) {
  std::map<std::string, row_fields> table = read_table();
  if (!name.empty()) table[name] = fields;
  std::ofstream out(table_path, std::ios::trunc);
  out << "# Stream-identity table: SHA-256 of the packets, the reconstructions and the\n"
         "# decoded outputs (out_<format>, with the error flags of every packet) of the\n"
         "# encodes and damaged streams in tests/encoder/stream_identity_test.cpp. Written by\n#   "
      << regenerate_command
      << "\n# and only in a commit that changes the stream, the reconstruction or the decoded\n"
         "# output on purpose, whose message says why.\n";
  for (const std::string& row : table_order()) {
    const auto it = table.find(row);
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

// Compares a row's fields with the table, or records them when
// regenerating. Decodes that the library refused or whose thread counts
// disagree (`trouble`) fail whatever the table says.
void check_row(const std::string& name, const row_fields& got, const std::string& trouble) {
  ASSERT_TRUE(trouble.empty()) << name << ":" << trouble
                               << " (a fault of the decoder, not a table matter)";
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

int32_t row_index(const identity_row& r) {
  const std::string name = row_name(r);
  for (int32_t i = 0; i < static_cast<int32_t>(std::size(identity_rows)); ++i) {
    if (row_name(identity_rows[i]) == name) return i;
  }
  return 0;
}

class StreamIdentity : public ::testing::TestWithParam<identity_row> {};

// Two formats besides I420 per row, in turn over the rows, so that every
// format is decoded from more than one stream.
TEST_P(StreamIdentity, Row) {
  const identity_row& r = GetParam();
  const std::string name = row_name(r);
  const encoded_row coded = encode_row(r);
  ASSERT_FALSE(coded.packets.empty()) << name << ": the encoder refused the row's settings";
  std::string trouble;
  row_fields got = decoded_fields(coded.packets, r.width, r.height,
                                  static_cast<uint32_t>(r.threads), 2 * row_index(r), 2, trouble);
  got["packets"] = stream_hash(coded.packets);
  got["recon"] = coded.recon;
  check_row(name, got, trouble);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamIdentity, ::testing::ValuesIn(identity_rows),
                         [](const ::testing::TestParamInfo<identity_row>& info) {
                           return row_name(info.param);
                         });

class StreamIdentityDamage : public ::testing::TestWithParam<damage_row> {};

TEST_P(StreamIdentityDamage, Row) {
  const damage_row& d = GetParam();
  const identity_row& r = identity_rows[d.base];
  const encoded_row coded = encode_row(r);
  ASSERT_GT(coded.packets.size(), static_cast<size_t>(d.packet)) << damage_row_name(d);
  const packet_list packets = damaged_stream(coded.packets, d);
  std::string trouble;
  row_fields got = decoded_fields(packets, r.width, r.height, static_cast<uint32_t>(r.threads),
                                  0, 0, trouble);
  got["packets"] = stream_hash(packets);
  check_row(damage_row_name(d), got, trouble);
}

INSTANTIATE_TEST_SUITE_P(Table, StreamIdentityDamage, ::testing::ValuesIn(damage_rows),
                         [](const ::testing::TestParamInfo<damage_row>& info) {
                           return damage_row_name(info.param);
                         });

// Nothing that a frame reads may depend on what the caller's handle block
// and work memory held before set-up: blocks full of a pattern encode as
// zeroed ones. Besides key-only and default encodes, key frames then
// predicted ones: the first predicted picture zeroes what set-up left for it,
// and predicted pictures after a later key frame start from contexts that
// key frame left to them.
TEST(StreamIdentityTable, DirtyWorkMemoryEncodesAsAZeroedOne) {
  for (const char* roads : {"", "KKPPKPP"}) {
    for (const bool key_only : {true, false}) {
      if (*roads && key_only) continue;
      for (const int32_t threads : {1, 3, 8}) {
        const identity_row r{352, 288, false, key_only, 1, threads, 2, 8, 3};
        SCOPED_TRACE(row_name(r) + " " + roads);
        const char* schedule = *roads ? roads : nullptr;
        const encoded_row zeroed = encode_row(r, 0, schedule);
        ASSERT_FALSE(zeroed.packets.empty());
        for (size_t k = 0; schedule && k < zeroed.packets.size(); ++k)
          EXPECT_EQ((zeroed.packets[k][0] & flags_key) != 0, schedule[k] == 'K') << k;
        const encoded_row dirty = encode_row(r, 0xA5, schedule);
        EXPECT_EQ(stream_hash(dirty.packets), stream_hash(zeroed.packets));
        EXPECT_EQ(dirty.recon, zeroed.recon);
      }
    }
  }
}

// The table holds exactly the rows above (a regeneration drops the others).
TEST(StreamIdentityTable, HoldsExactlyTheRows) {
  if (regenerating()) write_table("", {});
  std::map<std::string, row_fields> table = read_table();
  for (const std::string& row : table_order()) table.erase(row);
  std::string extra;
  for (const auto& entry : table) extra += " " + entry.first;
  EXPECT_TRUE(extra.empty()) << table_path << " holds rows that nothing makes:" << extra << "\n"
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
