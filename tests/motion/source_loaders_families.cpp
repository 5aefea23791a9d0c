// The source loaders in the kernel-check harness, against the scalar model of
// motion_model.h. The 8-bit source regions end right after the last sample a
// loader may read; the copies are output regions whose footprint is the tiles
// the loader writes, so a tile written outside the picture, or a sample
// placed wrongly, fails. A second output holds where the loader left
// block_source16, relative to the copy's start.
#include <cstring>
#include <memory>
#include <string>

#include "motion/distortion_kernels.h"
#include "motion/source_loaders.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/motion/motion_model.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::register_model_case;

// What the model does for each loader.
void model_load(const source_loader_member& m, block_search_context& c) {
  const ptrdiff_t lp = c.level0_geometry.luma_pitch, cp = c.level0_geometry.chroma_pitch;
  if (m.width == 16 && !m.chroma)
    model::load_luma_tile(c.block_source8[0], lp, m.height, c.block_source16[0]);
  else if (m.width <= 16)
    model::load_chroma_blocks(c.block_source8[1], c.block_source8[2], cp, m.width / 2, m.height / 2,
                              c.block_source16[1]);
  else
    model::load_block_tiles(c, m.width == 32 ? 2 : 4, m.chroma);
}

void register_loader(const source_loader_member& m, int parent_w, int parent_h) {
  const bool tiles = m.width >= 32;
  const int div = m.chroma ? 2 : 1;
  const int cols = (tiles ? parent_w : m.width) / div, rows = (tiles ? parent_h : m.height) / div;
  const int pitch = cols + 40;
  const int planes = m.chroma ? 2 : 1;
  const int stride = m.chroma ? chroma_tile_stride : luma_tile_stride;
  const int tile_samples = m.chroma ? 128 : 256;
  const size_t copy_samples =
      tiles ? 16 * static_cast<size_t>(stride) : static_cast<size_t>(m.width * m.height);
  const int grid = m.width == 32 ? 2 : 4;
  const int tile_cols = std::min(grid, parent_w / 16), tile_rows = std::min(grid, parent_h / 16);

  kernel_case c;
  for (int p = 0; p < planes; ++p)
    c.inputs.push_back({static_cast<size_t>((rows - 1) * pitch + cols), u8_domain()});
  c.outputs = {{copy_samples * 2, i16_domain()}, {8, u8_domain()}};
  c.writable = [=](size_t k, size_t b) {
    if (k != 0 || !tiles) return true;
    const int i = static_cast<int>(b / 2), t = i / stride;
    return i % stride < tile_samples && t / grid < tile_rows && t % grid < tile_cols;
  };
  auto record = std::make_shared<block_search_context>();
  auto run = [=](const args& a, bool use_model) {
    block_search_context& ctx = *record;
    ctx.parent_size[0] = parent_w;
    ctx.parent_size[1] = parent_h;
    for (int p = 0; p < planes; ++p) ctx.block_source8[m.chroma ? 1 + p : 0] = a.in[p];
    (m.chroma ? ctx.level0_geometry.chroma_pitch : ctx.level0_geometry.luma_pitch) = pitch;
    int16_t* copy = reinterpret_cast<int16_t*>(a.out[0]);
    (m.chroma ? ctx.source_tiles_chroma : ctx.source_tiles) = tiles ? copy : nullptr;
    ctx.block_source16[m.chroma ? 1 : 0] = tiles ? nullptr : copy;
    if (use_model)
      model_load(m, ctx);
    else
      m.fn(&ctx);
    const int64_t left_at = ctx.block_source16[m.chroma ? 1 : 0] - copy;
    std::memcpy(a.out[1], &left_at, 8);
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  std::string name(m.name.substr(12));
  if (tiles) name += case_name("_in%dx%d", parent_w, parent_h);
  register_model_case(std::move(c), "motion_source_loaders", name, 3, 2, copy_samples * 2);
}

void register_source_loaders() {
  for (const source_loader_member& m : source_loader_members) {
    if (m.width < 32) {
      register_loader(m, m.width, m.height);
      continue;
    }
    for (int w = 16; w <= m.width; w += 16)
      for (int h = 16; h <= m.height; h += 16) register_loader(m, w, h);
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_source_loaders);
