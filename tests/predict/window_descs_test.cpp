// The window tables themselves: the edge-code-0 parts are the quarters the
// window flag admits, and every form's scratch plan works: each region lies
// where no buffer still in use lies, each blend reads exactly samples that
// one region or blend wrote (the skipped row aside), blends never write over
// what is still to be read, every load of either set stays in scratch, and
// nothing is left unread.
#include "predict/window_descs.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "predict/chroma_blends.h"
#include "predict/luma_blends.h"
#include "predict/pred_context.h"

namespace {

using namespace vuk;

int window_size(int plane, int level) { return (plane == 0 ? 16 : 8) >> level; }

TEST(WindowDescs, PartTablesAreTheWindowFlags) {
  for (int plane = 0; plane < 2; ++plane) {
    for (int level = 0; level < 3; ++level) {
      const int n = window_size(plane, level), h = n / 2;
      for (int flag = 0; flag < 8; ++flag) {
        // Quarters: small windows always write the bottom-right one and add
        // one per flag bit; the others take flags 0..3 only.
        bool want[2][2] = {};
        if (level == 2 || flag < 4) {
          want[1][1] = true;
          want[1][0] = flag & 1;
          want[0][1] = flag & 2;
          want[0][0] = level == 2 ? (flag & 4) != 0 : flag == 3;
        }
        int cover[16][16] = {};
        const window_part0& p =
            plane == 0 ? luma_part0_descs[level][flag] : chroma_part0_descs[level][flag];
        for (int i = 0; i < p.count; ++i)
          for (int y = 0; y < p.part[i].rows; ++y)
            for (int x = 0; x < p.part[i].width; ++x) ++cover[p.part[i].row + y][p.part[i].col + x];
        for (int y = 0; y < n; ++y)
          for (int x = 0; x < n; ++x)
            EXPECT_EQ(cover[y][x], want[y / h][x / h] ? 1 : 0)
                << plane << " " << level << " flag " << flag << " at " << y << "," << x;
      }
    }
  }
}

// Samples of scratch, both planes of a chroma buffer together.
using footprint = std::vector<bool>;

struct plan_checker {
  int plane, level, form;
  const window_desc& d;
  std::vector<footprint> live;  // buffers written and not yet read
  std::string where;

  void add_rect(footprint& f, int at, int rows, int cols) {
    for (int gap : {0, int(d.plane_gap)}) {
      for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) {
          const int s = at + gap + r * d.stride + c;
          ASSERT_TRUE(s >= 0 && s < pred_scratch_samples) << where << " sample " << s;
          f[size_t(s)] = true;
        }
      if (plane == 0) break;
    }
  }
  static bool meets(const footprint& a, const footprint& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] && b[i]) return true;
    return false;
  }
  static bool inside(const footprint& a, const footprint& b) {
    for (size_t i = 0; i < a.size(); ++i)
      if (a[i] && !b[i]) return false;
    return true;
  }
  void write(const footprint& w) {
    for (const footprint& l : live) EXPECT_FALSE(meets(w, l)) << where << ": overwrites a buffer";
    live.push_back(w);
  }

  template <typename Fn, size_t N>
  const blend_member<Fn>* member(const blend_member<Fn> (&list)[N], blend_kind set,
                                 blend_role role) {
    const int size = window_size(plane, level);
    for (const blend_member<Fn>& m : list)
      if (fills_role(m, set, size, std::countr_zero(unsigned(role)))) return &m;
    return nullptr;
  }

  // What one member reads of a prediction: every sample (loads) and the
  // samples it uses (without the skipped row).
  template <typename Fn>
  void reads(const blend_member<Fn>& m, bool second, int at, footprint& all, footprint& used) {
    const blend_rect r = blend_read_rect(m, second);
    add_rect(all, at, r.rows, r.cols);
    const int skip = second ? second_lead(m.size, m.edge) : 0;
    const blend_rect u = blend_read_rect(
        blend_member<Fn>{m.name, blend_kind::portable, m.size, m.edge, m.lines, m.roles, m.fn},
        second);
    add_rect(used, at + skip * d.stride, u.rows - skip, u.cols);
  }

  template <typename Fn, size_t N>
  void blend(const blend_member<Fn> (&list)[N], const window_blend& b) {
    footprint dst(pred_scratch_samples);
    for (blend_kind set : {blend_kind::portable, blend_kind::simd}) {
      const blend_member<Fn>* m = member(list, set, b.role);
      ASSERT_NE(m, nullptr) << where;
      footprint all(pred_scratch_samples), used_p(pred_scratch_samples),
          used_q(pred_scratch_samples);
      reads(*m, false, b.p, all, used_p);
      reads(*m, true, b.q, all, used_q);
      if (set != blend_kind::portable) continue;
      // Each prediction is one live buffer, read whole-heartedly.
      for (const footprint* used : {&used_p, &used_q}) {
        bool found = false;
        for (size_t i = 0; i < live.size(); ++i)
          if (inside(*used, live[i])) {
            found = true;
            live.erase(live.begin() + ptrdiff_t(i));
            break;
          }
        EXPECT_TRUE(found) << where << ": a prediction no region wrote";
      }
      if (b.dst != to_output) {
        const blend_rect w = blend_write_rect(*m);
        add_rect(dst, b.dst, w.rows, w.cols);
        EXPECT_FALSE(meets(dst, used_p) || meets(dst, used_q)) << where << ": writes its input";
      }
    }
    if (b.dst != to_output) {
      // The SIMD blends serving halves may write every line.
      const blend_member<Fn>* m = member(list, blend_kind::simd, b.role);
      const blend_rect w = blend_write_rect(*m);
      add_rect(dst, b.dst, w.rows, w.cols);
      write(dst);
    }
  }

  void run() {
    const int n = window_size(plane, level);
    for (int i = 0; i < d.region_count; ++i) {
      const window_rect r = region_rect(d.region[i].shape, n);
      EXPECT_LE(r.width, d.stride) << where;
      footprint f(pred_scratch_samples);
      add_rect(f, d.region[i].at, r.rows, r.width);
      write(f);
    }
    for (int i = 0; i < d.blend_count; ++i) {
      if (plane == 0)
        blend(luma_blend_members, d.blend[i]);
      else
        blend(chroma_blend_members, d.blend[i]);
    }
    EXPECT_TRUE(live.empty()) << where << ": a buffer nobody read";
    EXPECT_EQ(d.blend[d.blend_count - 1].dst, to_output) << where;
    for (int i = 0; i + 1 < d.blend_count; ++i) EXPECT_NE(d.blend[i].dst, to_output) << where;
  }
};

TEST(WindowDescs, ScratchPlanOfEveryForm) {
  for (int plane = 0; plane < 2; ++plane)
    for (int level = 0; level < 3; ++level)
      for (int form = 0; form < window_form_count; ++form) {
        const window_desc& d =
            plane == 0 ? luma_window_descs[level][form] : chroma_window_descs[level][form];
        plan_checker c{plane,
                       level,
                       form,
                       d,
                       {},
                       "plane " + std::to_string(plane) + " level " + std::to_string(level) +
                           " form " + std::to_string(form)};
        c.run();
      }
}

}  // namespace
