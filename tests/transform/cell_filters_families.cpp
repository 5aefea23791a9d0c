// The gated cell filters in the kernel-check harness: every SIMD kernel
// against its portable twin, on the whole 16-bit range (where the gate's
// wrapped differences and the saturating stages act) and on the range the
// transform produces (where the gate takes both outcomes often).
#include <string>

#include "transform/cell_filters.h"
#include "transform/cell_kcheck.h"

namespace {

using namespace vuk;
using namespace vuk::cellcheck;

struct form_entry {
  const char* name;
  cell_form form;
};

constexpr form_entry forms[] = {
    {"predict", cell_form::predict},
    {"predict_inter", cell_form::predict_inter},
    {"predict_enc", cell_form::predict_enc},
    {"upsample", cell_form::upsample},
    {"upsample_diff", cell_form::upsample_diff},
    {"upsample_diff_inter", cell_form::upsample_diff_inter},
};

// One switch serves both kernel sets: K is the class template that holds a set, so calls with the
// SSE4 and the portable class give twins for the same form, filter and half.
template <template <gated_filter, int> class K, gated_filter F, int Half>
cell_kernel form_kernel(cell_form m) {
  using k = K<F, Half>;
  switch (m) {
    case cell_form::predict: return k::predict;
    case cell_form::predict_inter: return k::predict_inter;
    case cell_form::predict_enc:
      // if constexpr keeps predict_enc from being named for the lower cell, so a class with Half =
      // 1 need not have it; that combination goes on to the null result.
      if constexpr (Half == 0) return k::predict_enc;
      return nullptr;
    case cell_form::upsample: return k::upsample;
    case cell_form::upsample_diff: return k::upsample_diff;
    case cell_form::upsample_diff_inter: return k::upsample_diff_inter;
  }
  return nullptr;
}

template <gated_filter F, int Half>
void register_filter_half(const char* filter) {
  for (const form_entry& f : forms) {
    const cell_kernel simd = form_kernel<gated_cell_kernels_sse4, F, Half>(f.form);
    // The null for predict_enc on the lower cell is dropped here, before a pair is built from it.
    if (!simd) continue;
    // Relies on cell_form listing the predict forms first, with predict_enc as the last of them.
    const bool same_level = f.form <= cell_form::predict_enc;
    for (bool transform_range : {false, true}) {
      cell_pair p;
      p.family = "cell_gated_filters";
      // Gives "predict_rest_top" for the full range and "predict_rest_top_4095" for the narrow
      // one; the suffix keeps the two cases apart.
      p.name = std::string(f.name) + "_" + filter + (Half ? "_bottom" : "_top") + (transform_range ? "_4095" : "");
      p.simd = simd;
      p.reference = form_kernel<gated_cell_kernels_c, F, Half>(f.form);
      // The geometry defaults to upsampling, so the same-level forms alone change it. Footprint
      // rectangles left unset have no rows and allow no write.
      if (same_level) {
        p.geometry.pass = cell_pass::same_level;
        p.footprint.pred = pred_cell(Half);
      } else {
        p.footprint.value = finer_cell_block(Half);
        // Plain upsampling leaves the difference output alone, so a write there must count as
        // outside its footprint.
        if (f.form != cell_form::upsample) p.footprint.diff = finer_cell_block(Half);
        p.footprint.finer_map = finer_cell_entries();
      }
      if (transform_range) {
        // The difference input takes both signs, while the value and second inputs start at 0.
        p.value = kcheck::i16_range(0, 4095);
        p.diff = kcheck::i16_range(-4095, 4095);
        p.second = kcheck::i16_range(0, 4095);
      }
      register_cell_pair(std::move(p));
    }
  }
}

template <gated_filter F>
void register_filter(const char* name) {
  register_filter_half<F, 0>(name);
  register_filter_half<F, 1>(name);
}

void register_cell_gated_filters() {
  register_filter<gated_filter::rest>("rest");
  register_filter<gated_filter::vert>("vert");
  register_filter<gated_filter::gor>("gor");
}

}  // namespace

VUK_KCHECK_FAMILY(register_cell_gated_filters);
