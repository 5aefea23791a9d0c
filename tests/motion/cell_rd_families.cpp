// The cell estimate in the kernel-check harness, against the scalar model of
// cell_rd_model.h: the quantiser set-up and the inter and intra cell costs
// over windows of several ranges (the whole 16-bit range drives every
// saturating step; small windows under large quantisers take the coarse and
// directional branches, windows of a few units make the directions tie, and
// windows near 8192 make the DC's D + 2 wrap), with every cell field of the
// record compared, and
// the three window builders with their 8-bit regions exactly the rows and
// columns -2..5 they read; and the grid form of the inter and intra costs.
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>

#include "motion/cell_rd.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/motion/cell_rd_model.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;
using vuk::test::case_name;
using vuk::test::register_model_case;

// The cell fields of the record, cell_window to cell_qidx.
constexpr size_t cell_fields_begin = offsetof(block_search_context, cell_window);
constexpr size_t cell_fields_bytes =
    offsetof(block_search_context, cell_qidx) + 4 - cell_fields_begin;

struct cost_domain {
  const char* name;
  domain window, map_value, scale;
};

void register_cell_cost(bool intra, const cost_domain& d) {
  kernel_case c;
  c.inputs = {{128, d.window}, {2, d.map_value}, {2, d.scale}, {2, u16_range(1, 1024)}};
  c.outputs = {{cell_fields_bytes, u8_domain()}, {4, u8_domain()}};
  auto record = std::make_shared<block_search_context>();
  auto run = [=](const args& a, bool use_model) {
    block_search_context& ctx = *record;
    auto* fields = reinterpret_cast<uint8_t*>(&ctx) + cell_fields_begin;
    std::memcpy(fields, a.out[0], cell_fields_bytes);
    std::memcpy(ctx.cell_window, a.in[0], 128);
    uint16_t map_value, scale, factor;
    std::memcpy(&map_value, a.in[1], 2);
    std::memcpy(&scale, a.in[2], 2);
    std::memcpy(&factor, a.in[3], 2);
    ctx.block_scale = scale;
    ctx.quant_scaling = factor;
    uint32_t cost;
    if (use_model) {
      model::set_cell_quant(ctx, map_value);
      cost = model::cell_model{ctx}.cost(intra);
    } else {
      set_cell_quant(&ctx, map_value);
      cost = intra ? intra_cell_rd_cost(&ctx) : cell_rd_cost(&ctx);
    }
    std::memcpy(a.out[0], fields, cell_fields_bytes);
    std::memcpy(a.out[1], &cost, 4);
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  register_model_case(std::move(c), intra ? "intra_cell_rd_cost" : "cell_rd_cost", d.name, 24, 2,
                      4);
}

// The builders: source (and predictions) as 8-bit regions of exactly the
// rows and columns -2..5 of the cell, or of each prediction's quarter.
void register_builder(int predictions) {
  constexpr int pitch = 40;
  const size_t window_bytes = 7 * pitch + 8, quarter_bytes = 3 * pitch + 4;
  kernel_case c;
  c.inputs.push_back({window_bytes, u8_domain()});
  if (predictions == 1) c.inputs.push_back({window_bytes, u8_domain()});
  for (int k = 0; k < (predictions == 4 ? 4 : 0); ++k)
    c.inputs.push_back({quarter_bytes, u8_domain()});
  c.outputs = {{128, i16_domain()}};
  auto record = std::make_shared<block_search_context>();
  auto run = [=](const args& a, bool use_model) {
    block_search_context& ctx = *record;
    const uint8_t* src = a.in[0] + 2 * pitch + 2;
    // Where each quarter's region starts relative to the cell: rows -2 or 2,
    // columns -2 or 2.
    const uint8_t* pred[4] = {nullptr, nullptr, nullptr, nullptr};
    if (predictions == 1)
      for (auto& p : pred) p = a.in[1] + 2 * pitch + 2;
    if (predictions == 4)
      for (int k = 0; k < 4; ++k)
        pred[k] = a.in[1 + k] + ((k & 2) ? -2 : 2) * pitch + ((k & 1) ? -2 : 2);
    if (use_model)
      model::load_window(ctx, src, pred, pitch);
    else if (predictions == 0)
      load_cell_source16(&ctx, src, pitch);
    else if (predictions == 1)
      load_cell_residual(&ctx, src, pred[0], pitch);
    else
      load_cell_residual_quarters(&ctx, src, pred[0], pred[1], pred[2], pred[3], pitch);
    std::memcpy(a.out[0], ctx.cell_window, 128);
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  const char* name = predictions == 0 ? "source16" : predictions == 1 ? "residual" : "quarters";
  register_model_case(std::move(c), "cell_window_builders", name, 4, 1, 128);
}

// The grid form against the model cell by cell: planes of exactly the grid's
// cells and the two rows and columns around them, maps of exactly the
// visited entries; grids of every parity, one cell wide or high, up to the
// largest; one plane, two planes under one quantiser per cell, or intra;
// maps of a few values or of any; samples of any value or residuals of a few
// steps.
struct grid_case {
  int cols, rows;
};

void register_grid(int planes, grid_case g, domain samples, domain map_value) {
  const bool intra = planes == 0;
  const int pitch = 4 * g.cols + 9;
  const size_t plane_bytes = static_cast<size_t>((4 * g.rows + 3) * pitch + 4 * g.cols + 4);
  const int map_pitch = g.cols + 2;
  const size_t map_entries = static_cast<size_t>((g.rows - 1) * map_pitch + g.cols);
  const ptrdiff_t origin = 2 * pitch + 2;
  const int sample_planes = intra ? 1 : 2 * planes;  // source, prediction of each plane
  kernel_case c;
  for (int k = 0; k < sample_planes; ++k) c.inputs.push_back({plane_bytes, samples});
  c.inputs.push_back({map_entries * 2, map_value});
  c.inputs.push_back({4, u16_range(1, 1024)});  // block_scale, quant_scaling
  c.outputs = {{4, u8_domain()}};
  auto record = std::make_shared<block_search_context>();
  auto run = [=](const args& a, bool use_model) {
    block_search_context& ctx = *record;
    const uint8_t* src[2] = {a.in[0] + origin, intra ? nullptr : a.in[2] + origin};
    const uint8_t* pred[2] = {intra ? nullptr : a.in[1] + origin,
                              planes == 2 ? a.in[3] + origin : nullptr};
    const auto* map = reinterpret_cast<const uint16_t*>(a.in[sample_planes]);
    uint16_t scale[2];
    std::memcpy(scale, a.in[sample_planes + 1], 4);
    ctx.block_scale = scale[0];
    ctx.quant_scaling = scale[1];
    uint32_t total = 0;
    if (use_model) {
      for (int cy = 0; cy < g.rows; ++cy)
        for (int cx = 0; cx < g.cols; ++cx) {
          model::set_cell_quant(ctx, map[cy * map_pitch + cx]);
          for (int p = 0; p < (intra ? 1 : planes); ++p) {
            const ptrdiff_t at = 4 * (cy * pitch + cx);
            const uint8_t* q = pred[p] ? pred[p] + at : nullptr;
            const uint8_t* quarters[4] = {q, q, q, q};
            model::load_window(ctx, src[p] + at, quarters, pitch);
            total += model::cell_model{ctx}.cost(intra);
          }
        }
    } else if (intra) {
      total = intra_cell_grid_rd_cost(&ctx, src[0], pitch, g.cols, g.rows, map, map_pitch);
    } else {
      total = cell_grid_rd_cost(&ctx, planes, src, pred, pitch, g.cols, g.rows, map, map_pitch);
    }
    std::memcpy(a.out[0], &total, 4);
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  const std::string name = case_name("%dx%d_", g.cols, g.rows) +
                           (planes == 2 ? "two_planes_" : "") +
                           (samples.hi - samples.lo < 255 ? "small_" : "") +
                           (map_value.hi - map_value.lo < 8 ? "few_quants" : "any_quants");
  register_model_case(std::move(c), intra ? "intra_cell_grid_rd_cost" : "cell_grid_rd_cost", name,
                      3, 2, 4);
}

void register_cell_rd() {
  const cost_domain inter[] = {
      {"full_range", i16_domain(), u16_range(0, 65535), u16_range(0, 65535)},
      {"residual", i16_range(-4080, 4080), u16_range(0, 8191), u16_range(0, 1024)},
      {"small_large_quant", i16_range(-96, 96), u16_range(0, 65535), u16_range(256, 1024)},
      {"tiny_large_quant", i16_range(-16, 16), u16_range(1000, 65535), u16_range(512, 1024)},
      // Energies of a few units: the directional analyses often tie.
      {"ties", i16_range(-2, 2), u16_range(0, 3), u16_range(0, 300)},
      // Grid values near 8192: the next level's D saturates and D + 2 wraps.
      {"dc_wrap", i16_range(8150, 8250), u16_range(0, 65535), u16_range(0, 1024)},
  };
  for (const cost_domain& d : inter) register_cell_cost(false, d);
  const cost_domain intra[] = {
      {"full_range", i16_domain(), u16_range(0, 65535), u16_range(0, 65535)},
      {"source", i16_range(0, 4080), u16_range(0, 8191), u16_range(0, 1024)},
      {"flat_source_large_quant", i16_range(2000, 2100), u16_range(0, 65535), u16_range(256, 1024)},
  };
  for (const cost_domain& d : intra) register_cell_cost(true, d);
  for (int predictions : {0, 1, 4}) register_builder(predictions);
  const grid_case grids[] = {{1, 1}, {2, 1}, {1, 2}, {3, 2}, {2, 3}, {5, 4}, {4, 4}, {15, 3}, {16, 16}};
  const domain any_sample = u8_domain(), small_sample{elem::u8, 100, 131};
  for (const grid_case& g : grids)
    for (int planes : {0, 1, 2})
      for (const domain& samples : {any_sample, small_sample})
        for (const domain& map_value : {u16_range(0, 65535), u16_range(600, 602)})
          register_grid(planes, g, samples, map_value);
}

}  // namespace

VUK_KCHECK_FAMILY(register_cell_rd);
