// Defines the named members of one set from the member lists in interp.h, as
// instances of the including file's engine templates luma_member<W, Case> and
// chroma_member<W, Case> (found by unqualified lookup). Only the member source
// files include this.
#pragma once

#include <cstdint>

#include "interp/interp.h"

#define VUK_MC_MEMBER_luma(name, W, CASE)                                                         \
  void name(const int16_t* src, int16_t* dst, int32_t src_stride, int32_t dst_stride, int32_t mx, \
            int32_t my, int32_t height) {                                                         \
    luma_member<W, CASE>(src, dst, src_stride, dst_stride, mx, my, height);                       \
  }

#define VUK_MC_MEMBER_chroma(name, W, CASE)                                                   \
  void name(const int16_t* src_cr, int16_t* dst_cr, const int16_t* src_cb, int16_t* dst_cb,   \
            int32_t src_stride, int32_t dst_stride, int32_t mx, int32_t my, int32_t height) { \
    chroma_member<W, CASE>(src_cr, dst_cr, src_cb, dst_cb, src_stride, dst_stride, mx, my,    \
                           height);                                                           \
  }

// Which members a set defines: all of its own, and the shared copies once,
// with the portable members. (The member macro travels unexpanded, so that
// the commas of its definition never split an argument list.)
#define VUK_MC_DEFINED_c(ckind, wkind, MEMBER, name, W, cval) MEMBER(name, W, cval)
#define VUK_MC_DEFINED_sse4(ckind, wkind, MEMBER, name, W, cval) \
  VUK_MC_DEFINED_SIMD_##ckind##_##wkind(MEMBER, name, W, cval)
#define VUK_MC_DEFINED_SIMD_copy_own(MEMBER, name, W, cval) MEMBER(name, W, cval)
#define VUK_MC_DEFINED_SIMD_copy_shared(MEMBER, name, W, cval)
#define VUK_MC_DEFINED_SIMD_filter_own(MEMBER, name, W, cval) MEMBER(name, W, cval)
#define VUK_MC_DEFINED_SIMD_filter_shared(MEMBER, name, W, cval) MEMBER(name, W, cval)

#define VUK_MC_DEFINE_CASE(cname, cval, ckind, plane, W, wkind, set) \
  VUK_MC_DEFINED_##set(ckind, wkind, VUK_MC_MEMBER_##plane,          \
                       VUK_MC_NAME(cname, ckind, plane, W, wkind, set), W, cval)
#define VUK_MC_DEFINE_CLASS(plane, W, wkind, set) \
  VUK_MC_CASES(VUK_MC_DEFINE_CASE, plane, W, wkind, set)
