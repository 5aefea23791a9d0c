// 2:1 decimation of 16-bit level planes into the next coarser level: half the
// width, half the rows, one separable low-pass filter (a 6-tap main filter
// plus a zero-gain correction that a gate drops near strong edges).
//
// These routines exist only in SIMD form: call them only once the CPU probe
// has found SSE4.1. Source widths are even and at least 8; pitches count
// samples. Each routine writes exactly width / 2 outputs per row (the last
// unit of a row ends at the row end, overlapping the one before it).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/threads.h"

namespace vuk {

// Bytes of work area a decimation of a `width`-sample source uses, 16-byte
// alignment included: two intermediate rows with 8 mirrored samples at each
// end. Never more than two source rows plus 256 bytes (4 x width + 256).
constexpr size_t decimate_work_bytes(int32_t width) {
  return 2 * 2 * ((static_cast<size_t>(width) + 16 + 7) & ~size_t{7}) + 16;
}

// Two output rows from the four-row block at rows[1] (rows[0] and rows[2] are
// the blocks at -4 and +4; source rows -4..+7 are read). An output is written
// only where bit 15 of its map entry is clear; the map row holds the entries
// of output row 0, those of row 1 follow width / 2 entries later.
void decimate_rows_masked(const int16_t* const* rows, const uint16_t* map_row, int32_t width,
                          ptrdiff_t src_pitch, int16_t* dst, ptrdiff_t dst_pitch, void* work);

// As decimate_rows_masked into the difference rows `diff`, then every sample
// of the two value rows becomes sat16(reference + difference), masked or not.
void decimate_diff_rows_add_reference(const int16_t* const* rows, const uint16_t* map_row,
                                      int32_t width, ptrdiff_t src_pitch, int16_t* value,
                                      const int16_t* reference, int16_t* diff, ptrdiff_t out_pitch,
                                      void* work);

// Band routines take a band position: bit 1 set = a band lies above, bit 0
// set = a band lies below (0 only band, 1 first, 2 last, 3 middle).

// One band of `rows` output rows (2 x rows source rows) with the main filter
// alone. First extends the source band in place (row ends, and the 8 rows
// beyond a plane edge the band touches), then reads it directly.
void decimate_base_plane(int16_t* src, int16_t* dst, int32_t width, int32_t rows,
                         ptrdiff_t src_pitch, ptrdiff_t dst_pitch, void* work,
                         int32_t band_position);

// One band with the full filter. Rows beyond a plane edge the band touches
// are mirrored as they are read; the source is never written, and no source
// sample left or right of the width is read.
void decimate_level_plane(const int16_t* src, int16_t* dst, int32_t width, int32_t rows,
                          ptrdiff_t src_pitch, ptrdiff_t dst_pitch, void* work,
                          int32_t band_position);

// The full filter over a region whose source rows -4 .. 2 x rows + 3 are all
// valid; the same sum gives dst at the source scale and dst_8bit_scale at one
// sixteenth of it (the 8-bit scale). `rows` is even.
void decimate_plane_two_out(const int16_t* src, int16_t* dst, int16_t* dst_8bit_scale,
                            int32_t width, int32_t rows, ptrdiff_t src_pitch, ptrdiff_t dst_pitch,
                            void* work);

// The reference planes one thread decimates into the coarser levels, each
// pointer at its plane's interior origin: luma levels 0-3, chroma levels 0-2
// of Cr (plane 1, frame position 6) and Cb (plane 2, position 12); chroma
// level k has the geometry of luma level k + 1.
struct decimation_planes {
  int16_t* luma[4];
  int16_t* chroma_cr[3];
  int16_t* chroma_cb[3];
};

// The band of macroblock rows a thread decimates.
struct decimation_band {
  uint32_t first_row;
  uint32_t rows;
  int32_t position;
};

// Decimates the thread's band of the frame into luma levels 1-3 and each
// chroma plane's levels 1-2, extending every level it produces except the
// coarsest; widths and pitches are those of luma levels 0-4. Passes the
// barrier four times (after luma levels 1 and 2, after each chroma plane's
// level 1).
void decimate_frame_levels(const decimation_planes& planes, const uint32_t* widths,
                           const uint32_t* pitches, const decimation_band& band, void* work,
                           thread_sync* sync);

// The chroma part for one plane: level 0 -> 1, extension, barrier, 1 -> 2.
void decimate_chroma_levels(int16_t* const* levels, const uint32_t* widths, const uint32_t* pitches,
                            const decimation_band& band, void* work, thread_sync* sync);

}  // namespace vuk
