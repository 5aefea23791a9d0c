// The encoder's side-information coders: one per partition, each the state
// both libraries share (contexts, region, walk, candidates, cursors into the
// motion fields) and the encoder's own fields. Eight live in the encoder
// handle; they take no work memory. The coding of a region is the
// side-information pass of inter frames.
#pragma once

#include <cstdint>

#include "core/block_maps.h"
#include "entropy/side_info_state.h"

namespace vuk {

struct range_encoder;
struct motion_field;

struct side_info_coder {
  side_info_state state;
  range_encoder* coder;  // the partition's, set at the start of each pass
  // The base vector of each header form 0..3 for the current superblock.
  side_info_vector form_base_vectors[4];
  motion_field* field;  // the current field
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
// eight): its contexts, and the previous field over its region.
// field_pair is the motion analysis's pair of field pointers (current,
// previous). Partition 0 alone sets both fields' ages.
void reset_side_info_contexts(side_info_coder* coders, uint32_t partition, const void* field_pair);

}  // namespace vuk
