// The detail-energy maps of a thread's band: the band drivers that measure a
// finer level against the next coarser one and reduce the energies towards
// the macroblock grid, and the per-macroblock sums with the band totals.
#pragma once

#include <cstdint>

#include "analysis/frame_analysis.h"
#include "core/threads.h"

namespace vuk {

// Coarse level k (1..3) against level k - 1: (16 >> k) x R energy rows of
// the thread's band into `energy`, one barrier (the neighbouring bands'
// energy rows are then complete), then their reduction into `reduced`. Plane
// and map pointers address row 0 of their level; the geometry is that of the
// luma levels k and k - 1 (chroma level j serves as luma level j + 1). The
// coarse rows two above and two below the band must be complete.
void measure_detail_energy_l1(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                              thread_sync* sync);
void measure_detail_energy_l2(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                              thread_sync* sync);
void measure_detail_energy_l3(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* reduced, uint32_t* energy,
                              thread_sync* sync);
// Level 4 against level 3: R energy rows, no reduction and no barrier; with
// R odd the last coarse row is measured on its own.
void measure_detail_energy_l4(frame_analysis_context* ctx, const int16_t* coarse,
                              const int16_t* fine, uint32_t* energy, thread_sync* sync);

// Per macroblock of the band: energy_sum of the four luma source maps and the
// band's totals (energy_l1_at_l4, energy_l2_at_l4, energy_l3_at_l4,
// energy_l4); the inter form over the residual set.
void sum_detail_energy_luma_intra(frame_analysis_context* ctx, plane_analysis_context* plane);
void sum_detail_energy_luma_inter(frame_analysis_context* ctx, plane_analysis_context* plane);
// energy_sum of the three chroma maps, no totals.
void sum_detail_energy_chroma_intra(frame_analysis_context* ctx, plane_analysis_context* plane);
void sum_detail_energy_chroma_inter(frame_analysis_context* ctx, plane_analysis_context* plane);

}  // namespace vuk
