#include "predict/chroma_col1.h"

#include <array>
#include <utility>

#include "interp/portable_rows.h"

namespace vuk {

namespace {

// The portable row engine at width 1 is the SIMD members' arithmetic on one
// column: half passes on saturated pair sums, general passes saturated,
// vertical pass first.
template <size_t... C>
constexpr auto col1_members(std::index_sequence<C...>) {
  return std::array<mc_chroma_fn, sizeof...(C)>{&mc::chroma_member<1, int(C)>...};
}
constexpr auto col1_by_case = col1_members(std::make_index_sequence<mc_case_count>());

}  // namespace

void mc_chroma_col1(const int16_t* src0, int16_t* dst0, const int16_t* src1, int16_t* dst1,
                    int32_t src_stride, int32_t dst_stride, int32_t mx, int32_t my,
                    int32_t height) {
  col1_by_case[chroma_mc_case[my & 7][mx & 7]](src0, dst0, src1, dst1, src_stride, dst_stride,
                                               mx & 7, my & 7, height);
}

}  // namespace vuk
