// Stand-in decision streams: node trees that a frame analysis could have
// decided, for the coder's tests.
// They honour everything the partition coders rely on: only codes the walk
// can take (never 6, 7 or 15 on a 2x2 cell), one group for the four 2x2
// children of a split 4x4 node, chroma groups that follow from the luma
// trees (inter exactly when every luma leaf of the co-located area is
// inter), streams that cover exactly the blocks given, and at most the
// per-macroblock maxima of the analysis's stream buffers.
#pragma once

#include <cstdint>
#include <random>

#include "entropy/decision_streams.h"

namespace vuk {

// Per-macroblock maxima of the streams, in entries: node-code bytes,
// activity words and target values.
constexpr uint32_t luma_mb_max_codes = 85;
constexpr uint32_t luma_mb_max_words = 64;
constexpr uint32_t luma_mb_max_values = 256;
constexpr uint32_t chroma_mb_max_codes = 21;
constexpr uint32_t chroma_mb_max_words = 16;
constexpr uint32_t chroma_mb_max_values = 64;

// One plane's three streams, appended to at the counts.
struct plane_stream_cursor {
  uint8_t* codes;
  int16_t* values;
  uint32_t* words;
  uint32_t code_count;
  uint32_t value_count;
  uint32_t word_count;
};

enum class standin_form : int {
  random,  // random valid trees from the generator
  flat,    // key and intra: one Rest node per tree at the block's value;
           // inter: one inter node without values per tree
};

struct standin_source {
  standin_form form;
  bool inter;         // the trees of an inter frame's residual
  std::mt19937* rng;  // the random form's generator
  // Flat form: the value of each block by picture block index, per plane
  // (luma, Cr, Cb); a null array gives 0.
  const int16_t* block_values[3];
  uint32_t activity;  // flat form: the activity word of every node
};

// Appends the trees of one macroblock: luma (planes[plane_luma]), then the
// two chroma planes. `block` is the picture block index (flat values).
void append_standin_block(const standin_source& src, int64_t block, plane_stream_cursor planes[3]);

// Writes analysis thread `thread`'s streams for its run of picture blocks
// [first, first + count) into the table, split over the partitions of a
// cols x rows grid, and records the counts. The table's buffers hold at
// least the maxima above for the blocks they receive.
void write_standin_streams(const analysis_slice_table& table, int32_t thread, int64_t first,
                           int64_t count, int32_t partitions, int32_t cols, int32_t rows,
                           const standin_source& src);

}  // namespace vuk
