// Cell-kernel sets: selection, slot census, type hand-down, dispatch on the
// low six bits, the splitters' visiting order and cursor restore (with a set
// of recording kernels), and the shared and pass-through kernels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>
#include <vector>

#include "transform/cell_dispatch.h"
#include "transform/cell_shared.h"
#include "transform/pass_through_cell_kernels.h"

namespace vuk_cell_test {

using namespace vuk;

// ---------------------------------------------------------------------------
// A set whose kernels record every call; its group slots 0-15 and 32 hold
// the splitters bound to it.

struct call_record {
  int table;  // index in cell_tables_in_order
  unsigned type;
  uint16_t* entry;
  // A full copy taken at the time of the call. The splitters move one context in place and restore
  // it, so a pointer would show the final state for all four visits.
  mb_level_context cursor;
};

// Shared by all recorders and not reset between tests, so a test must clear it before the run
// whose calls it counts.
std::vector<call_record> calls;

// A kernel receives just the context and the entry, so the table it was called from has to be part
// of its type. Each table thus gets a recorder of its own.
template <int Table>
void record_call(mb_level_context* c, uint16_t* e) {
  calls.push_back({Table, unsigned(*e & cell_type_mask), e, *c});
}

// The values are indices into cell_tables_in_order and must keep its order. expected_slots also
// loops from t_upsample_diff_bottom to t_predict_top, so those six have to stay adjacent.
enum table_index {
  t_group_upsample_diff,
  t_group_predict,
  t_upsample_diff_bottom,
  t_upsample_diff_top,
  t_upsample_bottom,
  t_upsample_top,
  t_predict_bottom,
  t_predict_top,
  t_predict_enc
};

// Declared ahead because make_recording_set passes the set as a template argument while building
// it. The extern also gives the const object external linkage.
extern const cell_kernel_set recording_set;

// The fold runs once per table index T and puts record_call<T> into every slot of that table.
template <int... T>
constexpr void fill_recorders(cell_kernel_set& s, std::integer_sequence<int, T...>) {
  ((std::fill(std::begin(s.*cell_tables_in_order[T]), std::end(s.*cell_tables_in_order[T]),
              &record_call<T>)),
   ...);
}

// The recorders go in first because fill_dispatch_slots then replaces the group slots 0-15 and 32
// by splitters. In the reverse order the recorders would overwrite them, and a split would show up
// as one call instead of four.
constexpr cell_kernel_set make_recording_set() {
  cell_kernel_set s{};
  fill_recorders(s, std::make_integer_sequence<int, cell_table_count>{});
  fill_dispatch_slots<recording_set>(s);
  return s;
}

// constinit makes the build fail if the set can't be computed at compile time.
constinit const cell_kernel_set recording_set = make_recording_set();

// A cursor whose pointers address distinct places of one buffer.
struct cursor_fixture {
  std::vector<int16_t> samples = std::vector<int16_t>(4096);
  std::vector<uint16_t> map = std::vector<uint16_t>(256);
  mb_level_context c{};

  // The sample pointers lie at least 100 elements apart while a split moves them by 4 at most, so
  // a pointer that was swapped with another or restored from the wrong field can't match by
  // chance. The pointers refer to this object's own vectors, so a copied fixture would still point
  // into the original.
  cursor_fixture() {
    int16_t* p = samples.data() + 64;
    for (int k = 0; k < 5; ++k) {
      c.cell_value_rows[k] = p + 100 * k;
      c.cell_diff_rows[k] = p + 600 + 100 * k;
    }
    for (int k = 0; k < 2; ++k) {
      c.cell_value_out[k] = p + 1200 + 100 * k;
      c.cell_diff_out[k] = p + 1500 + 100 * k;
      c.cell_second_in[k] = p + 1800 + 100 * k;
    }
    c.cell_pred_out = p + 2200;
    c.cell_frame_plane = p + 2500;
    c.cell_src_pitch = 40;
    c.cell_src_pitch3 = 120;
    c.cell_out_pitch = 80;
    c.cell_out_pitch3 = 240;
    c.cell_pred_pitch = 4;
    c.cell_pred_pitch3 = 12;
    // The two strides differ on purpose: stepping a map by the wrong one lands on another entry
    // and fails the comparison.
    c.cell_entry_stride = 9;
    c.cell_coarse_entry_stride = 5;
    c.cell_entry = map.data() + 20;
    c.cell_finer_entry = map.data() + 120;
  }
};

// The cursor of `got` equals `want` moved by the given element offsets.
struct cursor_move {
  // Offsets count elements, not bytes. second0 belongs to cell_second_in[0] alone;
  // cell_second_in[1] is expected to follow out.
  ptrdiff_t entry = 0, finer = 0, src = 0, out = 0, second0 = 0, pred = 0;
};

void expect_cursor(const mb_level_context& got, const mb_level_context& want,
                   const cursor_move& m) {
  EXPECT_EQ(got.cell_entry, want.cell_entry + m.entry);
  EXPECT_EQ(got.cell_finer_entry, want.cell_finer_entry + m.finer);
  // All five rows of values and differences move together, whether or not a kernel reads them.
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(got.cell_value_rows[k], want.cell_value_rows[k] + m.src) << k;
    EXPECT_EQ(got.cell_diff_rows[k], want.cell_diff_rows[k] + m.src) << k;
  }
  for (int k = 0; k < 2; ++k) {
    EXPECT_EQ(got.cell_value_out[k], want.cell_value_out[k] + m.out) << k;
    EXPECT_EQ(got.cell_diff_out[k], want.cell_diff_out[k] + m.out) << k;
  }
  EXPECT_EQ(got.cell_second_in[0], want.cell_second_in[0] + m.second0);
  // The second input has two step sizes. In a prediction split its first pointer moves by 2
  // samples while this one stays, as out is 0 there; in an upsampling split both move by 4.
  EXPECT_EQ(got.cell_second_in[1], want.cell_second_in[1] + m.out);
  EXPECT_EQ(got.cell_pred_out, want.cell_pred_out + m.pred);
  EXPECT_EQ(got.cell_frame_plane, want.cell_frame_plane);
  // Compares 32 bytes from cell_src_pitch on, which relies on the eight pitches and strides lying
  // next to each other from that field. A split may not change them.
  EXPECT_EQ(0, std::memcmp(&got.cell_src_pitch, &want.cell_src_pitch, 8 * sizeof(int32_t)));
}

struct visit {
  int table;
  unsigned type;
  cursor_move move;  // of the cursor during this call, against the cursor before the split
};

// Runs one group dispatcher and checks the four recorded visits in order, then the restored
// context. The moves in want are measured from the state before the split, not from the previous
// visit.
void expect_split_visits(cell_kernel run, mb_level_context& c, const visit (&want)[4]) {
  const mb_level_context before = c;
  calls.clear();
  run(&c, c.cell_entry);
  // Must be an ASSERT: with fewer than four records the loop below would read past the end of
  // calls.
  ASSERT_EQ(calls.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(calls[i].table, want[i].table);
    EXPECT_EQ(calls[i].type, want[i].type);
    EXPECT_EQ(calls[i].entry, before.cell_entry + want[i].move.entry);
    expect_cursor(calls[i].cursor, before, want[i].move);
  }
  // An empty move means that every offset is 0, so the context must be back where it started.
  expect_cursor(c, before, {});
}

TEST(CellSplit, PredictVisitsUpperLeftUpperRightLowerRightLowerLeftAndRestoresTheCursor) {
  cursor_fixture f;
  const int32_t stride = f.c.cell_entry_stride;
  uint16_t* e = f.c.cell_entry;
  // 0xC041 & 63 = 1, so the dispatcher takes slot 1 of the group table, which holds the splitter.
  // The splitter then looks at the same entry again as its first cell.
  e[0] = 0xC041;  // type 1 under node-size and flag bits
  // A covered cell isn't skipped by the splitter; it is dispatched like the others and recorded
  // with type 32.
  e[1] = cell_covered;
  e[stride + 1] = 0x8005;
  e[stride] = cell_rest_inter;
  // Moving right steps the sources, the second input and the output by 2
  // samples; moving down steps only the map cursor.
  const visit want[4] = {
      {t_predict_top, 1, {}},
      {t_predict_top, 32, {.entry = 1, .src = 2, .second0 = 2, .pred = 2}},
      {t_predict_bottom, 5, {.entry = stride + 1, .src = 2, .second0 = 2, .pred = 2}},
      {t_predict_bottom, 8, {.entry = stride}}};
  // With a stride of 9 the visits read entries 0, 1, 10 and 9. Both upper cells go to the top
  // table and both lower ones to the bottom table.
  expect_split_visits(recording_set.run_group_predict, f.c, want);
}

TEST(CellSplit, UpsampleWithDifferenceVisitsTheSameOrderAndRestoresTheCursor) {
  cursor_fixture f;
  // Upsampling reads its own map with the coarse stride (5) and uses cell_entry_stride (9) for the
  // finer map, whereas the prediction split steps its own map by cell_entry_stride.
  const int32_t coarse = f.c.cell_coarse_entry_stride;
  const int32_t finer = f.c.cell_entry_stride;
  uint16_t* e = f.c.cell_entry;
  e[0] = cell_covered;
  // The added bits lie above the low six: 0x01CF & 63 = 15, which is cell_gor4_inter.
  e[1] = 0x01C0 | cell_gor4_inter;
  e[coarse + 1] = cell_rest4x4;
  e[coarse] = cell_diag_l;
  // Moving right: sources 2 samples, outputs 4, finer map 2 entries; moving
  // down: the coarse map one row, the finer map two rows.
  const visit want[4] = {
      {t_upsample_diff_top, 32, {}},
      {t_upsample_diff_top, 15, {.entry = 1, .finer = 2, .src = 2, .out = 4, .second0 = 4}},
      {t_upsample_diff_bottom,
       1,
       {.entry = coarse + 1, .finer = 2 * finer + 2, .src = 2, .out = 4, .second0 = 4}},
      {t_upsample_diff_bottom, 5, {.entry = coarse, .finer = 2 * finer}}};
  // Worked out, the lower right visit stands at coarse entry 5 + 1 = 6 and finer entry 2 * 9 + 2 =
  // 20, the lower left one at 5 and 18.
  expect_split_visits(recording_set.run_group_upsample_diff, f.c, want);
}

TEST(CellSplit, UnsetCursorFieldsComeBackUnchanged) {
  cursor_fixture f;
  mb_level_context& c = f.c;
  // Passes that don't use these fields may leave them null, and a split has to hand the nulls back
  // as they were.
  for (auto& p : c.cell_diff_rows) p = nullptr;
  c.cell_second_in[0] = c.cell_second_in[1] = nullptr;
  c.cell_pred_out = nullptr;
  std::fill(f.map.begin(), f.map.end(), uint16_t{cell_rest});
  const mb_level_context before = c;
  calls.clear();
  recording_set.run_group_predict(&c, c.cell_entry);
  recording_set.run_group_upsample_diff(&c, c.cell_entry);
  // Four visits per splitter; calls is not cleared between the two runs.
  EXPECT_EQ(calls.size(), 8u);
  // The range runs to the end of the struct, so a field added behind cell_src_pitch is covered
  // without a change here.
  EXPECT_EQ(0, std::memcmp(&c.cell_src_pitch, &before.cell_src_pitch,
                           sizeof(mb_level_context) - offsetof(mb_level_context, cell_src_pitch)));
}

#ifndef NDEBUG
// Debug builds stop at entries that no pass may hand to a dispatcher.
TEST(CellDispatchDeathTest, RejectsTypesAbove32AndMisplacedGroupTypes) {
  cursor_fixture f;
  uint16_t* e = f.c.cell_entry;
  *e = 33;
  // 33 is the first value above cell_covered, the highest type. EXPECT_DEATH runs the call in a
  // child process, so the fixture stays usable here, and the empty pattern accepts any message.
  EXPECT_DEATH(recording_set.run_upsample_top(&f.c, e), "");
  *e = cell_level20;
  // A valid type, but one for the group dispatchers; the per-cell dispatchers must refuse it.
  EXPECT_DEATH(recording_set.run_upsample_bottom(&f.c, e), "");
  EXPECT_DEATH(recording_set.run_group_predict(&f.c, e + 1), "");
  // A plain type in e[0] sends the group dispatchers to the splitter, so that the group type in
  // e[1] is met as one of the four cells of the split.
  e[0] = cell_rest;
  e[1] = cell_group_vert4;  // a group type at an odd column
  EXPECT_DEATH(recording_set.run_group_predict(&f.c, e), "");
  EXPECT_DEATH(recording_set.run_group_upsample_diff(&f.c, e), "");
}
#endif

TEST(CellDispatch, EveryDispatcherUsesItsTableAndTheLowSixBits) {
  cursor_fixture f;
  // Cell entries for the per-cell dispatchers; group and level types for
  // the group dispatchers (their other slots hold the splitters).
  const std::vector<uint16_t> cells = {0x8000 | 0x0100 | 14, 0xC000 | 3, 9, 32};
  // These types are 20, 31 and 16. Slots 16-31 of the group tables hold recorders in this set, so
  // each run gives one call, while a type below 16 or 32 would split into four.
  const std::vector<uint16_t> groups = {0x8000 | 0x0100 | 20, 0xC000 | 31, 16};
  const struct {
    cell_kernel run;
    int table;
    const std::vector<uint16_t>& entries;
  } dispatchers[] = {{recording_set.run_upsample_top, t_upsample_top, cells},
                     {recording_set.run_upsample_bottom, t_upsample_bottom, cells},
                     {recording_set.run_upsample_diff_top, t_upsample_diff_top, cells},
                     {recording_set.run_group_predict, t_group_predict, groups},
                     {recording_set.run_group_upsample_diff, t_group_upsample_diff, groups}};
  uint16_t* e = f.c.cell_entry;
  for (const auto& d : dispatchers) {
    for (uint16_t entry : d.entries) {
      *e = entry;
      calls.clear();
      d.run(&f.c, e);
      // Stops the test before calls[0] is read from an empty vector.
      ASSERT_EQ(calls.size(), 1u);
      EXPECT_EQ(calls[0].table, d.table);
      EXPECT_EQ(calls[0].type, entry & 63u);
      EXPECT_EQ(calls[0].entry, e);
    }
  }
}

// ---------------------------------------------------------------------------
// The two real sets.

TEST(CellSets, SelectorOneGivesTheSimdSetEveryOtherValueThePortableSet) {
  EXPECT_EQ(init_cell_kernel_tables(1), &simd_cell_kernels);
  // A repeated selection must give the same set again.
  EXPECT_EQ(init_cell_kernel_tables(1), &simd_cell_kernels);
  for (int32_t s : {0, 2, -1, 3, 1 << 30})
    EXPECT_EQ(init_cell_kernel_tables(s), &portable_cell_kernels);
}

TEST(CellSets, HandDownFollowsTheTypeTable) {
  // Indexed by the type of the coarse cell; the value is the type written to the finer map. For
  // example 6 gives 16 and 14 gives 18. Types 1 and 32 hold -1, which means that nothing is handed
  // down.
  const int want[33] = {23, -1, 28, 29, 23, 23, 16, 17, 20, 22, 30, 31, 20, 20, 18, 19, 28,
                        29, 30, 31, 22, 21, 22, 21, 21, 21, 22, 22, 25, 24, 27, 26, -1};
  for (int t = 0; t <= 32; ++t) EXPECT_EQ(cell_hand_down[t], want[t]) << t;
  // Intra types hand down intra types, inter types inter types.
  auto intra = [](int t) {
    return t < 8 || t == 16 || t == 17 || t == 21 || t == 23 || t == 24 || t == 25 || t == 28 ||
           t == 29;
  };
  // Type 32 is left out because it is neither intra nor inter, and -1 is skipped because it is no
  // type.
  for (int t = 0; t < 32; ++t)
    if (cell_hand_down[t] >= 0) {
      EXPECT_EQ(intra(t), intra(cell_hand_down[t])) << t;
      // What is handed down has to be a group type, so that the finer pass finds a filter for the
      // whole group and doesn't split it.
      EXPECT_TRUE(is_group_type(unsigned(cell_hand_down[t]))) << t;
    }
}

// What the shared, dispatch and pass-through slots hold; nullptr marks a slot
// that a filter family fills (cell_sets_test checks those by name).
struct slot_census {
  cell_kernel want[cell_table_count][cell_table_slots] = {};
};

// S has to be a template parameter because the expected splitters are instantiated per set. The
// caller must pass the simd value that belongs to S.
template <const cell_kernel_set& S>
slot_census expected_slots(bool simd) {
  slot_census c;
  for (auto& table : c.want)
    for (int slot = 33; slot < cell_table_slots; ++slot) table[slot] = cell_kernel_nop;
  // From enc_slot_count through 32 this table holds the nop too; the lower slots are left as
  // nullptr for the check by name.
  for (int slot = enc_slot_count; slot <= 32; ++slot) c.want[t_predict_enc][slot] = cell_kernel_nop;
  // Types that aren't group types, 0-15 and 32, stand for a group made of separate cells, so both
  // group tables split there.
  for (int t = 0; t <= 32; ++t) {
    if (is_group_type(unsigned(t))) continue;
    c.want[t_group_predict][t] = &predict_group_split<S>;
    c.want[t_group_upsample_diff][t] = &upsample_diff_group_split<S>;
  }
  for (int tab = t_upsample_diff_bottom; tab <= t_predict_top; ++tab)
    c.want[tab][cell_covered] = cell_kernel_nop;
  // Type 1 hands nothing down and has no difference to pass through here, so neither samples nor
  // the finer map are touched.
  c.want[t_upsample_top][cell_rest4x4] = c.want[t_upsample_bottom][cell_rest4x4] = cell_kernel_nop;
  // The same kernel serves both halves, because it writes the map entries of the finer block and
  // no samples.
  c.want[t_upsample_top][cell_vert4] = c.want[t_upsample_bottom][cell_vert4] = upsample_vert4;
  c.want[t_upsample_top][cell_gor4] = c.want[t_upsample_bottom][cell_gor4] = upsample_gor4;
  for (int t : {cell_rest4x4, cell_rest4x4_inter}) {
    c.want[t_predict_top][t] = predict_rest4x4_top;
    c.want[t_predict_bottom][t] = predict_rest4x4_bottom;
  }
  // cell_vert4_inter is missing on purpose: its prediction slot belongs to a filter family, so it
  // stays nullptr and is just checked for being filled.
  for (int t : {cell_vert4, cell_gor4, cell_gor4_inter})
    c.want[t_predict_top][t] = c.want[t_predict_bottom][t] = cell_kernel_nop;
  const struct {
    int type;
    cell_kernel top, bottom;
  } pass[2][5] = {
      {{cell_rest4x4, upsample_diff_rest4x4_top_c, upsample_diff_rest4x4_bottom_c},
       {cell_vert4, upsample_diff_vert4_top_c, upsample_diff_vert4_bottom_c},
       {cell_gor4, upsample_diff_gor4_top_c, upsample_diff_gor4_bottom_c},
       {cell_vert4_inter, upsample_diff_vert4_inter_top_c, upsample_diff_vert4_inter_bottom_c},
       {cell_gor4_inter, upsample_diff_gor4_inter_top_c, upsample_diff_gor4_inter_bottom_c}},
      {{cell_rest4x4, upsample_diff_rest4x4_top_sse4, upsample_diff_rest4x4_bottom_sse4},
       {cell_vert4, upsample_diff_vert4_top_sse4, upsample_diff_vert4_bottom_sse4},
       {cell_gor4, upsample_diff_gor4_top_sse4, upsample_diff_gor4_bottom_sse4},
       {cell_vert4_inter, upsample_diff_vert4_inter_top_sse4,
        upsample_diff_vert4_inter_bottom_sse4},
       {cell_gor4_inter, upsample_diff_gor4_inter_top_sse4, upsample_diff_gor4_inter_bottom_sse4}}};
  // The bool picks the row: 0 is the portable _c kernels, 1 the SSE4 ones.
  for (const auto& p : pass[simd]) {
    c.want[t_upsample_diff_top][p.type] = p.top;
    c.want[t_upsample_diff_bottom][p.type] = p.bottom;
    // The inter types 14 and 15 use the same kernel in the value-only tables. Types 1, 6 and 7
    // must not pass this test, or they would overwrite the nop and the map-only kernels set above.
    if (p.type >= cell_rest_inter) {
      c.want[t_upsample_top][p.type] = p.top;
      c.want[t_upsample_bottom][p.type] = p.bottom;
    }
  }
  return c;
}

void expect_census(const cell_kernel_set& set, const slot_census& census) {
  for (int tab = 0; tab < cell_table_count; ++tab)
    for (int slot = 0; slot < cell_table_slots; ++slot) {
      const cell_kernel got = (set.*cell_tables_in_order[tab])[slot];
      // A null slot would crash at dispatch, so this holds even for slots the census leaves open.
      ASSERT_NE(got, nullptr) << "table " << tab << " slot " << slot;
      if (census.want[tab][slot]) {
        EXPECT_EQ(got, census.want[tab][slot]) << "table " << tab << " slot " << slot;
      }
    }
}

// Each set's splitters and dispatchers are bound to that set.
template <const cell_kernel_set& S>
void expect_bound_to() {
  EXPECT_EQ(S.group_predict[cell_covered], &predict_group_split<S>);
  EXPECT_EQ(S.group_upsample_diff[cell_covered], &upsample_diff_group_split<S>);
  EXPECT_EQ(S.run_upsample_top, &run_cell_upsample_top<S>);
  EXPECT_EQ(S.run_upsample_bottom, &run_cell_upsample_bottom<S>);
  EXPECT_EQ(S.run_upsample_diff_top, &run_cell_upsample_diff_top<S>);
  EXPECT_EQ(S.run_group_predict, &run_cell_group_predict<S>);
  EXPECT_EQ(S.run_group_upsample_diff, &run_cell_group_upsample_diff<S>);
}

TEST(CellSets, SlotCensusOfBothSets) {
  expect_census(simd_cell_kernels, expected_slots<simd_cell_kernels>(true));
  expect_census(portable_cell_kernels, expected_slots<portable_cell_kernels>(false));
  expect_bound_to<simd_cell_kernels>();
  expect_bound_to<portable_cell_kernels>();
  // Guards the census itself: both sets would meet a shared expectation if the two splitters were
  // one function.
  EXPECT_NE(simd_cell_kernels.group_predict[0], portable_cell_kernels.group_predict[0]);
}

// ---------------------------------------------------------------------------
// Shared and pass-through kernels through the real sets.

// A small world for one coarse cell or group: 4x4 source samples at the
// anchor, 8x8 finer planes, a 4x4 finer map, a 4x4 prediction block.
struct plane_fixture {
  static constexpr int pitch = 16;
  // Twenty rows are just enough: the anchor is at row 8, cell_value_rows[0] at row 0 and
  // cell_value_rows[4] at row 16, which leaves four rows from there.
  std::vector<int16_t> value = std::vector<int16_t>(20 * pitch, 0);
  // The inputs are zero, so a written sample becomes 0 and -7 shows that nothing was written. The
  // finer map has a marker value for the same purpose.
  std::vector<int16_t> fine_value = std::vector<int16_t>(8 * pitch, -7);
  std::vector<int16_t> fine_diff = std::vector<int16_t>(8 * pitch, 0);
  std::vector<int16_t> fine_second = std::vector<int16_t>(8 * pitch, 0);
  std::vector<int16_t> pred = std::vector<int16_t>(4 * pitch, -7);
  std::vector<uint16_t> fine_map = std::vector<uint16_t>(4 * pitch, 0xC1C5);
  std::vector<uint16_t> map = std::vector<uint16_t>(4 * pitch, cell_covered);
  mb_level_context c{};

  plane_fixture() {
    c.cell_src_pitch = c.cell_out_pitch = c.cell_pred_pitch = pitch;
    c.cell_src_pitch3 = c.cell_out_pitch3 = c.cell_pred_pitch3 = 3 * pitch;
    c.cell_entry_stride = c.cell_coarse_entry_stride = pitch;
    // Values and differences share one source buffer here, so a test that fills one fills the
    // other.
    for (int k = 0; k < 5; ++k)  // anchor at row 8, column 4
      c.cell_value_rows[k] = c.cell_diff_rows[k] = value.data() + (8 + 4 * (k - 2)) * pitch + 4;
    for (int k = 0; k < 2; ++k) {
      c.cell_value_out[k] = fine_value.data() + 4 * k * pitch;
      c.cell_diff_out[k] = fine_diff.data() + 4 * k * pitch;
      c.cell_second_in[k] = fine_second.data() + 4 * k * pitch;
    }
    c.cell_pred_out = pred.data();
    c.cell_finer_entry = fine_map.data();
    c.cell_entry = map.data();
  }
};

TEST(CellShared, PassThroughSaturatesInBothSets) {
  for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels}) {
    for (int half : {0, 1}) {
      plane_fixture f;
      const int16_t d[4] = {10000, -10000, 100, -1};
      const int16_t s[4] = {30000, -30000, -200, -32768};
      // The sums are 40000, -40000, -100 and -32769. The first two and the last leave the int16_t
      // range and must be clamped, not wrapped; the third passes unchanged.
      const int16_t want[4] = {32767, -32768, -100, -32768};
      // Both halves get input, so a kernel that works on the wrong half writes there and is
      // caught.
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 4; ++x) {
          f.fine_diff[y * f.pitch + x] = d[x];
          f.fine_second[y * f.pitch + x] = s[x];
        }
      (half ? set->upsample_diff_bottom : set->upsample_diff_top)[cell_rest4x4](&f.c,
                                                                                f.c.cell_entry);
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < f.pitch; ++x) {
          // Integer division selects the half: rows 0-3 give 0 and rows 4-7 give 1. Columns 4-15
          // must stay -7, which catches a store that is too wide.
          const bool inside = y / 4 == half && x < 4;
          EXPECT_EQ(f.fine_value[y * f.pitch + x], inside ? want[x] : -7) << y << "," << x;
          EXPECT_EQ(f.fine_diff[y * f.pitch + x], x < 4 ? d[x] : 0);
        }
      // Rest 4x4 hands nothing down.
      for (uint16_t entry : f.fine_map) EXPECT_EQ(entry, 0xC1C5);
    }
  }
}

TEST(CellShared, FourStripeCellsHandTheirGroupTypeDown) {
  struct row {
    int type;
    bool with_difference;  // through the with-difference table, else the value-only one
  };
  const row rows[] = {{cell_vert4, true},        {cell_gor4, true},       {cell_vert4_inter, true},
                      {cell_gor4_inter, true},   {cell_vert4, false},     {cell_gor4, false},
                      {cell_vert4_inter, false}, {cell_gor4_inter, false}};
  for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels})
    for (const row& r : rows) {
      plane_fixture f;
      *f.c.cell_entry = uint16_t(0x8100 | r.type);
      (r.with_difference ? set->run_upsample_diff_top : set->run_upsample_top)(&f.c,
                                                                               f.c.cell_entry);
      const int stride = f.pitch;
      // The comparison is exact, so the flag bits of 0x8100 in the coarse entry must not reach the
      // finer map. For cell_vert4 the entry is a plain 16.
      EXPECT_EQ(f.fine_map[0], cell_hand_down[r.type]) << r.type;
      EXPECT_EQ(f.fine_map[1], cell_covered);
      EXPECT_EQ(f.fine_map[stride], cell_covered);
      EXPECT_EQ(f.fine_map[stride + 1], cell_covered);
      // The entries next to and below the 2x2 block belong to the neighbouring cells and have to
      // keep the marker.
      EXPECT_EQ(f.fine_map[2], 0xC1C5);
      EXPECT_EQ(f.fine_map[2 * stride], 0xC1C5);
      // Only the intra cells upsampled without difference write no sample.
      const bool writes = r.with_difference || r.type >= cell_rest_inter;
      // A pass-through kernel writes difference plus second input, 0 + 0 = 0 here, so 0 proves the
      // store and -7 its absence.
      EXPECT_EQ(f.fine_value[0], writes ? 0 : -7) << r.type;
    }
}

TEST(CellShared, EmptyAndCopyingCells) {
  for (const cell_kernel_set* set : {&simd_cell_kernels, &portable_cell_kernels}) {
    // Type 1 upsampled without difference: no sample, no entry.
    {
      plane_fixture f;
      *f.c.cell_entry = 0xC041;
      set->run_upsample_top(&f.c, f.c.cell_entry);
      set->run_upsample_bottom(&f.c, f.c.cell_entry);
      for (int16_t v : f.fine_value) EXPECT_EQ(v, -7);
      for (uint16_t e : f.fine_map) EXPECT_EQ(e, 0xC1C5);
    }
    // A group of covered entries split in a prediction pass writes nothing.
    {
      plane_fixture f;
      // The map starts out covered, so type 32 selects the splitter and its four visits end in the
      // nop.
      set->run_group_predict(&f.c, f.c.cell_entry);
      set->run_group_upsample_diff(&f.c, f.c.cell_entry);
      for (int16_t v : f.pred) EXPECT_EQ(v, -7);
      for (int16_t v : f.fine_value) EXPECT_EQ(v, -7);
      for (uint16_t e : f.fine_map) EXPECT_EQ(e, 0xC1C5);
    }
    // Types 6, 7, 15 predict nothing; 1 and 9 copy the value source and
    // ignore the second input.
    {
      plane_fixture f;
      const int32_t p = f.pitch;
      uint16_t* e = f.c.cell_entry;
      // Sample values name their position, 203 being row 2, column 3, so a copy from the wrong
      // place shows up in the result.
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) f.c.cell_value_rows[2][y * p + x] = int16_t(100 * y + x);
      f.c.cell_second_in[0] = f.fine_second.data();
      // If a kernel added the second input, 999 would appear in the sums.
      f.fine_second.assign(f.fine_second.size(), 999);
      e[0] = cell_rest4x4_inter;
      e[1] = cell_vert4;
      e[p] = cell_gor4_inter;
      e[p + 1] = 0xC000 | cell_rest4x4;
      set->run_group_predict(&f.c, e);
      // The upper left cell (9) and the lower right cell (1) copy their 2x2 samples to the same
      // positions. The other two, types 6 and 15, leave -7.
      const int16_t want[4][4] = {
          {0, 1, -7, -7}, {100, 101, -7, -7}, {-7, -7, 202, 203}, {-7, -7, 302, 303}};
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(f.pred[y * p + x], want[y][x]) << y << "," << x;
    }
  }
}

}  // namespace vuk_cell_test
