// The write-out of the decided motion field into the frame's block maps.
#pragma once

#include <cstdint>

#include "core/threads.h"
#include "motion/motion_analysis.h"

namespace vuk {

// Writes the current field's decided shapes of the thread's superblocks,
// with the vectors of reference slot 0 clamped to +-16383 and reference
// index 0, into the current block maps; then waits at the barrier once.
void write_block_maps(motion_analysis_context* ctx, thread_sync* sync);

// One block of the superblock at (walk_col, walk_row): its slot-0 entry, its
// shape byte, and its position in 4x4 units inside the superblock (32x32: 0
// or 8 each; 16x16: multiples of 4; 8x8: even).
void write_block_maps_32(motion_analysis_context* ctx, const motion_entry* entry,
                         const uint8_t* shape, int32_t x, int32_t y);
void write_block_maps_16(motion_analysis_context* ctx, const motion_entry* entry,
                         const uint8_t* shape, int32_t x, int32_t y);
void write_block_maps_8(motion_analysis_context* ctx, const motion_entry* entry,
                        const uint8_t* shape, int32_t x, int32_t y);

// The current picture's references as the side information sees them: their
// count and, in list order below it, their ages (the list's as of its last
// update, which stand until the picture is entered). Thread 0 writes them
// once per analysed picture.
void write_reference_ages(motion_field& field, const reference_list& refs);

}  // namespace vuk
