// The node-tree walks of key and intra frames: for a partition's run of
// 16x16 blocks, the luma tree of every block, then the chroma trees of every
// block for Cr and then for Cb. Every node reads its split flag and mode,
// its quantiser base when due and its values, and is written into the shared
// level planes and type maps by its pattern writer; finished parents are
// rebuilt as the means of their children. The walks read only the partition's
// own blocks and nothing outside the picture, so partitions decode
// independently on any thread.
#pragma once

#include <cstdint>

#include "decoder/partition_decoders.h"
#include "entropy/plane_coder.h"

namespace vuk {

// Key and intra frames: the luma trees of the partition's run, then the Cr and
// Cb bands. 0 on success; 1 at once when the partition's error count is not
// 0, or when a node code is invalid (the walk stops there: the offending
// node is not written, no later node, block or band is decoded).
uint32_t decode_partition_single_pass(partition_decoder* pd);

// One chroma plane (pd->planes[plane_cr] or [plane_cb]) over the partition's
// run; 0, or 1 on an invalid node code.
uint32_t decode_chroma_band(partition_decoder* pd, plane_coder& chroma);

}  // namespace vuk
