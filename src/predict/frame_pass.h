// The frame prediction pass: every thread of the pool predicts its band of
// macroblock rows, in all three planes, from the frame's block maps and the
// reference list; and the border extension of a finished band.
#pragma once

#include "core/block_maps.h"
#include "core/frame_pool.h"
#include "core/threads.h"
#include "predict/pred_context.h"

namespace vuk {

// Predicts ctx's band of `out` (luma and both chroma level-0 planes). All
// threads call it together: it passes exactly three barriers (map borders
// complete, luma done, chroma done). The first band also extends the map
// borders and predicts the top window rows. refs holds at least one entry;
// entries from its count on read as entry 0.
void predict_frame_band(pred_context* ctx, thread_sync* sync, const reference_list* refs,
                        const block_maps_layout* maps, frame_planes* out);

// Extends the borders of ctx's band of rows in the luma and both chroma
// level-0 planes of `picture`; the first and last band also fill the rows
// above and below the picture. The caller has finished the whole frame: the
// edge smoothing reads the neighbouring bands' edge rows. No barrier.
void pad_frame_band(pred_context* ctx, frame_planes* picture);

// Makes the map borders that ctx's map pointers address copies of the edge
// units, so that windows on the picture edge see no block edge across it:
// columns -1 and n keep only the split, top and bottom outline bits, rows -1
// and m only split, left and right. The node maps are not touched.
void extend_block_map_borders(pred_context* ctx);

}  // namespace vuk
