// The single-thread form of the reconstruction: a thread that runs a frame
// alone advances every stage of a component together, one macroblock row at
// a time, each stage a fixed number of rows behind the one that feeds it, so
// that only a few rows of each level are in use at any moment. It gives
// exactly the planes of the passes run one after another over the whole
// picture, and runs the same steps.
#pragma once

#include <cstdint>
#include <initializer_list>

#include "transform/transform_passes.h"

namespace vuk {

// Where each stage of one component stands: the first row, at the stage's
// source level, of the unit its next step works on.
struct line_pipeline_state {
  int32_t next_row[pass_stage_count];
};

// The shortest components the pipeline takes, in macroblock rows: below
// these its fixed start would run stages on rows beyond the picture.
constexpr int32_t luma_pipeline_min_rows = 8;
constexpr int32_t chroma_pipeline_min_rows = 7;

inline bool runs_line_pipeline(const pass_plane& p) {
  return static_cast<int32_t>(p.heights[4]) >=
         (p.chroma ? chroma_pipeline_min_rows : luma_pipeline_min_rows);
}

// What the order below asks for: a step of a stage over one macroblock row
// (all its units of that row, in order), or the stage's mirror of the rows
// beyond the picture's top or bottom edge, done once, before the stage's
// first or last step.
enum class pipeline_event : int32_t { step, mirror_above, mirror_below };
struct pipeline_step {
  pass_stage stage;
  int32_t mb_row;
};

// Hands the events of an order to its visitor.
template <typename Visit>
struct pipeline_script {
  Visit& visit;
  int32_t mb_rows;
  void steps(std::initializer_list<pipeline_step> list) {
    for (const pipeline_step& s : list) visit(pipeline_event::step, s.stage, s.mb_row);
  }
  void above(pass_stage s) { visit(pipeline_event::mirror_above, s, 0); }
  void below(pass_stage s) { visit(pipeline_event::mirror_below, s, mb_rows - 1); }
};

// The order of the luma form over `mb_rows` >= 8 macroblock rows: calls
// visit(event, stage, macroblock row). In the steady state the level-2
// decimation runs one macroblock row behind the level-1 decimation, the
// coarsest upsampling three, the level-2 upsampling five, the level-1
// upsampling six and the prediction seven; each stage thus reads only rows
// its feeder has finished, and overwrites rows only after every earlier
// stage has read them for the last time.
template <typename Visit>
void luma_pipeline_order(int32_t mb_rows, Visit&& visit) {
  const int32_t m = mb_rows;
  constexpr pass_stage a = stage_decimate_l1, b = stage_decimate_l2, c = stage_upsample_coarsest,
                       d = stage_upsample_l2, e = stage_upsample_l1, f = stage_predict;
  pipeline_script<Visit> run{visit, m};

  run.above(a);
  run.steps({{a, 0}, {a, 1}});
  run.above(b);
  run.steps({{b, 0}, {a, 2}, {b, 1}});
  run.above(c);
  run.steps({{a, 3}, {b, 2}, {c, 0}, {a, 4}, {b, 3}, {c, 1}});
  run.above(d);
  run.steps({{a, 5}, {b, 4}, {c, 2}, {d, 0}});
  run.above(e);
  run.steps({{a, 6}, {b, 5}, {c, 3}, {d, 1}, {e, 0}});
  run.above(f);
  for (int32_t i = 0; i <= m - 9; ++i)
    run.steps({{a, 7 + i}, {b, 6 + i}, {c, 4 + i}, {d, 2 + i}, {e, 1 + i}, {f, i}});
  run.below(a);
  run.steps({{a, m - 1}, {b, m - 2}, {c, m - 4}, {d, m - 6}, {e, m - 7}, {f, m - 8}});
  run.below(b);
  run.steps({{b, m - 1}, {c, m - 3}, {d, m - 5}, {e, m - 6}, {f, m - 7}});
  run.below(c);
  run.steps({{c, m - 2}, {d, m - 4}, {e, m - 5}, {f, m - 6}});
  run.steps({{c, m - 1}, {d, m - 3}, {e, m - 4}, {f, m - 5}});
  run.below(d);
  run.steps({{d, m - 2}, {e, m - 3}, {f, m - 4}});
  run.steps({{d, m - 1}, {e, m - 2}, {f, m - 3}});
  run.below(e);
  run.steps({{e, m - 1}, {f, m - 2}});
  run.below(f);
  run.steps({{f, m - 1}});
}

// The order of the chroma form over `mb_rows` >= 7 macroblock rows: the
// coarsest upsampling two macroblock rows behind the decimation, the level-1
// upsampling four and the prediction five.
template <typename Visit>
void chroma_pipeline_order(int32_t mb_rows, Visit&& visit) {
  const int32_t m = mb_rows;
  constexpr pass_stage a = stage_decimate_l1, c = stage_upsample_coarsest, e = stage_upsample_l1,
                       f = stage_predict;
  pipeline_script<Visit> run{visit, m};

  run.above(a);
  run.steps({{a, 0}, {a, 1}});
  run.above(c);
  run.steps({{a, 2}, {c, 0}, {a, 3}, {c, 1}});
  run.above(e);
  run.steps({{a, 4}, {c, 2}, {e, 0}});
  run.above(f);
  for (int32_t i = 0; i <= m - 8; ++i) run.steps({{a, 5 + i}, {c, 3 + i}, {e, 1 + i}, {f, i}});
  run.steps({{a, m - 2}, {c, m - 4}, {e, m - 6}, {f, m - 7}});
  run.below(a);
  run.steps({{a, m - 1}, {c, m - 3}, {e, m - 5}, {f, m - 6}});
  run.below(c);
  run.steps({{c, m - 2}, {e, m - 4}, {f, m - 5}});
  run.steps({{c, m - 1}, {e, m - 3}, {f, m - 4}});
  run.below(e);
  run.steps({{e, m - 2}, {f, m - 3}});
  run.steps({{e, m - 1}, {f, m - 2}});
  run.below(f);
  run.steps({{f, m - 1}});
}

// The four forms: key and intra frames on the value planes, inter frames on
// the value and difference planes; luma over levels 0-3, a chroma component
// over levels 0-2. The component must run the pipeline (runs_line_pipeline).
// Each sets every stage of `state` to the picture's first row, then runs the
// order above; a step continues from its stage's position and stores the
// advanced one back. No barrier is passed.
void pipeline_intra_luma(const pass_plane& luma, line_pipeline_state* state);
void pipeline_intra_chroma(const pass_plane& chroma, line_pipeline_state* state);
void pipeline_inter_luma(const pass_plane& luma, line_pipeline_state* state);
void pipeline_inter_chroma(const pass_plane& chroma, line_pipeline_state* state);

}  // namespace vuk
