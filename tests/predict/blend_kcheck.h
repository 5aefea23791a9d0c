// Edge blends in the kernel-check harness: turns the harness's flat regions
// into predictions and destinations of one or two planes, so that a family
// registers a blend (or a portable/SIMD pair) by its member records only.
//
// Regions: inputs are, per plane, the first and the second prediction, each
// exactly the rectangle the blends of the case may read (blend_read_rect), so
// it ends flush with its allocation; outputs are the destinations, one row
// and three columns wider than what the blends write, and only the written
// rectangle is writable.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "predict/blend_family.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/predict/blend_model.h"

namespace vuk::blendcheck {

// One blend as the harness sees it, whatever its plane count.
struct subject {
  std::string name;
  blend_kind kind;
  int size;
  edge_dir edge;
  int lines;
  blend_rect read_first, read_second, write;
  std::function<void(const int16_t* const* p, const int16_t* const* q, int16_t* const* d,
                     int32_t p_stride, int32_t q_stride, int32_t dst_stride)>
      run;
};

using luma_fn = void (*)(const int16_t*, const int16_t*, int16_t*, int32_t, int32_t, int32_t);
using chroma_fn = void (*)(const int16_t*, const int16_t*, const int16_t*, const int16_t*, int16_t*,
                           int16_t*, int32_t, int32_t, int32_t);

inline auto runner(luma_fn fn) {
  return [fn](const int16_t* const* p, const int16_t* const* q, int16_t* const* d, int32_t ps,
              int32_t qs, int32_t ds) { fn(p[0], q[0], d[0], ps, qs, ds); };
}
inline auto runner(chroma_fn fn) {
  return [fn](const int16_t* const* p, const int16_t* const* q, int16_t* const* d, int32_t ps,
              int32_t qs, int32_t ds) { fn(p[0], q[0], p[1], q[1], d[0], d[1], ps, qs, ds); };
}

template <typename Fn>
subject subject_of(const blend_member<Fn>& m) {
  return {m.name,
          m.kind,
          m.size,
          m.edge,
          m.lines,
          blend_read_rect(m, false),
          blend_read_rect(m, true),
          blend_write_rect(m),
          runner(m.fn)};
}

// Lines the model takes by the SIMD arithmetic: none for a shared blend, all
// but the ninth of a 16x16 half blend, every line otherwise.
inline int model_simd_lines(const subject& s) {
  if (s.kind == blend_kind::shared) return 0;
  return s.size == 16 && s.lines == 9 ? 8 : s.lines;
}

// The model of a subject, on every plane.
inline std::function<void(const int16_t* const*, const int16_t* const*, int16_t* const*, int32_t,
                          int32_t, int32_t)>
model_of(const subject& s, int planes) {
  const blend_model::plane_blend b{s.size, s.edge == edge_dir::horizontal, s.lines,
                                   model_simd_lines(s)};
  return [b, planes](const int16_t* const* p, const int16_t* const* q, int16_t* const* d,
                     int32_t ps, int32_t qs, int32_t ds) {
    for (int k = 0; k < planes; ++k) b.run(p[k], q[k], d[k], ps, qs, ds);
  };
}

// Strides of one case: the window size for both predictions, as most
// predictors keep their scratch, or odd and unequal, so that a swapped or
// misread stride shows.
enum class strides { window, odd };

struct layout {
  int32_t p_stride, q_stride, dst_stride;
  blend_rect read_first, read_second, write;
};

inline blend_rect cover(blend_rect a, blend_rect b) {
  return {std::max(a.rows, b.rows), std::max(a.cols, b.cols)};
}

inline layout layout_of(const std::vector<const subject*>& in_case, strides st) {
  layout g{};
  for (const subject* s : in_case) {
    g.read_first = cover(g.read_first, s->read_first);
    g.read_second = cover(g.read_second, s->read_second);
    g.write = cover(g.write, s->write);
  }
  if (st == strides::window) {
    g.p_stride = g.q_stride = in_case.front()->size;
    g.dst_stride = (g.write.cols + 2 + 7) / 8 * 8;
  } else {
    g.p_stride = g.read_first.cols + 1;
    g.q_stride = g.read_second.cols + 3;
    g.dst_stride = g.write.cols + 3;
  }
  return g;
}

inline size_t rect_bytes(blend_rect r, int32_t stride) {
  return size_t((r.rows - 1) * stride + r.cols) * 2;
}

// The regions of one plane are inputs 2k (first) and 2k + 1 (second) and
// output k.
inline kcheck::call bind(std::function<void(const int16_t* const*, const int16_t* const*,
                                            int16_t* const*, int32_t, int32_t, int32_t)>
                             run,
                         layout g, int planes) {
  return [run = std::move(run), g, planes](const kcheck::args& a) {
    const int16_t* p[2] = {};
    const int16_t* q[2] = {};
    int16_t* d[2] = {};
    for (int k = 0; k < planes; ++k) {
      p[k] = reinterpret_cast<const int16_t*>(a.in[size_t(2 * k)]);
      q[k] = reinterpret_cast<const int16_t*>(a.in[size_t(2 * k + 1)]);
      d[k] = reinterpret_cast<int16_t*>(a.out[size_t(k)]);
    }
    run(p, q, d, g.p_stride, g.q_stride, g.dst_stride);
  };
}

inline kcheck::byte_pred inside(blend_rect r, int32_t stride) {
  return [r, stride](size_t, size_t byte) {
    const int e = int(byte / 2);
    return e / stride < r.rows && e % stride < r.cols;
  };
}

// The inputs' value domains: the whole 16-bit range; samples a few steps
// around the mid value, where the higher levels and the rounding show; small
// samples of both signs, where the edge limit is 0 or tiny.
struct value_range {
  const char* label;
  kcheck::domain values;
  int random_runs;
};
inline const value_range value_ranges[] = {
    {"full", kcheck::i16_domain(), 6},
    {"smooth", kcheck::i16_range(2000, 2063), 12},
    {"small", kcheck::i16_range(-24, 40), 6},
};

inline kcheck::kernel_case base_case(const std::string& family, const std::string& name,
                                     const layout& g, int planes, const value_range& v,
                                     strides st) {
  kcheck::kernel_case c;
  c.family = family;
  c.name = name + (st == strides::window ? "/window/" : "/odd/") + v.label;
  for (int k = 0; k < planes; ++k) {
    c.inputs.push_back({rect_bytes(g.read_first, g.p_stride), v.values});
    c.inputs.push_back({rect_bytes(g.read_second, g.q_stride), v.values});
    c.outputs.push_back({size_t((g.write.rows + 1) * g.dst_stride) * 2, kcheck::i16_domain()});
  }
  c.writable = inside(g.write, g.dst_stride);
  c.misalign = 2;
  c.random_runs = v.random_runs;
  c.bench_bytes = size_t(g.write.rows * g.write.cols * 2 * planes);
  return c;
}

// Registers a blend against the model, for every stride layout and value
// range.
inline void register_against_model(const std::string& family, const subject& s, int planes) {
  for (strides st : {strides::window, strides::odd})
    for (const value_range& v : value_ranges) {
      const layout g = layout_of({&s}, st);
      kcheck::kernel_case c = base_case(family, s.name, g, planes, v, st);
      c.reference = bind(model_of(s, planes), g, planes);
      c.reference_kind = "model";
      c.simd = bind(s.run, g, planes);
      c.member_kind = s.kind == blend_kind::simd
                          ? "SIMD"
                          : (s.kind == blend_kind::portable ? "portable" : "shared");
      kcheck::register_case(std::move(c));
    }
}

// Registers a SIMD blend against the portable blend of the same role. Where
// the SIMD blend blends more lines (a full blend serving a half), both may
// write the SIMD blend's lines and the portable blend's lines are compared.
inline void register_pair(const std::string& family, const subject& portable, const subject& simd,
                          int planes) {
  for (strides st : {strides::window, strides::odd})
    for (const value_range& v : value_ranges) {
      const layout g = layout_of({&portable, &simd}, st);
      kcheck::kernel_case c = base_case(family, portable.name + "/" + simd.name, g, planes, v, st);
      c.compared = inside(portable.write, g.dst_stride);
      c.reference = bind(portable.run, g, planes);
      c.simd = bind(simd.run, g, planes);
      kcheck::register_case(std::move(c));
    }
}

// Every blend against the model, and every pair of a role table's portable
// and SIMD blends that are not one shared blend.
template <typename Fn, size_t N>
void register_family(const std::string& family, const blend_member<Fn> (&members)[N],
                     const blend_role_table<Fn>& portable, const blend_role_table<Fn>& simd,
                     int planes) {
  std::vector<subject> all;
  for (const blend_member<Fn>& m : members) all.push_back(subject_of(m));
  for (const subject& s : all) register_against_model(family + "_model", s, planes);
  auto subject_for = [&](Fn fn) -> const subject& {
    for (size_t i = 0; i < N; ++i)
      if (members[i].fn == fn) return all[i];
    return all.front();
  };
  std::vector<std::pair<Fn, Fn>> pairs;  // a pair serving two roles is registered once
  for (int level = 0; level < blend_window_levels; ++level)
    for (int r = 0; r < blend_role_count; ++r) {
      const std::pair<Fn, Fn> p{portable.blend[level][r], simd.blend[level][r]};
      if (p.first == p.second || std::find(pairs.begin(), pairs.end(), p) != pairs.end()) continue;
      pairs.push_back(p);
      register_pair(family + "_sse4", subject_for(p.first), subject_for(p.second), planes);
    }
}

}  // namespace vuk::blendcheck
