/*
 * Runs one plane's stages in the interleaved order given by the luma or chroma order function,
 * which calls back a visitor that either mirrors a stage's edge or advances that stage's row
 * cursor in the caller's state.
 */
#include "transform/line_pipeline.h"

#include <cassert>

namespace vuk {

namespace {

void run_line_pipeline(const pass_plane& p, line_pipeline_state* state, pass_kind kind) {
  assert(runs_line_pipeline(p));
  // Left-over cursors from an earlier run would break the position check below.
  for (int32_t& row : state->next_row) row = 0;
  auto visit = [&](pipeline_event event, pass_stage s, int32_t mb_row) {
    if (event != pipeline_event::step) {
      mirror_stage_edge(p, s, kind, event == pipeline_event::mirror_below);
      return;
    }
    const int32_t per_mb = rows_per_mb_row(p, stage_source_level(p, s));
    const int32_t unit = stage_unit_rows(p, s);
    int32_t& at = state->next_row[s];
    // Steps of one stage must arrive in consecutive mb_row order from 0.
    assert(at == mb_row * per_mb);
    (void)mb_row;
    // `end` is fixed before `at` moves: with per_mb 8 and unit 4, mb_row 2 runs rows 16-20, then
    // 20-24.
    for (const int32_t end = at + per_mb; at < end; at += unit)
      stage_rows(p, s, kind, at, at + unit);
  };
  const int32_t mb_rows = static_cast<int32_t>(p.heights[4]);
  if (p.chroma)
    chroma_pipeline_order(mb_rows, visit);
  else
    luma_pipeline_order(mb_rows, visit);
}

}  // namespace

void pipeline_intra_luma(const pass_plane& luma, line_pipeline_state* state) {
  assert(!luma.chroma);
  run_line_pipeline(luma, state, pass_intra);
}

void pipeline_intra_chroma(const pass_plane& chroma, line_pipeline_state* state) {
  assert(chroma.chroma);
  run_line_pipeline(chroma, state, pass_intra);
}

void pipeline_inter_luma(const pass_plane& luma, line_pipeline_state* state) {
  assert(!luma.chroma);
  run_line_pipeline(luma, state, pass_inter);
}

void pipeline_inter_chroma(const pass_plane& chroma, line_pipeline_state* state) {
  assert(chroma.chroma);
  run_line_pipeline(chroma, state, pass_inter);
}

}  // namespace vuk
