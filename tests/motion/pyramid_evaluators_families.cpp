// The pyramid evaluators in the kernel-check harness, against the scalar
// model of motion_model.h. Inputs: the source and candidate blocks (regions
// ending right after the block's last sample), the candidate vector, window
// and predictor (small values, so that windowed parts fail and pass), the
// vector-cost constants (lambda large enough that the product wraps) and the
// part bests before the call; outputs: the part bests and dist after it.
#include <cstring>
#include <memory>
#include <string>

#include "motion/pyramid_evaluators.h"
#include "tests/kcheck/kernel_check.h"
#include "tests/motion/motion_kcheck.h"
#include "tests/motion/motion_model.h"
#include "tests/transform/plane_regions.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;
using vuk::test::register_model_case;

void register_evaluator(const pyramid_evaluator_member& m, bool full_range) {
  const int pitch = m.width + 12;
  const size_t plane_bytes = static_cast<size_t>((m.height - 1) * pitch + m.width) * 2;
  const domain samples = full_range ? i16_domain() : i16_range(0, 255 * 16);
  kernel_case c;
  c.inputs = {{plane_bytes, samples},
              {plane_bytes, samples},
              {16, i16_range(-6, 6)},        // start, window (lo, hi per axis), predictor
              {8, {elem::i32, 0, 1 << 22}},  // lambda, cost shift
              {4, i16_range(0, 5)},          // shift (and one spare)
              {32, {elem::i32, INT32_MIN, INT32_MAX}}};  // part bests before
  c.outputs = {{32, u8_domain()}, {4, u8_domain()}};
  auto record = std::make_shared<pyramid_search_context>();
  auto run = [=](const args& a, bool use_model) {
    pyramid_search_context& ctx = *record;
    vuk::test::set_pyramid_blocks(ctx, a.in[0], a.in[1], pitch);
    int16_t v[8];
    std::memcpy(v, a.in[2], 16);
    ctx.start_x = v[0];
    ctx.start_y = v[1];
    ctx.lvl_min_x = v[2];
    ctx.lvl_max_x = v[3];
    ctx.lvl_min_y = v[4];
    ctx.lvl_max_y = v[5];
    ctx.pred_x = v[6];
    ctx.pred_y = v[7];
    int32_t k[2];
    std::memcpy(k, a.in[3], 8);
    ctx.lambda = static_cast<uint32_t>(k[0]);
    ctx.cost_shift = static_cast<uint32_t>(k[1] & 15);
    int16_t shift;
    std::memcpy(&shift, a.in[4], 2);
    ctx.shift = static_cast<uint32_t>(shift);
    std::memcpy(ctx.part_best, a.in[5], 32);
    std::memcpy(&ctx.dist, a.out[1], 4);
    if (use_model)
      model::pyramid_evaluator(m, ctx);
    else
      m.fn(&ctx);
    std::memcpy(a.out[0], ctx.part_best, 32);
    std::memcpy(a.out[1], &ctx.dist, 4);
  };
  c.reference = [=](const args& a) { run(a, true); };
  c.simd = [=](const args& a) { run(a, false); };
  std::string name(m.name.substr(14));
  name += full_range ? "_full" : "";
  register_model_case(std::move(c), "pyramid_evaluators", name, 8, 2, 32);
}

void register_pyramid_evaluators() {
  for (bool full : {false, true})
    for (const pyramid_evaluator_member& m : pyramid_evaluator_members) register_evaluator(m, full);
}

}  // namespace

VUK_KCHECK_FAMILY(register_pyramid_evaluators);
