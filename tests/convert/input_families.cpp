// Input converters, row smoothing, rows above the picture and the reduction in
// the kernel-check harness. Converters run on one band of a small picture
// whose six planes are the harness's output regions; the caller buffers are
// its input regions, each flush with the end of its allocation.
#include <memory>
#include <set>

#include "convert/extend_plane.h"
#include "tests/convert/input_fixture.h"
#include "tests/kcheck/kernel_check.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;
using namespace vuk::testing_input;

// One converter band: picture size, thread count and which thread's band.
struct band_case {
  int w, h, threads, thread;
  bool interlaced;
};

// Builds the contexts for a band with the planes placed in the six output
// regions (16-bit luma, Cr, Cb, then 8-bit luma, Cr, Cb).
struct band_setup {
  std::vector<input_stage_context> ctx = std::vector<input_stage_context>(max_threads);
  int wc, hc;

  band_setup(const band_case& b, int code, int set) : wc((b.w + 15) & ~15), hc((b.h + 15) & ~15) {
    init_input_stage(ctx.data(), nullptr, wc, hc, wc - b.w, hc - b.h, b.threads, 0, b.w, b.h, set);
    select_input_converter(ctx.data(), code);
    set_input_interlaced(ctx.data(), b.interlaced);
  }
  size_t plane_bytes(int p, bool wide) const {
    return static_cast<size_t>(level_plane_size(wc, hc, 0, p > 0)) * (wide ? 2 : 1);
  }
  input_stage_context& place(int thread, const std::vector<uint8_t*>& out) {
    input_stage_context& c = ctx[thread];
    for (int p = 0; p < 3; ++p) {
      const int32_t origin = level_origin_offset(wc, 0, p > 0);
      c.input_planes.planes[p][0] = reinterpret_cast<int16_t*>(out[p]) + origin;
      c.analysis_planes[p] = out[3 + p] + origin;
    }
    return c;
  }
  // Plane sample (x, y) of a byte of output region k.
  void position(size_t k, size_t byte, int& x, int& y) const {
    const int p = static_cast<int>(k % 3);
    const int64_t sample =
        static_cast<int64_t>(k < 3 ? byte / 2 : byte) - level_origin_offset(wc, 0, p > 0);
    const int64_t pitch = level_pitch(wc, 0, p > 0);
    y = static_cast<int>(sample >= 0 ? sample / pitch : -((-sample + pitch - 1) / pitch));
    x = static_cast<int>(sample - y * pitch);
  }
};

const char* code_name(int code) {
  static const char* names[] = {"",        "rgb24", "rgb32",   "packed422", "yv12",     "i420",
                                "i420p10", "p010",  "i420p16", "planes8",   "planes10", "planes16"};
  return names[code];
}

domain sample_domain(int code) { return word_code(code) ? u16_range(0, 65535) : u8_domain(); }

void register_converter(int code, const band_case& b, const std::string& name, int random_runs) {
  const band_setup shape(b, code, selector_simd);
  const input_stage_context& c0 = shape.ctx[b.thread];
  const picture_shape pic{code, b.w, b.h, c0.input_pitch[0], c0.input_pitch[1]};
  kernel_case kc;
  kc.family = std::string("convert_in_") + code_name(code);
  kc.name = name;
  for (size_t size : block_sizes(pic)) kc.inputs.push_back({size, sample_domain(code)});
  for (int k = 0; k < 6; ++k) kc.outputs.push_back({shape.plane_bytes(k % 3, k < 3), u8_domain()});
  // Footprint: the band's rows (field rows when interlaced), picture columns.
  const band_rows rows = rows_written(c0, code);
  const std::set<int> luma(rows.luma.begin(), rows.luma.end());
  const std::set<int> chroma(rows.chroma.begin(), rows.chroma.end());
  if (b.w * b.h < 100000) {
    kc.writable = [shape, luma, chroma, w = b.w](size_t k, size_t byte) {
      int x, y;
      shape.position(k, byte, x, y);
      const bool is_luma = k % 3 == 0;
      return x >= 0 && x < (is_luma ? w : w / 2) && (is_luma ? luma : chroma).count(y) > 0;
    };
  }
  const bool words = code == input_p010 || code == input_i420p16 || code == input_planes16;
  // The contexts are built once per set: a call only moves the planes, so the
  // benchmark times the converter rather than the stage's set-up.
  auto run = [b, code, portable = std::make_shared<band_setup>(b, code, 0),
              simd = std::make_shared<band_setup>(b, code, selector_simd)](int set, const args& a) {
    input_stage_context& c = (set == selector_simd ? *simd : *portable).place(b.thread, a.out);
    const uint8_t* planes[3] = {a.in[0], a.in.size() > 1 ? a.in[1] : nullptr,
                                a.in.size() > 2 ? a.in[2] : nullptr};
    const void* picture = code >= input_planes8 ? static_cast<const void*>(planes) : a.in[0];
    c.converter(&c, picture, nullptr);
  };
  kc.simd = [run](const args& a) { run(selector_simd, a); };
  kc.random_runs = random_runs;
  kc.misalign = random_runs ? 2 : 0;
  kc.bench_bytes = static_cast<size_t>(b.w) * b.h * 3;
  if (code <= input_rgb32 || words) {
    // No portable twin (RGB), or a portable 8-bit rule that differs by design:
    // compare with a scalar model of the SIMD rule.
    kernel_case model = kc;
    model.family += "_model";
    model.reference_kind = "model";
    model.reference = [b, code, pic](const args& a) {
      band_setup s(b, code, selector_simd);
      input_stage_context& c = s.place(b.thread, a.out);
      const uint8_t* blocks[3] = {a.in[0], a.in.size() > 1 ? a.in[1] : nullptr,
                                  a.in.size() > 2 ? a.in[2] : nullptr};
      model_convert(
          c, code, [&](int p, int x, int y) { return read_sample(pic, blocks, p, x, y); }, false);
    };
    register_case(model);
    if (code <= input_rgb32) return;
  }
  kc.reference = [run](const args& a) { run(0, a); };
  // The 16-bit formats' 8-bit twins follow different rules in the two sets.
  if (words) kc.compared = [](size_t k, size_t) { return k < 3; };
  register_case(std::move(kc));
}

void register_input_converters() {
  const band_case bands[] = {
      {50, 20, 1, 0, false},   // W mod 16 = 2, 6 extra chroma rows, one band
      {62, 34, 1, 0, false},   // W mod 16 = 14
      {70, 100, 3, 1, false},  // a middle band
      {70, 100, 3, 2, false},  // the bottom band
      {14, 20, 1, 0, false},   // every row shorter than one 16-sample step
      {30, 18, 1, 0, false},   // chroma rows shorter than one step
      {64, 20, 1, 0, false},   // whole steps only
  };
  const char* names[] = {"50x20", "62x34", "70x100_middle", "70x100_bottom",
                         "14x20", "30x18", "64x20"};
  for (int code = 1; code < input_code_count; ++code) {
    for (size_t i = 0; i < std::size(bands); ++i) register_converter(code, bands[i], names[i], 3);
    if (code == input_yv12 || code == input_i420 || code == input_planes8)
      register_converter(code, {66, 70, 2, 0, true}, "66x70_interlaced_top", 3);
  }
  // The benchmark picture: 1920 x 1080 8-bit I420 on one thread.
  register_converter(input_i420, {1920, 1080, 1, 0, false}, "1920x1080", 0);
}

void register_smooth_row() {
  for (int width : {8, 32, 72}) {
    kernel_case kc;
    kc.family = "smooth_row";
    kc.name = std::to_string(width) + "_wide";
    kc.inputs = {{static_cast<size_t>(width) * 2, i16_range(0, 32767)}};
    kc.outputs = {{static_cast<size_t>(width) * 2, i16_domain()},
                  {static_cast<size_t>(width), u8_domain()}};
    auto call = [width](smooth_row_fn fn, const args& a) {
      fn(reinterpret_cast<const int16_t*>(a.in[0]), reinterpret_cast<int16_t*>(a.out[0]), a.out[1],
         width);
    };
    kc.reference = [call](const args& a) { call(smooth_row_c, a); };
    kc.simd = [call](const args& a) { call(smooth_row_sse4, a); };
    kc.misalign = 2;
    kc.bench_bytes = static_cast<size_t>(width) * 3;
    register_case(std::move(kc));
  }
}

// The rows above the picture, on planes whose picture rows are the
// pre-filled output regions.
void register_rows_above() {
  struct shape_case {
    int w, h;
  };
  for (const shape_case sc : {shape_case{64, 18}, shape_case{64, 30}, shape_case{96, 88}}) {
    const band_case b{sc.w, sc.h, 1, 0, false};
    const band_setup shape(b, input_yv12, selector_simd);
    const int e = shape.ctx[0].extra_chroma_rows;
    kernel_case kc;
    kc.family = "extend_rows_above";
    kc.name = std::to_string(sc.w) + "x" + std::to_string(sc.h);
    for (int k = 0; k < 6; ++k)
      kc.outputs.push_back(
          {shape.plane_bytes(k % 3, k < 3), k < 3 ? i16_range(0, 4096) : u8_domain()});
    kc.writable = [shape, e](size_t k, size_t byte) {
      int x, y;
      shape.position(k, byte, x, y);
      const bool luma = k % 3 == 0;
      const int rows = luma ? 2 * e : e;
      const int top = rows == 1 ? -1 : 0;  // one chroma row: the row above the plane too
      return x >= 0 && x < (luma ? shape.wc : shape.wc / 2) && y >= top && y < rows;
    };
    auto run = [b](void (*fn)(const input_stage_context&), const args& a) {
      band_setup s(b, input_yv12, selector_simd);
      fn(s.place(0, a.out));
    };
    kc.reference = [run](const args& a) { run(extend_rows_above_c, a); };
    kc.simd = [run](const args& a) { run(extend_rows_above_sse4, a); };
    kc.random_runs = 3;
    register_case(std::move(kc));
  }
}

void register_reduce_plane() {
  constexpr int rows_before = 3, rows_after = 3;
  for (int band : {band_whole, band_top, band_middle, band_bottom}) {
    for (int width : {16, 32}) {
      const int out_rows = 8, src_pitch = 2 * width + 40, out_pitch = width + 24;
      const int src_rows = rows_before + 2 * out_rows + rows_after;
      kernel_case kc;
      kc.family = "reduce_plane";
      kc.name = "band" + std::to_string(band) + "_w" + std::to_string(width);
      kc.inputs = {{static_cast<size_t>(src_rows) * src_pitch * 2, i16_range(0, 4096)}};
      kc.outputs = {{static_cast<size_t>(out_rows) * out_pitch * 2, i16_domain()},
                    {static_cast<size_t>(out_rows) * out_pitch, u8_domain()},
                    {static_cast<size_t>(2 * reduce_scratch_row(width)) * 2, i16_domain()}};
      kc.writable = [width, out_pitch](size_t k, size_t byte) {
        if (k == 2) return true;
        const size_t sample = k == 0 ? byte / 2 : byte;
        return static_cast<int>(sample % out_pitch) < width;
      };
      kc.compared = [](size_t k, size_t) { return k < 2; };
      auto call = [=](reduce_plane_fn fn, const args& a) {
        const auto* src = reinterpret_cast<const int16_t*>(a.in[0]) + rows_before * src_pitch;
        fn(src, reinterpret_cast<int16_t*>(a.out[0]), a.out[1], width, out_rows, src_pitch,
           out_pitch, reinterpret_cast<int16_t*>(a.out[2]), band);
      };
      kc.reference = [call](const args& a) { call(reduce_plane_c, a); };
      kc.simd = [call](const args& a) { call(reduce_plane_sse4, a); };
      kc.misalign = 6;
      kc.bench_bytes = static_cast<size_t>(out_rows) * width * 3;
      register_case(std::move(kc));
    }
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_input_converters);
VUK_KCHECK_FAMILY(register_smooth_row);
VUK_KCHECK_FAMILY(register_rows_above);
VUK_KCHECK_FAMILY(register_reduce_plane);
