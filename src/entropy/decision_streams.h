// The table through which the frame analysis hands a frame's decided nodes to
// the partition coders: for every decision stream, partition and analysis
// thread one buffer, and for every stream and partition one array of counts
// by thread. The coder of partition s appends the threads' buffers of s in
// thread order.
#pragma once

#include <cstdint>

#include "core/stream_format.h"
#include "core/threads.h"

namespace vuk {

// Three streams per plane. Param streams hold the nodes' signed 16-bit target
// values, weight streams their 32-bit activity words, mode streams one node
// code byte per tree node; counts are in entries of the stream's kind.
enum decision_stream_kind : int { param_stream = 0, weight_stream = 1, mode_stream = 2 };
constexpr int decision_stream_kinds = 3;
constexpr int decision_stream_count = 9;

// Stream number of a kind and a plane position (plane_luma, plane_cr,
// plane_cb): luma, Cr, Cb params, then the weights, then the modes.
constexpr int decision_stream_index(int kind, int plane) { return kind * 3 + plane; }

struct analysis_slice_table {
  // [stream][partition][thread]; null for partitions and threads not in use.
  uint8_t* stream_buffer[decision_stream_count][max_partitions][max_threads];
  // [stream][partition]: 32 counts by thread.
  uint32_t* stream_length[decision_stream_count][max_partitions];
};

static_assert(sizeof(analysis_slice_table) ==
              sizeof(void*) * decision_stream_count * max_partitions * (max_threads + 1));

}  // namespace vuk
