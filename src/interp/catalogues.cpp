// The catalogues of both kernel sets, [width class][case], from the member
// lists.
#include <algorithm>

#include "interp/interp.h"

namespace vuk {

#define VUK_MC_SLOT(cname, cval, ckind, plane, W, wkind, set) \
  VUK_MC_NAME(cname, ckind, plane, W, wkind, set),
#define VUK_MC_ROW(plane, W, wkind, set) {VUK_MC_CASES(VUK_MC_SLOT, plane, W, wkind, set)},

const mc_luma_catalogue mc_luma_kernels_c = {{VUK_MC_LUMA_CLASSES(VUK_MC_ROW, c)}};
const mc_luma_catalogue mc_luma_kernels_sse4 = {{VUK_MC_LUMA_CLASSES(VUK_MC_ROW, sse4)}};
const mc_chroma_catalogue mc_chroma_kernels_c = {{VUK_MC_CHROMA_CLASSES(VUK_MC_ROW, c)}};
const mc_chroma_catalogue mc_chroma_kernels_sse4 = {{VUK_MC_CHROMA_CLASSES(VUK_MC_ROW, sse4)}};

#undef VUK_MC_ROW
#undef VUK_MC_SLOT

// The lists' widths are the classes' widths.
#define VUK_MC_WIDTH(plane, W, wkind, set) W,
constexpr int listed_luma_widths[] = {VUK_MC_LUMA_CLASSES(VUK_MC_WIDTH, _)};
constexpr int listed_chroma_widths[] = {VUK_MC_CHROMA_CLASSES(VUK_MC_WIDTH, _)};
#undef VUK_MC_WIDTH
static_assert(std::ranges::equal(listed_luma_widths, mc_luma_width));
static_assert(std::ranges::equal(listed_chroma_widths, mc_chroma_width));

}  // namespace vuk
