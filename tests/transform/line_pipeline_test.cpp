#include "transform/line_pipeline.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/border.h"
#include "tests/transform/transform_frame.h"
#include "tests/transform/transform_rig.h"
#include "transform/frame_transform.h"

namespace vuk {
namespace {

using namespace testing_transform;

char stage_letter(pass_stage s) { return static_cast<char>('A' + s); }

struct event {
  pipeline_event kind;
  pass_stage stage;
  int32_t mb_row;
};

std::vector<event> pipeline_events(bool chroma, int32_t mb_rows) {
  std::vector<event> out;
  auto visit = [&](pipeline_event k, pass_stage s, int32_t r) { out.push_back({k, s, r}); };
  if (chroma)
    chroma_pipeline_order(mb_rows, visit);
  else
    luma_pipeline_order(mb_rows, visit);
  return out;
}

// The passes one after another over the whole picture, each with both edge
// mirrors first.
std::vector<event> sequence_events(bool chroma, int32_t mb_rows) {
  std::vector<event> out;
  for (pass_stage s : pass_stages_in_order) {
    if (chroma && (s == stage_decimate_l2 || s == stage_upsample_l2)) continue;
    out.push_back({pipeline_event::mirror_above, s, 0});
    out.push_back({pipeline_event::mirror_below, s, mb_rows - 1});
    for (int32_t r = 0; r < mb_rows; ++r) out.push_back({pipeline_event::step, s, r});
  }
  return out;
}

// "^X" mirror above for stage X, "vX" mirror below, "Xr" step of row r.
std::string listing(const std::vector<event>& events) {
  std::string s;
  for (const event& e : events) {
    if (!s.empty()) s += ' ';
    if (e.kind == pipeline_event::mirror_above) s += '^';
    if (e.kind == pipeline_event::mirror_below) s += 'v';
    s += stage_letter(e.stage);
    if (e.kind == pipeline_event::step) s += std::to_string(e.mb_row);
  }
  return s;
}

// --- The order -----------------------------------------------------------------

// The shortest pictures (an empty steady state) and one more row.
TEST(LinePipelineOrder, MatchesTheListing) {
  EXPECT_EQ(listing(pipeline_events(false, 8)),
            "^A A0 A1 ^B B0 A2 B1 ^C A3 B2 C0 A4 B3 C1 ^D A5 B4 C2 D0 ^E A6 B5 C3 D1 E0 ^F "
            "vA A7 B6 C4 D2 E1 F0 vB B7 C5 D3 E2 F1 vC C6 D4 E3 F2 C7 D5 E4 F3 "
            "vD D6 E5 F4 D7 E6 F5 vE E7 F6 vF F7");
  EXPECT_EQ(listing(pipeline_events(false, 9)),
            "^A A0 A1 ^B B0 A2 B1 ^C A3 B2 C0 A4 B3 C1 ^D A5 B4 C2 D0 ^E A6 B5 C3 D1 E0 ^F "
            "A7 B6 C4 D2 E1 F0 "
            "vA A8 B7 C5 D3 E2 F1 vB B8 C6 D4 E3 F2 vC C7 D5 E4 F3 C8 D6 E5 F4 "
            "vD D7 E6 F5 D8 E7 F6 vE E8 F7 vF F8");
  // Chroma names its stages after the luma stages of the same kind: A the
  // decimation, C the coarsest upsampling, E the upsampling into level 0, F
  // the prediction.
  EXPECT_EQ(listing(pipeline_events(true, 7)),
            "^A A0 A1 ^C A2 C0 A3 C1 ^E A4 C2 E0 ^F A5 C3 E1 F0 vA A6 C4 E2 F1 "
            "vC C5 E3 F2 C6 E4 F3 vE E5 F4 E6 F5 vF F6");
  EXPECT_EQ(listing(pipeline_events(true, 8)),
            "^A A0 A1 ^C A2 C0 A3 C1 ^E A4 C2 E0 ^F A5 C3 E1 F0 A6 C4 E2 F1 vA A7 C5 E3 F2 "
            "vC C6 E4 F3 C7 E5 F4 vE E6 F5 E7 F6 vF F7");
}

// A model of what every stage reads and writes, row by row, at each level of
// one component. Each row of a plane carries the tag of what last wrote it;
// a read must find the tag its stage expects. Rows beyond the picture edge
// must carry the stage's own mirror.
struct row_model {
  bool chroma;
  int32_t m;  // macroblock rows

  // Planes: the component's levels, then its picture plane.
  int32_t picture() const { return chroma ? 3 : 4; }
  int32_t rows_per_mb(int32_t plane) const {
    return plane == picture() ? (chroma ? 8 : 16) : (16 >> (plane + chroma));
  }
  int32_t height(int32_t plane) const { return m * rows_per_mb(plane); }

  // Tags: coded (what the node writers left), a stage's output, a stage's
  // mirror.
  static constexpr int coded = 0;
  static int output_tag(pass_stage s) { return 1 + s; }
  static int mirror_tag(pass_stage s) { return 20 + s; }
  static constexpr int border = 8;
  std::map<int32_t, std::vector<int>> planes;  // rows -8 .. h + 7

  int& tag(int32_t plane, int32_t row) { return planes[plane][static_cast<size_t>(row + border)]; }

  struct stage_shape {
    int32_t source, output;  // planes
    int32_t lo, hi;          // rows read around the macroblock row's first and last row
    int32_t depth;           // rows mirrored beyond each edge
    int feeder;              // tag the source rows must carry
  };
  stage_shape shape(pass_stage s) const {
    const int32_t c = chroma;
    switch (s) {
      case stage_decimate_l1:
        return {1, 2, -2, 2, 4, coded};
      case stage_decimate_l2:
        return {2, 3, -2, 2, 4, output_tag(stage_decimate_l1)};
      case stage_upsample_coarsest:
        return {3 - c, 2 - c, -4, 4, 4, output_tag(c ? stage_decimate_l1 : stage_decimate_l2)};
      case stage_upsample_l2:
        return {2, 1, -8, 8, 8, output_tag(stage_upsample_coarsest)};
      case stage_upsample_l1:
        return {1, 0, -8, 8, 8, output_tag(c ? stage_upsample_coarsest : stage_upsample_l2)};
      default:
        return {0, picture(), -8, 8, 8, output_tag(stage_upsample_l1)};
    }
  }

  explicit row_model(bool c, int32_t rows) : chroma(c), m(rows) {
    for (int32_t p = 0; p <= picture(); ++p)
      planes[p].assign(static_cast<size_t>(height(p) + 2 * border), coded);
  }

  // Applies one event; returns a description of the first wrong read, or "".
  std::string apply(const event& e) {
    const stage_shape sh = shape(e.stage);
    auto expect = [&](int32_t plane, int32_t first, int32_t last, int want) -> std::string {
      for (int32_t y = first; y <= last; ++y) {
        const bool beyond = y < 0 || y >= height(plane);
        const int w = beyond && plane == sh.source ? mirror_tag(e.stage) : want;
        if (tag(plane, y) != w)
          return "plane " + std::to_string(plane) + " row " + std::to_string(y) + " holds " +
                 std::to_string(tag(plane, y)) + ", wants " + std::to_string(w);
      }
      return "";
    };
    if (e.kind != pipeline_event::step) {
      const bool below = e.kind == pipeline_event::mirror_below;
      const int32_t h = height(sh.source);
      const std::string err = below ? expect(sh.source, h - sh.depth, h - 1, sh.feeder)
                                    : expect(sh.source, 0, sh.depth - 1, sh.feeder);
      for (int32_t k = 0; k < sh.depth; ++k)
        tag(sh.source, below ? h + k : -1 - k) = mirror_tag(e.stage);
      return err;
    }
    const int32_t rs = rows_per_mb(sh.source), ro = rows_per_mb(sh.output);
    std::string err =
        expect(sh.source, e.mb_row * rs + sh.lo, (e.mb_row + 1) * rs - 1 + sh.hi, sh.feeder);
    // The level-0 upsampling reads the picture under its output as second
    // input, before the prediction overwrites it.
    if (err.empty() && e.stage == stage_upsample_l1)
      err = expect(picture(), e.mb_row * rows_per_mb(picture()),
                   (e.mb_row + 1) * rows_per_mb(picture()) - 1, coded);
    for (int32_t y = e.mb_row * ro; y < (e.mb_row + 1) * ro; ++y)
      tag(sh.output, y) = output_tag(e.stage);
    return err;
  }
};

// Every stage steps over each macroblock row exactly once, top to bottom;
// each mirror happens once; every read finds the rows its stage needs,
// neither unwritten nor already overwritten by a later stage; and the
// planes end as the passes run one after another leave them.
TEST(LinePipelineOrder, ReadsFinishedRowsAndEndsAsTheSequence) {
  for (bool chroma : {false, true})
    for (int32_t m = chroma ? 7 : 8; m <= 40; ++m) {
      SCOPED_TRACE(::testing::Message() << (chroma ? "chroma " : "luma ") << m << " rows");
      const std::vector<event> events = pipeline_events(chroma, m);
      std::map<int, int32_t> done;
      std::map<std::pair<int, int>, int> mirrors;
      row_model pipe(chroma, m), seq(chroma, m);
      for (const event& e : events) {
        if (e.kind == pipeline_event::step) {
          EXPECT_EQ(e.mb_row, done[e.stage]) << stage_letter(e.stage);
          done[e.stage] = e.mb_row + 1;
        } else {
          ++mirrors[{e.stage, static_cast<int>(e.kind)}];
        }
        const std::string err = pipe.apply(e);
        EXPECT_EQ(err, "") << listing({e});
      }
      EXPECT_EQ(done.size(), chroma ? 4u : 6u);
      for (auto [stage, rows] : done)
        EXPECT_EQ(rows, m) << stage_letter(static_cast<pass_stage>(stage));
      EXPECT_EQ(mirrors.size(), 2 * done.size());
      for (auto [key, count] : mirrors) EXPECT_EQ(count, 1);
      for (const event& e : sequence_events(chroma, m)) ASSERT_EQ(seq.apply(e), "");
      EXPECT_EQ(pipe.planes, seq.planes);
    }
}

// --- What runs ---------------------------------------------------------------------

// The stage and macroblock row of a recorded dispatch, found from the plane
// its output pointer lies in (the prediction output for the prediction
// tables, the top value output for the others); component -1 for none.
struct placed {
  int component;
  pass_stage stage;
  int32_t mb_row;
};

struct plane_locator {
  const transform_frame& f;

  // Row of `p` in the plane whose origin is `origin`, or INT32_MIN.
  static int32_t row_in(const int16_t* p, const int16_t* origin, int32_t pitch, int32_t rows) {
    const ptrdiff_t d = p - origin;
    if (d < 0 || d >= static_cast<ptrdiff_t>(rows) * pitch) return INT32_MIN;
    return static_cast<int32_t>(d / pitch);
  }

  placed locate(const call& c) const {
    for (int comp = 0; comp < 3; ++comp) {
      const int chroma = comp != 0;
      const int16_t* pic = f.picture.planes[comp][0];
      if (c.table == rec_group_predict || c.table == rec_predict_top ||
          c.table == rec_predict_bottom) {
        const int32_t y = row_in(c.pred, pic, f.pitch(comp, 0), f.plane_height(comp, 0));
        if (y != INT32_MIN) return {comp, stage_predict, y / (16 >> chroma)};
        continue;
      }
      for (int l = 0; l < transform_frame::levels(comp) - 1; ++l) {
        const int32_t y =
            row_in(c.out_top, f.sets[comp].value[l], f.pitch(comp, l), f.plane_height(comp, l));
        if (y == INT32_MIN) continue;
        const pass_stage s = l == transform_frame::levels(comp) - 2 ? stage_upsample_coarsest
                             : l == 1                               ? stage_upsample_l2
                                                                    : stage_upsample_l1;
        return {comp, s, y / (16 >> (l + chroma))};
      }
    }
    return {-1, stage_predict, -1};
  }
};

// Runs a frame on one thread with the recording set and returns, per
// component, its dispatches as (stage, macroblock row) with the number of
// dispatches of each.
struct stage_rows_log {
  std::vector<std::pair<pass_stage, int32_t>> order;  // runs of one (stage, row) folded
  std::map<std::pair<pass_stage, int32_t>, int> count;
};

std::vector<stage_rows_log> recorded_stages(int32_t width, int32_t height, int32_t mode) {
  transform_frame f(width, height);
  f.fill_everything(21);
  // Plain cell types everywhere: every cell and every split group dispatches.
  for (auto& map : f.maps) std::fill(map.begin(), map.end(), uint16_t{cell_vert});
  std::vector<call> log;
  calls = &log;
  run_transform(f, 1, mode, &recording_set);
  calls = nullptr;
  std::vector<stage_rows_log> out(3);
  const plane_locator loc{f};
  for (const call& c : log) {
    const placed p = loc.locate(c);
    EXPECT_GE(p.component, 0);
    if (p.component < 0) continue;
    stage_rows_log& l = out[static_cast<size_t>(p.component)];
    const std::pair<pass_stage, int32_t> key{p.stage, p.mb_row};
    if (l.order.empty() || l.order.back() != key) l.order.push_back(key);
    ++l.count[key];
  }
  return out;
}

// The dispatching stages of an order, each step once.
std::vector<std::pair<pass_stage, int32_t>> dispatching_steps(const std::vector<event>& events) {
  std::vector<std::pair<pass_stage, int32_t>> out;
  for (const event& e : events)
    if (e.kind == pipeline_event::step && e.stage != stage_decimate_l1 &&
        e.stage != stage_decimate_l2)
      out.push_back({e.stage, e.mb_row});
  return out;
}

// On one thread each component runs the pipeline when it is tall enough and
// the passes one after another otherwise: at 7 macroblock rows luma takes the
// sequence and chroma the pipeline, at 8 both take the pipeline. Either way
// every stage dispatches each macroblock row exactly once, as many cells as
// any other row.
TEST(LinePipeline, RecordedStagesFollowTheOrder) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (int32_t mb_rows : {6, 7, 8, 9, 17})
    for (int32_t mode : {transform_intra, transform_inter}) {
      SCOPED_TRACE(::testing::Message() << mb_rows << " rows, mode " << mode);
      const std::vector<stage_rows_log> logs = recorded_stages(80, 16 * mb_rows, mode);
      for (int comp = 0; comp < 3; ++comp) {
        SCOPED_TRACE(comp);
        const bool chroma = comp != 0;
        const bool pipelined = mb_rows >= (chroma ? 7 : 8);
        const std::vector<event> events =
            pipelined ? pipeline_events(chroma, mb_rows) : sequence_events(chroma, mb_rows);
        EXPECT_EQ(logs[comp].order, dispatching_steps(events));
        std::map<pass_stage, int> per_row;
        for (auto [key, n] : logs[comp].count) {
          if (!per_row.count(key.first)) per_row[key.first] = n;
          EXPECT_EQ(n, per_row[key.first]) << stage_letter(key.first) << key.second;
        }
      }
    }
}

// --- What it writes ----------------------------------------------------------------

// The whole-picture pass sequence on one context, for comparison.
void run_sequence(transform_frame& f, int32_t mode) {
  pass_rig rig(f.width, f.height);
  rig.frame.copy_from(f);
  const pass_kind kind = mode == transform_intra ? pass_intra : pass_inter;
  const pass_band whole{0, f.height / 16, band_whole};
  for (int comp = 0; comp < 3; ++comp) {
    const pass_plane p = rig.plane(comp, &simd_cell_kernels);
    for (pass_stage s : pass_stages_in_order)
      if (stage_applies(p, s)) run_pass(p, s, kind, whole);
  }
  f.copy_from(rig.frame);
}

int32_t type_count(int32_t mode) { return mode == transform_intra ? 8 : 16; }

// Every plane of every level, borders, maps and the picture included, comes
// out of the pipeline as out of the passes run one after another.
TEST(LinePipeline, EqualsWholePictureSequence) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  for (int32_t width : {64, 80, 176})
    for (int32_t mb_rows : {2, 3, 4, 5, 6, 7, 8, 9, 17})
      for (int32_t mode : {transform_intra, transform_inter}) {
        SCOPED_TRACE(::testing::Message() << width << "x" << 16 * mb_rows << " mode " << mode);
        transform_frame pipe(width, 16 * mb_rows), seq(width, 16 * mb_rows);
        pipe.fill_everything(static_cast<uint32_t>(30 + mb_rows));
        pipe.fill_coded(static_cast<uint32_t>(40 + width), type_count(mode));
        seq.copy_from(pipe);
        const std::vector<uint64_t> waits = run_transform(pipe, 1, mode);
        EXPECT_EQ(waits, std::vector<uint64_t>{1});
        run_sequence(seq, mode);
        EXPECT_TRUE(pipe.samples == seq.samples);
        EXPECT_TRUE(pipe.maps == seq.maps);
      }
}

// Contexts laid out for four threads, run by a thread whose record has no
// workers: each runs alone over the whole picture, whatever its band, and
// gives the one-thread planes, frame after frame.
TEST(LinePipeline, SeveralThreadContextRunsAlone) {
  if (probe_simd_support() != 1) GTEST_SKIP() << "no SSE4.1";
  const int32_t w = 80, h = 272;
  const int32_t modes[] = {transform_intra, transform_inter, transform_decimate, transform_intra};
  std::vector<std::unique_ptr<transform_frame>> starts, ones;
  for (size_t i = 0; i < std::size(modes); ++i) {
    starts.push_back(std::make_unique<transform_frame>(w, h));
    ones.push_back(std::make_unique<transform_frame>(w, h));
    starts[i]->fill_everything(static_cast<uint32_t>(50 + i));
    starts[i]->fill_coded(static_cast<uint32_t>(60 + i), type_count(modes[i]));
    ones[i]->copy_from(*starts[i]);
    run_transform(*ones[i], 1, modes[i]);
  }
  for (int32_t t : {0, 2, 3}) {
    std::unique_ptr<frame_transform_context[]> c(new frame_transform_context[max_threads]);
    std::vector<uint8_t> work(static_cast<size_t>(frame_transform_size(c.get(), w, h, 4)) + 64);
    init_frame_transform(c.get(), work.data() + 64 - reinterpret_cast<uintptr_t>(work.data()) % 64,
                         w, h, 4);
    transform_frame f(w, h);
    bind_frame_transform_planes(c.get(), f.sets);
    const uint32_t laid_out = c[t].band_position;
    auto rec = std::make_unique<thread_record>();
    std::memset(static_cast<void*>(rec.get()), 0, sizeof *rec);
    init_sync_records(1, rec.get());
    for (size_t i = 0; i < std::size(modes); ++i) {
      SCOPED_TRACE(::testing::Message() << "context " << t << ", frame " << i);
      f.copy_from(*starts[i]);
      const uint64_t before = testing_hooks::barrier_calls();
      run_frame_transform(&c[t], &rec->sync, &f.picture, modes[i]);
      EXPECT_EQ(testing_hooks::barrier_calls() - before, modes[i] == transform_decimate ? 5u : 1u);
      EXPECT_EQ(c[t].band_position,
                laid_out == band_top ? static_cast<uint32_t>(band_whole) : laid_out);
      EXPECT_TRUE(f.samples == ones[i]->samples);
      EXPECT_TRUE(f.maps == ones[i]->maps);
    }
  }
}

}  // namespace
}  // namespace vuk
