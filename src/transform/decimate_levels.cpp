/*
 * Builds the coarser luma and chroma levels for one thread's band by halving each level into the
 * next. The main filter alone handles level 0, and the full filter handles the later levels. A
 * level that feeds another step gets its border and then a barrier, because the full filter reads
 * up to four rows past the band, which neighbouring threads produce. Luma runs first, then Cr,
 * then Cb, and all threads must keep that order so their barriers pair up.
 */
#include "transform/decimate.h"
#include "transform/mirror.h"

namespace vuk {

namespace {

// Row `row` of a plane whose interior origin is `origin`.
int16_t* plane_row(int16_t* origin, uint32_t pitch, uint32_t row) {
  // The row is widened before the multiplication, so on a 64-bit platform a large row times pitch
  // does not wrap at 32 bits.
  return origin + static_cast<ptrdiff_t>(row) * pitch;
}

}  // namespace

void decimate_chroma_levels(int16_t* const* levels, const uint32_t* widths, const uint32_t* pitches,
                            const decimation_band& band, void* work, thread_sync* sync) {
  // Chroma level k has the geometry of luma level k + 1; a macroblock row is
  // 8 rows of chroma level 0.
  const uint32_t r0 = band.first_row, n = band.rows;
  int16_t* level1 = plane_row(levels[1], pitches[2], 4 * r0);
  // With first_row 3 and rows 2, this reads from chroma row 24 and writes 8 rows starting at row
  // 12 of level 1.
  decimate_base_plane(plane_row(levels[0], pitches[1], 8 * r0), level1,
                      static_cast<int32_t>(widths[1]), static_cast<int32_t>(4 * n), pitches[1],
                      pitches[2], work, band.position);
  mirror_extend_plane16(level1, static_cast<int32_t>(widths[2]), static_cast<int32_t>(4 * n),
                        pitches[2], band.position);
  (void)barrier_sync(sync);
  // The level 1 rows just outside the band belong to other threads, so this must stay behind the
  // barrier.
  decimate_level_plane(level1, plane_row(levels[2], pitches[3], 2 * r0),
                       static_cast<int32_t>(widths[2]), static_cast<int32_t>(2 * n), pitches[2],
                       pitches[3], work, band.position);
}

void decimate_frame_levels(const decimation_planes& planes, const uint32_t* widths,
                           const uint32_t* pitches, const decimation_band& band, void* work,
                           thread_sync* sync) {
  const uint32_t r0 = band.first_row, n = band.rows;
  int16_t* level1 = plane_row(planes.luma[1], pitches[1], 8 * r0);
  int16_t* level2 = plane_row(planes.luma[2], pitches[2], 4 * r0);
  decimate_base_plane(plane_row(planes.luma[0], pitches[0], 16 * r0), level1,
                      static_cast<int32_t>(widths[0]), static_cast<int32_t>(8 * n), pitches[0],
                      pitches[1], work, band.position);
  mirror_extend_plane16(level1, static_cast<int32_t>(widths[1]), static_cast<int32_t>(8 * n),
                        pitches[1], band.position);
  (void)barrier_sync(sync);
  decimate_level_plane(level1, level2, static_cast<int32_t>(widths[1]), static_cast<int32_t>(4 * n),
                       pitches[1], pitches[2], work, band.position);
  // The next decimation mirrors missing rows itself and reads nothing beside the width, so this
  // border is not one of its inputs.
  mirror_extend_plane16(level2, static_cast<int32_t>(widths[2]), static_cast<int32_t>(4 * n),
                        pitches[2], band.position);
  (void)barrier_sync(sync);
  // The coarsest luma level gets no border.
  decimate_level_plane(level2, plane_row(planes.luma[3], pitches[3], 2 * r0),
                       static_cast<int32_t>(widths[2]), static_cast<int32_t>(2 * n), pitches[2],
                       pitches[3], work, band.position);
  // No barrier is needed between the two calls' planes: Cb reads nothing that the last Cr step
  // writes.
  decimate_chroma_levels(planes.chroma_cr, widths, pitches, band, work, sync);
  decimate_chroma_levels(planes.chroma_cb, widths, pitches, band, work, sync);
}

}  // namespace vuk
