// The window predictors: one per plane, window level and edge code, in a
// portable and a SIMD member (the edge-code-0 members serve both sets). Each
// predicts the regions of one window with their own blocks' vectors and
// blends them across the window's internal edges into the output plane(s),
// as window_descs.h describes. Every kernel and blend is reached through the
// context's kernel set; a member runs only under a context of its own set.
#pragma once

#include <cstdint>

#include "predict/pred_context.h"

namespace vuk {

// Window levels: plane, window size, plane index (0 luma, 1 chroma), level.
#define VUK_WINDOW_LEVELS(X, ...) \
  X(luma, 16, 0, 0, __VA_ARGS__)  \
  X(luma, 8, 0, 1, __VA_ARGS__)   \
  X(luma, 4, 0, 2, __VA_ARGS__)   \
  X(chroma, 8, 1, 0, __VA_ARGS__) \
  X(chroma, 4, 1, 1, __VA_ARGS__) \
  X(chroma, 2, 1, 2, __VA_ARGS__)

// Edge codes with blends; their members exist per set.
#define VUK_WINDOW_EDGE_CODES(X, ...) \
  X(5, __VA_ARGS__)                   \
  X(7, __VA_ARGS__)                   \
  X(10, __VA_ARGS__)                  \
  X(11, __VA_ARGS__)                  \
  X(13, __VA_ARGS__)                  \
  X(14, __VA_ARGS__)                  \
  X(15, __VA_ARGS__)

#define VUK_DECLARE_WINDOW_PART0(plane, N, P, L, ...) \
  void pred_##plane##N##_part0(pred_context* ctx, int32_t x, int32_t y, int32_t window_flag);
#define VUK_DECLARE_WINDOW_CODE(code, plane, N)                                     \
  void pred_##plane##N##_part##code##_c(pred_context* ctx, int32_t x, int32_t y,    \
                                        int32_t window_flag);                       \
  void pred_##plane##N##_part##code##_sse4(pred_context* ctx, int32_t x, int32_t y, \
                                           int32_t window_flag);
#define VUK_DECLARE_WINDOW_CODES(plane, N, P, L, ...) \
  VUK_WINDOW_EDGE_CODES(VUK_DECLARE_WINDOW_CODE, plane, N)
VUK_WINDOW_LEVELS(VUK_DECLARE_WINDOW_PART0, _)
VUK_WINDOW_LEVELS(VUK_DECLARE_WINDOW_CODES, _)
#undef VUK_DECLARE_WINDOW_CODES
#undef VUK_DECLARE_WINDOW_CODE
#undef VUK_DECLARE_WINDOW_PART0

}  // namespace vuk
