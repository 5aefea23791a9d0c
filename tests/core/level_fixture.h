// Level planes of a small picture for level-context tests: value, reference
// and difference planes and type maps of every level of one plane, with
// borders, and a context set up on them.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "core/level_context.h"

namespace vuk::test {

// A zeroed context: pointers a call does not set stay null.
inline std::unique_ptr<mb_level_context> fresh_context() {
  auto ctx = std::make_unique<mb_level_context>();
  std::memset(ctx.get(), 0, sizeof(mb_level_context));
  return ctx;
}

struct level_planes {
  static constexpr int max_l = 4;
  int width = 0, height = 0, levels = 0;
  bool chroma = false;
  std::vector<int16_t> store[3][max_l];  // value, ref, diff
  std::vector<uint16_t> type_store[max_l];
  int16_t* value[max_l] = {};
  int16_t* ref[max_l] = {};
  int16_t* diff[max_l] = {};
  uint16_t* types[max_l] = {};
  int32_t type_stride[max_l] = {};

  // A width x height (luma samples) picture; chroma planes are half size.
  level_planes(int w, int h, bool is_chroma) : width(w), height(h), chroma(is_chroma) {
    levels = chroma ? chroma_levels : luma_levels;
    int16_t** outs[3] = {value, ref, diff};
    for (int l = 0; l < levels; ++l) {
      const auto size = static_cast<size_t>(level_plane_size(w, h, l, chroma)) + 512;
      const int32_t origin = level_origin_offset(w, l, chroma);
      for (int f = 0; f < 3; ++f) {
        store[f][l].assign(size, 0);
        outs[f][l] = store[f][l].data() + origin;
      }
      // Type maps get two bordered rows and columns all round.
      const int shift = l + (chroma ? 2 : 1);
      type_stride[l] = w >> shift;
      const int rows = (h >> shift) + 4;
      type_store[l].assign(static_cast<size_t>(type_stride[l]) * rows + 8, 0);
      types[l] = type_store[l].data() + 2 * type_stride[l] + 4;
    }
  }

  void init(mb_level_context* ctx, uint32_t mx, uint32_t my) {
    if (chroma) {
      init_chroma_level_context(ctx, diff, width, value, ref, types, mx, my, width / 16);
    } else {
      init_luma_level_context(ctx, diff, width, value, ref, types, mx, my, width / 16);
    }
  }

  // Points the current-macroblock pointers at macroblock (mx, my).
  void point_mb(mb_level_context* ctx, int mx, int my) const {
    const int mb = chroma ? 8 : 16;
    for (int l = 0; l < levels; ++l) {
      const ptrdiff_t off = static_cast<ptrdiff_t>(my) * (mb >> l) * ctx->pitch[l] + mx * (mb >> l);
      ctx->mb_value[l] = value[l] + off;
      ctx->mb_ref[l] = ref[l] + off;
      ctx->mb_diff[l] = diff[l] + off;
      ctx->mb_type_map[l] = types[l] +
                            static_cast<ptrdiff_t>(my) * ((mb / 2) >> l) * type_stride[l] +
                            mx * ((mb / 2) >> l);
    }
  }
};

}  // namespace vuk::test
