// The decoder's side-information decoders: one per partition, each the state
// both libraries share (contexts, region, walk, candidates, cursors into the
// motion fields) and the decoder's own fields. Eight live in the decoder
// handle; the one pair of picture-wide motion fields that all eight share
// lives in the work memory.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "entropy/side_info_state.h"

namespace vuk {

// The current field (written by the side-information pass, read by the
// prediction) and the previous one, each with its copy of the reference
// ages in list order and their count. One pair serves all eight decoders,
// so a change of the partition count never puts a decoder out of step.
struct side_info_field_pair {
  block_maps_layout maps[2];
  uint32_t ages[2][max_ref_slots];
  uint32_t age_count[2];
  uint32_t current;  // which of the two is the current field
};

struct range_decoder;

struct side_info_decoder {
  side_info_state state;
  range_decoder* coder;  // the partition's, set at the start of each pass
  // Set by a decoded vector outside its superblock's window; the pass then
  // ends before the next superblock.
  uint32_t error_flag;
  // The window that a decoded vector of the current superblock must lie in.
  int32_t window_max_x, window_min_x, window_max_y, window_min_y;
  side_info_field_pair* fields;    // the pair all eight share
  const uint32_t* reference_ages;  // the frame pool's ages in list order, then the count
  uint32_t partition_index;
  // 1 from a key packet's reset until the next pass over the partition's
  // side information, which puts the contexts at the reset value first: only
  // inter packets read them, so a stream of key and intra packets never
  // writes them.
  uint32_t contexts_pending;
};

// Bytes of the field pair and its two fields from a 64-byte aligned base.
int64_t side_info_decoders_mem_size(int32_t width, int32_t height);

// Lays the pair out from `next`, both fields zeroed, and sets the eight
// decoders up on it for the coded size, split into 1 << log2_partitions
// regions. Returns the address after the second field.
uint8_t* init_side_info_decoders(side_info_decoder* decoders, uint8_t* next, int32_t width,
                                 int32_t height, int32_t log2_partitions);
// One decoder's part of that: its geometry, and the pair laid out at `base`.
// Returns the address after the pair's second field.
uint8_t* init_side_info_geometry(side_info_decoder* decoder, int32_t width, int32_t height,
                                 uint8_t* base);
// The regions and band thresholds of decoders 0..P-1; the others get none.
void split_side_info_decoder_regions(side_info_decoder* decoders, int32_t partitions);
void set_reference_ages_source(side_info_decoder* decoders, const uint32_t* ages);

// The current or the previous field of the pair, as the side information
// sees it.
field_view side_info_pair_view(side_info_field_pair& pair, side_info_field which);
// Points a decoder's walk at the pair's current and previous fields.
void bind_side_info_fields(side_info_decoder& decoder);

// The key-frame reset of one partition's decoder: the previous field over its
// region now (decoder 0 alone sets both fields' ages), its contexts at the
// start of its next pass (contexts_pending).
void reset_side_info_contexts(side_info_decoder* decoder);
// The current field's maps, which the prediction reads.
const block_maps_layout* current_motion_field(side_info_decoder* decoder);
// After an inter packet's residual pass, once for all eight (thread 0): the
// field just decoded becomes the previous one.
void swap_motion_fields(side_info_decoder* decoders);
// Before an inter packet's first barrier, once for all eight (thread 0): the
// frame pool's filled count and ages into the current field's copy.
void load_reference_ages(side_info_decoder* decoders);

}  // namespace vuk
