// Test rig for the edge blends: predictions and destinations of one or two
// planes laid out around a blend's pointers, lines filled from a worked
// example, and the checks that every blended line reads as the example says
// and nothing else of the destination changes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/predict/blend_kcheck.h"

namespace vuk::blendtest {

// A worked example: one line before and after, in window order.
struct example {
  const char* what;
  std::vector<int> first;        // the first prediction from the outermost sample to P0
  int first_ext;                 // its extension sample at Q0
  int second_ext;                // the second prediction's extension sample at P0
  std::vector<int> second;       // the second prediction from Q0 outward
  std::vector<int> blended;      // the line afterwards
  std::vector<int> shared = {};  // what the 32-bit rule gives, where it differs
};

inline constexpr int16_t untouched = 0x5A5A;

// The buffers of one call: plane k's predictions and destination.
struct rig {
  const blendcheck::subject& s;
  int planes;
  int32_t p_stride, q_stride, dst_stride;
  int dst_rows;
  std::vector<int16_t> p[2], q[2], d[2];

  rig(const blendcheck::subject& subject, int plane_count, int16_t background = 777)
      : s(subject), planes(plane_count) {
    p_stride = s.read_first.cols + 2;
    q_stride = s.read_second.cols + 1;
    dst_stride = s.write.cols + 3;
    dst_rows = s.write.rows + 2;
    for (int k = 0; k < planes; ++k) {
      p[k].assign(size_t(s.read_first.rows * p_stride), background);
      q[k].assign(size_t(s.read_second.rows * q_stride), background);
      d[k].assign(size_t(dst_rows * dst_stride), untouched);
    }
  }

  // Index of step j along line i from a pointer with this stride.
  size_t at(int i, int j, int32_t stride) const {
    return s.edge == edge_dir::horizontal ? size_t(j * stride + i) : size_t(i * stride + j);
  }
  int lead() const { return second_lead(s.size, s.edge); }

  void put_line(int plane, int i, const example& e) {
    const int r = s.size / 2;
    for (int j = 0; j < r; ++j) p[plane][at(i, j, p_stride)] = int16_t(e.first[size_t(j)]);
    p[plane][at(i, r, p_stride)] = int16_t(e.first_ext);
    q[plane][at(i, lead(), q_stride)] = int16_t(e.second_ext);
    for (int k = 0; k < r; ++k)
      q[plane][at(i, lead() + 1 + k, q_stride)] = int16_t(e.second[size_t(k)]);
  }

  void run() {
    const int16_t* pp[2] = {p[0].data(), planes > 1 ? p[1].data() : nullptr};
    const int16_t* qq[2] = {q[0].data(), planes > 1 ? q[1].data() : nullptr};
    int16_t* dd[2] = {d[0].data(), planes > 1 ? d[1].data() : nullptr};
    s.run(pp, qq, dd, p_stride, q_stride, dst_stride);
  }

  std::vector<int> line_out(int plane, int i) const {
    std::vector<int> v;
    for (int j = 0; j < s.size; ++j) v.push_back(d[plane][at(i, j, dst_stride)]);
    return v;
  }

  // Samples outside the blended lines that changed.
  int stray_writes(int plane) const {
    int n = 0;
    for (int r = 0; r < dst_rows; ++r)
      for (int c = 0; c < dst_stride; ++c)
        if (!(r < s.write.rows && c < s.write.cols) &&
            d[plane][size_t(r * dst_stride + c)] != untouched)
          ++n;
    return n;
  }
};

// Runs the example on every line of every plane of the blend.
inline void expect_example(const blendcheck::subject& s, int planes, const example& e) {
  SCOPED_TRACE(s.name + ": " + e.what);
  rig g(s, planes);
  for (int k = 0; k < planes; ++k)
    for (int i = 0; i < s.lines; ++i) g.put_line(k, i, e);
  g.run();
  const bool shared_rule = s.kind == blend_kind::shared;
  for (int k = 0; k < planes; ++k) {
    for (int i = 0; i < s.lines; ++i) {
      // A 16x16 half blend takes its ninth line by the 32-bit rule.
      const bool wide = shared_rule || i >= blendcheck::model_simd_lines(s);
      const std::vector<int>& want = wide && !e.shared.empty() ? e.shared : e.blended;
      EXPECT_EQ(g.line_out(k, i), want) << "plane " << k << " line " << i;
    }
    EXPECT_EQ(g.stray_writes(k), 0) << "plane " << k;
  }
}

// A line whose second differences at distances 0, 2, 4 and 6 of each side
// sit on one of the bounds the level tests use (near, mid, far), one past it
// or at 0, with either sign: each side is built outward from its samples
// next to the edge, k + 1 from k - 1, k and the second difference at k.
inline example probe_line(int size, std::mt19937& rng) {
  const int r = size / 2;
  auto in = [&rng](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const int p0 = in(1500, 2500), q0 = in(1500, 2500);
  const int dp = in(-200, 200), dq = in(-200, 200);  // within the edge limit, never clipped
  const int a = std::abs(dp + dq);
  const int bounds[] = {0, 3 * a, (3 * a + 8) >> 4, (9 * a + 32) >> 6};
  auto side = [&](int edge, int ext) {
    std::vector<int> x = {edge};
    int before = ext;
    for (int k = 0; k + 1 < r; ++k) {
      int d2 = k % 2 == 0 ? bounds[in(0, 3)] + in(0, 1) : in(-3, 3);
      if (in(0, 1)) d2 = -d2;
      const int next = std::clamp(d2 - before + 2 * x.back(), -32768, 32767);
      before = x.back();
      x.push_back(next);
    }
    return x;
  };
  example e{"probe", {}, q0 + dq, p0 - dp, {}, {}};
  const std::vector<int> first = side(p0, e.first_ext);
  e.first.assign(first.rbegin(), first.rend());
  e.second = side(q0, e.second_ext);
  return e;
}

// Every line of every plane from probe_line, against the model.
inline void expect_model_on_probes(const blendcheck::subject& s, int planes, int trials,
                                   uint32_t seed) {
  std::mt19937 rng(seed);
  const auto model = blendcheck::model_of(s, planes);
  for (int t = 0; t < trials; ++t) {
    rig got(s, planes), want(s, planes);
    for (int k = 0; k < planes; ++k)
      for (int i = 0; i < s.lines; ++i) {
        const example e = probe_line(s.size, rng);
        got.put_line(k, i, e);
        want.put_line(k, i, e);
      }
    got.run();
    const int16_t* p[2] = {want.p[0].data(), planes > 1 ? want.p[1].data() : nullptr};
    const int16_t* q[2] = {want.q[0].data(), planes > 1 ? want.q[1].data() : nullptr};
    int16_t* d[2] = {want.d[0].data(), planes > 1 ? want.d[1].data() : nullptr};
    model(p, q, d, want.p_stride, want.q_stride, want.dst_stride);
    for (int k = 0; k < planes; ++k) {
      ASSERT_EQ(got.d[k], want.d[k]) << s.name << " trial " << t << " plane " << k;
    }
  }
}

// ---------------------------------------------------------------------------
// Checks that every family runs over its member list.

// Every worked example of a blend's window size, through every blend.
template <typename Fn, size_t N, typename ExamplesOf>
void expect_examples_in_every_blend(const blend_member<Fn> (&members)[N], int planes,
                                    ExamplesOf examples_of) {
  for (const blend_member<Fn>& m : members) {
    const blendcheck::subject s = blendcheck::subject_of(m);
    for (const example& e : examples_of(m.size)) expect_example(s, planes, e);
  }
}

template <typename Fn, size_t N>
void expect_model_on_probes(const blend_member<Fn> (&members)[N], int planes, int trials,
                            uint32_t seed) {
  for (const blend_member<Fn>& m : members)
    expect_model_on_probes(blendcheck::subject_of(m), planes, trials, seed);
}

// Blends whose second prediction starts one row above its extension sample
// give the same result whatever that row holds. Returns how many were run.
template <typename Fn, size_t N>
int expect_skipped_row_unread(const blend_member<Fn> (&members)[N], int planes) {
  int checked = 0;
  for (const blend_member<Fn>& m : members) {
    if (second_lead(m.size, m.edge) == 0) continue;
    const blendcheck::subject s = blendcheck::subject_of(m);
    std::vector<int16_t> out[2][2];
    for (int16_t poison : {int16_t(-32768), int16_t(32767)}) {
      rig g(s, planes);
      std::mt19937 rng(11);
      for (int k = 0; k < planes; ++k) {
        for (auto& v : g.p[k]) v = int16_t(1000 + rng() % 300);
        for (auto& v : g.q[k]) v = int16_t(1200 + rng() % 300);
        for (int c = 0; c < g.q_stride; ++c) g.q[k][size_t(c)] = poison;
      }
      g.run();
      for (int k = 0; k < planes; ++k) out[poison > 0][k] = g.d[k];
    }
    for (int k = 0; k < planes; ++k) EXPECT_EQ(out[0][k], out[1][k]) << m.name << " plane " << k;
    ++checked;
  }
  return checked;
}

// One role of the role tables as a test states it: the blend of each window
// level (largest window first) in the portable and the SIMD set.
template <typename Fn>
struct role_row {
  blend_role role;
  Fn c[blend_window_levels], sse4[blend_window_levels];
};

template <typename Fn, size_t N>
void expect_role_tables(const blend_role_table<Fn>& c, const blend_role_table<Fn>& sse4,
                        const role_row<Fn> (&rows)[N]) {
  static_assert(N == blend_role_count);
  for (const role_row<Fn>& r : rows)
    for (int level = 0; level < blend_window_levels; ++level) {
      EXPECT_EQ(c.at(level, r.role), r.c[level]) << int(r.role) << " level " << level;
      EXPECT_EQ(sse4.at(level, r.role), r.sse4[level]) << int(r.role) << " level " << level;
    }
}

// A member list: `count` blends, the suffix of each name saying its set, each
// name starting with the family's prefix and window size (or one of `others`),
// each function listed once.
template <typename Fn, size_t N>
void expect_member_list(const blend_member<Fn> (&members)[N], size_t count,
                        const std::string& prefix, const std::vector<std::string>& others) {
  EXPECT_EQ(N, count);
  for (const blend_member<Fn>& m : members) {
    const std::string name = m.name;
    const blend_kind by_name = name.ends_with("_c")      ? blend_kind::portable
                               : name.ends_with("_sse4") ? blend_kind::simd
                                                         : blend_kind::shared;
    EXPECT_EQ(m.kind, by_name) << name;
    EXPECT_TRUE(name.starts_with(prefix + std::to_string(m.size)) ||
                std::find(others.begin(), others.end(), name) != others.end())
        << name;
    for (const blend_member<Fn>& n : members) {
      if (&n == &m) continue;
      EXPECT_NE(n.fn, m.fn) << name;
    }
  }
}

}  // namespace vuk::blendtest
