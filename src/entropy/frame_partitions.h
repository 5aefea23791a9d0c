// The coding of a frame's partitions: each thread codes its group of
// partition coders, one after another, and every call ends at the stage
// barrier. A partition holds, in one range-coded stream, the side
// information of an inter frame, then the luma node trees of its blocks in
// raster order, then the Cr band and the Cb band. Encoder only.
//
// Partitions are independent: no partition reads a sample or type-map entry
// of another (the fills and context words substitute for neighbours before
// the partition's first block), so nothing waits for another thread.
#pragma once

#include <cstdint>

#include "core/threads.h"
#include "entropy/decision_streams.h"
#include "entropy/partition_coder.h"
#include "entropy/partition_table.h"

namespace vuk {

// One stage of a frame for the group of group_first->group_size records:
// partitions_key (contexts, quantiser-base states and side information
// reset, then as intra), partitions_intra (the node data on a fresh range
// encoder, flushed), partitions_side_info (a fresh range encoder, the side
// information, not flushed), partitions_residual (the node data of an inter
// frame on the same encoder, flushed); any other mode codes nothing. The
// coding modes record each partition's stored length, start and overflow
// flag in `table`. slice_data may be null in the side-information and idle
// modes; motion_field is handed to the side-information calls.
void encode_frame_partitions(partition_coder* group_first, thread_sync* sync,
                             const analysis_slice_table* slice_data, partition_table* table,
                             const void* motion_field, int32_t mode);

// Brings partition `s`'s streams together for the walks: the analysis
// threads' pieces appended in thread order into the partition's own buffers
// (exact lengths, each append held to the buffer's capacity), or with one
// analysis thread its buffers read in place. Fills `read` and the counts.
void gather_partition_streams(partition_coder& c, const analysis_slice_table& table, uint32_t s);

// Key and intra frames, on a started range encoder: the luma trees of the
// partition's blocks, the Cr and Cb bands, then the flush.
void encode_partition_single_pass(partition_coder& c);

// The residual of an inter frame, continuing the range encoder of the side
// information: the luma trees with the inter syntax, the Cr and Cb bands,
// then the flush.
void encode_partition_residual(partition_coder& c);

// One chroma plane's band over the partition's blocks (plane_cr or
// plane_cb), key and intra frames or an inter frame's residual. The inter
// form reads each node's group from the chroma type maps, where the
// partition's luma walk left it.
void encode_chroma_band(partition_coder& c, int32_t plane);
void encode_chroma_band_pframe(partition_coder& c, int32_t plane);

}  // namespace vuk
