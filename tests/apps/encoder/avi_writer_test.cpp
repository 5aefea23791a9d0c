// Every file the writer produces here is walked chunk by chunk: each chunk
// inside its parent, every size, count and duration field, and every index
// entry pointing at a "00dc" chunk of the recorded size, in file order. The
// walk also checks the rules that place the switch, the AVIX rollovers and
// the block starts, so the cases only name what they are about.
#include "encoder/avi_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "mem_file.h"

namespace vuk {
namespace {

using file_test::mem_access;
using file_test::mem_file;
using bytes = std::vector<uint8_t>;

constexpr avi_stream_format test_format = {64, 48, 30000, 1001};

// ---------------------------------------------------------------- scenarios

struct scenario {
  const char* name;
  uint32_t frames;  // frames offered to the writer
  uint32_t (*size_of)(uint32_t frame);
  uint32_t key_every;
  avi_limits limits;
};

uint32_t size_1000(uint32_t) { return 1000; }
uint32_t size_50(uint32_t) { return 50; }
uint32_t size_200000(uint32_t) { return 200000; }
uint32_t mixed_sizes(uint32_t i) { return i * 13 % 50 + 1; }  // odd and even
uint32_t tiny_sizes(uint32_t i) { return i % 5; }             // empty packets too
uint32_t wide_sizes(uint32_t i) { return i * 37 % 700 + 1; }

bool is_key(const scenario& s, uint32_t i) { return i % s.key_every == 0; }

// Packet bytes of frame i: never the start of a fourcc, so an index entry
// that points into packet data cannot pass for a chunk header.
void fill_packet(bytes& p, uint32_t i, uint32_t size) {
  p.resize(size);
  for (uint32_t j = 0; j < size; ++j) p[j] = static_cast<uint8_t>(0x80 | (i * 131 + j * 29 + 7));
}

avi_limits limits_with(void (*change)(avi_limits&)) {
  avi_limits l = avi_default_limits;
  change(l);
  return l;
}

// Results of every call of one run: open, each frame, close.
struct run_result {
  int open = 0;
  std::vector<int> frames;
  int close = 0;
  uint32_t written() const {
    uint32_t n = 0;
    for (int r : frames) n += r == avi_written;
    return n;
  }
};

// Offers every frame of the scenario (also after a refusal, to see what the
// writer answers then) and closes. The file's log tags open with call 0,
// frame i with i + 1 and close with frames + 1.
run_result run_scenario(mem_file& out, const scenario& s) {
  run_result r;
  avi_writer w;
  bytes p;
  out.call = 0;
  r.open = avi_writer_open(w, out.stream, test_format, s.limits);
  for (uint32_t i = 0; i < s.frames; ++i) {
    out.call = static_cast<int>(i) + 1;
    fill_packet(p, i, s.size_of(i));
    r.frames.push_back(avi_writer_write_frame(w, p.data(), p.size(), is_key(s, i)));
  }
  out.call = static_cast<int>(s.frames) + 1;
  r.close = avi_writer_close(w);
  return r;
}

// ------------------------------------------------------------- the walker

struct frame_ref {
  uint64_t data_at;
  uint32_t size;
  bool key;
};

struct parsed_avi {
  bool opendml = false;
  uint32_t riffs = 0;
  uint32_t first_riff_frames = 0;
  std::vector<frame_ref> chunks;   // every "00dc" chunk in file order (key unknown)
  std::vector<frame_ref> indexed;  // every frame as the index gives it
  std::vector<uint32_t> blocks;    // entries of each ix00 block
  std::vector<uint32_t> idx1_offsets;
};

struct chunk {
  std::string code;
  uint64_t at;  // chunk header
  uint32_t size;
  uint64_t data() const { return at + 8; }
  uint64_t end() const { return at + 8 + size + (size & 1); }
};

// Bounds-checked little-endian reads: a field outside the file is a failure,
// never a read past the buffer.
struct file_view {
  const bytes& f;
  uint64_t get(uint64_t at, int n) const {
    if (at + n > f.size()) {
      ADD_FAILURE() << "field at " << at << " lies past the end of the file";
      return 0;
    }
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | f[at + i];
    return v;
  }
  uint32_t u16(uint64_t at) const { return static_cast<uint32_t>(get(at, 2)); }
  uint32_t u32(uint64_t at) const { return static_cast<uint32_t>(get(at, 4)); }
  uint64_t u64(uint64_t at) const { return get(at, 8); }
  std::string code(uint64_t at) const {
    if (at + 4 > f.size()) return "????";
    return std::string(f.begin() + at, f.begin() + at + 4);
  }
  bool zero(uint64_t at, uint64_t n) const {
    for (uint64_t i = 0; i < n; ++i)
      if (get(at + i, 1) != 0) return false;
    return true;
  }
  // The chunks between begin and end, each inside that range, the last one
  // ending exactly at end; pad bytes are zero.
  std::vector<chunk> chunks(uint64_t begin, uint64_t end) const {
    std::vector<chunk> out;
    uint64_t p = begin;
    while (p < end) {
      if (p + 8 > end) {
        ADD_FAILURE() << "chunk head at " << p << " crosses its parent's end " << end;
        return out;
      }
      const chunk c{code(p), p, u32(p + 4)};
      if (c.end() > end) {
        ADD_FAILURE() << c.code << " at " << p << " of size " << c.size << " ends past " << end;
        return out;
      }
      if (c.size & 1) {
        EXPECT_EQ(get(c.data() + c.size, 1), 0u) << "pad byte after " << p;
      }
      out.push_back(c);
      p = c.end();
    }
    return out;
  }
  std::vector<chunk> list(const chunk& c, const char* type) const {
    EXPECT_TRUE(c.code == "RIFF" || c.code == "LIST") << c.code << " at " << c.at;
    EXPECT_GE(c.size, 4u);
    EXPECT_EQ(code(c.data()), type) << "list at " << c.at;
    return chunks(c.data() + 4, c.data() + c.size);
  }
};

void expect_codes(const std::vector<chunk>& cs, std::vector<std::string> codes, const char* where) {
  std::vector<std::string> got;
  for (const chunk& c : cs) got.push_back(c.code);
  EXPECT_EQ(got, codes) << where;
}

void check_header_list(const file_view& v, const chunk& hdrl, const parsed_avi& r,
                       const avi_stream_format& fmt, bool& opendml, uint64_t& super_at) {
  EXPECT_EQ(hdrl.at, 12u);
  EXPECT_EQ(hdrl.size, 4076u);
  const auto parts = v.list(hdrl, "hdrl");
  expect_codes(parts, {"avih", "LIST", "LIST"}, "hdrl");
  if (parts.size() != 3) return;
  const uint64_t a = parts[0].data();
  const uint64_t area = uint64_t{fmt.width} * fmt.height;
  EXPECT_EQ(parts[0].size, 56u);
  EXPECT_EQ(v.u32(a), uint64_t{fmt.rate_den} * 1000000 / fmt.rate_num);
  EXPECT_EQ(v.u32(a + 4), area * fmt.rate_num / fmt.rate_den);
  EXPECT_EQ(v.u32(a + 8), 0u);
  EXPECT_EQ(v.u32(a + 12), 0x10u);
  EXPECT_EQ(v.u32(a + 16), r.first_riff_frames) << "avih total frames";
  EXPECT_EQ(v.u32(a + 20), 0u);
  EXPECT_EQ(v.u32(a + 24), 1u);
  EXPECT_EQ(v.u32(a + 28), 0u);
  EXPECT_EQ(v.u32(a + 32), fmt.width);
  EXPECT_EQ(v.u32(a + 36), fmt.height);
  EXPECT_TRUE(v.zero(a + 40, 16));

  const auto strl = v.list(parts[1], "strl");
  expect_codes(strl, {"strh", "strf", strl.size() == 3 ? strl[2].code : "?"}, "strl");
  if (strl.size() != 3) return;
  const uint64_t s = strl[0].data();
  EXPECT_EQ(strl[0].size, 56u);
  EXPECT_EQ(v.code(s), "vids");
  EXPECT_EQ(v.code(s + 4), "vuk1");
  EXPECT_TRUE(v.zero(s + 8, 12));  // flags, priority, language, initial frames
  EXPECT_EQ(v.u32(s + 20), fmt.rate_den);
  EXPECT_EQ(v.u32(s + 24), fmt.rate_num);
  EXPECT_EQ(v.u32(s + 28), 0u);
  EXPECT_EQ(v.u32(s + 32), r.chunks.size()) << "strh length";
  EXPECT_EQ(v.u32(s + 36), 2 * area);
  EXPECT_EQ(v.u32(s + 40), 10000u);
  EXPECT_EQ(v.u32(s + 44), 0u);
  EXPECT_EQ(v.u64(s + 48), uint64_t{fmt.height} << 48 | uint64_t{fmt.width} << 32);
  const uint64_t b = strl[1].data();
  EXPECT_EQ(strl[1].size, 40u);
  EXPECT_EQ(v.u32(b), 40u);
  EXPECT_EQ(v.u32(b + 4), fmt.width);
  EXPECT_EQ(v.u32(b + 8), fmt.height);
  EXPECT_EQ(v.u16(b + 12), 1u);
  EXPECT_EQ(v.u16(b + 14), 0u);
  EXPECT_EQ(v.code(b + 16), "VUK1");
  EXPECT_EQ(v.u32(b + 20), 3 * area);
  EXPECT_TRUE(v.zero(b + 24, 16));
  EXPECT_EQ(strl[2].size, 3800u);
  opendml = strl[2].code == "indx";
  if (!opendml) {
    EXPECT_EQ(strl[2].code, "JUNK");
    EXPECT_TRUE(v.zero(strl[2].data(), 3800));
  }
  super_at = strl[2].data();

  const auto odml = v.list(parts[2], "odml");
  expect_codes(odml, {"dmlh"}, "odml");
  if (odml.size() != 1) return;
  EXPECT_EQ(odml[0].size, 56u);
  EXPECT_EQ(v.u32(odml[0].data()), r.chunks.size()) << "dmlh total frames";
  EXPECT_TRUE(v.zero(odml[0].data() + 4, 52));
}

// The index entries of one RIFF's idx1: each points at the chunk of the same
// position, offsets counted from the "movi" fourcc.
void check_idx1(const file_view& v, const chunk& idx1, uint64_t movi_code, parsed_avi& r) {
  EXPECT_EQ(idx1.size, 16 * r.first_riff_frames) << "idx1 entries";
  const uint32_t n = std::min<uint32_t>(idx1.size / 16, r.first_riff_frames);
  for (uint32_t i = 0; i < n; ++i) {
    const uint64_t e = idx1.data() + 16 * uint64_t{i};
    const uint32_t flags = v.u32(e + 4);
    EXPECT_EQ(v.code(e), "00dc");
    EXPECT_TRUE(flags == 0 || flags == 0x10) << flags;
    EXPECT_EQ(movi_code + v.u32(e + 8), r.chunks[i].data_at - 8) << "idx1 entry " << i;
    EXPECT_EQ(v.u32(e + 12), r.chunks[i].size) << "idx1 entry " << i;
    r.idx1_offsets.push_back(v.u32(e + 8));
    const frame_ref f{movi_code + v.u32(e + 8) + 8, v.u32(e + 12), flags == 0x10};
    if (!r.opendml) {
      r.indexed.push_back(f);
    } else if (i < r.indexed.size()) {
      EXPECT_EQ(r.indexed[i].key, f.key) << "idx1 and ix00 disagree on frame " << i;
    }
  }
}

// The super index and every ix00 block it names.
void check_super_index(const file_view& v, uint64_t s, const std::vector<chunk>& ix00s,
                       const avi_limits& lim, parsed_avi& r) {
  EXPECT_EQ(v.u16(s), 4u);
  EXPECT_EQ(v.get(s + 2, 1), 0u);
  EXPECT_EQ(v.get(s + 3, 1), 0u);
  const uint32_t n = v.u32(s + 4);
  EXPECT_EQ(v.code(s + 8), "00dc");
  EXPECT_TRUE(v.zero(s + 12, 12));
  EXPECT_GE(n, 1u);
  EXPECT_LE(n, lim.super_entries);
  EXPECT_EQ(n, ix00s.size()) << "every ix00 chunk named once";
  EXPECT_TRUE(v.zero(s + 24 + 16 * uint64_t{n}, 16 * (236 - uint64_t{std::min(n, 236u)})));
  uint64_t prev_base = 0;
  for (uint32_t i = 0; i < std::min<size_t>(n, ix00s.size()); ++i) {
    const uint64_t e = s + 24 + 16 * uint64_t{i};
    const chunk& c = ix00s[i];
    EXPECT_EQ(v.u64(e), c.at) << "super entry " << i;
    EXPECT_EQ(v.u32(e + 8), c.size + 8u);
    const uint64_t x = c.data();
    const uint32_t used = v.u32(x + 4);
    const uint64_t base = v.u64(x + 12);
    EXPECT_EQ(v.u32(e + 12), used) << "duration of block " << i;
    EXPECT_EQ(v.u16(x), 2u);
    EXPECT_EQ(v.get(x + 2, 1), 0u);
    EXPECT_EQ(v.get(x + 3, 1), 1u);
    EXPECT_EQ(v.code(x + 8), "00dc");
    EXPECT_EQ(v.u32(x + 20), 0u);
    EXPECT_EQ(c.size, 24 + 8 * uint64_t{used});
    EXPECT_GE(used, 1u);
    EXPECT_LE(used, lim.block_entries);
    // A block ends early only when the next chunk's data lie a span or more
    // past its base.
    if (i > 0 && r.blocks.back() < lim.block_entries) {
      EXPECT_GE(base - prev_base, lim.block_span) << "block " << i << " started early";
    }
    for (uint32_t k = 0; k < std::min<uint64_t>(used, c.size / 8); ++k) {
      const uint32_t off = v.u32(x + 24 + 8 * uint64_t{k});
      const uint32_t size = v.u32(x + 28 + 8 * uint64_t{k});
      if (k == 0) {
        EXPECT_EQ(off, 0u) << "the base is the first chunk's data";
      }
      EXPECT_LT(off, lim.block_span);
      r.indexed.push_back({base + off, size & 0x7FFFFFFF, (size >> 31) == 0});
    }
    r.blocks.push_back(used);
    prev_base = base;
  }
}

// The switch rule: the first RIFF's estimate after n frames.
bool switch_due(const parsed_avi& r, uint32_t n, const avi_limits& lim) {
  if (n == 0) return false;
  const frame_ref& last = r.chunks[n - 1];
  const uint64_t chunk_offset = last.data_at + last.size - 4104;
  return n > lim.plain_frames || 4108 + chunk_offset + 16 * uint64_t{n} > lim.plain_bytes;
}

parsed_avi walk_avi(const bytes& f, const avi_limits& lim, bool switched_by_rule = true,
                    const avi_stream_format& fmt = test_format) {
  parsed_avi r;
  const file_view v{f};
  const auto riffs = v.chunks(0, f.size());
  r.riffs = static_cast<uint32_t>(riffs.size());
  EXPECT_GE(r.riffs, 1u);
  if (riffs.empty()) return r;

  // Chunks of every movi list, and the fixed chunks of the first RIFF.
  std::vector<chunk> ix00s;
  std::vector<uint32_t> riff_frames;
  std::vector<uint64_t> riff_ends;  // end of each RIFF's last chunk
  chunk hdrl{}, idx1{};
  uint64_t first_movi_code = 0;
  for (size_t i = 0; i < riffs.size(); ++i) {
    const chunk& riff = riffs[i];
    EXPECT_EQ(riff.code, "RIFF");
    const auto parts = v.list(riff, i == 0 ? "AVI " : "AVIX");
    std::vector<std::string> expected = {"LIST"};
    if (i == 0) expected = {"LIST", "LIST", "idx1"};
    expect_codes(parts, expected, i == 0 ? "first RIFF" : "AVIX RIFF");
    if (parts.size() != expected.size()) return r;
    const chunk& movi = parts[i == 0 ? 1 : 0];
    if (i == 0) {
      hdrl = parts[0];
      idx1 = parts[2];
      first_movi_code = movi.data();
      EXPECT_EQ(movi.at, 4096u);
    } else {
      EXPECT_EQ(movi.at, riff.at + 12);
    }
    uint32_t frames = 0;
    for (const chunk& c : v.list(movi, "movi")) {
      if (c.code == "00dc") {
        EXPECT_TRUE(ix00s.empty()) << "a frame after the index blocks at " << c.at;
        r.chunks.push_back({c.data(), c.size, false});
        ++frames;
      } else if (c.code == "ix00") {
        EXPECT_EQ(i + 1, riffs.size()) << "ix00 outside the last movi list";
        ix00s.push_back(c);
      } else {
        ADD_FAILURE() << "unexpected chunk " << c.code << " at " << c.at;
      }
    }
    riff_frames.push_back(frames);
    riff_ends.push_back(riff.end());
  }
  r.first_riff_frames = riff_frames[0];

  uint64_t super_at = 0;
  check_header_list(v, hdrl, r, fmt, r.opendml, super_at);
  EXPECT_EQ(r.opendml, r.riffs > 1) << "AVIX RIFFs exactly in OpenDML files";
  if (r.opendml) check_super_index(v, super_at, ix00s, lim, r);
  check_idx1(v, idx1, first_movi_code, r);

  EXPECT_EQ(r.indexed.size(), r.chunks.size()) << "index durations against the chunks";
  for (size_t i = 0; i < std::min(r.indexed.size(), r.chunks.size()); ++i) {
    EXPECT_EQ(r.indexed[i].data_at, r.chunks[i].data_at) << "frame " << i;
    EXPECT_EQ(r.indexed[i].size, r.chunks[i].size) << "frame " << i;
  }

  const uint32_t n0 = r.first_riff_frames;
  if (!r.opendml) {
    EXPECT_FALSE(switch_due(r, n0, lim)) << "a plain file past the switch";
  } else if (switched_by_rule) {
    EXPECT_TRUE(switch_due(r, n0, lim)) << "switch without cause";
    EXPECT_FALSE(n0 > 0 && switch_due(r, n0 - 1, lim)) << "switch one frame late";
  }
  // Rollovers: an AVIX RIFF ends at the first frame that takes it past the
  // limit; the last one never passes it with a frame.
  uint32_t first = n0;
  for (size_t i = 1; i < riffs.size(); ++i) {
    const uint32_t k = riff_frames[i];
    const uint64_t start = riffs[i].at;
    if (k > 0) {
      const frame_ref& last = r.chunks[first + k - 1];
      const uint64_t after_last = last.data_at + last.size + (last.size & 1) - start;
      EXPECT_EQ(after_last > lim.avix_bytes, i + 1 < riffs.size()) << "AVIX RIFF " << i;
      if (k > 1) {
        const frame_ref& prev = r.chunks[first + k - 2];
        EXPECT_LE(prev.data_at + prev.size + (prev.size & 1) - start, lim.avix_bytes)
            << "AVIX RIFF " << i << " rolled over late";
      }
    } else {
      EXPECT_EQ(i + 1, riffs.size()) << "an AVIX RIFF without frames before the last";
    }
    first += k;
  }
  EXPECT_EQ(riff_ends.back(), f.size());
  return r;
}

// Frame data and key flags against what the scenario wrote.
void check_frames(const bytes& f, const parsed_avi& r, const scenario& s, uint32_t written) {
  ASSERT_EQ(r.indexed.size(), written);
  bytes p;
  for (uint32_t i = 0; i < written; ++i) {
    const frame_ref& x = r.indexed[i];
    fill_packet(p, i, s.size_of(i));
    ASSERT_EQ(x.size, p.size()) << "frame " << i;
    ASSERT_LE(x.data_at + x.size, f.size());
    EXPECT_TRUE(std::equal(p.begin(), p.end(), f.begin() + x.data_at)) << "frame " << i;
    EXPECT_EQ(x.key, is_key(s, i)) << "frame " << i;
  }
}

// ------------------------------------------------------------ layouts

constexpr uint32_t any = ~0u;

struct layout_case {
  scenario s;
  uint32_t written;  // frames in the file; fewer than offered: the super index filled up
  bool opendml;
  uint32_t first_riff;  // frames in the first RIFF
  uint32_t riffs;       // RIFFs, AVIX included
  uint32_t blocks;      // ix00 blocks (0 in a plain file)
};

void lower_blocks_16(avi_limits& l) { l.block_entries = 16; }
void lower_span_4032(avi_limits& l) { l.block_span = 4032; }
void lower_span_4033(avi_limits& l) { l.block_span = 4033; }
void lower_avix(avi_limits& l) { l.avix_bytes = 10000; }
void lower_plain_bytes(avi_limits& l) { l.plain_bytes = 5000; }
void lower_plain_frames(avi_limits& l) { l.plain_frames = 0; }
void lower_super(avi_limits& l) {
  l.block_entries = 50;
  l.super_entries = 3;
}
void lower_super_plain(avi_limits& l) {
  l.block_entries = 40;
  l.super_entries = 1;
}
void lower_super_span(avi_limits& l) {
  l.block_span = 3000;
  l.super_entries = 2;
}
void lower_all(avi_limits& l) {
  l.plain_frames = 5;
  l.avix_bytes = 3000;
  l.block_entries = 7;
  l.block_span = 2500;
}

// span_4032: chunk data lie 1008 bytes apart, so the fifth lies exactly a
// span past the base and starts a block; with 4033 (span_4033) it still
// fits. The switch puts idx1 and the AVIX header between frames 100 and 101,
// so the block of frame 100 holds 3 frames: 25 + 1 + 25 and 20 + 1 + 20 blocks.
const std::vector<layout_case>& layout_cases() {
  const avi_limits d = avi_default_limits;
  // clang-format off
  static const std::vector<layout_case> cases = {
      // name, offered, sizes, key every, limits;     written, OpenDML, first RIFF, RIFFs, blocks
      {{"plain_100x1000", 100, size_1000, 25, d},                                100, false, 100, 1, 0},
      {{"switch_at_101", 101, size_1000, 25, d},                                 101, true, 101, 2, 1},
      {{"plain_mixed_sizes", 40, mixed_sizes, 3, d},                             40, false, 40, 1, 0},
      {{"opendml_mixed_sizes", 300, mixed_sizes, 7, d},                          300, true, 101, 2, 1},
      {{"empty_packets", 130, tiny_sizes, 4, d},                                 130, true, 101, 2, 1},
      {{"switch_at_15mb", 100, size_200000, 10, d},                              100, true, 79, 2, 1},
      {{"opendml_8192", 8192, tiny_sizes, 50, d},                                8192, true, 101, 2, 1},
      {{"opendml_8193", 8193, tiny_sizes, 50, d},                                8193, true, 101, 2, 2},
      {{"blocks_of_16", 200, size_50, 9, limits_with(lower_blocks_16)},          200, true, 101, 2, 13},
      {{"span_4032", 200, size_1000, 6, limits_with(lower_span_4032)},           200, true, 101, 2, 51},
      {{"span_4033", 200, size_1000, 6, limits_with(lower_span_4033)},           200, true, 101, 2, 41},
      {{"avix_rollovers", 300, size_1000, 5, limits_with(lower_avix)},           300, true, 101, 21, 1},
      {{"avix_last_empty", 301, size_1000, 5, limits_with(lower_avix)},          301, true, 101, 22, 1},
      {{"switch_by_bytes", 20, size_1000, 2, limits_with(lower_plain_bytes)},    20, true, 1, 2, 1},
      {{"switch_after_first", 5, size_1000, 2, limits_with(lower_plain_frames)}, 5, true, 1, 2, 1},
      {{"super_index_full", 200, size_1000, 4, limits_with(lower_super)},        150, true, 101, 2, 3},
      {{"super_full_plain", 60, size_1000, 4, limits_with(lower_super_plain)},   40, false, 40, 1, 0},
      {{"super_full_by_span", 20, size_1000, 4, limits_with(lower_super_span)},  6, false, 6, 1, 0},
      {{"all_lowered", 400, wide_sizes, 5, limits_with(lower_all)},              400, true, 6, any, any},
  };
  // clang-format on
  return cases;
}

TEST(AviWriter, Layouts) {
  for (const layout_case& c : layout_cases()) {
    SCOPED_TRACE(c.s.name);
    mem_file out(true);
    const run_result r = run_scenario(out, c.s);
    EXPECT_EQ(r.open, 1);
    EXPECT_EQ(r.close, avi_written);
    EXPECT_EQ(r.written(), c.written);
    for (uint32_t i = 0; i < c.s.frames; ++i) {
      // Once full, every later frame is refused the same way.
      EXPECT_EQ(r.frames[i], i < c.written ? avi_written : avi_file_full) << "frame " << i;
    }
    const parsed_avi p = walk_avi(out.bytes, c.s.limits);
    EXPECT_EQ(p.opendml, c.opendml);
    EXPECT_EQ(p.first_riff_frames, c.first_riff);
    if (c.riffs != any) {
      EXPECT_EQ(p.riffs, c.riffs);
    }
    if (c.blocks != any) {
      EXPECT_EQ(p.blocks.size(), c.blocks);
    }
    check_frames(out.bytes, p, c.s, c.written);
  }
}

TEST(AviWriter, PlainFileOfOneHundredFrames) {
  mem_file out(true);
  const scenario s = layout_cases()[0].s;
  run_scenario(out, s);
  EXPECT_EQ(out.bytes.size(), 4108u + 100 * 1008 + 8 + 1600);
  const file_view v{out.bytes};
  EXPECT_EQ(v.u32(4), out.bytes.size() - 8);
  const parsed_avi p = walk_avi(out.bytes, s.limits);
  ASSERT_EQ(p.idx1_offsets.size(), 100u);
  for (uint32_t i = 0; i < 100; ++i) EXPECT_EQ(p.idx1_offsets[i], 4 + 1008 * i);
}

TEST(AviWriter, BlocksOf8192) {
  for (const layout_case& c : layout_cases()) {
    const std::string name = c.s.name;
    if (name != "opendml_8192" && name != "opendml_8193") continue;
    SCOPED_TRACE(name);
    mem_file out(true);
    run_scenario(out, c.s);
    const parsed_avi p = walk_avi(out.bytes, c.s.limits);
    const std::vector<uint32_t> expected =
        name == "opendml_8192" ? std::vector<uint32_t>{8192} : std::vector<uint32_t>{8192, 1};
    EXPECT_EQ(p.blocks, expected);
    // A full block is a 65,560-byte chunk, 65,568 with its header.
    const file_view v{out.bytes};
    EXPECT_EQ(v.u32(244 + 8), 65568u);
    EXPECT_EQ(v.u32(244 + 12), 8192u);
  }
}

// Offsets of the header image, byte for byte, in a plain file of 3 frames
// and after the switch at 101 frames.
TEST(AviWriter, HeaderImage) {
  struct field {
    uint32_t at, bytes;
    uint64_t value;
  };
  auto code = [](const char* c) {
    return uint64_t{uint8_t(c[0])} | uint64_t{uint8_t(c[1])} << 8 | uint64_t{uint8_t(c[2])} << 16 |
           uint64_t{uint8_t(c[3])} << 24;
  };
  // clang-format off
  const std::vector<field> common = {
      {0, 4, code("RIFF")},    {8, 4, code("AVI ")},    {12, 4, code("LIST")},   {16, 4, 4076},
      {20, 4, code("hdrl")},   {24, 4, code("avih")},   {28, 4, 56},             {32, 4, 33366},
      {36, 4, 92067},          {40, 4, 0},              {44, 4, 0x10},           {52, 4, 0},
      {56, 4, 1},              {60, 4, 0},              {64, 4, 64},             {68, 4, 48},
      {72, 8, 0},              {80, 8, 0},              {88, 4, code("LIST")},   {92, 4, 3924},
      {96, 4, code("strl")},   {100, 4, code("strh")},  {104, 4, 56},            {108, 4, code("vids")},
      {112, 4, code("vuk1")},  {116, 4, 0},             {120, 4, 0},             {124, 4, 0},
      {128, 4, 1001},          {132, 4, 30000},         {136, 4, 0},             {144, 4, 6144},
      {148, 4, 10000},         {152, 4, 0},             {156, 2, 0},             {158, 2, 0},
      {160, 2, 64},            {162, 2, 48},            {164, 4, code("strf")},  {168, 4, 40},
      {172, 4, 40},            {176, 4, 64},            {180, 4, 48},            {184, 2, 1},
      {186, 2, 0},             {188, 4, code("VUK1")},  {192, 4, 9216},          {196, 8, 0},
      {204, 8, 0},             {216, 4, 3800},          {4020, 4, code("LIST")}, {4024, 4, 68},
      {4028, 4, code("odml")}, {4032, 4, code("dmlh")}, {4036, 4, 56},           {4044, 8, 0},
      {4088, 8, 0},            {4096, 4, code("LIST")}, {4104, 4, code("movi")},
  };
  // 3 frames of 1000 bytes: chunk offset 4 + 3 x 1008 = 3028.
  const std::vector<field> plain = {
      {4, 4, 4104 + 3028 + 48}, {48, 4, 3},   {140, 4, 3},  {212, 4, code("JUNK")},
      {220, 8, 0},              {4016, 4, 0}, {4040, 4, 3}, {4100, 4, 3028},
  };
  // 101 frames: chunk offset 101812, idx1 of 1616 bytes; the first AVIX
  // RIFF follows at 107540 and its ix00 block of 101 entries after its header.
  const std::vector<field> opendml = {
      {4, 4, 4104 + 101812 + 1616}, {48, 4, 101},           {140, 4, 101},   {212, 4, code("indx")},
      {220, 2, 4},                  {222, 2, 0},             {224, 4, 1},     {228, 4, code("00dc")},
      {232, 8, 0},                  {240, 4, 0},             {244, 8, 107540 + 24},
      {252, 4, 32 + 8 * 101},       {256, 4, 101},           {260, 8, 0},     {4012, 8, 0},
      {4040, 4, 101},               {4100, 4, 101812},
  };
  // clang-format on
  struct file_case {
    uint32_t frames;
    const std::vector<field>* fields;
  };
  for (const file_case& fc : {file_case{3, &plain}, file_case{101, &opendml}}) {
    SCOPED_TRACE(fc.frames);
    mem_file out(true);
    run_scenario(out, {"header", fc.frames, size_1000, 1, avi_default_limits});
    const file_view v{out.bytes};
    for (const auto* set : {&common, fc.fields})
      for (const field& f : *set) EXPECT_EQ(v.get(f.at, f.bytes), f.value) << "offset " << f.at;
  }
}

TEST(AviWriter, RefusedPacketLeavesTheFileIntact) {
  mem_file out(true);
  avi_writer w;
  ASSERT_EQ(avi_writer_open(w, out.stream, test_format), 1);
  bytes p;
  const scenario s = {"refused", 5, size_50, 2, avi_default_limits};
  for (uint32_t i = 0; i < 5; ++i) {
    if (i == 3) {
      // Never read: refused on its size alone.
      EXPECT_EQ(avi_writer_write_frame(w, p.data(), 0x80000000u, 1), avi_packet_too_large);
    }
    fill_packet(p, i, 50);
    EXPECT_EQ(avi_writer_write_frame(w, p.data(), p.size(), is_key(s, i)), avi_written);
  }
  ASSERT_EQ(avi_writer_close(w), avi_written);
  const parsed_avi r = walk_avi(out.bytes, s.limits);
  check_frames(out.bytes, r, s, 5);
}

// The switch on demand, before the limits ask for it; a second call changes nothing.
TEST(AviWriter, EarlySwitch) {
  mem_file out(true);
  avi_writer w;
  ASSERT_EQ(avi_writer_open(w, out.stream, test_format), 1);
  const scenario s = {"early", 9, mixed_sizes, 2, avi_default_limits};
  bytes p;
  for (uint32_t i = 0; i < s.frames; ++i) {
    if (i == 3 || i == 4) {
      EXPECT_EQ(avi_writer_begin_avix(w), avi_written);
    }
    fill_packet(p, i, s.size_of(i));
    EXPECT_EQ(avi_writer_write_frame(w, p.data(), p.size(), is_key(s, i)), avi_written);
  }
  ASSERT_EQ(avi_writer_close(w), avi_written);
  const parsed_avi r = walk_avi(out.bytes, s.limits, false);
  EXPECT_TRUE(r.opendml);
  EXPECT_EQ(r.first_riff_frames, 3u);
  EXPECT_EQ(r.riffs, 2u);
  check_frames(out.bytes, r, s, s.frames);
}

TEST(AviWriter, RefusesBadArguments) {
  struct row {
    const char* name;
    avi_stream_format format;
    avi_limits limits;
  };
  const avi_stream_format f = test_format;
  const row rows[] = {
      {"rate 0", {64, 48, 0, 1}, avi_default_limits},
      {"scale 0", {64, 48, 25, 0}, avi_default_limits},
      {"plain frames", f, limits_with([](avi_limits& l) { l.plain_frames = 101; })},
      {"plain bytes", f, limits_with([](avi_limits& l) { l.plain_bytes = 0xF00001; })},
      {"avix bytes", f, limits_with([](avi_limits& l) { l.avix_bytes = 0x7F000001; })},
      {"block entries 0", f, limits_with([](avi_limits& l) { l.block_entries = 0; })},
      {"block entries", f, limits_with([](avi_limits& l) { l.block_entries = 8193; })},
      {"super entries 0", f, limits_with([](avi_limits& l) { l.super_entries = 0; })},
      {"super entries", f, limits_with([](avi_limits& l) { l.super_entries = 237; })},
      {"span 0", f, limits_with([](avi_limits& l) { l.block_span = 0; })},
      {"span", f, limits_with([](avi_limits& l) { l.block_span = (1ull << 32) + 1; })},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    mem_file out(false);
    avi_writer w;
    EXPECT_EQ(avi_writer_open(w, out.stream, r.format, r.limits), 0);
    EXPECT_TRUE(out.log.empty()) << "nothing touched";
    const uint8_t b = 0;
    EXPECT_EQ(avi_writer_write_frame(w, &b, 1, 1), avi_write_failed);
    EXPECT_EQ(avi_writer_close(w), avi_write_failed);
  }
  avi_writer w;
  EXPECT_EQ(avi_writer_open(w, nullptr, test_format), 0);
}

TEST(AviWriter, NothingAfterClose) {
  mem_file out(false);
  avi_writer w;
  ASSERT_EQ(avi_writer_open(w, out.stream, test_format), 1);
  ASSERT_EQ(avi_writer_close(w), avi_written);
  const size_t accesses = out.log.size();
  const uint8_t b = 0;
  EXPECT_EQ(avi_writer_write_frame(w, &b, 1, 1), avi_write_failed);
  EXPECT_EQ(avi_writer_begin_avix(w), avi_write_failed);
  EXPECT_EQ(avi_writer_close(w), avi_write_failed);
  EXPECT_EQ(out.log.size(), accesses);
}

// ------------------------------------------------------- checked writes

// Switch after 3 frames, AVIX RIFFs of about 300 bytes, blocks of 4 entries:
// every kind of write and seek within about 10 KB.
const scenario failure_scenario = {"failures", 30, mixed_sizes, 4, limits_with([](avi_limits& l) {
                                     l.plain_frames = 3;
                                     l.avix_bytes = 300;
                                     l.block_entries = 4;
                                   })};

// A run reports its failure: the call that failed and every later one answer
// failure, and no call answers anything else before it.
void expect_failure_reported(const run_result& r, const std::string& what) {
  SCOPED_TRACE(what);
  bool failed = r.open == 0;
  for (int x : r.frames) {
    if (failed) {
      EXPECT_EQ(x, avi_write_failed);
    } else {
      EXPECT_TRUE(x == avi_written || x == avi_write_failed) << x;
      failed = x == avi_write_failed;
    }
  }
  EXPECT_EQ(r.close, avi_write_failed);
}

// The failure is reported by `call` (mem_file::call numbering), the call that
// made the failed access; every call before it succeeded.
void expect_reported_by(const run_result& r, int call, const std::string& what) {
  expect_failure_reported(r, what);
  SCOPED_TRACE(what);
  EXPECT_EQ(r.open, call == 0 ? 0 : 1);
  for (int k = 0; k < static_cast<int>(r.frames.size()); ++k) {
    if (k + 1 < call) {
      EXPECT_EQ(r.frames[k], avi_written) << "frame " << k;
    } else if (k + 1 == call) {
      EXPECT_EQ(r.frames[k], avi_write_failed) << "frame " << k;
    }
  }
}

uint64_t clean_run_bytes(bytes* file = nullptr, std::vector<mem_access>* log = nullptr,
                         bool buffered = false) {
  mem_file out(buffered);
  run_scenario(out, failure_scenario);
  if (file) *file = out.bytes;
  if (log) *log = out.log;
  return out.written;
}

TEST(AviWriterFailures, EveryWriteIsChecked) {
  bytes clean;
  const uint64_t total = clean_run_bytes(&clean);
  walk_avi(clean, failure_scenario.limits);
  ASSERT_GT(total, 2 * 4108u);
  for (uint64_t budget = 0; budget <= total; ++budget) {
    mem_file out(false);
    out.write_budget = budget;
    const run_result r = run_scenario(out, failure_scenario);
    if (budget < total) {
      expect_failure_reported(r, "writes from byte " + std::to_string(budget));
    } else {
      EXPECT_EQ(r.close, avi_written);
      EXPECT_EQ(out.bytes, clean);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

uint64_t last_seek(const std::vector<mem_access>& log) {
  uint64_t last = 0;
  for (const mem_access& a : log)
    if (a.seek) last = a.written_before;
  return last;
}

TEST(AviWriterFailures, EverySeekIsChecked) {
  bytes clean;
  std::vector<mem_access> log;
  const uint64_t total = clean_run_bytes(&clean, &log);
  const uint64_t last = last_seek(log);
  for (uint64_t budget = 0; budget <= total; ++budget) {
    mem_file out(false);
    out.seek_budget = budget;
    const run_result r = run_scenario(out, failure_scenario);
    if (budget <= last) {
      expect_failure_reported(r, "seeks from byte " + std::to_string(budget));
    } else {
      EXPECT_EQ(r.close, avi_written);
      EXPECT_EQ(out.bytes, clean);
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// Where each kind of access happens, found in the clean run's log; a
// failure there is reported by exactly the call that made the access.
TEST(AviWriterFailures, EachStageReportsInItsCall) {
  std::vector<mem_access> log;
  clean_run_bytes(nullptr, &log);
  const int close_call = static_cast<int>(failure_scenario.frames) + 1;
  struct stage {
    const char* name;
    bool seek;
    bool (*match)(const mem_access&, uint64_t file_end, int close_call);
  };
  const stage stages[] = {
      {"header image", false, [](const mem_access& a, uint64_t, int) { return a.call == 0; }},
      {"chunk", false, [](const mem_access& a, uint64_t, int) { return a.call == 2; }},
      {"idx1 at the switch", false,
       [](const mem_access& a, uint64_t, int c) {
         return a.call != c && a.length >= 4 && std::memcmp(a.head, "idx1", 4) == 0;
       }},
      {"AVIX header patched", false,
       [](const mem_access& a, uint64_t end, int c) {
         return a.call != c && a.length == 24 && a.offset < end &&
                std::memcmp(a.head, "RIFF", 4) == 0;
       }},
      // Frame 3 (call 4) makes the switch and writes the first AVIX header.
      {"AVIX header of a rollover", false,
       [](const mem_access& a, uint64_t end, int c) {
         return a.call > 4 && a.call != c && a.length == 24 && a.offset == end &&
                std::memcmp(a.head, "RIFF", 4) == 0;
       }},
      {"ix00 block", false,
       [](const mem_access& a, uint64_t, int) {
         return !a.seek && a.length >= 4 && std::memcmp(a.head, "ix00", 4) == 0;
       }},
      {"final AVIX sizes", false,
       [](const mem_access& a, uint64_t end, int c) {
         return a.call == c && a.length == 24 && a.offset < end;
       }},
      {"header rewrite", false,
       [](const mem_access& a, uint64_t, int c) { return a.call == c && a.offset == 0; }},
      {"seek at open", true, [](const mem_access& a, uint64_t, int) { return a.call == 0; }},
      {"seek of a rollover", true,
       [](const mem_access& a, uint64_t, int c) { return a.call != 0 && a.call != c; }},
      {"seek at close", true, [](const mem_access& a, uint64_t, int c) { return a.call == c; }},
  };
  for (const stage& st : stages) {
    SCOPED_TRACE(st.name);
    const mem_access* hit = nullptr;
    uint64_t file_end = 0;
    for (const mem_access& a : log) {
      if (a.seek == st.seek && st.match(a, file_end, close_call)) {
        hit = &a;
        break;
      }
      if (!a.seek) file_end = std::max<uint64_t>(file_end, a.offset + a.length);
    }
    ASSERT_NE(hit, nullptr) << "the clean run has no such access";
    mem_file out(false);
    if (st.seek) {
      out.seek_budget = hit->written_before;
    } else {
      out.write_budget = hit->written_before + std::min<uint64_t>(hit->length - 1, 3);
    }
    expect_reported_by(run_scenario(out, failure_scenario), hit->call, st.name);
  }
}

// Each write and each seek of the clean run failing alone: the call that
// made it reports the failure, every call before it succeeded.
TEST(AviWriterFailures, EachAccessReportsInItsCall) {
  std::vector<mem_access> log;
  clean_run_bytes(nullptr, &log);
  for (size_t i = 0; i < log.size(); ++i) {
    mem_file out(false);
    out.failing_access = i;
    expect_reported_by(run_scenario(out, failure_scenario), log[i].call,
                       (log[i].seek ? "seek " : "write ") + std::to_string(i));
    if (::testing::Test::HasFailure()) break;
  }
}

// A buffered stream holds a failed write back until a later flush; the
// failure still comes out, at the latest from close.
TEST(AviWriterFailures, BufferedStreamNeverReportsSuccess) {
  std::vector<mem_access> log;
  const uint64_t total = clean_run_bytes(nullptr, &log, true);
  const uint64_t last = last_seek(log);
  for (uint64_t budget = 0; budget < total; budget += 37) {
    for (int seek : {0, 1}) {
      if (seek && budget > last) continue;  // no seek comes after this budget
      mem_file out(true);
      (seek ? out.seek_budget : out.write_budget) = budget;
      const run_result r = run_scenario(out, failure_scenario);
      expect_failure_reported(r,
                              (seek ? "buffered seeks from byte " : "buffered writes from byte ") +
                                  std::to_string(budget));
    }
    if (::testing::Test::HasFailure()) break;
  }
}

// Real files that cannot hold an AVI: a full device and a pipe, which cannot seek.
TEST(AviWriterFailures, UnusableFiles) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // A write that would block fails instead: the test never hangs on the pipe.
  ASSERT_EQ(fcntl(fds[1], F_SETFL, O_NONBLOCK), 0);
  struct row {
    const char* name;
    std::FILE* f;
  };
  const row rows[] = {{"/dev/full", std::fopen("/dev/full", "wb")}, {"pipe", fdopen(fds[1], "wb")}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    ASSERT_NE(r.f, nullptr);
    avi_writer w;
    bytes p(1000, 0x81);
    const int opened = avi_writer_open(w, r.f, test_format);
    bool failed = opened == 0;
    for (int i = 0; i < 120; ++i) {
      const int x = avi_writer_write_frame(w, p.data(), p.size(), 1);
      if (failed) {
        EXPECT_EQ(x, avi_write_failed);
      }
      failed = failed || x != avi_written;
    }
    EXPECT_EQ(avi_writer_close(w), avi_write_failed);
    std::fclose(r.f);
  }
  close(fds[0]);
}

}  // namespace
}  // namespace vuk
