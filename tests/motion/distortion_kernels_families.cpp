// The distortion kernels in the kernel-check harness, against the scalar
// model of motion_model.h. Every input region is exactly what the member may
// read (the visible tiles of the reference, the source samples of its layout)
// and ends flush with its allocation, so an over-read shows under
// AddressSanitizer. Sources are taken both as widened 8-bit samples (the
// contract) and over the whole 16-bit range, where differences saturate and
// sums wrap. The clipped members run over a table of inside sizes.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "motion/distortion_kernels.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/motion/motion_kcheck.h"
#include "tests/motion/motion_model.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::inside_sizes;
using vuk::test::register_model_case;

// Inside sizes each clipped member is run with; the others get sizes that
// would cut tiles if they were read.
std::vector<inside_sizes> inside_table(const sse8_member& m) {
  if (!m.clipped) return {{16, 16, 16, 16}};
  std::vector<inside_sizes> t;
  if (m.width == 32 && m.height == 32) {
    for (int w : {16, 32})
      for (int h : {16, 32}) t.push_back({w, h, 64, 64});
  } else if (m.width == 32) {
    for (int w : {16, 32})
      for (int ph : {16, 32, 48, 64}) t.push_back({w, 32, 64, ph});
  } else if (m.height == 32) {
    for (int pw : {48, 64})
      for (int h : {16, 32}) t.push_back({32, h, pw, 64});
  } else {
    for (int pw : {16, 32, 48, 64})
      for (int ph : {16, 32, 48, 64}) t.push_back({32, 32, pw, ph});
  }
  return t;
}

// Bytes of a plane region of `rows` rows ending right after column cols - 1.
size_t tight_plane_bytes(int cols, int rows, int pitch) {
  return static_cast<size_t>((rows - 1) * pitch + cols);
}

void register_sse8(const sse8_member& m, bool chroma, const inside_sizes& s, bool full_range) {
  block_search_context probe{};
  vuk::test::set_inside_sizes(probe, s);
  const model::tile_extent area = model::summed_area(m, probe);
  const int div = chroma ? 2 : 1;
  const int cols = area.cols / div, rows = area.rows / div;
  const int pitch = cols + 24;
  int last = 0;  // highest source index read
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int p = 0; p < (chroma ? 2 : 1); ++p)
        last = std::max(last, chroma ? model::chroma_source_index(m, p, x, y)
                                     : model::luma_source_index(m, x, y));
  const int planes = chroma ? 2 : 1;

  kernel_case c;
  for (int p = 0; p < planes; ++p)
    c.inputs.push_back({tight_plane_bytes(cols, rows, pitch), u8_domain()});
  c.inputs.push_back(
      {static_cast<size_t>(last + 1) * 2, full_range ? i16_domain() : i16_range(0, 255)});
  c.outputs = {{4, u8_domain()}};
  // One record per case, so that a call costs the kernel and not a copy of
  // the record (the benchmark times these calls).
  auto record = std::make_shared<block_search_context>(probe);
  auto run = [=](const args& a, bool use_model) {
    block_search_context& ctx = *record;
    for (int p = 0; p < planes; ++p) ctx.ref8[chroma ? 1 + p : 0] = a.in[p];
    auto* src = reinterpret_cast<int16_t*>(const_cast<uint8_t*>(a.in[planes]));
    // The member must read only the pointer its form names.
    const bool base = m.form == sse8_form::grid4_base;
    (chroma ? ctx.source_tiles_chroma : ctx.source_tiles) = base ? src : nullptr;
    ctx.block_source16[chroma ? 1 : 0] = base ? nullptr : src;
    (chroma ? ctx.level0_geometry.chroma_pitch : ctx.level0_geometry.luma_pitch) = pitch;
    if (use_model)
      ctx.block_cost = chroma ? model::sse8_chroma(m, ctx) : model::sse8_luma(m, ctx);
    else
      m.fn(&ctx);
    std::memcpy(a.out[0], &ctx.block_cost, 4);
    ctx.block_cost = 0;
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  std::string name = std::string(m.name.substr(m.name.find("_", 8) + 1));
  if (m.clipped) name += case_name("_in%dx%d_%dx%d", s.block_w, s.block_h, s.parent_w, s.parent_h);
  name += full_range ? "_full" : "";
  register_model_case(std::move(c), chroma ? "me_sse8_chroma" : "me_sse8_luma", name, 3, 2, 4);
}

void register_sse16(const sse16_member& m) {
  const int pitch = m.width + 20;
  const size_t bytes = tight_plane_bytes(m.width, m.height, pitch) * 2;
  kernel_case c;
  c.inputs = {{bytes, i16_domain()}, {bytes, i16_domain()}};
  c.outputs = {{4, u8_domain()}};
  auto record = std::make_shared<pyramid_search_context>();
  auto run = [=](const args& a, bool use_model) {
    pyramid_search_context& ctx = *record;
    vuk::test::set_pyramid_blocks(ctx, a.in[0], a.in[1], pitch);
    if (use_model)
      ctx.dist = model::sse16(m.width, m.height, ctx);
    else
      m.fn(&ctx);
    std::memcpy(a.out[0], &ctx.dist, 4);
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  register_model_case(std::move(c), "me_sse16", std::string(m.name.substr(9)), 4, 2, 4);
}

void register_distortion_kernels() {
  for (bool full_range : {false, true}) {
    for (const sse8_member& m : me_sse8_luma_members)
      for (const inside_sizes& s : inside_table(m)) register_sse8(m, false, s, full_range);
    for (const sse8_member& m : me_sse8_chroma_members)
      for (const inside_sizes& s : inside_table(m)) register_sse8(m, true, s, full_range);
  }
  for (const sse16_member& m : me_sse16_members) register_sse16(m);
}

}  // namespace

VUK_KCHECK_FAMILY(register_distortion_kernels);
