// The partition driver: every thread runs one pass over the partitions of its
// group, each partition on its own range decoder and contexts, then meets the
// others at the stage barrier; thread 0 then sums the partitions' errors.
#pragma once

#include <cstdint>

#include "core/threads.h"
#include "decoder/decoder_seams.h"
#include "decoder/packet_reader.h"
#include "decoder/partition_decoders.h"

namespace vuk {

// Passes of the frame partition decoding. The encoder numbers its residual
// and side-information passes the other way round (entropy/partition_table.h).
constexpr int32_t decode_pass_key = 0;        // node data, contexts and errors reset
constexpr int32_t decode_pass_intra = 1;      // node data, contexts kept
constexpr int32_t decode_pass_side_info = 2;  // motion side information of an inter frame
constexpr int32_t decode_pass_residual = 3;   // node data of an inter frame
constexpr int32_t decode_pass_idle = 128;     // a thread without a group: the barrier only

// One pass over the group's S partitions (records group_first[0..S-1],
// partition numbers first..first+S-1) on the packet's partitions `sizes`,
// then the barrier. Key pass: the three plane coders' and the side-
// information contexts reset, the error count cleared; key and intra passes
// start the range decoder on [start, start + size) and add what the node-tree
// walk (`ops`) reports and 1 when the decoder ran past the partition's end.
// Side-information pass: the range decoder started likewise; a partition
// whose count is not 0 gains 1 and reads nothing, any other adds what its
// side-information decoder reports and 1 for a run past the end; then the
// decoder's scaled range is switched for the residual. Residual pass: the
// same range decoder goes on; a partition whose count is not 0 gains 1,
// any other adds what the residual walk reports and 1 for a run past the
// end. Neither pass exchanges the motion fields. Any other mode decodes
// nothing.
//
// The result: for group 0 (first 0) the packet's summary after the barrier,
// with P >= 2 partition 0's count becomes the sum of all P counts and the
// result is 1 when that is not 0; with P = 1 partition 0's count. Any other
// group: its first record's count; a thread without a group: 0.
uint32_t decode_frame_partitions(partition_decoder* group_first, thread_sync* sync,
                                 const partition_sizes& sizes, int32_t mode, uint32_t first,
                                 const decoder_stage_ops& ops);

}  // namespace vuk
