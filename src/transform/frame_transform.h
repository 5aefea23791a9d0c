// The frame passes of the multi-level transform: one context per thread (the
// level geometry, the thread's band of macroblock rows, its decimation
// scratch, a level context per component and the kernel set), the layout of
// those contexts, the binding of the level planes and the per-frame driver.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/frame_pool.h"
#include "core/geometry.h"
#include "core/level_context.h"
#include "core/level_planes.h"
#include "core/threads.h"
#include "transform/cell_kernels.h"
#include "transform/line_pipeline.h"
#include "transform/transform_modes.h"

namespace vuk {

struct frame_transform_context {
  uint32_t widths[5];       // W16 >> L; entry 4 is the macroblock columns
  uint32_t heights[5];      // H16 >> L; entry 4 is the macroblock rows
  uint32_t pitches[5];      // sample pitch of luma level L
  uint32_t padded_rows[5];  // rows of luma level L with its borders
  uint8_t* work_buffer;     // this thread's decimation scratch
  const cell_kernel_set* kernels;
  // The components by plane position: luma, Cr (frame_planes position 6),
  // Cb (position 12).
  mb_level_context planes[3];
  // The single-thread form's stage positions, by the same plane positions.
  line_pipeline_state pipeline[3];
  uint32_t band_first_row;  // first macroblock row of this thread's band
  uint32_t band_rows;
  uint32_t band_position;  // band_position codes (src/core/border.h)
  uint32_t thread_count;   // contexts laid out, read from context 0
};

// Scratch of one thread: two source rows of luma level 0 and 256 bytes.
inline int64_t transform_work_bytes(int32_t coded_width) {
  return 4 * int64_t{level_pitch(coded_width, 0, 0)} + 256;
}

// Lays out the contexts of `threads` threads (limited to 1..32; with two or
// more, at least two macroblock rows each) for a coded size of width x
// height (multiples of 16): geometry, work buffers from `next`, the SIMD
// kernel set and the bands. Writes nothing into the work memory; returns the
// next free address.
uint8_t* init_frame_transform(frame_transform_context* contexts, uint8_t* next, int32_t width,
                              int32_t height, int32_t threads);

// Bytes of work memory init_frame_transform uses from a 64-byte aligned base:
// 512 + T x (4 x luma pitch + 256). An unaligned base needs up to 63 more.
int64_t frame_transform_size(frame_transform_context* contexts, int32_t width, int32_t height,
                             int32_t threads);

// Copies each component's level planes (the three plane-set records: luma,
// Cr, Cb) into every laid-out context.
void bind_frame_transform_planes(frame_transform_context* contexts, const level_plane_set* sets);

// The per-frame entry, run by every thread with its own context and the same
// mode: transform_decimate writes the reference levels 1-3 (chroma 1-2) from
// the picture; transform_intra reconstructs a key or intra frame; any other
// mode an inter frame. Barriers per call: 5 in mode 4; 10 in the other modes
// with workers, 1 for a thread alone. A thread alone reconstructs each
// component over the whole picture in the single-thread form, or, when the
// component is too short for it (fewer than 8 macroblock rows for luma, 7
// for chroma), by every pass in order.
void run_frame_transform(frame_transform_context* ctx, thread_sync* sync, frame_planes* frame,
                         int32_t mode);

}  // namespace vuk
