// The complete cell-kernel sets: every slot of the nine tables in both sets
// holds what the slot map names (the SIMD member, its portable twin, or the
// kernel both sets share), every other slot the no-op, both sets hold all 115
// family members, and every kernel in every slot writes only inside the
// footprint its kind declares (a walk over all tables with guard planes).
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "transform/cell_dispatch.h"
#include "transform/cell_shared.h"
#include "transform/gated_cell_kernels.h"
#include "transform/group_kernels.h"
#include "transform/level_kernels.h"
#include "transform/pass_through_cell_kernels.h"
#include "transform/ungated_cell_kernels.h"

namespace vuk_cell_sets_test {

using namespace vuk;

// ---------------------------------------------------------------------------
// The slot map: per slot 0-32, the kernel of each table in the order of
// cell_tables_in_order (the encoder list last), by name without the set's
// suffix.

struct slot_row {
  int slot;
  // Nine names parted by blanks; the name at position t belongs to table t of
  // cell_tables_in_order.
  const char* names;
};

// Rows 0 to 15 treat the upper and lower cell separately: the group tables hold the split kernels,
// and the cell tables mostly hold one kernel per half. Rows 16 to 31 name the same group or level
// kernel for both halves. Row 32 is the covered type, with the no-op outside the group tables. The
// last column has its own numbering: its row 10 is a group kernel, although the other columns of
// row 10 name cell kernels.
const slot_row slot_map[] = {
    {0,
     "upsample_diff_group_split predict_group_split upsample_diff_rest_bottom "
     "upsample_diff_rest_top upsample_rest_bottom upsample_rest_top predict_rest_bottom "
     "predict_rest_top predict_rest_top"},
    {1,
     "upsample_diff_group_split predict_group_split upsample_diff_rest4x4_bottom "
     "upsample_diff_rest4x4_top cell_kernel_nop cell_kernel_nop predict_rest4x4_bottom "
     "predict_rest4x4_top predict_rest_inter_enc"},
    {2,
     "upsample_diff_group_split predict_group_split upsample_diff_vert_bottom "
     "upsample_diff_vert_top upsample_vert_bottom upsample_vert_top predict_vert_bottom "
     "predict_vert_top predict_vert_top"},
    {3,
     "upsample_diff_group_split predict_group_split upsample_diff_gor_bottom "
     "upsample_diff_gor_top upsample_gor_bottom upsample_gor_top predict_gor_bottom "
     "predict_gor_top predict_vert_inter_enc"},
    {4,
     "upsample_diff_group_split predict_group_split upsample_diff_diag_r_bottom "
     "upsample_diff_diag_r_top upsample_diag_r_bottom upsample_diag_r_top "
     "predict_diag_r_bottom predict_diag_r_top predict_gor_top"},
    {5,
     "upsample_diff_group_split predict_group_split upsample_diff_diag_l_bottom "
     "upsample_diff_diag_l_top upsample_diag_l_bottom upsample_diag_l_top "
     "predict_diag_l_bottom predict_diag_l_top predict_gor_inter_enc"},
    {6,
     "upsample_diff_group_split predict_group_split upsample_diff_vert4_bottom "
     "upsample_diff_vert4_top upsample_vert4 upsample_vert4 cell_kernel_nop cell_kernel_nop "
     "predict_diag_r_top"},
    {7,
     "upsample_diff_group_split predict_group_split upsample_diff_gor4_bottom "
     "upsample_diff_gor4_top upsample_gor4 upsample_gor4 cell_kernel_nop cell_kernel_nop "
     "predict_diag_r_inter_enc"},
    {8,
     "upsample_diff_group_split predict_group_split upsample_diff_rest_inter_bottom "
     "upsample_diff_rest_inter_top upsample_diff_rest_inter_bottom "
     "upsample_diff_rest_inter_top predict_rest_inter_bottom predict_rest_inter_top "
     "predict_diag_l_top"},
    {9,
     "upsample_diff_group_split predict_group_split upsample_diff_rest4x4_inter_bottom "
     "upsample_diff_rest4x4_inter_top upsample_diff_rest4x4_inter_bottom "
     "upsample_diff_rest4x4_inter_top predict_rest4x4_bottom predict_rest4x4_top "
     "predict_diag_l_inter_enc"},
    {10,
     "upsample_diff_group_split predict_group_split upsample_diff_vert_inter_bottom "
     "upsample_diff_vert_inter_top upsample_diff_vert_inter_bottom "
     "upsample_diff_vert_inter_top predict_vert_inter_bottom predict_vert_inter_top "
     "predict_group_vert4"},
    {11,
     "upsample_diff_group_split predict_group_split upsample_diff_gor_inter_bottom "
     "upsample_diff_gor_inter_top upsample_diff_gor_inter_bottom upsample_diff_gor_inter_top "
     "predict_gor_inter_bottom predict_gor_inter_top predict_group_vert4_inter_enc"},
    {12,
     "upsample_diff_group_split predict_group_split upsample_diff_diag_r_inter_bottom "
     "upsample_diff_diag_r_inter_top upsample_diff_diag_r_inter_bottom "
     "upsample_diff_diag_r_inter_top predict_diag_r_inter_bottom predict_diag_r_inter_top "
     "predict_group_gor4"},
    {13,
     "upsample_diff_group_split predict_group_split upsample_diff_diag_l_inter_bottom "
     "upsample_diff_diag_l_inter_top upsample_diff_diag_l_inter_bottom "
     "upsample_diff_diag_l_inter_top predict_diag_l_inter_bottom predict_diag_l_inter_top "
     "predict_group_gor4_inter_enc"},
    {14,
     "upsample_diff_group_split predict_group_split upsample_diff_vert4_inter_bottom "
     "upsample_diff_vert4_inter_top upsample_diff_vert4_inter_bottom "
     "upsample_diff_vert4_inter_top predict_vert4_inter_bottom predict_vert4_inter_top "
     "predict_level23"},
    {15,
     "upsample_diff_group_split predict_group_split upsample_diff_gor4_inter_bottom "
     "upsample_diff_gor4_inter_top upsample_diff_gor4_inter_bottom "
     "upsample_diff_gor4_inter_top cell_kernel_nop cell_kernel_nop predict_level23_inter_enc"},
    {16,
     "upsample_diff_group_vert4 predict_group_vert4 upsample_diff_group_vert4 "
     "upsample_diff_group_vert4 upsample_group_vert4 upsample_group_vert4 predict_group_vert4 "
     "predict_group_vert4 predict_level28"},
    {17,
     "upsample_diff_group_gor4 predict_group_gor4 upsample_diff_group_gor4 "
     "upsample_diff_group_gor4 upsample_group_gor4 upsample_group_gor4 predict_group_gor4 "
     "predict_group_gor4 predict_level28_inter_enc"},
    {18,
     "upsample_diff_group_vert4_inter predict_group_vert4_inter "
     "upsample_diff_group_vert4_inter upsample_diff_group_vert4_inter "
     "upsample_diff_group_vert4_inter upsample_diff_group_vert4_inter "
     "predict_group_vert4_inter predict_group_vert4_inter predict_level29"},
    {19,
     "upsample_diff_group_gor4_inter predict_group_gor4_inter upsample_diff_group_gor4_inter "
     "upsample_diff_group_gor4_inter upsample_diff_group_gor4_inter "
     "upsample_diff_group_gor4_inter predict_group_gor4_inter predict_group_gor4_inter "
     "predict_level29_inter_enc"},
    {20,
     "upsample_diff_level20 predict_level20 upsample_diff_level20 upsample_diff_level20 "
     "upsample_diff_level20 upsample_diff_level20 predict_level20 predict_level20 "
     "predict_vert4_inter_enc"},
    {21,
     "upsample_diff_level21 predict_level21 upsample_diff_level21 upsample_diff_level21 "
     "upsample_level21 upsample_level21 predict_level21 predict_level21 cell_kernel_nop"},
    {22,
     "upsample_diff_level22 predict_level22 upsample_diff_level22 upsample_diff_level22 "
     "upsample_diff_level22 upsample_diff_level22 predict_level22 predict_level22 "
     "cell_kernel_nop"},
    {23,
     "upsample_diff_level23 predict_level23 upsample_diff_level23 upsample_diff_level23 "
     "upsample_level23 upsample_level23 predict_level23 predict_level23 cell_kernel_nop"},
    {24,
     "upsample_diff_level24 predict_level24 upsample_diff_level24 upsample_diff_level24 "
     "upsample_level24 upsample_level24 predict_level24 predict_level24 cell_kernel_nop"},
    {25,
     "upsample_diff_level25 predict_level25 upsample_diff_level25 upsample_diff_level25 "
     "upsample_level25 upsample_level25 predict_level25 predict_level25 cell_kernel_nop"},
    {26,
     "upsample_diff_level26 predict_level26 upsample_diff_level26 upsample_diff_level26 "
     "upsample_diff_level26 upsample_diff_level26 predict_level26 predict_level26 "
     "cell_kernel_nop"},
    {27,
     "upsample_diff_level27 predict_level27 upsample_diff_level27 upsample_diff_level27 "
     "upsample_diff_level27 upsample_diff_level27 predict_level27 predict_level27 "
     "cell_kernel_nop"},
    {28,
     "upsample_diff_level28 predict_level28 upsample_diff_level28 upsample_diff_level28 "
     "upsample_level28 upsample_level28 predict_level28 predict_level28 cell_kernel_nop"},
    {29,
     "upsample_diff_level29 predict_level29 upsample_diff_level29 upsample_diff_level29 "
     "upsample_level29 upsample_level29 predict_level29 predict_level29 cell_kernel_nop"},
    {30,
     "upsample_diff_level30 predict_level30 upsample_diff_level30 upsample_diff_level30 "
     "upsample_diff_level30 upsample_diff_level30 predict_level30 predict_level30 "
     "cell_kernel_nop"},
    {31,
     "upsample_diff_level31 predict_level31 upsample_diff_level31 upsample_diff_level31 "
     "upsample_diff_level31 upsample_diff_level31 predict_level31 predict_level31 "
     "cell_kernel_nop"},
    {32,
     "upsample_diff_group_split predict_group_split cell_kernel_nop cell_kernel_nop "
     "cell_kernel_nop cell_kernel_nop cell_kernel_nop cell_kernel_nop cell_kernel_nop"},
};

// Every kernel by name: its SIMD member and its portable twin (the same
// kernel for the ones both sets share).
struct twins {
  // The order of the fields matters: the maps below fill them as SIMD first, portable second.
  cell_kernel simd, portable;
};
using kernel_names = std::map<std::string, twins>;

// predict_enc shares the prefix of predict, because the caller tells them apart by a suffix: type
// 23 gives predict_level23 and predict_level23_inter_enc.
const char* level_op_prefix(level_op op) {
  switch (op) {
    case level_op::predict:
    case level_op::predict_enc:
      return "predict_level";
    case level_op::upsample:
      return "upsample_level";
    default:
      return "upsample_diff_level";
  }
}

const kernel_names& family_kernels() {
  // Built once, on the first call, and kept for the rest of the run, so the returned reference
  // stays valid. A name that occurs twice would overwrite its earlier entry, and the count of 115
  // checked below would fall short.
  static const kernel_names names = [] {
    kernel_names n;
    for (const gated_member& m : gated_members) n[m.name] = {m.sse4, m.c};
    for (const ungated_member& m : ungated_members) n[m.name] = {m.sse4, m.c};
    // The name of a level member is put together from its operation and type, and has to match the
    // spelling in the slot map.
    for (const level_member& m : level_members)
      n[level_op_prefix(m.op) + std::to_string(m.type) +
        (m.op == level_op::predict_enc ? "_inter_enc" : "")] = {m.sse4, m.c};
    for (const group_family_member& m : group_members) n[m.name] = {m.sse4, m.c};
    for (const pass_through_member& m : pass_through_members) n[m.name] = {m.sse4, m.c};
    return n;
  }();
  return names;
}

const kernel_names& shared_kernels() {
  // The first five entries have one function for both sets, while the split kernels are templates
  // over the set and have an instance for each. They stay out of family_kernels because the
  // membership test demands that a set lack the other set's kernel, which a shared function cannot
  // meet.
  static const kernel_names names = {
      {"cell_kernel_nop", {cell_kernel_nop, cell_kernel_nop}},
      {"predict_rest4x4_top", {predict_rest4x4_top, predict_rest4x4_top}},
      {"predict_rest4x4_bottom", {predict_rest4x4_bottom, predict_rest4x4_bottom}},
      {"upsample_vert4", {upsample_vert4, upsample_vert4}},
      {"upsample_gor4", {upsample_gor4, upsample_gor4}},
      {"predict_group_split",
       {&predict_group_split<simd_cell_kernels>, &predict_group_split<portable_cell_kernels>}},
      {"upsample_diff_group_split",
       {&upsample_diff_group_split<simd_cell_kernels>,
        &upsample_diff_group_split<portable_cell_kernels>}},
  };
  return names;
}

cell_kernel resolve(const std::string& name, bool simd) {
  // An unknown name records a failure without ending the test, and the null returned for it then
  // goes into the caller's comparison.
  for (const kernel_names* names : {&family_kernels(), &shared_kernels()}) {
    const auto it = names->find(name);
    if (it != names->end()) return simd ? it->second.simd : it->second.portable;
  }
  ADD_FAILURE() << "no kernel named " << name;
  return nullptr;
}

std::vector<std::string> split_names(const char* names) {
  std::istringstream in(names);
  std::vector<std::string> out;
  // Extraction splits at white space, so a string piece in the map must end in a blank when
  // another follows. Two fused names would leave fewer than nine and trip the size check.
  for (std::string n; in >> n;) out.push_back(n);
  return out;
}

TEST(CellSets, EverySlotHoldsWhatTheSlotMapNames) {
  ASSERT_EQ(std::size(slot_map), 33u);
  for (bool simd : {true, false}) {
    const cell_kernel_set& set = simd ? simd_cell_kernels : portable_cell_kernels;
    for (int slot = 0; slot < cell_table_slots; ++slot) {
      // Slots past cell_covered have no row in the map and must hold the no-op in each table.
      std::vector<std::string> names(cell_table_count, "cell_kernel_nop");
      if (slot <= cell_covered) {
        // Rows are found by index, so a row out of place has to stop the test before its names are
        // compared with the wrong slot.
        ASSERT_EQ(slot_map[slot].slot, slot);
        names = split_names(slot_map[slot].names);
        ASSERT_EQ(names.size(), size_t(cell_table_count)) << slot;
      }
      // cell_tables_in_order holds pointers to the array members of a set, so the same t picks
      // both the table and its name.
      for (int t = 0; t < cell_table_count; ++t)
        EXPECT_EQ((set.*cell_tables_in_order[t])[slot], resolve(names[t], simd))
            << (simd ? "SIMD" : "portable") << " table " << t << " slot " << slot << ": "
            << names[t];
    }
  }
}

// Both sets hold every family member (115 in each), each set only its own.
TEST(CellSets, EachSetHoldsAllItsMembers) {
  for (bool simd : {true, false}) {
    const cell_kernel_set& set = simd ? simd_cell_kernels : portable_cell_kernels;
    // A set of pointers drops repeats; a group kernel, for one, sits in several tables.
    std::set<cell_kernel> installed;
    for (auto table : cell_tables_in_order)
      for (cell_kernel k : set.*table) installed.insert(k);
    for (const auto& [name, k] : family_kernels()) {
      EXPECT_TRUE(installed.count(simd ? k.simd : k.portable)) << name;
      // Finding the twin here would mean that a slot was filled from the other set, which matching
      // results alone would not reveal.
      EXPECT_FALSE(installed.count(simd ? k.portable : k.simd)) << name;
    }
  }
  // The map counts distinct names, so a repeated name in the member lists shows up here too.
  EXPECT_EQ(family_kernels().size(), 115u);
}

// ---------------------------------------------------------------------------
// The walk: every slot of every table in both sets runs once over planes with
// wide guard zones; afterwards the sources, the second inputs and the coarse
// map are unchanged, and the outputs hold their guard value everywhere outside
// the footprint of the slot's kind.

constexpr int16_t guard = 0x5A5A;
// A write is seen only when it changes the guard, so a kernel that stores this very value goes
// unnoticed.
constexpr uint16_t map_guard = 0xA5A5;

// A plane of `rows` x `pitch` elements whose anchor sits at (row0, col0).
template <typename T>
struct guarded_plane {
  // row0 and col0 are the number of rows above and of columns to the left of the anchor.
  int rows, pitch, row0, col0;
  // The plane owns its elements, so a copy has its own, and pointers taken before the copy still
  // lead to the old plane.
  std::vector<T> v;
  guarded_plane(int r, int p, int r0, int c0, T fill)
      : rows(r), pitch(p), row0(r0), col0(c0), v(size_t(r * p), fill) {}
  // Coordinates are relative to the anchor and may go down to -row0 and -col0; nothing checks
  // them. With pitch 40 and the anchor at (16, 16), at(-8, 0) is element 8 * 40 + 16 = 336.
  T* at(int r, int c) { return v.data() + (row0 + r) * pitch + col0 + c; }
};

struct walk_world {
  // The five pitches all differ, so a kernel that steps by the wrong one reaches other elements.
  static constexpr int src_pitch = 40, out_pitch = 36, pred_pitch = 28, finer_stride = 12,
                       coarse_stride = 10;
  // Rows and columns run from -16 to 23 around the anchor. The cursor's five row pointers span
  // rows -8 to 8, which leaves at least eight rows beyond them for the filters to reach into.
  guarded_plane<int16_t> value{40, src_pitch, 16, 16, 0}, diff{40, src_pitch, 16, 16, 0};
  // One plane for each kind of pass: same-level kernels read the second input at the source pitch,
  // upsampling kernels at the output pitch.
  guarded_plane<int16_t> second{24, src_pitch, 8, 16, 0}, second_up{24, out_pitch, 8, 12, 0};
  guarded_plane<int16_t> pred{16, pred_pitch, 6, 10, guard};
  // Rows -8 to 15 and columns -12 to 23, so the 8x8 block that a group kernel may write has guards
  // on all four sides.
  guarded_plane<int16_t> value_out{24, out_pitch, 8, 12, guard},
      diff_out{24, out_pitch, 8, 12, guard};
  // The coarse map starts out filled with the covered type; run_slot then sets the four entries of
  // the group.
  guarded_plane<uint16_t> finer_map{12, finer_stride, 4, 4, map_guard},
      coarse_map{10, coarse_stride, 4, 4, 32};
  // run_slot has to load the cursor after a world is copied; pointers loaded earlier would make
  // the copy's kernel write into the planes of the original.
  mb_level_context c{};

  // The seed alone decides the samples. The outputs and both maps keep the fill values they were
  // built with.
  explicit walk_world(uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> sample(-4095, 4095);
    for (auto* p : {&value, &diff, &second, &second_up})
      for (int16_t& s : p->v) s = int16_t(sample(rng));
  }
};

// These values index cell_tables_in_order, so their order has to follow that list.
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

// Inter types: their upsampling tables hold with-difference kernels.
bool inter_type(int t) {
  // The types listed singly are those whose slot-map row names an upsample_diff kernel in the two
  // plain upsampling columns: 20 does, 21 does not. A change to those columns has to be matched
  // here.
  return (t >= cell_rest_inter && t <= cell_gor4_inter) || t == 18 || t == 19 || t == 20 ||
         t == 22 || t == 26 || t == 27 || t == 30 || t == 31;
}

// Where a slot's kernel may write, relative to the cursor's anchors.
struct footprint {
  // A default footprint has no rows and so allows no write at all.
  int pred_rows0 = 0, pred_rows = 0, pred_cols = 0;
  int out_rows0 = 0, out_rows = 0, out_cols = 0;
  // When set, the difference output may be written in the same rectangle as the value output.
  bool diff = false;
  int map_rows = 0;  // rows and columns of entries from cell_finer_entry
};

// The result is a limit on what may be written, not a demand. A slot that holds the no-op, such as
// plain upsampling of type 1, still gets the usual block of its table and passes without touching
// it.
footprint footprint_of(int table, int slot) {
  footprint f;
  // The cell tables hold the no-op for a covered cell, so any write fails there. The group tables
  // hold the split kernels in this slot and keep the footprint of a group.
  if (slot == cell_covered && table != t_group_predict && table != t_group_upsample_diff) return f;
  const bool group =
      is_group_type(unsigned(slot)) || table == t_group_predict || table == t_group_upsample_diff;
  if (table == t_predict_enc) {
    // Encoder slots have their own numbering: rows 10 to 19 in the last column of the slot map are
    // group and level kernels with 4x4 blocks, and row 20 is a cell kernel again, with a 2x2
    // block.
    const bool group_member = slot >= enc_group_vert4 && slot <= enc_level29_inter;
    f.pred_rows = f.pred_cols = group_member ? 4 : 2;
  } else if (table == t_group_predict || table == t_predict_top || table == t_predict_bottom) {
    f.pred_rows = group ? 4 : 2;
    f.pred_cols = group ? 4 : 2;
    // run_slot points the prediction output at row 0 for both halves, so the lower kernel has to
    // add its two rows itself.
    f.pred_rows0 = !group && table == t_predict_bottom ? 2 : 0;
  } else {
    f.out_rows = group ? 8 : 4;
    f.out_cols = group ? 8 : 4;
    // Each coarse cell yields four finer rows, so the lower one starts at row 4, where
    // cell_value_out[1] points.
    f.out_rows0 = !group && (table == t_upsample_bottom || table == t_upsample_diff_bottom) ? 4 : 0;
    // The pass-through types must leave the difference output alone, so a write to it is an error
    // for them even in the with-difference tables.
    const bool pass_through = slot == cell_rest4x4 || slot == cell_vert4 || slot == cell_gor4 ||
                              slot == cell_vert4_inter || slot == cell_gor4_inter;
    const bool with_diff = table == t_group_upsample_diff || table == t_upsample_diff_top ||
                           table == t_upsample_diff_bottom || inter_type(slot);
    f.diff = with_diff && !pass_through;
    // The lower cell gets no row offset here, because run_slot moves the finer-map pointer
    // instead.
    f.map_rows = group ? 4 : 2;
  }
  return f;
}

void run_slot(walk_world& w, const cell_kernel_set& set, int table, int slot) {
  mb_level_context& c = w.c;
  const bool same_level = table == t_group_predict || table == t_predict_top ||
                          table == t_predict_bottom || table == t_predict_enc;
  const bool bottom = table == t_upsample_bottom || table == t_upsample_diff_bottom;
  c.cell_src_pitch = w.src_pitch;
  c.cell_src_pitch3 = 3 * w.src_pitch;
  c.cell_out_pitch = w.out_pitch;
  c.cell_out_pitch3 = 3 * w.out_pitch;
  // Same-level passes step through the coarse map and upsampling passes through the finer one, so
  // this stride depends on the table.
  c.cell_entry_stride = same_level ? w.coarse_stride : w.finer_stride;
  c.cell_coarse_entry_stride = w.coarse_stride;
  // The encoder's block is compact: its pitch is its own width, 2 or 4, so its rows follow one
  // another without a gap.
  c.cell_pred_pitch = table != t_predict_enc ? w.pred_pitch : footprint_of(table, slot).pred_cols;
  c.cell_pred_pitch3 = 3 * c.cell_pred_pitch;
  // k runs over rows -8, -4, 0, 4 and 8, so index 2 is the anchor row itself.
  for (int k = 0; k < 5; ++k) {
    c.cell_value_rows[k] = w.value.at(4 * (k - 2), 0);
    c.cell_diff_rows[k] = w.diff.at(4 * (k - 2), 0);
  }
  for (int k = 0; k < 2; ++k) {
    c.cell_value_out[k] = w.value_out.at(4 * k, 0);
    c.cell_diff_out[k] = w.diff_out.at(4 * k, 0);
    // A same-level kernel has a single second input and gets null for the other; an upsampling
    // kernel gets rows 0 and 4 of the finer plane.
    c.cell_second_in[k] = same_level ? (k ? nullptr : w.second.at(0, 0)) : w.second_up.at(4 * k, 0);
  }
  c.cell_pred_out = w.pred.at(0, 0);
  // Lower-cell kernels write entries relative to this pointer, so it starts two rows down. The
  // walk allows for that by passing 2 as offset_rows.
  c.cell_finer_entry = w.finer_map.at(bottom ? 2 : 0, 0);
  c.cell_entry = w.coarse_map.at(0, 0);
  // The group's entries: the slot's type at all four, or at the top-left only
  // when it covers the group.
  const uint16_t others = slot >= cell_group_vert4 ? uint16_t{cell_covered} : uint16_t(slot);
  uint16_t* e = c.cell_entry;
  // The two top bits are set above the type number, so the entry differs from the bare type and a
  // kernel that needs the type has to mask it.
  e[0] = uint16_t(0xC000 | slot);
  // Elements 1, 10 and 11 from the anchor complete the 2x2 group. With slot 5 they hold 5 as well;
  // with slot 20 they hold the covered type.
  e[1] = e[w.coarse_stride] = e[w.coarse_stride + 1] = others;
  (set.*cell_tables_in_order[table])[slot](&c, e);
}

// Scans the whole plane, margins included, and skips the rectangle that may be written. That
// rectangle starts at row0 + offset_rows, for outputs whose pointer the cursor has moved. With
// rows = 0 nothing is skipped, so the plane must be untouched.
template <typename T>
void expect_guarded(guarded_plane<T>& p, T want, int row0, int rows, int cols, int offset_rows,
                    const char* what, const std::string& where) {
  for (int r = -p.row0; r < p.rows - p.row0; ++r)
    for (int x = -p.col0; x < p.pitch - p.col0; ++x) {
      const bool inside =
          r >= offset_rows + row0 && r < offset_rows + row0 + rows && x >= 0 && x < cols;
      if (!inside) {
        // Leaves this helper at the first bad element; the test itself goes on to its next check.
        ASSERT_EQ(*p.at(r, x), want) << what << " written at " << r << "," << x << " by " << where;
      }
    }
}

// Everything a run may write.
bool same_outputs(const walk_world& a, const walk_world& b) {
  // Whole planes are compared, guards included. The sources are left out because the walk checks
  // them against the starting state.
  return a.pred.v == b.pred.v && a.value_out.v == b.value_out.v && a.diff_out.v == b.diff_out.v &&
         a.finer_map.v == b.finer_map.v;
}

TEST(CellSets, EveryKernelWritesOnlyInsideItsFootprintAndTheSetsAgree) {
  // The encoder table runs up to its own slot count, the other tables up to and including the
  // covered type.
  for (int table = 0; table < cell_table_count; ++table)
    for (int slot = 0; slot <= (table == t_predict_enc ? enc_slot_count - 1 : int{cell_covered});
         ++slot) {
      // Slots stay below 100, so each pair of table and slot has its own seed: table 3, slot 7
      // uses 307. The same pair gets the same samples in a later run.
      const walk_world before(uint32_t(100 * table + slot));
      // Both runs start from the same data. The copies are made before run_slot sets any pointer,
      // so each kernel works on its own planes and `before` stays as the record of the starting
      // state.
      walk_world runs[2] = {before, before};
      for (bool simd : {true, false}) {
        const std::string where = std::string(simd ? "SIMD" : "portable") + " table " +
                                  std::to_string(table) + " slot " + std::to_string(slot);
        // The bool is the index: 0 is the portable run, 1 the SIMD run.
        walk_world& w = runs[simd];
        run_slot(w, simd ? simd_cell_kernels : portable_cell_kernels, table, slot);
        const footprint f = footprint_of(table, slot);
        const bool bottom = table == t_upsample_bottom || table == t_upsample_diff_bottom;
        // The encoder's compact block: rows `pred_cols` apart from the anchor.
        if (table == t_predict_enc) {
          // The compact block is contiguous, so it is checked by distance from the anchor, element
          // 6 * 28 + 10 = 178: the next 4 elements for a 2x2 block, 16 for a 4x4 one.
          for (size_t i = 0; i < w.pred.v.size(); ++i) {
            const ptrdiff_t at = ptrdiff_t(i) - (w.pred.row0 * w.pred.pitch + w.pred.col0);
            const bool inside = at >= 0 && at < f.pred_rows * f.pred_cols;
            if (!inside) {
              // This stands in the test body, so a failure ends the whole walk, unlike one inside
              // expect_guarded.
              ASSERT_EQ(w.pred.v[i], guard) << where;
            }
          }
        } else {
          expect_guarded(w.pred, guard, f.pred_rows0, f.pred_rows, f.pred_cols, 0, "prediction",
                         where);
        }
        expect_guarded(w.value_out, guard, f.out_rows0, f.out_rows, f.out_cols, 0, "value output",
                       where);
        // Zero rows when the kernel has no difference to write, which turns the whole plane into a
        // guard.
        expect_guarded(w.diff_out, guard, f.out_rows0, f.diff ? f.out_rows : 0, f.out_cols, 0,
                       "difference output", where);
        // map_rows serves as the column count too, as the entries form a square of 2x2 or 4x4.
        expect_guarded(w.finer_map, map_guard, 0, f.map_rows, f.map_rows, bottom ? 2 : 0,
                       "finer map", where);
        // Planes that a kernel may read but must not change. The run started as a copy of
        // `before`, so any difference was made by this kernel.
        for (auto [got, want, what] :
             {std::tuple{&w.value, &before.value, "value source"},
              std::tuple{&w.diff, &before.diff, "difference source"},
              std::tuple{&w.second, &before.second, "second input"},
              std::tuple{&w.second_up, &before.second_up, "finer second input"}})
          ASSERT_EQ(got->v, want->v) << what << " changed by " << where;
        // The coarse map holds what run_slot put at the group, nothing else.
        for (int r = -w.coarse_map.row0; r < w.coarse_map.rows - w.coarse_map.row0; ++r)
          for (int x = -w.coarse_map.col0; x < w.coarse_stride - w.coarse_map.col0; ++x)
            if (r > 1 || r < 0 || x > 1 || x < 0) {
              ASSERT_EQ(*w.coarse_map.at(r, x), cell_covered) << "coarse map changed by " << where;
            }
      }
      // Comes after both runs and covers the values inside the footprint as well, which the guard
      // scans skip.
      EXPECT_TRUE(same_outputs(runs[0], runs[1]))
          << "the sets differ at table " << table << " slot " << slot;
    }
}

}  // namespace vuk_cell_sets_test
