// The encoder's side-information coders: one per partition, each the state
// both libraries share (contexts, region, walk, candidates, cursors into the
// motion fields) and the encoder's own fields. Eight live in the encoder
// handle; they take no work memory. The coding of a region is the
// side-information pass of inter frames.
#pragma once

#include <cstdint>

#include "core/block_maps.h"
#include "entropy/side_info_state.h"
#include "entropy/side_info_syntax.h"
#include "motion/motion_field.h"

namespace vuk {

struct range_encoder;

// Where the current superblock's decisions lie in the current field: the
// index of its first block in each grid's tables, and the tables of the
// blocks as a whole (square) and of the halves their parents carry in them
// (half), each ending in the chosen reference.
struct decision_cursors {
  uint32_t superblock[block_grid_count];
  const block_ref_list* square[block_grid_count];
  const block_ref_list* half[block_grid_count];
};

struct side_info_coder {
  side_info_state state;
  range_encoder* coder;  // the partition's, set at the start of each pass
  // The base vector of each header form 0..3 for the current superblock.
  side_info_vector form_base_vectors[4];
  decision_cursors decisions;
  // The current field of the last pass. Null from set-up or a key frame's
  // reset until the partition's next pass, which then puts the contexts at
  // the reset value first: only that pass reads or prices them, so key-only
  // and intra encodes never write them.
  motion_field* field;
  // The current field's maps as coded, which the second prediction reads.
  block_maps_layout field_layout;
};

// Sets up the grids of all eight records for the coded size and splits the
// picture into 1 << log2_partitions regions. Takes no memory: returns next.
uint8_t* init_side_info_coders(side_info_coder* coders, uint8_t* next, int32_t width,
                               int32_t height, int32_t log2_partitions);
// 0: the records live in the handle.
int64_t side_info_coders_extra_mem_size(int32_t width, int32_t height);
// The regions and band thresholds of records 0..P-1; the others get none.
void split_side_info_coder_regions(side_info_coder* coders, int32_t partitions);

// How the side information sees a motion field: its maps and its ages.
field_view side_info_field_view(motion_field& field);

// The key-frame reset of partition `partition` (entry of the array of
// eight): the previous field over its region now, its contexts at the start
// of its next pass (the record's field becomes null). field_pair is the motion analysis's
// pair of field pointers (current, previous). Partition 0 alone sets both
// fields' ages.
void reset_side_info_contexts(side_info_coder* coders, uint32_t partition, const void* field_pair);

// The side-information pass of an inter frame over partition `partition`'s
// region, on the partition's started range encoder (not flushed): for every
// superblock the header form of the cheapest base vector, the partition
// tree and the motion of every partition as the current field's decisions
// give it. It writes that motion back into the current field's maps,
// vectors clamped to +-16383, which the second prediction then reads.
void encode_partition_side_info(side_info_coder* coders, uint32_t partition, const void* field_pair,
                                range_encoder* encoder);

// What the pass takes before its walk: the contexts at the reset value if a
// key frame left that to this pass, the range encoder, the current
// field (maps, decision tables, ages and their count, the layout the second
// prediction reads) and the previous one, and form 0's base vector.
void begin_side_info_pass(side_info_coder& c, const void* field_pair, range_encoder* encoder);

// The current field's maps as the last pass left them (the first record's
// copy of the layout).
const block_maps_layout* side_info_motion_field_ref(side_info_coder* coders);

// --- One superblock (the walk positioned at it) -----------------------------

// Points the decision cursors at the current superblock.
void point_decision_cursors(side_info_coder& c);

// The header form whose base vector prices the superblock cheapest, with
// the base of every form in form_base_vectors; the first evaluation writes
// the superblock's motion into the current field's maps. Changes no
// context. i0 is the form's base index.
uint32_t choose_header_form(side_info_coder& c, uint32_t i0);

// The elements of the current superblock on the record's range encoder (the
// pass codes through the same writer): the header form; the three flags of
// a node's type; the node of 8x8 (level1), 16x16 (level2) or 32x32 (level3)
// samples at units (x, y) with its subtree, as the current field's maps hold
// it; the motion of a partition (vector-map word, place, size, reference);
// its reference index against the reference-map entry at its place; one
// component of a vector difference.
void encode_header_form(side_info_coder& c, uint32_t form);
void encode_partition_flags(side_info_coder& c, uint32_t type, uint32_t node, uint32_t k,
                            uint32_t a);
void encode_partition_tree_level1(side_info_coder& c, int32_t x, int32_t y);
void encode_partition_tree_level2(side_info_coder& c, int32_t x, int32_t y);
void encode_partition_tree_level3(side_info_coder& c, int32_t x, int32_t y);
void encode_mv(side_info_coder& c, uint32_t vector, int32_t x, int32_t y, int32_t w, int32_t h,
               uint32_t ref);
void encode_ref_index(side_info_coder& c, const uint8_t* entry, uint32_t a, int32_t w, int32_t h,
                      uint32_t ref);
void encode_mvd_component(side_info_coder& c, int32_t d, uint32_t component);

// Costs in 1/1024 bit under base_vector. The store variants take each
// partition's motion from the decisions and write it into the maps; the
// others read it back from the maps.
uint32_t cost_store_superblock_tree(side_info_coder& c);
uint32_t cost_superblock_tree(side_info_coder& c);
// The same for the node of level k (0..2) at units (x, y) and its subtree,
// and under the names of their node sizes (level1: 8x8 .. level3: 32x32).
uint32_t cost_store_partition_tree(side_info_coder& c, uint32_t k, int32_t x, int32_t y);
uint32_t cost_partition_tree(side_info_coder& c, uint32_t k, int32_t x, int32_t y);
inline uint32_t cost_store_partition_tree_level1(side_info_coder& c, int32_t x, int32_t y) {
  return cost_store_partition_tree(c, 0, x, y);
}
inline uint32_t cost_store_partition_tree_level2(side_info_coder& c, int32_t x, int32_t y) {
  return cost_store_partition_tree(c, 1, x, y);
}
inline uint32_t cost_store_partition_tree_level3(side_info_coder& c, int32_t x, int32_t y) {
  return cost_store_partition_tree(c, 2, x, y);
}
inline uint32_t cost_partition_tree_level1(side_info_coder& c, int32_t x, int32_t y) {
  return cost_partition_tree(c, 0, x, y);
}
inline uint32_t cost_partition_tree_level2(side_info_coder& c, int32_t x, int32_t y) {
  return cost_partition_tree(c, 1, x, y);
}
inline uint32_t cost_partition_tree_level3(side_info_coder& c, int32_t x, int32_t y) {
  return cost_partition_tree(c, 2, x, y);
}
uint32_t partition_flags_cost(const side_info_coder& c, uint32_t type, uint32_t node, uint32_t k,
                              uint32_t a);
// Stores ref at (x, y), forms the candidates and prices both components of
// vector - base_vector.
uint32_t motion_partition_cost(side_info_coder& c, uint32_t vector, int32_t x, int32_t y, int32_t w,
                               int32_t h, uint32_t ref);
uint32_t mvd_component_cost(const side_info_coder& c, int32_t d, uint32_t component);

// The motion the decisions give a partition of node level k: its chosen
// reference and that reference's vector of the block (whole node, or a unit
// of a level-0 node) or of the half, clamped.
struct decided_motion {
  uint32_t vector;
  uint8_t ref;
};
decided_motion motion_of_partition(const side_info_coder& c, uint32_t k, const node_part& p);

}  // namespace vuk
