#include "decoder/side_info_decoding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

#include "entropy/range_encoder.h"
#include "entropy/side_info_directions.h"
#include "motion/side_info_coder.h"
#include "motion/side_info_walk.h"
#include "tests/decoder/side_info_decoders_rig.h"
#include "tests/entropy/side_info_rig.h"
#include "tests/entropy/syntax_trace.h"
#include "tests/motion/side_info_pass_rig.h"

namespace vuk {
namespace {

using test::decision;

// The encoder's pass over every partition of the current frame, each on a
// fresh range encoder, with every decision recorded.
std::vector<std::vector<uint8_t>> encode_recorded(test::pass_rig& enc,
                                                  std::vector<std::vector<decision>>& logs) {
  std::vector<std::vector<uint8_t>> parts;
  logs.clear();
  for (int32_t p = 0; p < enc.partitions; ++p) {
    std::vector<uint8_t> buffer(1 << 20);
    range_encoder e{};
    start_range_encoder(e, buffer.data(), buffer.size());
    side_info_coder& c = enc.coders[p];
    begin_side_info_pass(c, enc.pair, &e);
    side_info_encoding inner(c.state, e);
    test::recorded<side_info_encoding> rec{inner, {}};
    walk_side_info_region(c.state, side_info_field::current, [&](side_info_state&) {
      code_side_info_superblock(c, rec);
      return true;
    });
    flush_range_encoder(e);
    EXPECT_EQ(e.overflow, 0u);
    buffer.resize(range_encoder_bytes(e));
    parts.push_back(std::move(buffer));
    logs.push_back(std::move(rec.log));
  }
  return parts;
}

// The encoder's pass read back by the decoder's, over consecutive inter
// frames of scripted fields with the contexts, the previous field and its
// ages carried over (the pool's ages loaded before each frame, the pair
// exchanged after it): clipped superblocks of 4, 8 and 12 units, every
// partition count, reference counts from 1 to 16 with lists that fill up
// from frame to frame. Every decision is the encoder's, every partition is
// read exactly to its last byte, and the decoder's field equals the
// encoder's in every map, borders included; every map in an allocation of
// its own size.
TEST(SideInfoDecoding, ReadsBackScriptedDecisions) {
  struct trip_case {
    int32_t w, h, log2p;
    uint32_t refs[4];  // the list's filled count in each frame
  };
  const trip_case cases[] = {
      {64, 64, 0, {1, 1, 1, 1}},       {80, 48, 1, {1, 2, 2, 2}},    {96, 112, 2, {2, 3, 4, 5}},
      {176, 144, 3, {16, 16, 16, 16}}, {240, 208, 1, {1, 5, 2, 16}}, {48, 32, 0, {2, 2, 5, 5}},
      {1200, 816, 3, {5, 5, 5, 5}},    {208, 128, 2, {3, 16, 1, 4}},
  };
  for (const trip_case& tc : cases) {
    SCOPED_TRACE(::testing::Message() << tc.w << "x" << tc.h << " P " << (1 << tc.log2p));
    test::pass_rig enc(tc.w, tc.h, tc.log2p, tc.refs[0]);
    test::side_info_decoders_rig dec(tc.w, tc.h, tc.log2p, true);
    enc.key_frame();
    dec.key_frame();
    for (uint32_t frame = 0; frame < 4; ++frame) {
      SCOPED_TRACE(::testing::Message() << "frame " << frame << " references " << tc.refs[frame]);
      enc.ref_count = tc.refs[frame];
      enc.script(frame + 7);
      std::vector<std::vector<decision>> written, read;
      const auto parts = encode_recorded(enc, written);
      dec.read(parts, enc.current().ref_ages, enc.current().ref_age_count, &read);
      ASSERT_EQ(read.size(), written.size());
      for (size_t p = 0; p < written.size(); ++p) {
        EXPECT_TRUE(read[p] == written[p])
            << "partition " << p << ": " << read[p].size() << " decisions read, "
            << written[p].size() << " written";
      }
      test::expect_same_maps(enc.current().maps, dec.last_read(), tc.w, tc.h);
      const side_info_field_pair& pair = dec.pair();
      const uint32_t decoded = pair.current ^ 1;
      EXPECT_EQ(pair.age_count[decoded], tc.refs[frame]);
      EXPECT_TRUE(std::equal(pair.ages[decoded], pair.ages[decoded] + max_ref_slots,
                             enc.current().ref_ages));
      enc.swap();
    }
  }
}

// The vector window of a superblock, worked from its definition: x from
// -(column + 2) x 256 to (W + units to the right edge + 16) x 16, y from
// -(row + 2) x 256 to (W + units to the bottom edge + 16) x 16 (the
// vertical bound with the width); its bounds are inside, one beyond them
// sets the error flag, and every stored component is clamped to 16383.
TEST(SideInfoDecoding, VectorWindow) {
  struct window_case {
    int32_t w, h, col, row;
    int32_t min_x, max_x, min_y, max_y;
  };
  const window_case cases[] = {
      // 1280x720: 320 x 180 units; the last row 4 units high.
      {1280, 720, 0, 0, -512, (16 + 320 + 16) * 16, -512, (16 + 180 + 16) * 16},
      {1280, 720, 19, 11, -21 * 256, (16 + 16 + 16) * 16, -13 * 256, (16 + 4 + 16) * 16},
      // 176x144: 44 x 36 units; the last column 12 units wide.
      {176, 144, 2, 0, -4 * 256, (12 + 12 + 16) * 16, -512, (12 + 36 + 16) * 16},
      {176, 144, 1, 2, -3 * 256, (16 + 28 + 16) * 16, -4 * 256, (16 + 4 + 16) * 16},
  };
  for (const window_case& wc : cases) {
    SCOPED_TRACE(::testing::Message()
                 << wc.w << "x" << wc.h << " superblock " << wc.col << ", " << wc.row);
    test::side_info_decoders_rig rig(wc.w, wc.h, 0);
    side_info_decoder& d = rig.decoders[0];
    bind_side_info_fields(d);
    enter_superblock(d.state, wc.col, wc.row);
    set_vector_window(d);
    EXPECT_EQ(d.window_min_x, wc.min_x);
    EXPECT_EQ(d.window_max_x, wc.max_x);
    EXPECT_EQ(d.window_min_y, wc.min_y);
    EXPECT_EQ(d.window_max_y, wc.max_y);
    struct probe {
      int32_t x, y;
      bool inside;
    };
    const probe probes[] = {{wc.min_x, wc.min_y, true}, {wc.max_x, wc.max_y, true},
                            {wc.min_x - 1, 0, false},   {wc.max_x + 1, 0, false},
                            {0, wc.min_y - 1, false},   {0, wc.max_y + 1, false},
                            {40000, -40000, false},     {0, 0, true}};
    for (const probe& p : probes) {
      d.error_flag = 0;
      const uint32_t stored = accept_vector(d, p.x, p.y);
      EXPECT_EQ(d.error_flag, p.inside ? 0u : 1u) << p.x << ", " << p.y;
      EXPECT_EQ(stored, pack_mv(std::clamp(p.x, -16383, 16383), std::clamp(p.y, -16383, 16383)))
          << p.x << ", " << p.y;
    }
  }
}

// What one hostile partition is made of: the symbol a policy picks at each
// decision (given the set, the index and the decoder at that point).
using policy = std::function<uint32_t(const context_set&, uint32_t, const side_info_decoder&)>;

constexpr uint32_t lo = symbol_low, hi = symbol_high;

// The level of a type flag's node (set A indices: ... + 8 level + node of
// the flag tree) and the bit of the type the flag is.
uint32_t flag_level(uint32_t index) { return (index >> 3) & 3; }
uint32_t flag_of_type(uint32_t index, uint32_t type) {
  const uint32_t node = index & 7;
  const uint32_t bit = node == 1 ? 4 : node < 4 ? 2 : 1;
  return symbol_of(type & bit);
}

// The tamest side information: form 0, reference 0, zero differences, and
// a type by level from `types` (a function of the decoder).
uint32_t tame(const context_set& set, uint32_t index,
              const std::function<uint32_t(uint32_t, uint32_t)>& type_of) {
  if (&set == &side_info_set_a) return flag_of_type(index, type_of(flag_level(index), index));
  if (&set == &side_info_set_c1) return lo;  // a zero difference
  return lo;                                 // form 0, reference 0
}

// A picture of hostile partitions: the writer, a decoder rig that runs the
// pass's reader through a steering direction and codes the symbols it picks;
// the reader, a rig of the same start that decodes those bytes through the
// real pass.
struct hostile_frame {
  test::side_info_decoders_rig writer, reader;
  std::vector<std::vector<uint8_t>> parts;
  std::vector<uint32_t> written_results;
  std::vector<std::vector<decision>> logs;

  hostile_frame(int32_t w, int32_t h, int32_t log2p)
      : writer(w, h, log2p, true), reader(w, h, log2p, true) {
    writer.key_frame();
    reader.key_frame();
  }
  // Both rigs' pool lists.
  void set_pool(uint32_t count) {
    uint32_t ages[max_ref_slots];
    for (uint32_t i = 0; i < max_ref_slots; ++i) ages[i] = i + 1;
    writer.set_pool_ages(ages, count);
    reader.set_pool_ages(ages, count);
  }
  // Something both rigs' fields start with.
  template <class change>
  void prepare(change&& c) {
    c(writer);
    c(reader);
  }
  void write(const policy& pick) {
    parts.clear();
    written_results.clear();
    logs.clear();
    load_reference_ages(writer.decoders.get());
    for (int32_t p = 0; p < writer.partitions; ++p) {
      side_info_decoder& d = writer.decoders[p];
      std::vector<uint8_t> buffer(1 << 20);
      range_encoder e{};
      start_range_encoder(e, buffer.data(), buffer.size());
      begin_side_info_decoding(d, nullptr);
      test::steering dir{
          &e,
          d.state.contexts,
          [&](const context_set& set, uint32_t index) { return pick(set, index, d); },
          {}};
      written_results.push_back(read_side_info_region(d, dir));
      flush_range_encoder(e);
      buffer.resize(range_encoder_bytes(e));
      parts.push_back(std::move(buffer));
      logs.push_back(std::move(dir.log));
    }
    swap_motion_fields(writer.decoders.get());
  }
  // The reader decodes what was written: the same results and maps.
  void read_back() {
    reader.decode(parts);
    EXPECT_TRUE(reader.results == written_results);
    for (int32_t p = 0; p < reader.partitions; ++p) {
      EXPECT_EQ(reader.overrun[static_cast<size_t>(p)], 0u) << "partition " << p;
    }
    test::expect_same_maps(writer.last_read(), reader.last_read(), reader.width, reader.height);
  }
};

// Fills the unit maps of a field (vectors, references) with a mark.
void mark_units(const block_maps_layout& f, int32_t w, int32_t h, uint32_t vector, uint8_t ref) {
  const block_map_geometry g = get_block_map_geometry(w, h);
  const int64_t units = int64_t{g.rows[0]} * g.stride[0];
  std::fill(f.vector_map - g.stride[0] - 4, f.vector_map - g.stride[0] - 4 + units, vector);
  std::memset(f.reference_map - g.stride[0] - 4, ref, static_cast<size_t>(units));
}

// Units of superblock (col, row) inside the picture whose vector or
// reference is not the mark.
int32_t units_changed(const block_maps_layout& f, int32_t w, int32_t h, int32_t col, int32_t row,
                      uint32_t vector, uint8_t ref) {
  const block_map_geometry g = get_block_map_geometry(w, h);
  int32_t changed = 0;
  for (int32_t y = 16 * row; y < std::min(16 * row + 16, g.units_h); ++y)
    for (int32_t x = 16 * col; x < std::min(16 * col + 16, g.units_w); ++x) {
      const int64_t at = int64_t{y} * g.stride[0] + x;
      changed += f.vector_map[at] != vector || f.reference_map[at] != ref;
    }
  return changed;
}

// A superblock type above 1 in a superblock less than 12 units high or wide
// ends the pass with result 1 at once: its type is stored, none of its
// blocks, and nothing after it is read. Superblocks of 12 units take every
// type.
TEST(SideInfoHostile, SuperblockTypesTheSizeDoesNotAllow) {
  struct type_case {
    const char* what;
    int32_t w, h;
    uint32_t type;
    int32_t col, row;  // the first superblock too small for the type; -1: none
  };
  const type_case cases[] = {
      {"16 samples high, as the last row of 1280x720", 128, 80, 2, 0, 1},
      {"16 samples high, type 7", 128, 80, 7, 0, 1},
      {"32 samples wide", 96, 64, 4, 1, 0},
      {"32 x 32 samples", 32, 32, 3, 0, 0},
      {"48 samples each way: every type", 112, 48, 5, -1, -1},
      {"48 samples each way: type 7", 48, 48, 7, -1, -1},
  };
  const uint32_t mark = pack_mv(123, -45);
  for (const type_case& tc : cases) {
    SCOPED_TRACE(tc.what);
    hostile_frame f(tc.w, tc.h, 0);
    f.set_pool(3);
    f.prepare(
        [&](test::side_info_decoders_rig& r) { mark_units(r.current(), tc.w, tc.h, mark, 9); });
    // Every superblock of the given type; every smaller node whole.
    f.write([&](const context_set& set, uint32_t index, const side_info_decoder&) {
      return tame(set, index, [&](uint32_t level, uint32_t) { return level == 3 ? tc.type : 0; });
    });
    f.read_back();
    const bool refused = tc.col >= 0;
    EXPECT_EQ(f.reader.results[0], refused ? 1u : 0u);
    EXPECT_EQ(f.reader.unread[0], 0u);
    if (!refused) continue;
    const block_maps_layout& m = f.reader.last_read();
    const block_map_geometry g = get_block_map_geometry(tc.w, tc.h);
    EXPECT_EQ(m.node_map_64[tc.row * g.node_w[3] + tc.col], tc.type);
    const int32_t cols = (g.units_w + 15) / 16, rows = (g.units_h + 15) / 16;
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const bool after = r * cols + c >= tc.row * cols + tc.col;
        EXPECT_EQ(units_changed(m, tc.w, tc.h, c, r, mark, 9) == 0, after)
            << "superblock " << c << ", " << r;
      }
  }
}

// 32x32 nodes that the picture's edge cuts (superblocks of 12 units) take
// types 2 to 7. Under types 4 to 7 they have 16x16 quarters wholly past the
// edge: those are read (their types marked by a policy that sees the
// node's previous type, which only nodes inside the grid have) but their
// types are never stored, so no type map holds a type of such a node, and
// with every map in an allocation of its own size nothing is written
// outside one.
TEST(SideInfoHostile, CutNodesOfEveryType) {
  // Previous types of every node inside the grid: 5 (as 0xFD, masked).
  auto previous_fives = [](test::side_info_decoders_rig& r) {
    const block_map_geometry g = get_block_map_geometry(r.width, r.height);
    const block_maps_layout& p = r.previous();
    std::memset(p.node_map_8, 0xFD, static_cast<size_t>(g.node_w[0] * g.node_h[0]));
    std::memset(p.node_map_16, 0xFD, static_cast<size_t>(g.node_w[1] * g.node_h[1]));
  };
  for (const auto& [w, h] : {std::pair{48, 48}, std::pair{176, 144}, std::pair{112, 112}}) {
    for (uint32_t type = 2; type < 8; ++type) {
      SCOPED_TRACE(::testing::Message() << w << "x" << h << " type " << type);
      hostile_frame f(w, h, w > 64 ? 1 : 0);
      f.set_pool(2);
      f.prepare(previous_fives);
      // Superblocks in quarters; 32x32 nodes of the type; 16x16 and 8x8
      // nodes inside the grid in quarters and whole, those past it of types
      // 7 and 2, which no map may then hold.
      f.write([&](const context_set& set, uint32_t index, const side_info_decoder&) {
        return tame(set, index, [&](uint32_t level, uint32_t i) {
          const bool inside = ((i >> 5) & 7) == 5;
          switch (level) {
            case 3:
              return 1u;
            case 2:
              return type;
            case 1:
              return inside ? 1u : 7u;
            default:
              return inside ? 0u : 2u;
          }
        });
      });
      f.read_back();
      for (int32_t p = 0; p < f.reader.partitions; ++p) EXPECT_EQ(f.reader.results[p], 0u);
      const block_map_geometry g = get_block_map_geometry(w, h);
      const block_maps_layout& m = f.reader.last_read();
      const auto* n16 = m.node_map_16;
      const auto* n8 = m.node_map_8;
      EXPECT_EQ(std::count(n16, n16 + g.node_w[1] * g.node_h[1], 7), 0);
      EXPECT_EQ(std::count(n8, n8 + g.node_w[0] * g.node_h[0], 2), 0);
      if (type >= 4) {
        EXPECT_GT(std::count(n16, n16 + g.node_w[1] * g.node_h[1], 1), 0);
      }
    }
  }
}

// Differences far beyond the window (exponent 14, 16384 and more): the
// error flag ends the pass after the superblock, whose vectors are stored
// clamped to +-16383, also where base + difference leaves 16 bits (form 1
// on a previous field whose centre vector is (16383, -16383)).
TEST(SideInfoHostile, VectorsOutsideTheWindow) {
  for (uint32_t form : {0u, 1u}) {
    SCOPED_TRACE(::testing::Message() << "form " << form);
    hostile_frame f(128, 64, 0);
    f.set_pool(1);
    const uint32_t mark = pack_mv(7, 7);
    f.prepare([&](test::side_info_decoders_rig& r) {
      mark_units(r.previous(), 128, 64, pack_mv(16383, -16383), 0);
      mark_units(r.current(), 128, 64, mark, 0);
    });
    std::mt19937 rng(form + 5);
    f.write([&](const context_set& set, uint32_t index, const side_info_decoder&) -> uint32_t {
      // Header-form indices start at multiples of 4.
      if (&set == &side_info_set_b) return symbol_of(index % 4 == form);
      if (&set == &side_info_set_c1) return hi;  // not zero, exponent 14
      if (&set == &side_info_set_c2) return hi;  // positive
      if (&set == &side_info_set_a) return flag_of_type(index, flag_level(index) == 3 ? 1 : 0);
      return symbol_of(rng() & 1);  // mantissa bits
    });
    f.read_back();
    EXPECT_EQ(f.reader.results[0], 1u);
    const block_maps_layout& m = f.reader.last_read();
    const block_map_geometry g = get_block_map_geometry(128, 64);
    EXPECT_EQ(m.superblock_map[0], form != 0 ? 1 : 0);
    // The first superblock fully decoded, every x (16384 and more, 32767
    // and more over form 1's base) stored as 16383; the second not reached.
    int32_t at_limit = 0;
    for (int32_t y = 0; y < 16; ++y)
      for (int32_t x = 0; x < 16; ++x) {
        const side_info_vector v = unpack_mv(m.vector_map[y * g.stride[0] + x]);
        at_limit += v.x == 16383 && std::abs(v.y) <= 16383;
      }
    EXPECT_EQ(at_limit, 256);
    EXPECT_EQ(units_changed(m, 128, 64, 1, 0, mark, 0), 0);
  }
}

// Bytes of the previous field out of their range (types above 7, header
// flags above 1, reference indices above 15) are masked before they select
// a context or an age: the same bytes decode to the same field as over the
// masked previous field.
TEST(SideInfoHostile, PreviousFieldBytesAreMasked) {
  const int32_t w = 176, h = 144;
  test::pass_rig enc(w, h, 1, 5);
  enc.key_frame();
  enc.script(3);
  const auto first = enc.encode();
  enc.swap();
  enc.script(4);
  const auto second = enc.encode();
  std::vector<uint8_t> fields[2];
  for (int variant = 0; variant < 2; ++variant) {
    test::side_info_decoders_rig dec(w, h, 1, true);
    dec.key_frame();
    dec.read(first, enc.pair[1]->ref_ages, enc.pair[1]->ref_age_count);
    if (variant == 1) {
      // The high bits of every byte of the maps the side information reads.
      const block_map_geometry g = get_block_map_geometry(w, h);
      const block_maps_layout& p = dec.previous();
      uint8_t* const typed[4] = {p.node_map_8, p.node_map_16, p.node_map_32, p.node_map_64};
      for (int k = 0; k < 4; ++k)
        for (int32_t i = 0; i < g.node_w[k] * g.node_h[k]; ++i) typed[k][i] |= 0xF8;
      for (int32_t i = 0; i < g.node_w[3] * g.node_h[3]; ++i) p.superblock_map[i] |= 0xFE;
      const int64_t units = int64_t{g.rows[0]} * g.stride[0];
      uint8_t* refs = p.reference_map - g.stride[0] - 4;
      for (int64_t i = 0; i < units; ++i) refs[i] |= 0xF0;
    }
    dec.read(second, enc.current().ref_ages, enc.current().ref_age_count);
    fields[variant] = test::field_contents(dec.last_read(), w, h);
  }
  EXPECT_TRUE(fields[0] == fields[1]);
}

// A reference-index run of high symbols ends at the count: after count - 1
// of them the index is the last, and no further symbol is read.
TEST(SideInfoHostile, ReferenceIndexRunStopsAtTheCount) {
  for (uint32_t count : {1u, 2u, 5u, 16u}) {
    SCOPED_TRACE(::testing::Message() << "count " << count);
    hostile_frame f(64, 64, 0);
    f.set_pool(count);
    f.write([&](const context_set& set, uint32_t index, const side_info_decoder&) -> uint32_t {
      if (&set == &side_info_set_r) return hi;
      return tame(set, index, [](uint32_t level, uint32_t) { return level >= 2 ? 1u : 0u; });
    });
    f.read_back();
    EXPECT_EQ(f.reader.results[0], 0u);
    const auto& log = f.logs[0];
    const auto zero_flags = std::count_if(
        log.begin(), log.end(), [](const decision& d) { return d.set == &side_info_set_c1; });
    const auto indices = std::count_if(log.begin(), log.end(),
                                       [](const decision& d) { return d.set == &side_info_set_r; });
    // Two zero flags (one per component) per partition.
    EXPECT_EQ(indices, zero_flags / 2 * (count - 1));
    const block_maps_layout& m = f.reader.last_read();
    const uint32_t stride = static_cast<uint32_t>(get_block_map_geometry(64, 64).stride[0]);
    for (uint32_t y = 0; y < 16; ++y)
      for (uint32_t x = 0; x < 16; ++x) ASSERT_EQ(m.reference_map[y * stride + x], count - 1);
  }
}

// A partition cut short at every length, or empty, reads no byte past its
// end (AddressSanitizer: each in a block of its own size) and sets the
// overrun, or fails; the maps stay inside their allocations.
TEST(SideInfoHostile, TruncatedAndEmptyPartitions) {
  const int32_t w = 176, h = 144;
  test::pass_rig enc(w, h, 1, 5);
  enc.key_frame();
  enc.script(9);
  const auto parts = enc.encode();
  const size_t longest = std::max(parts[0].size(), parts[1].size());
  for (size_t cut = 0; cut < longest; ++cut) {
    SCOPED_TRACE(::testing::Message() << "cut at " << cut);
    test::side_info_decoders_rig dec(w, h, 1, true);
    dec.key_frame();
    dec.set_pool_ages(enc.current().ref_ages, enc.current().ref_age_count);
    std::vector<std::vector<uint8_t>> damaged = parts;
    for (auto& p : damaged) p.resize(std::min(p.size(), cut));
    dec.decode(damaged);
    for (int32_t p = 0; p < 2; ++p) {
      const size_t i = static_cast<size_t>(p);
      if (damaged[i].size() < parts[i].size()) {
        EXPECT_TRUE(dec.overrun[i] != 0 || dec.results[i] != 0) << "partition " << p;
      }
      if (cut == 0) {
        EXPECT_EQ(dec.overrun[i], 1u);
      }
    }
  }
}

}  // namespace
}  // namespace vuk
