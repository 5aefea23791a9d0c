// Re-costing of known vectors for the partition decision.
#include "motion/ref_vector_costs.h"

#include "motion/cell_rd.h"
#include "motion/fine_evaluators.h"

namespace vuk {

namespace {

// Above this rate-distortion cost a vector is not worth its rate term.
constexpr uint32_t vector_cost_ceiling = 0x400000;

// The block's position, sources, quantiser entries and field records, and
// its candidate's luma (and chroma) planes in reference `ref`.
void point_at_block(motion_analysis_context* ctx, int32_t bx, int32_t by, const scored_vector* cand,
                    int32_t ref, bool chroma) {
  block_search_context& c = ctx->block_search;
  // With walk_col 2 and bx 16, sx is 128 + 16 = 144, which gives origin 576 and 4x4 column 36.
  const int32_t sx = 64 * ctx->walk_col + bx, sy = 64 * ctx->walk_row + by;
  c.block_origin2[0] = 4 * sx;
  c.block_origin2[1] = 4 * sy;
  const ptrdiff_t luma_pitch = c.level0_geometry.luma_pitch;
  const ptrdiff_t chroma_pitch = c.level0_geometry.chroma_pitch;
  c.block_source8[0] = ctx->source8[0] + sy * luma_pitch + sx;
  c.rd_plane_entries[0] = ctx->link.weight4_map + (sy >> 2) * c.quarter_width + (sx >> 2);
  const int64_t record = int64_t{sy >> 2} * ctx->grid_cols[grid4] + (sx >> 2);
  // One record index serves both fields, so the two cursors stand on the same 4x4 position. They
  // use slot 0's entries whatever `ref` is.
  c.field_cursor = ctx->field_pair[0]->ref_entries[0][grid4] + record;
  c.field_other = ctx->field_pair[1]->ref_entries[0][grid4] + record;
  const int32_t px = c.block_origin2[0] + cand->x, py = c.block_origin2[1] + cand->y;
  const frame_buffer& f = *ctx->ref_list->ref_buffers[ref];
  // The sum of origin and vector is split into a phase, which picks one of the reference's
  // prepared planes, and an offset into that plane. No interpolation is done here.
  const fine_address a = fine_address_of(true, px, py, luma_pitch, chroma_pitch);
  c.ref8[0] = f.me_luma[a.luma_phase] + a.luma_offset;
  // In the luma form the chroma pointers and the chroma map entry keep whatever an earlier call
  // left, so chroma kernels must not run after it without new pointers.
  if (!chroma) return;
  c.rd_plane_entries[1] = ctx->link.weight8_map + (sy >> 3) * (c.quarter_width >> 1) + (sx >> 3);
  // Planes are counted by position here, while me_chroma counts from 0, hence the subtraction of
  // plane_cr.
  for (int p = plane_cr; p <= plane_cb; ++p) {
    c.block_source8[p] = ctx->source8[p] + (sy >> 1) * chroma_pitch + (sx >> 1);
    c.ref8[p] = f.me_chroma[p - plane_cr][a.chroma_phase] + a.chroma_offset;
  }
}

}  // namespace

namespace {

// The luma form is the chroma form with no chroma cost.
template <bool Chroma>
uint32_t eval_ref(motion_analysis_context* ctx, int32_t bx, int32_t by, const scored_vector* cand,
                  scored_vector* out, int32_t ref) {
  block_search_context& c = ctx->block_search;
  // The pointers must be set before the kernels run, since a kernel receives only the search
  // record.
  point_at_block(ctx, bx, by, cand, ref, Chroma);
  c.block_cost_kernels[cost_luma_rd](&c);
  // The luma result is saved at once, because the chroma kernel puts its own result in the same
  // block_cost field.
  uint32_t dl = c.block_cost;
  c.best_cost = cand->cost;
  uint32_t dc = 0;
  if constexpr (Chroma) {
    c.block_cost_kernels[cost_chroma_rd](&c);
    dc = c.block_cost;
  }
  // The estimate goes to the luma share only: dl = 1000, dc = 200 and an estimate of 50 return
  // 1050 and store 1250. Above the ceiling the cost stays without its vector term, so it is still
  // a usable large number.
  if (dl + dc <= vector_cost_ceiling) dl += estimate_vector_cost(&c, cand->x, cand->y, dl + dc);
  c.best_luma_cost = dl;
  c.best_rd_cost = out->cost = dl + dc;
  return dl;
}

}  // namespace

uint32_t eval_ref_vector(motion_analysis_context* ctx, int32_t bx, int32_t by,
                         const scored_vector* cand, scored_vector* out, int32_t ref) {
  return eval_ref<false>(ctx, bx, by, cand, out, ref);
}

uint32_t eval_ref_vector_chroma(motion_analysis_context* ctx, int32_t bx, int32_t by,
                                const scored_vector* cand, scored_vector* out, int32_t ref) {
  return eval_ref<true>(ctx, bx, by, cand, out, ref);
}

uint32_t rd_cost_8x8_four_vectors(motion_analysis_context* ctx, const vec16* const vectors[4],
                                  const int32_t refs[4]) {
  // The origin, the chroma sources and the chroma quantiser entry are taken as they stand in the
  // record, so the block must already have been pointed at with chroma.
  block_search_context& c = ctx->block_search;
  const ptrdiff_t chroma_pitch = c.level0_geometry.chroma_pitch;
  const uint8_t* pred[2][4];
  for (int k = 0; k < 4; ++k) {
    const int32_t x = c.block_origin2[0] + vectors[k]->x, y = c.block_origin2[1] + vectors[k]->y;
    // Only the chroma phase and offset are used, so the luma pitch can be 0.
    const fine_address a = fine_address_of(true, x, y, 0, chroma_pitch);
    const frame_buffer& f = *ctx->ref_list->ref_buffers[refs[k]];
    for (int p = 0; p < 2; ++p) pred[p][k] = f.me_chroma[p][a.chroma_phase] + a.chroma_offset;
  }
  uint32_t total = 0;
  set_cell_quant(&c, c.rd_plane_entries[1][0]);  // one quantiser for both planes
  for (int p = plane_cr; p <= plane_cb; ++p) {
    const uint8_t* const* q = pred[p - plane_cr];
    // An 8x8 luma block is one 4x4 cell in each chroma plane, so each of the four predictions
    // supplies a 2x2 corner of that cell.
    load_cell_residual_quarters(&c, c.block_source8[p], q[0], q[1], q[2], q[3], chroma_pitch);
    total += cell_rd_cost(&c);
    c.ref8[p] = q[3];
  }
  return total;
}

}  // namespace vuk
