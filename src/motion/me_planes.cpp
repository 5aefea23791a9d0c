// The band drivers of the motion-search planes. Every thread runs the same
// steps on its own band and passes the same barriers whatever its band: the
// barriers order the reads of rows that other threads write (level-0
// borders before the sub-sample kernels, the phase planes' neighbouring rows
// before their border extension, each pyramid level before the next one's
// decimation).
#include "motion/me_planes.h"

#include <cstddef>

#include "core/border.h"
#include "core/frame_pool.h"
#include "motion/subsample_planes.h"
#include "transform/decimate.h"

namespace vuk {

namespace {

// Phase planes a luma driver's sub-sample kernel writes.
constexpr int qpel_planes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
constexpr int hpel_planes[] = {2, 8, 10};

kernel_set plane_kernel_set(const motion_analysis_context& c) {
  return c.simd_plane_kernels == 1 ? kernel_set::simd : kernel_set::portable;
}

template <size_t N>
void build_luma_planes(motion_analysis_context* ctx, int16_t* const* levels, thread_sync* sync,
                       plane_driver driver, const int (&planes)[N]) {
  const motion_analysis_context& c = *ctx;
  frame_buffer& ref = *c.ref_list->ref_buffers[0];
  const int32_t m0 = c.band_row16, n = c.band_rows16, pos = c.band_flag;
  const ptrdiff_t p0 = c.luma_pitch[0], p1 = c.luma_pitch[1], p2 = c.luma_pitch[2],
                  p3 = c.luma_pitch[3];
  const int32_t w = c.level_width[0];
  int16_t* const work = c.plane_scratch;
  int16_t* const level1 = levels[1] + 8 * m0 * p1;
  int16_t* const level2 = levels[2] + 4 * m0 * p2;
  int16_t* const level3 = levels[3] + 2 * m0 * p3;

  build_luma_me_base_planes(levels[0] + 16 * m0 * p0, ref.me_luma[0] + 16 * m0 * p0, level1,
                            static_cast<uint32_t>(w), 8 * n, c.luma_pitch[0], c.luma_pitch[1], work,
                            pos);
  pad_pyramid_plane16(level1, c.level_width[1], 8 * n, c.luma_pitch[1], pos);
  barrier_sync(sync);

  subsample_kernel_for(driver, c.me_mode, plane_kernel_set(c))(
      levels[0], ref.me_luma, static_cast<uint32_t>(w), 16 * m0, 8 * n,
      static_cast<uint32_t>(c.luma_pitch[0]), work);
  barrier_sync(sync);

  for (int k : planes)
    pad_plane8_luma(ref.me_luma[k] + 16 * m0 * p0, w, 16 * n, c.luma_pitch[0], pos);
  decimate_level_plane(level1, level2, c.level_width[1], 4 * n, p1, p2, work, pos);
  pad_pyramid_plane16(level2, c.level_width[2], 4 * n, c.luma_pitch[2], pos);
  barrier_sync(sync);

  decimate_level_plane(level2, level3, c.level_width[2], 2 * n, p2, p3, work, pos);
  pad_pyramid_plane16(level3, c.level_width[3], 2 * n, c.luma_pitch[3], pos);
}

}  // namespace

void build_me_planes_qpel(motion_analysis_context* ctx, int16_t* const* levels, thread_sync* sync) {
  build_luma_planes(ctx, levels, sync, plane_driver::luma_qpel, qpel_planes);
}

void build_me_planes_hpel(motion_analysis_context* ctx, int16_t* const* levels, thread_sync* sync) {
  build_luma_planes(ctx, levels, sync, plane_driver::luma_hpel, hpel_planes);
}

void build_me_chroma_planes(motion_analysis_context* ctx, int16_t* const* chroma,
                            thread_sync* sync) {
  const motion_analysis_context& c = *ctx;
  frame_buffer& ref = *c.ref_list->ref_buffers[0];
  const int32_t m0 = c.band_row16, n = c.band_rows16, pos = c.band_flag;
  const ptrdiff_t pc = c.chroma_pitch[0];
  const int32_t w = c.level_width[1];
  const subsample_plane_kernel kernel =
      subsample_kernel_for(plane_driver::chroma, c.me_mode, plane_kernel_set(c));
  // frame_planes holds max_levels pointers per plane.
  for (int plane : {plane_cr, plane_cb}) {
    int16_t* const source = chroma[(plane - plane_cr) * max_levels];
    uint8_t* const* const phases = ref.me_chroma[plane - plane_cr];
    convert_plane_to_8bit(source + 8 * m0 * pc, phases[0] + 8 * m0 * pc, static_cast<uint32_t>(w),
                          4 * n, c.chroma_pitch[0], pos);
    barrier_sync(sync);
    kernel(source, phases, static_cast<uint32_t>(w), 8 * m0, 4 * n,
           static_cast<uint32_t>(c.chroma_pitch[0]), c.plane_scratch);
    barrier_sync(sync);
    for (int k = 1; k < 4; ++k)
      pad_plane8_chroma(phases[k] + 8 * m0 * pc, w, 8 * n, c.chroma_pitch[0], pos);
  }
}

}  // namespace vuk
