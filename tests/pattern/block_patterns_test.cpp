/*
 * Checks the block pattern writers, in a SIMD and a portable set, by running them on small picture
 * planes. The member lists of the pattern families drive the tests: a member carries its table,
 * size and mode and one function per set. A node_rig fills the planes, runs a writer and compares
 * the outcome with a model; the sweeps draw random input for it, while the worked examples add
 * literal values that do not depend on the model. The dispatch tests use a set of recording
 * writers that report through the global last_dispatch, which has to be reset before a call is
 * judged.
 */
#include "pattern/block_patterns.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "pattern/pattern_families.h"
#include "tests/pattern/pattern_model.h"

namespace vuk {
namespace {

using test::node_place;
using test::node_rig;

// Every family's members, in one list.
std::vector<block_pattern_member> all_members() {
  std::vector<block_pattern_member> out;
  for (const pattern_family& f : pattern_families)
    out.insert(out.end(), f.members.begin(), f.members.end());
  return out;
}

// Indexed by mode & 7, so an inter mode shares the word of the mode 8 below it and gets its
// "_inter" from rule_name(). The order has to follow the mode constants.
const char* const mode_words[8] = {"rest",   "rest4x4", "vert",  "gor",
                                   "diag_r", "diag_l",  "vert4", "gor4"};
// Indexed by the size number; the edge is 2 << size samples, so size 2 is 8x8.
const char* const size_words[4] = {"2x2", "4x4", "8x8", "16x16"};
// Indexed by the integer value of pattern_table, so the order must follow that enum.
const char* const table_words[3] = {"value", "diff", "both"};

// The writer's name by the naming rule: pattern_<mode>_<size>_<table>.
std::string rule_name(pattern_table t, int size, int mode) {
  // For the both table, size 2 and mode 11: 11 & 7 = 3 gives "gor", 11 >= 8 adds "_inter", and the
  // name is pattern_gor_inter_8x8_both.
  return std::string("pattern_") + mode_words[mode & 7] + (mode >= 8 ? "_inter" : "") + "_" +
         size_words[size] + "_" + table_words[static_cast<int>(t)];
}

// The filled slots: the value table has no inter modes, no table a 2x2 Gor4.
bool slot_filled(pattern_table t, int size, int mode) {
  // The test on mode & 7 rules out two slots of size 0, mode 7 and its inter partner 15.
  if (t == pattern_table::value && is_inter_mode(mode)) return false;
  return !(size == 0 && (mode & 7) == mode_gor4);
}

// Returns null for a slot without a member, so a caller has to skip or assert before using the
// result. The pointers stay valid because they lead into a static vector that is filled once and
// not changed afterwards.
const block_pattern_member* find_member(pattern_table t, int size, int mode) {
  static const std::vector<block_pattern_member> members = all_members();
  for (const auto& m : members)
    if (m.table == t && m.size == size && m.mode == mode) return &m;
  return nullptr;
}

const pattern_table all_tables[3] = {pattern_table::value, pattern_table::diff,
                                     pattern_table::both};

// --- Sets and selection -------------------------------------------------------

TEST(BlockPatterns, SelectorChoosesSet) {
  // Only selector 1 gives the SIMD set. The values in the loop below, negative ones and both ends
  // of the int range included, have to fall back to the portable set.
  EXPECT_EQ(init_block_pattern_tables(1), &simd_block_patterns);
  for (int32_t selector : {0, 2, 3, 5, -1, INT_MIN, INT_MAX})
    EXPECT_EQ(init_block_pattern_tables(selector), &portable_block_patterns) << selector;
  // Constant data: a later choice changes nothing for an earlier one.
  const block_pattern_kernels* simd = init_block_pattern_tables(1);
  // The result is dropped on purpose: the call only has to leave the set behind the pointer taken
  // before it unchanged.
  init_block_pattern_tables(3);
  EXPECT_EQ(simd->value_table[0], pattern_rest_2x2_value_sse4);
  EXPECT_EQ(portable_block_patterns.value_table[0], pattern_rest_2x2_value_c);
}

// Every slot holds the member of its name in each set, or the no-op writer.
TEST(BlockPatterns, SlotCensus) {
  // Ties each member's name to its table, size and mode, so that a member listed under the wrong
  // key shows up here. Different functions in the two sets also rule out a portable writer entered
  // as the SIMD one.
  for (const auto& m : all_members()) {
    EXPECT_EQ(m.name, rule_name(m.table, m.size, m.mode));
    // One member both sets share: the 2x2 Vert4 zero node of the difference table.
    if (m.table == pattern_table::diff && m.size == 0 && m.mode == mode_vert4)
      EXPECT_EQ(m.sse4, m.c);
    else
      EXPECT_NE(m.sse4, m.c) << m.name;
  }
  // For this one node the names with a set suffix have to be the same function as the plain name,
  // which is why the loop above expects equality there.
  EXPECT_EQ(pattern_vert4_2x2_diff_c, pattern_vert4_2x2_diff);
  EXPECT_EQ(pattern_vert4_2x2_diff_sse4, pattern_vert4_2x2_diff);
  int filled = 0;
  for (pattern_table t : all_tables) {
    for (int slot = 0; slot < block_pattern_slots; ++slot) {
      // Undoes slot = size * 16 + mode: slot 43 is size 2, mode 11.
      const int size = slot / 16, mode = slot % 16;
      // pattern_table_field() yields a pointer to member, which selects the same table in both
      // sets.
      const block_pattern_writer simd = (simd_block_patterns.*pattern_table_field(t))[slot];
      const block_pattern_writer portable = (portable_block_patterns.*pattern_table_field(t))[slot];
      SCOPED_TRACE(rule_name(t, size, mode));
      // An empty slot must hold the no-op writer itself, not a null pointer.
      if (!slot_filled(t, size, mode)) {
        EXPECT_EQ(simd, block_pattern_nop);
        EXPECT_EQ(portable, block_pattern_nop);
        continue;
      }
      // Counted before the lookup, so the total below reflects slot_filled() and not the member
      // lists.
      ++filled;
      const block_pattern_member* m = find_member(t, size, mode);
      ASSERT_NE(m, nullptr);
      EXPECT_EQ(simd, m->sse4);
      EXPECT_EQ(portable, m->c);
    }
  }
  // The value table has 4 sizes x 8 modes less one 2x2 Gor4, 31 slots; the other two tables have 4
  // x 16 less two, 62 each. 31 + 62 + 62 = 155.
  EXPECT_EQ(filled, 155);
  // Each of the 155 filled slots has found a member above, so an equal list length means that no
  // member is a duplicate or belongs to an empty slot.
  EXPECT_EQ(all_members().size(), 155u);
}

// --- The writers against the model -----------------------------------------

// Parameters: exactly as many as the writer may read, on the heap so that a
// further read leaves the allocation; none (a null pointer) for zero nodes.
struct node_params {
  // Owns the parameters for one run. It stays null for a zero node, and get() then passes the null
  // pointer on to the writer.
  std::unique_ptr<int16_t[]> values;
  const int16_t* get() const { return values.get(); }
};

// The number of parameters a writer may read. The zero-node test has to come first: a 2x2 Vert4
// takes none, yet the switch would give it 4. Modes without a case of their own, the two straight
// and the two diagonal splits, take 2.
int params_read(int mode, int size) {
  if (test::model_zero_node(mode, size)) return 0;
  switch (mode & 7) {
    case mode_rest:
      return 1;
    case mode_rest4x4:
      return 4;
    case mode_vert4:
    case mode_gor4:
      return 4;
    default:
      return 2;
  }
}

template <typename Gen>
node_params make_params(int mode, int size, Gen gen) {
  node_params p;
  const int n = params_read(mode, size);
  // With n = 0 nothing is allocated, so a zero-node writer that touched its parameters would read
  // through a null pointer instead of passing unnoticed.
  if (n) {
    p.values = std::make_unique<int16_t[]>(n);
    for (int k = 0; k < n; ++k) p.values[k] = static_cast<int16_t>(gen());
  }
  return p;
}

// How parameters and samples are drawn in one trial.
struct value_source {
  const char* name;
  // Draws one parameter; make_params() narrows it to 16 bits.
  std::function<int32_t(std::mt19937_64&)> params;
  // Draws one sample for the planes that the rig fills.
  std::function<int32_t(std::mt19937_64&)> ref;
};

std::vector<value_source> value_sources() {
  // The returned lambda outlives this call, so it must capture lo and hi by value.
  auto uniform = [](int32_t lo, int32_t hi) {
    return [lo, hi](std::mt19937_64& rng) {
      return std::uniform_int_distribution<int32_t>(lo, hi)(rng);
    };
  };
  auto extreme = [](std::mt19937_64& rng) -> int32_t {
    // Values at the ends of the 16-bit range push P - R and R + P out of it: -32768 - 32767 =
    // -65535 has to saturate at the node's levels and wrap at the DC.
    const int32_t v[5] = {-32768, -32767, -1, 32766, 32767};
    return v[rng() % 5];
  };
  // With "samples" and "small" a sum or difference of two draws stays within 16 bits, at most 8192
  // in magnitude, so these show the plain arithmetic and its rounding around zero. "full" and
  // "extremes" reach saturation and wrapping.
  return {
      {"samples", uniform(-4096, 4095), uniform(-4096, 4095)},
      {"small", uniform(-3, 3), uniform(-3, 3)},
      {"full", uniform(-32768, 32767), uniform(-32768, 32767)},
      {"extremes", extreme, extreme},
  };
}

// Runs one member of one set at every place the sweep offers and with every value source, on a
// fresh rig each time, so no trial sees the planes of the one before.
void sweep_member(const block_pattern_member& m, bool simd) {
  const block_pattern_writer w = simd ? m.sse4 : m.c;
  // The start value depends only on the member and the set, so a failing trial comes back with the
  // same data on the next run. Slot 43 of the table with number 1 in the SIMD set starts from
  // 43000 + 100 + 1 = 43101, and its first trial uses 43102.
  uint64_t seed = 1000 * m.slot() + static_cast<int>(m.table) * 100 + simd;
  for (bool chroma : {false, true}) {
    // Chroma nodes end at 8x8, so the 16x16 members have luma places only.
    if (chroma && m.size == 3) continue;
    for (const node_place& at : test::sweep_places(chroma, m.size)) {
      for (const value_source& src : value_sources()) {
        SCOPED_TRACE(::testing::Message()
                     << m.name << (simd ? "_sse4" : "_c") << (chroma ? " chroma" : " luma")
                     << " mb " << at.mb_x << "," << at.mb_y << " entry " << at.ex << "," << at.ey
                     << " " << src.name);
        // Serves the parameters alone. The rig gets the same seed but passes its own generator to
        // the fill functions, so the number of parameters drawn does not shift the samples.
        std::mt19937_64 rng(++seed);
        node_rig rig(at);
        rig.fill([&](std::mt19937_64& r) { return src.ref(r); },
                 [&](std::mt19937_64& r) { return src.ref(r); }, seed);
        // A new allocation of the exact size per trial, which lets a memory checker see a read
        // past the last parameter.
        const node_params p = make_params(m.mode, m.size, [&] { return src.params(rng); });
        rig.run(w, m.table, m.mode, p.get());
        // Stops the member at its first mismatch; the trace above then names the place and the
        // value source.
        ASSERT_TRUE(rig.matches_model());
        // An 8x8 node covers the whole chroma block, so its DC has no place in a coarser plane.
        // expected_scratch() may hold no value, and then there is nothing to compare.
        if (const auto dc = rig.expected_scratch(); chroma && m.size == 2 && dc) {
          EXPECT_EQ(rig.ctx()->scratch_cell[0], *dc)
              << "the DC of an 8x8 chroma node lands in the scratch sample";
        }
      }
    }
  }
}

// One test per family and set, so that they run side by side.
class FamilyMatchesModel : public ::testing::TestWithParam<std::tuple<int, bool>> {};

// The parameter is a pair: the index into pattern_families, and whether the SIMD set is tested.
TEST_P(FamilyMatchesModel, EveryMember) {
  const auto [family, simd] = GetParam();
  for (const block_pattern_member& m : pattern_families[family].members) sweep_member(m, simd);
}

// Combines each family index with both sets, so a family added to pattern_families is covered
// without a change here.
INSTANTIATE_TEST_SUITE_P(BlockPatterns, FamilyMatchesModel,
                         ::testing::Combine(::testing::Range(0, int(std::size(pattern_families))),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           // Test names have to be unique within the suite, so the set is appended
                           // to the family's name.
                           return std::string(pattern_families[std::get<0>(info.param)].name) +
                                  (std::get<1>(info.param) ? "_sse4" : "_c");
                         });

// --- Node codes ----------------------------------------------------------------

// The codes of every node, level 0 first, for the sizes 2x2 to 16x16.
struct code_row {
  int mode;
  // One array per size with one code per level: a node of size s covers the levels 0 to s, hence
  // the lengths 1 to 4.
  uint16_t c2[1], c4[2], c8[3], c16[4];
};

// In nearly all rows the low four bits are the mode and (size + 1) << 6 is added: size 2, mode 11
// gives 0xC0 + 0x0B = 0xCB. 0xC000 is on top at the finer levels and missing at the coarsest level
// for modes 2 to 5, or at the two coarsest for modes 6 and 7 from 4x4 up; the inter modes repeat
// this. The 2x2 codes 0x0001 and 0x0009 carry no size bits.
constexpr code_row code_table[] = {
    {0, {0xC040}, {0xC080, 0xC080}, {0xC0C0, 0xC0C0, 0xC0C0}, {0xC100, 0xC100, 0xC100, 0xC100}},
    {1, {0x0001}, {0xC081, 0xC081}, {0xC0C1, 0xC0C1, 0xC0C1}, {0xC101, 0xC101, 0xC101, 0xC101}},
    {2, {0x0042}, {0xC082, 0x0082}, {0xC0C2, 0xC0C2, 0x00C2}, {0xC102, 0xC102, 0xC102, 0x0102}},
    {3, {0x0043}, {0xC083, 0x0083}, {0xC0C3, 0xC0C3, 0x00C3}, {0xC103, 0xC103, 0xC103, 0x0103}},
    {4, {0x0044}, {0xC084, 0x0084}, {0xC0C4, 0xC0C4, 0x00C4}, {0xC104, 0xC104, 0xC104, 0x0104}},
    {5, {0x0045}, {0xC085, 0x0085}, {0xC0C5, 0xC0C5, 0x00C5}, {0xC105, 0xC105, 0xC105, 0x0105}},
    {6, {0xC046}, {0x0086, 0x0086}, {0xC0C6, 0x00C6, 0x00C6}, {0xC106, 0xC106, 0x0106, 0x0106}},
    {7, {0}, {0x0087, 0x0087}, {0xC0C7, 0x00C7, 0x00C7}, {0xC107, 0xC107, 0x0107, 0x0107}},
    {8, {0xC048}, {0xC088, 0xC088}, {0xC0C8, 0xC0C8, 0xC0C8}, {0xC108, 0xC108, 0xC108, 0xC108}},
    {9, {0x0009}, {0xC089, 0xC089}, {0xC0C9, 0xC0C9, 0xC0C9}, {0xC109, 0xC109, 0xC109, 0xC109}},
    {10, {0x004A}, {0xC08A, 0x008A}, {0xC0CA, 0xC0CA, 0x00CA}, {0xC10A, 0xC10A, 0xC10A, 0x010A}},
    {11, {0x004B}, {0xC08B, 0x008B}, {0xC0CB, 0xC0CB, 0x00CB}, {0xC10B, 0xC10B, 0xC10B, 0x010B}},
    {12, {0x004C}, {0xC08C, 0x008C}, {0xC0CC, 0xC0CC, 0x00CC}, {0xC10C, 0xC10C, 0xC10C, 0x010C}},
    {13, {0x004D}, {0xC08D, 0x008D}, {0xC0CD, 0xC0CD, 0x00CD}, {0xC10D, 0xC10D, 0xC10D, 0x010D}},
    {14, {0xC04E}, {0x008E, 0x008E}, {0xC0CE, 0x00CE, 0x00CE}, {0xC10E, 0xC10E, 0x010E, 0x010E}},
    {15, {0}, {0x008F, 0x008F}, {0xC0CF, 0x00CF, 0x00CF}, {0xC10F, 0xC10F, 0x010F, 0x010F}},
};

TEST(BlockPatterns, NodeCodes) {
  // Four values suffice for any node, since params_read() never exceeds 4. The codes must not
  // depend on them.
  const int16_t params[4] = {1, 2, 3, 4};
  for (const code_row& row : code_table) {
    const uint16_t* codes[4] = {row.c2, row.c4, row.c8, row.c16};
    for (int size = 0; size < 4; ++size) {
      for (pattern_table t : all_tables) {
        const block_pattern_member* m = find_member(t, size, row.mode);
        // Skips the slots without a writer, so the 0 that stands for 2x2 Gor4 in the table is
        // never compared.
        if (!m) continue;
        for (bool simd : {false, true}) {
          SCOPED_TRACE(::testing::Message() << m->name << (simd ? "_sse4" : "_c"));
          node_rig rig({false, size, 1, 1, 0, 0});
          rig.run(simd ? m->sse4 : m->c, t, row.mode, params);
          for (int l = 0; l <= size; ++l) {
            // A level-0 entry covers 2x2 samples and each level up doubles the edge: a 16x16 node
            // has 8x8 entries at level 0 and a single one at level 3.
            const int n = 1 << (size - l);
            for (int r = 0; r < n; ++r)
              for (int q = 0; q < n; ++q) EXPECT_EQ(rig.entry(l, r, q), codes[size][l]) << l;
          }
        }
      }
    }
  }
}

// --- Worked examples ---------------------------------------------------------

// One expectation: plane 'v' (value), 'd' (difference) or 't' (type map) at
// a level, over rows r0..r1 and columns q0..q1 of the node's block (-1: the
// whole block; the DC is row 0, column 0 one level up).
struct expect_at {
  char plane;
  int level;
  int r0, r1, q0, q1;
  // Wide enough for both kinds of value: signed samples, and type codes such as 0xC0C0, which
  // would turn negative in 16 bits.
  int32_t want;
};
// The four -1 bounds are replaced by the node's full extent at that level when the example is
// checked, so the helper needs no size.
expect_at every(char plane, int level, int32_t want) {
  return {plane, level, -1, -1, -1, -1, want};
}
// Only the columns are left open: rows r0 to r1, both included, over the full width.
expect_at rows(char plane, int level, int r0, int r1, int32_t want) {
  return {plane, level, r0, r1, -1, -1, want};
}
expect_at at(char plane, int level, int r, int q, int32_t want) {
  return {plane, level, r, r, q, q, want};
}

// Row r of the node's block of a plane at a level, sample by sample.
struct expect_row {
  char plane;
  int level;
  int r;
  // Starts at column 0 and may be shorter than the block; only the samples listed are compared.
  std::vector<int32_t> want;
};

// One node, run through both sets with a constant reference, so that each expected number can be
// worked out by hand from params and ref.
struct node_example {
  const char* what;
  pattern_table table;
  int mode;
  int size;
  std::vector<int16_t> params;  // empty: a null pointer
  int16_t ref;                  // every reference sample
  std::vector<expect_at> expects;
  // The default lets an example without row patterns leave this field out.
  std::vector<expect_row> rows = {};
};

using enum pattern_table;

// The worked examples of the writers. Where P - R or R + P leaves the 16-bit
// range both sets saturate at the node's own levels and wrap at the DC.
// clang-format off
const node_example node_examples[] = {
    {"16x16 Intro Rest 2048, both", both, 0, 3, {2048}, 100,
     {every('v', 0, 2048), every('v', 1, 2048), every('v', 2, 2048), every('v', 3, 2048),
      every('d', 0, 1948), every('d', 3, 1948), every('t', 0, 0xC100), every('t', 1, 0xC100),
      every('t', 2, 0xC100), every('t', 3, 0xC100)}},
    {"raw 2x2 Intro Rest 4x4 1 2 2 2", value, 1, 0, {1, 2, 2, 2}, 0,
     {at('v', 1, 0, 0, 2), at('t', 0, 0, 0, 0x0001)},
     {{'v', 0, 0, {1, 2}}, {'v', 0, 1, {2, 2}}}},
    {"raw 2x2 DC -1 -2 -2 -2", value, 1, 0, {-1, -2, -2, -2}, 0, {at('v', 1, 0, 0, -2)}},
    {"raw 2x2 DC 0 0 -1 -1", value, 1, 0, {0, 0, -1, -1}, 0, {at('v', 1, 0, 0, 0)}},
    {"raw 2x2 DC 0 0 1 1", both, 1, 0, {0, 0, 1, 1}, 3, {at('v', 1, 0, 0, 1), at('d', 1, 0, 0, -2)}},
    {"raw 2x2 Inter Rest 4x4", diff, 9, 0, {5, 6, 7, 8}, 0,
     {at('d', 0, 1, 1, 8), at('d', 1, 0, 0, 7), at('t', 0, 0, 0, 0x0009)}},
    {"8x8 Inter Rest 4x4 zero node, both", both, 9, 2, {}, -1234,
     {every('d', 0, 0), every('d', 1, 0), every('d', 2, 0), at('d', 3, 0, 0, 0),
      every('v', 0, -1234), every('v', 2, -1234), at('v', 3, 0, 0, -1234), every('t', 0, 0xC0C9),
      every('t', 1, 0xC0C9), every('t', 2, 0xC0C9)}},
    {"4x4 Intro Rest 4x4 zero node, difference", diff, 1, 1, {}, 5000,
     {every('d', 0, 0), every('d', 1, 0), at('d', 2, 0, 0, 0), every('t', 0, 0xC081)}},
    {"8x8 Intro Rest 4x4 zero node, both", both, 1, 2, {}, -5000,
     {every('d', 0, 0), at('d', 3, 0, 0, 0), every('v', 0, 0), at('v', 3, 0, 0, 0),
      every('t', 1, 0xC0C1)}},
    {"16x16 Intro Rest 4x4 zero node, value", value, 1, 3, {}, 0,
     {every('v', 0, 0), every('v', 3, 0), every('t', 0, 0xC101), every('t', 3, 0xC101)}},
    {"Inter Rest difference ignores the reference", diff, 8, 1, {77}, 32767,
     {every('d', 0, 77), every('d', 1, 77), at('d', 2, 0, 0, 77)}},
    {"Intro Rest 32767 over -100: saturated, wrapped DC", diff, 0, 2, {32767}, -100,
     {every('d', 0, 32767), every('d', 1, 32767), every('d', 2, 32767), at('d', 3, 0, 0, -32669)}},
    {"Intro Rest -32768 over 100", both, 0, 1, {-32768}, 100,
     {every('d', 0, -32768), every('d', 1, -32768), at('d', 2, 0, 0, 32668),
      every('v', 0, -32768)}},
    {"Inter Rest 30000 over 10000", both, 8, 1, {30000}, 10000,
     {every('v', 0, 32767), every('v', 1, 32767), at('v', 2, 0, 0, -25536), every('d', 0, 30000),
      at('d', 2, 0, 0, 30000)}},
    {"8x8 Intro Gor 100 / -7, value", value, 3, 2, {100, -7}, 0,
     {rows('v', 0, 0, 3, 100), rows('v', 0, 4, 7, -7), rows('v', 1, 0, 1, 100),
      rows('v', 1, 2, 3, -7), rows('v', 2, 0, 0, 100), rows('v', 2, 1, 1, -7),
      at('v', 3, 0, 0, 47), every('t', 0, 0xC0C3), every('t', 1, 0xC0C3), every('t', 2, 0x00C3)}},
    {"8x8 Inter Gor 100 / -7 over 10, both", both, 11, 2, {100, -7}, 10,
     {rows('d', 0, 0, 3, 100), rows('d', 0, 4, 7, -7), rows('v', 0, 0, 3, 110),
      rows('v', 0, 4, 7, 3), rows('v', 2, 1, 1, 3), at('d', 3, 0, 0, 47), at('v', 3, 0, 0, 57),
      every('t', 0, 0xC0CB), every('t', 1, 0xC0CB), every('t', 2, 0x00CB)}},
    {"2x2 Intro Vert 5 6", value, 2, 0, {5, 6}, 0,
     {at('v', 1, 0, 0, 6), at('t', 0, 0, 0, 0x0042)},
     {{'v', 0, 0, {5, 6}}, {'v', 0, 1, {5, 6}}}},
    {"2x2 Intro Vert DC -5 -6", value, 2, 0, {-5, -6}, 0, {at('v', 1, 0, 0, -5)}},
    {"2x2 Intro Vert DC -1 0", value, 2, 0, {-1, 0}, 0, {at('v', 1, 0, 0, 0)}},
    {"2x2 Intro Vert DC 32767 32767", value, 2, 0, {32767, 32767}, 0, {at('v', 1, 0, 0, 32767)}},
    {"2x2 Intro Vert DC -32768 -32768", value, 2, 0, {-32768, -32768}, 0,
     {at('v', 1, 0, 0, -32768)}},
    {"2x2 Intro Vert DC -32768 32767", value, 2, 0, {-32768, 32767}, 0, {at('v', 1, 0, 0, 0)}},
    {"2x2 Intro Gor", value, 3, 0, {1, 2}, 0, {at('t', 0, 0, 0, 0x0043)},
     {{'v', 0, 0, {1, 1}}, {'v', 0, 1, {2, 2}}}},
    {"2x2 Inter Vert", diff, 10, 0, {1, 2}, 0, {at('d', 0, 1, 1, 2), at('t', 0, 0, 0, 0x004A)}},
    {"2x2 Inter Gor", both, 11, 0, {1, 2}, 9, {at('v', 0, 1, 1, 11), at('t', 0, 0, 0, 0x004B)}},
    {"16x16 Intro Vert: level 3 p0 p1 / p0 p1", value, 2, 3, {-9, 9}, 0,
     {every('t', 3, 0x0102), every('t', 2, 0xC102)},
     {{'v', 3, 0, {-9, 9}}, {'v', 3, 1, {-9, 9}}}},
    {"16x16 Intro Gor: level 3 p0 p0 / p1 p1", value, 3, 3, {-9, 9}, 0, {every('t', 3, 0x0103)},
     {{'v', 3, 0, {-9, -9}}, {'v', 3, 1, {9, 9}}}},
    {"Intro Vert 32767 over -32768: saturated, DC -1", diff, 2, 2, {32767, 32767}, -32768,
     {every('d', 0, 32767), every('d', 1, 32767), every('d', 2, 32767), at('d', 3, 0, 0, -1)}},
    {"Inter Vert difference ignores the reference", diff, 10, 2, {-4, 4}, -32768,
     {{'d', 0, 0, 7, 0, 3, -4}, {'d', 0, 0, 7, 4, 7, 4}, {'d', 1, 0, 3, 2, 3, 4},
      at('d', 3, 0, 0, 0)}},
    {"4x4 DiagR 9 2", value, 4, 1, {9, 2}, 0,
     {at('v', 2, 0, 0, 6), every('t', 0, 0xC084), every('t', 1, 0x0084)},
     {{'v', 0, 0, {9, 9, 9, 6}}, {'v', 0, 1, {9, 9, 6, 2}}, {'v', 0, 2, {9, 6, 2, 2}},
      {'v', 0, 3, {6, 2, 2, 2}}, {'v', 1, 0, {9, 6}}, {'v', 1, 1, {6, 2}}}},
    {"4x4 DiagL 9 2", value, 5, 1, {9, 2}, 0,
     {at('v', 2, 0, 0, 6), every('t', 0, 0xC085), every('t', 1, 0x0085)},
     {{'v', 0, 0, {6, 2, 2, 2}}, {'v', 0, 1, {9, 6, 2, 2}}, {'v', 0, 2, {9, 9, 6, 2}},
      {'v', 0, 3, {9, 9, 9, 6}}, {'v', 1, 0, {6, 2}}, {'v', 1, 1, {9, 6}}}},
    {"4x4 Inter DiagR 9 2 over 1, both", both, 12, 1, {9, 2}, 1,
     {at('d', 2, 0, 0, 6), at('v', 2, 0, 0, 7), every('t', 0, 0xC08C), every('t', 1, 0x008C)},
     {{'d', 0, 1, {9, 9, 6, 2}}, {'v', 0, 1, {10, 10, 7, 3}}, {'v', 1, 1, {7, 3}}}},
    {"mid value -4 1", value, 4, 0, {-4, 1}, 0, {at('v', 0, 0, 1, -1), at('v', 1, 0, 0, -1)}},
    {"mid value -5 0", value, 4, 0, {-5, 0}, 0, {at('v', 0, 1, 0, -2), at('v', 1, 0, 0, -2)}},
    {"mid value 1 2", value, 5, 0, {1, 2}, 0, {at('v', 0, 0, 0, 2), at('v', 1, 0, 0, 2)}},
    {"mid value -1 -2", value, 5, 0, {-1, -2}, 0, {at('v', 0, 1, 1, -1)}},
    {"mid value 32767 32767", value, 4, 0, {32767, 32767}, 0, {at('v', 1, 0, 0, 32767)}},
    {"mid value 32767 -32768", value, 4, 0, {32767, -32768}, 0,
     {at('v', 0, 0, 1, 0), at('v', 1, 0, 0, 0), at('v', 0, 1, 1, -32768)}},
    {"2x2 Inter DiagR code", diff, 12, 0, {3, 4}, 0, {at('t', 0, 0, 0, 0x004C)}},
    {"2x2 Inter DiagL code", diff, 13, 0, {3, 4}, 0, {at('t', 0, 0, 0, 0x004D)}},
    {"2x2 DiagR a c / c b", value, 4, 0, {3, 7}, 0, {at('t', 0, 0, 0, 0x0044)},
     {{'v', 0, 0, {3, 5}}, {'v', 0, 1, {5, 7}}}},
    {"2x2 DiagL c b / a c", value, 5, 0, {3, 7}, 0, {at('t', 0, 0, 0, 0x0045)},
     {{'v', 0, 0, {5, 7}}, {'v', 0, 1, {3, 5}}}},
    {"16x16 DiagR: level 3 a c / c b", value, 4, 3, {9, 2}, 0, {every('t', 3, 0x0104)},
     {{'v', 3, 0, {9, 6}}, {'v', 3, 1, {6, 2}}}},
    {"16x16 DiagL: level 3 c b / a c", value, 5, 3, {9, 2}, 0, {every('t', 3, 0x0105)},
     {{'v', 3, 0, {6, 2}}, {'v', 3, 1, {9, 6}}}},
    {"DiagR far above the reference: saturated, wrapped DC", diff, 4, 2, {30000, 32767}, -32768,
     {every('d', 0, 32767), every('d', 1, 32767), every('d', 2, 32767), at('d', 3, 0, 0, -1384)}},
    {"Inter DiagL over a large reference: saturated, wrapped DC", both, 13, 1, {20000, 30000}, 20000,
     {every('v', 0, 32767), every('v', 1, 32767), at('v', 2, 0, 0, -20536),
      at('d', 2, 0, 0, 25000)},
     {{'d', 0, 0, {25000, 30000, 30000, 30000}}}},
    {"8x8 Intro Gor4 10 20 30 41", value, 7, 2, {10, 20, 30, 41}, 0,
     {rows('v', 0, 0, 1, 10), rows('v', 0, 2, 3, 20), rows('v', 0, 4, 5, 30),
      rows('v', 0, 6, 7, 41), rows('v', 1, 0, 0, 10), rows('v', 1, 1, 1, 20),
      rows('v', 1, 2, 2, 30), rows('v', 1, 3, 3, 41), rows('v', 2, 0, 0, 15),
      rows('v', 2, 1, 1, 36), at('v', 3, 0, 0, 26), every('t', 0, 0xC0C7), every('t', 1, 0x00C7),
      every('t', 2, 0x00C7)}},
    {"8x8 Intro Vert4 10 20 30 41", value, 6, 2, {10, 20, 30, 41}, 0,
     {at('v', 3, 0, 0, 26), every('t', 0, 0xC0C6), every('t', 1, 0x00C6), every('t', 2, 0x00C6)},
     {{'v', 0, 0, {10, 10, 20, 20, 30, 30, 41, 41}}, {'v', 0, 7, {10, 10, 20, 20, 30, 30, 41, 41}},
      {'v', 1, 2, {10, 20, 30, 41}}, {'v', 2, 0, {15, 36}}, {'v', 2, 1, {15, 36}}}},
    {"pair means 5 6 7 8", value, 7, 1, {5, 6, 7, 8}, 0,
     {rows('v', 1, 0, 0, 6), rows('v', 1, 1, 1, 8), at('v', 2, 0, 0, 7)}},
    {"pair means -5 -6 -7 -9", value, 6, 1, {-5, -6, -7, -9}, 0, {at('v', 2, 0, 0, -6)},
     {{'v', 1, 0, {-5, -8}}, {'v', 1, 1, {-5, -8}}}},
    {"pair means 32767 32767 -32768 -32768", both, 7, 1, {32767, 32767, -32768, -32768}, 0,
     {rows('v', 1, 0, 0, 32767), rows('v', 1, 1, 1, -32768), at('v', 2, 0, 0, 0),
      at('d', 2, 0, 0, 0)}},
    {"2x2 Intro Vert4 zero node, value", value, 6, 0, {}, 0,
     {every('v', 0, 0), at('v', 1, 0, 0, 0), at('t', 0, 0, 0, 0xC046)}},
    {"2x2 Intro Vert4 zero node, difference", diff, 6, 0, {}, 777,
     {every('d', 0, 0), at('d', 1, 0, 0, 0), at('t', 0, 0, 0, 0xC046)}},
    {"2x2 Inter Vert4 zero node, difference", diff, 14, 0, {}, 777,
     {every('d', 0, 0), at('d', 1, 0, 0, 0), at('t', 0, 0, 0, 0xC04E)}},
    {"2x2 Intro Vert4 zero node, both", both, 6, 0, {}, 777,
     {every('v', 0, 0), every('d', 0, 0), at('v', 1, 0, 0, 0), at('d', 1, 0, 0, 0),
      at('t', 0, 0, 0, 0xC046)}},
    {"2x2 Inter Vert4 zero node, both", both, 14, 0, {}, 777,
     {every('v', 0, 777), every('d', 0, 0), at('v', 1, 0, 0, 777), at('d', 1, 0, 0, 0),
      at('t', 0, 0, 0, 0xC04E)}},
    {"4x4 Vert4 entries", diff, 6, 1, {1, 2, 3, 4}, 0,
     {every('t', 0, 0x0086), every('t', 1, 0x0086)}},
    {"16x16 Inter Vert4 entries and stripes", diff, 14, 3, {1, 2, 3, 4}, 0,
     {every('t', 0, 0xC10E), every('t', 1, 0xC10E), every('t', 2, 0x010E), every('t', 3, 0x010E)},
     {{'d', 0, 9, {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4}},
      {'d', 1, 5, {1, 1, 2, 2, 3, 3, 4, 4}}, {'d', 2, 0, {1, 2, 3, 4}}, {'d', 2, 3, {1, 2, 3, 4}},
      {'d', 3, 1, {2, 4}}}},
    {"Gor4 far above the reference: saturated, wrapped DC", diff, 7, 2, {30000, 31000, 32000, 32767},
     -32768,
     {every('d', 0, 32767), every('d', 1, 32767), every('d', 2, 32767), at('d', 3, 0, 0, -1326)}},
    {"flat Inter Vert4", both, 14, 2, {5, 5, 5, 5}, 100,
     {every('d', 0, 5), every('d', 1, 5), every('d', 2, 5), at('d', 3, 0, 0, 5), every('v', 0, 105),
      at('v', 3, 0, 0, 105), every('t', 0, 0xC0CE), every('t', 2, 0x00CE)}},
};
// clang-format on

TEST(BlockPatterns, WorkedExamples) {
  // The numbers pin the rounding: a mean of two is (a + b + 1) >> 1, so -5 and 0 give -2. For
  // Vert4 and Gor4 the DC is the mean of the rounded pair means: 10 20 30 41 gives 15 and 36, then
  // 26, where one mean of all four would give 25.
  for (const node_example& ex : node_examples) {
    const block_pattern_member* m = find_member(ex.table, ex.size, ex.mode);
    // Guards the dereference below against an example whose table, size and mode have no writer.
    ASSERT_NE(m, nullptr) << ex.what;
    for (bool simd : {false, true}) {
      SCOPED_TRACE(::testing::Message() << ex.what << (simd ? " (SIMD)" : " (portable)"));
      node_rig rig({false, ex.size, 1, 1, 0, 0});
      const int16_t ref = ex.ref;
      // The planes start with arbitrary values, so a sample that the writer leaves out does not
      // match by chance; the second generator gives the constant reference.
      rig.fill([](std::mt19937_64& r) { return int32_t(r()); },
               [ref](std::mt19937_64&) { return ref; }, 11);
      // An empty vector's data() need not be null, so the null pointer for zero nodes is passed
      // explicitly.
      rig.run(simd ? m->sse4 : m->c, ex.table, ex.mode,
              ex.params.empty() ? nullptr : ex.params.data());
      // The model is held to the same literal values as the writers, so an error that both share
      // would still show below.
      EXPECT_TRUE(rig.matches_model());
      for (const expect_at& e : ex.expects) {
        // Edge of the node's block at this level, in entries for 't' and in samples otherwise. For
        // an 8x8 node, level 0 has 4 entries or 8 samples per row; level 3 lies above the node and
        // holds just the DC, so n is 1.
        const int n = e.level <= ex.size
                          ? (e.plane == 't' ? 1 << (ex.size - e.level) : 2 << (ex.size - e.level))
                          : 1;
        // Rows and columns are resolved separately, because rows() fixes the rows and leaves the
        // columns at -1.
        const int r0 = e.r0 < 0 ? 0 : e.r0, r1 = e.r0 < 0 ? n - 1 : e.r1;
        const int q0 = e.q0 < 0 ? 0 : e.q0, q1 = e.q0 < 0 ? n - 1 : e.q1;
        for (int r = r0; r <= r1; ++r)
          for (int q = q0; q <= q1; ++q) {
            // Plane 0 of the rig holds the values and plane 2 the differences. Intro Rest 32767
            // over -100 shows both overflow rules: 32867 saturates to 32767 at levels 0 to 2, and
            // at the DC it wraps to 32867 - 65536 = -32669.
            const int32_t got = e.plane == 't'   ? rig.entry(e.level, r, q)
                                : e.plane == 'v' ? rig.sample(0, e.level, r, q)
                                                 : rig.sample(2, e.level, r, q);
            EXPECT_EQ(got, e.want)
                << e.plane << " level " << e.level << " (" << r << "," << q << ")";
          }
      }
      for (const expect_row& e : ex.rows)
        for (size_t q = 0; q < e.want.size(); ++q)
          EXPECT_EQ(rig.sample(e.plane == 'v' ? 0 : 2, e.level, e.r, int(q)), e.want[q])
              << e.plane << " level " << e.level << " row " << e.r << " column " << q;
    }
  }
}

// --- Dispatch ------------------------------------------------------------------

// What the recording set's writers saw.
struct dispatch_record {
  mb_level_context* ctx = nullptr;
  const int16_t* params = nullptr;
  // Slots, modes and table numbers start at 0, so the -1 defaults mean that no recording writer
  // has run since the last reset.
  int64_t slot = -1;
  int32_t mode = -1;
  int table = -1;
};
// Global because the writers are plain function pointers and have no other way to reach the test.
// It keeps only the latest call.
dispatch_record last_dispatch;

// The table number is a template argument, so each table gets a function of its own with the
// common writer signature, and the record tells which table was used.
template <int Table>
void record_writer(mb_level_context* c, const int16_t* p, int64_t slot, int32_t mode) {
  last_dispatch = {c, p, slot, mode, Table};
}

// Fills every slot, also those that hold the no-op writer in the real sets, so that each
// combination of table, size and mode leaves a record.
constexpr block_pattern_kernels make_recording_set() {
  block_pattern_kernels s{};
  for (int k = 0; k < block_pattern_slots; ++k) {
    s.value_table[k] = record_writer<0>;
    s.diff_table[k] = record_writer<1>;
    s.both_table[k] = record_writer<2>;
  }
  return s;
}
constexpr block_pattern_kernels recording_set = make_recording_set();

// The dispatchers reach slot size x 16 + mode of their table in the
// context's own set, and pass context, parameters, slot and mode on.
TEST(BlockPatterns, DispatchersReachTheContextsSlot) {
  using dispatcher = void (*)(mb_level_context*, const int16_t*, int32_t, int32_t);
  // The order has to match the numbers given to record_writer, since the loop index is compared
  // with the recorded table.
  const dispatcher dispatchers[3] = {write_block_pattern_value, write_block_pattern_diff,
                                     write_block_pattern_both};
  // Zeroed apart from the set: the recording writers only store the pointer and touch no planes.
  mb_level_context ctx{};
  ctx.pattern_set = &recording_set;
  const int16_t params[4] = {};
  for (int t = 0; t < 3; ++t)
    for (int size = 0; size < 4; ++size)
      for (int mode = 0; mode < 16; ++mode) {
        // Without this reset, a dispatch that reached no writer could pass on what the previous
        // round left behind.
        last_dispatch = {};
        dispatchers[t](&ctx, params, size, mode);
        EXPECT_EQ(last_dispatch.table, t);
        // Size 3 and mode 5 must arrive as slot 53.
        EXPECT_EQ(last_dispatch.slot, size * 16 + mode);
        EXPECT_EQ(last_dispatch.mode, mode);
        EXPECT_EQ(last_dispatch.ctx, &ctx);
        EXPECT_EQ(last_dispatch.params, params);
      }
}

// Two contexts in one process, each on its own set: a dispatch reaches the
// set of the context it is given and writes that context's planes.
TEST(BlockPatterns, ContextsKeepTheirOwnSets) {
  // The real sets take turns as a's set, while b keeps the recording one.
  for (const block_pattern_kernels* set : {&simd_block_patterns, &portable_block_patterns}) {
    // Both rigs use the same place but are filled from different seeds below, so a write that went
    // to the wrong context would change the data there.
    node_rig a({false, 2, 1, 1, 4, 0});
    node_rig b({false, 2, 1, 1, 4, 0});
    // Gives -2000 to 1999; with the parameters 300 and -40 nothing leaves the 16-bit range.
    auto gen = [](std::mt19937_64& r) { return int32_t(r() % 4000) - 2000; };
    a.fill(gen, gen, 7);
    b.fill(gen, gen, 8);
    a.ctx()->pattern_set = set;
    b.ctx()->pattern_set = &recording_set;
    const int16_t params[2] = {300, -40};
    last_dispatch = {};
    // run_call() also takes table, mode and parameters, so that a's model expects this node
    // although the call goes through the dispatcher.
    a.run_call([&] { write_block_pattern_both(a.ctx(), params, 2, mode_vert); },
               pattern_table::both, mode_vert, params);
    EXPECT_EQ(last_dispatch.table, -1) << "a's dispatch reached b's set";
    EXPECT_TRUE(a.matches_model());
    // Called outside run_call(), so b's model still expects the planes as filled. The recorder
    // writes nothing, and any change would therefore fail the check.
    write_block_pattern_diff(b.ctx(), params, 2, mode_gor_inter);
    EXPECT_EQ(last_dispatch.ctx, b.ctx());
    EXPECT_TRUE(b.matches_model()) << "b's recording set wrote into b's planes";
  }
}

#ifdef NDEBUG
TEST(BlockPatterns, NopWritesNothing) {
  node_rig rig({false, 3, 1, 1, 0, 0});
  auto gen = [](std::mt19937_64& r) { return int32_t(r() & 0x7FFF); };
  rig.fill(gen, gen, 3);
  rig.ctx()->pattern_set = &simd_block_patterns;
  // The null parameters are fine here because all three calls land in slots that hold the no-op
  // writer.
  write_block_pattern_value(rig.ctx(), nullptr, 0, mode_gor4);        // slot 7
  write_block_pattern_diff(rig.ctx(), nullptr, 0, mode_gor4_inter);   // slot 15
  // Slot 3 * 16 + 8 = 56, which is empty in the value table only.
  write_block_pattern_value(rig.ctx(), nullptr, 3, mode_rest_inter);  // an inter mode
  // No run was announced to the rig, so the model is the state after fill() and a single changed
  // sample or entry fails.
  EXPECT_TRUE(rig.matches_model());
}
#endif

}  // namespace
}  // namespace vuk
