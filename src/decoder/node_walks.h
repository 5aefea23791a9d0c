// The node-tree walks: for a partition's run of 16x16 blocks, the luma tree
// of every block, then the chroma trees of every block for Cr and then for
// Cb. Every node reads its split flag and mode, its quantiser base when due
// and its values, and is written into the shared level planes and type maps
// by its pattern writer; finished parents are rebuilt from their children.
// Key and intra frames write value planes; the residual of an inter frame
// writes difference planes, and its luma trees leave in the chroma type maps
// the group (intra or inter) that each chroma node then decodes with. The
// walks read only the partition's own blocks and nothing outside the
// picture, so partitions decode independently on any thread.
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

// The residual of an inter frame, on the range decoder that read the
// partition's side information: the luma trees with the inter syntax, then
// the Cr and Cb bands. 0, or 1 on an invalid node code (nothing more of the
// partition is decoded). The caller has checked the error count.
uint32_t decode_partition_residual(partition_decoder* pd);

// One chroma plane of an inter frame's residual; each node's group is the
// one the partition's luma walk left in the plane's type map. 0, or 1 on an
// invalid node code.
uint32_t decode_chroma_band_pframe(partition_decoder* pd, plane_coder& chroma);

}  // namespace vuk
