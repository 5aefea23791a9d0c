#include "transform/transform_passes.h"

#include <cstddef>

#include "transform/decimate.h"
#include "transform/mirror.h"

namespace vuk {

namespace {

// Border columns a pass mirrors beyond each row end of a level it reads.
constexpr int32_t border_columns = 8;

// Row `row` (negative above the picture) of a plane whose origin is `origin`.
template <typename T>
T* at_row(T* origin, int32_t pitch, int32_t row) {
  return origin + static_cast<ptrdiff_t>(row) * pitch;
}

struct level_view {
  const pass_plane& p;
  int32_t level;

  int32_t pitch() const { return p.ctx->pitch[level]; }
  int32_t width() const { return p.ctx->level_width[level]; }
  int16_t* value(int32_t row) const { return at_row(p.ctx->start_value[level], pitch(), row); }
  int16_t* diff(int32_t row) const { return at_row(p.ctx->start_diff[level], pitch(), row); }
  int16_t* ref(int32_t row) const {
    return at_row(p.ctx->start_ref[level], p.ctx->ref_pitch[level], row);
  }
  // Map row y holds the entries of level rows 2y and 2y + 1.
  uint16_t* map(int32_t map_row) const {
    return at_row(p.ctx->start_type_map[level], p.ctx->entry_stride[level], map_row);
  }
};

void mirror_row_ends_2(int16_t* row, const level_view& l) {
  mirror_side_edges_2rows(row, l.width(), l.pitch());
}

// The source rows of the windows whose first row is `row`: rows -8, -4, 0,
// +4, +8 of the value and difference planes of the source level, found once
// for a row of windows; load() gives the window `column` samples right of
// column 0.
struct source_rows {
  int16_t* value[5];
  int16_t* diff[5];
  source_rows(const level_view& s, int32_t row) {
    for (int k = 0; k < 5; ++k) {
      value[k] = s.value(row + 4 * k - 8);
      diff[k] = s.diff(row + 4 * k - 8);
    }
  }
  void load(mb_level_context* c, int32_t column) const {
    for (int k = 0; k < 5; ++k) {
      c->cell_value_rows[k] = value[k] + column;
      c->cell_diff_rows[k] = diff[k] + column;
    }
  }
};

// The outputs of an upsampling into level `o`: rows `row` (top) and row + 4
// (bottom) of its value, difference and reference planes, found once for a
// row of windows.
struct upsample_outputs {
  int16_t* value[2];
  int16_t* diff[2];
  int16_t* second[2];
  upsample_outputs(const level_view& o, int32_t row) {
    for (int k = 0; k < 2; ++k) {
      value[k] = o.value(row + 4 * k);
      diff[k] = o.diff(row + 4 * k);
      second[k] = o.ref(row + 4 * k);
    }
  }
  void load(mb_level_context* c, int32_t column) const {
    for (int k = 0; k < 2; ++k) {
      c->cell_value_out[k] = value[k] + column;
      c->cell_diff_out[k] = diff[k] + column;
      c->cell_second_in[k] = second[k] + column;
    }
  }
};

// The group at column j of a row of `groups` whose first entry is `entries`,
// the cursor already at it: a run of groups of one type that has a row
// member takes one call of it, any other group its dispatcher. Returns the
// number of groups done.
int32_t run_groups(const cell_row_kernel* rows, cell_kernel dispatch, mb_level_context* c,
                   const uint16_t* entries, int32_t j, int32_t groups) {
  const unsigned type = entries[2 * j] & cell_type_mask;
  if (const cell_row_kernel row = rows[type]) {
    int32_t n = 1;
    while (j + n < groups && (entries[2 * (j + n)] & cell_type_mask) == type) ++n;
    row(c, c->cell_entry, n);
    return n;
  }
  dispatch(c, c->cell_entry);
  return 1;
}

void load_upsample_pitches(mb_level_context* c, const level_view& s, const level_view& o) {
  c->cell_src_pitch = s.pitch();
  c->cell_src_pitch3 = 3 * s.pitch();
  c->cell_out_pitch = o.pitch();
  c->cell_out_pitch3 = 3 * o.pitch();
  c->cell_entry_stride = c->entry_stride[o.level];
  c->cell_coarse_entry_stride = c->entry_stride[s.level];
}

}  // namespace

void mirror_plane_edge(const pass_plane& p, int16_t* origin, int32_t level, int32_t depth,
                       bool below, bool wide) {
  const int32_t pitch = p.ctx->pitch[level];
  const int32_t count = p.ctx->level_width[level] + (wide ? 2 * border_columns : 0);
  const ptrdiff_t back = wide ? border_columns : 0;
  const int32_t edge = below ? level_rows(p, level) : 0;
  int16_t* rows[4] = {at_row(origin, pitch, edge - 8), at_row(origin, pitch, edge - 4),
                      at_row(origin, pitch, edge), at_row(origin, pitch, edge + 4)};
  if (depth == 8) {
    if (below)
      mirror_bottom_edge8(rows, count, pitch, back);
    else
      mirror_top_edge8(rows, count, pitch, back);
  } else if (below) {
    mirror_bottom_edge4(rows, pitch, count, back);
  } else {
    mirror_top_edge4(rows + 1, pitch, count, back);
  }
}

void decimate_step(const pass_plane& p, int32_t s, pass_kind kind, int32_t first, int32_t end) {
  const level_view src{p, s}, dst{p, s + 1};
  const bool into_coarsest = s + 1 == coarsest_level(p);
  for (int32_t g = first; g < end; g += 4) {
    const int32_t out = g / 2;
    if (kind == pass_intra) {
      int16_t* const rows[3] = {src.value(g - 4), src.value(g), src.value(g + 4)};
      decimate_rows_masked(rows, src.map(g / 2), src.width(), src.pitch(), dst.value(out),
                           dst.pitch(), p.work);
      if (into_coarsest) mirror_row_ends_2(dst.value(out), dst);
    } else if (!into_coarsest) {
      int16_t* const rows[3] = {src.diff(g - 4), src.diff(g), src.diff(g + 4)};
      decimate_rows_masked(rows, src.map(g / 2), src.width(), src.pitch(), dst.diff(out),
                           dst.pitch(), p.work);
    } else {
      int16_t* const rows[3] = {src.diff(g - 4), src.diff(g), src.diff(g + 4)};
      decimate_diff_rows_add_reference(rows, src.map(g / 2), src.width(), src.pitch(),
                                       dst.value(out), dst.ref(out), dst.diff(out), dst.pitch(),
                                       p.work);
      mirror_row_ends_2(dst.diff(out), dst);
      mirror_row_ends_2(dst.value(out), dst);
    }
  }
}

// Every dispatch loads the difference sources, difference outputs and second
// inputs too, in intra passes as well: an inter type left in a damaged intra
// map then works on the planes of the right level and rows.

void upsample_coarsest_step(const pass_plane& p, pass_kind kind, int32_t first_mb, int32_t end_mb) {
  mb_level_context* const c = p.ctx;
  const level_view s{p, coarsest_level(p)}, o{p, coarsest_level(p) - 1};
  load_upsample_pitches(c, s, o);
  const cell_kernel run =
      kind == pass_intra ? p.set->run_upsample_top : p.set->run_upsample_diff_top;
  const int32_t cells = s.width() / 2;
  for (int32_t m = first_mb; m < end_mb; ++m) {
    const int32_t rs = m * rows_per_mb_row(p, s.level), ro = m * rows_per_mb_row(p, o.level);
    uint16_t* const entries = s.map(rs / 2);
    uint16_t* const finer = o.map(ro / 2);
    const source_rows sources(s, rs);
    const upsample_outputs outputs(o, ro);
    for (int32_t x = 0; x < cells; ++x) {
      sources.load(c, 2 * x);
      outputs.load(c, 4 * x);
      c->cell_finer_entry = finer + 2 * x;
      run(c, entries + x);
    }
    mirror_side_edges_4rows(o.value(ro), o.width(), o.pitch());
    if (kind == pass_inter) mirror_side_edges_4rows(o.diff(ro), o.width(), o.pitch());
  }
}

void upsample_step(const pass_plane& p, int32_t s_level, pass_kind kind, int32_t first,
                   int32_t end) {
  mb_level_context* const c = p.ctx;
  const level_view s{p, s_level}, o{p, s_level - 1};
  load_upsample_pitches(c, s, o);
  const cell_kernel_set& set = *p.set;
  const int32_t width = s.width();
  for (int32_t g = first; g < end; g += 4) {
    const int32_t go = 2 * g;
    const source_rows sources(s, g);
    const upsample_outputs outputs(o, go);
    uint16_t* const top = s.map(g / 2);
    uint16_t* const finer = o.map(go / 2);
    if (kind == pass_intra) {
      uint16_t* const bottom = s.map(g / 2 + 1);
      uint16_t* const finer_bottom = o.map(go / 2 + 2);
      for (int32_t x = 0; x < width / 2; ++x) {
        sources.load(c, 2 * x);
        outputs.load(c, 4 * x);
        c->cell_finer_entry = finer + 2 * x;
        set.run_upsample_top(c, top + x);
        c->cell_finer_entry = finer_bottom + 2 * x;
        set.run_upsample_bottom(c, bottom + x);
      }
    } else {
      for (int32_t j = 0; j < width / 4;) {
        sources.load(c, 4 * j);
        outputs.load(c, 8 * j);
        c->cell_finer_entry = finer + 4 * j;
        c->cell_entry = top + 2 * j;
        j += run_groups(set.group_upsample_diff_row, set.run_group_upsample_diff, c, top, j,
                        width / 4);
      }
    }
    mirror_side_edges_two_blocks(o.value(go), o.value(go + 4), o.width(), o.pitch());
    if (kind == pass_inter)
      mirror_side_edges_two_blocks(o.diff(go), o.diff(go + 4), o.width(), o.pitch());
  }
}

void predict_step(const pass_plane& p, pass_kind kind, int32_t first, int32_t end) {
  (void)kind;  // both kinds load the same fields; the types decide what is read
  mb_level_context* const c = p.ctx;
  const level_view l{p, 0};
  c->cell_src_pitch = c->cell_pred_pitch = l.pitch();
  c->cell_src_pitch3 = c->cell_pred_pitch3 = 3 * l.pitch();
  c->cell_entry_stride = c->entry_stride[0];
  const cell_kernel run = p.set->run_group_predict;
  const cell_row_kernel* const rows = p.set->group_predict_row;
  const int32_t groups = l.width() / 4;
  for (int32_t g = first; g < end; g += 4) {
    const source_rows sources(l, g);
    int16_t* const out = at_row(c->cell_frame_plane, l.pitch(), g);
    int16_t* const second = l.ref(g);
    uint16_t* const entries = l.map(g / 2);
    for (int32_t j = 0; j < groups;) {
      sources.load(c, 4 * j);
      c->cell_pred_out = out + 4 * j;
      c->cell_second_in[0] = second + 4 * j;
      c->cell_entry = entries + 2 * j;
      j += run_groups(rows, run, c, entries, j, groups);
    }
  }
}

int32_t stage_source_level(const pass_plane& p, pass_stage s) {
  switch (s) {
    case stage_decimate_l1:
    case stage_upsample_l1:
      return 1;
    case stage_decimate_l2:
    case stage_upsample_l2:
      return 2;
    case stage_upsample_coarsest:
      return coarsest_level(p);
    default:
      return 0;
  }
}

int32_t stage_unit_rows(const pass_plane& p, pass_stage s) {
  switch (s) {
    case stage_decimate_l1:
    case stage_decimate_l2:
    case stage_upsample_coarsest:
      return rows_per_mb_row(p, stage_source_level(p, s));
    default:
      return 4;
  }
}

void stage_rows(const pass_plane& p, pass_stage s, pass_kind kind, int32_t first, int32_t end) {
  const int32_t level = stage_source_level(p, s);
  switch (s) {
    case stage_decimate_l1:
    case stage_decimate_l2:
      decimate_step(p, level, kind, first, end);
      break;
    case stage_upsample_coarsest: {
      const int32_t per_mb = rows_per_mb_row(p, level);
      upsample_coarsest_step(p, kind, first / per_mb, end / per_mb);
      break;
    }
    case stage_upsample_l2:
    case stage_upsample_l1:
      upsample_step(p, level, kind, first, end);
      break;
    default:
      predict_step(p, kind, first, end);
  }
}

void mirror_stage_edge(const pass_plane& p, pass_stage s, pass_kind kind, bool below) {
  const int32_t level = stage_source_level(p, s);
  if (s == stage_decimate_l1 || s == stage_decimate_l2) {
    // A decimation reads columns 0 .. w - 1 only: the rows it adds need no ends.
    int16_t* const source =
        kind == pass_intra ? p.ctx->start_value[level] : p.ctx->start_diff[level];
    mirror_plane_edge(p, source, level, 4, below, false);
    return;
  }
  const int32_t depth = s == stage_upsample_coarsest ? 4 : 8;
  mirror_plane_edge(p, p.ctx->start_value[level], level, depth, below, true);
  if (kind == pass_inter) mirror_plane_edge(p, p.ctx->start_diff[level], level, depth, below, true);
}

void run_pass(const pass_plane& p, pass_stage s, pass_kind kind, const pass_band& band) {
  if (!(band.position & 2)) mirror_stage_edge(p, s, kind, false);
  if (!(band.position & 1)) mirror_stage_edge(p, s, kind, true);
  const int32_t per_mb = rows_per_mb_row(p, stage_source_level(p, s));
  stage_rows(p, s, kind, band.first_mb * per_mb, (band.first_mb + band.mb_rows) * per_mb);
}

}  // namespace vuk
