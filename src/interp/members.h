// Defines named portable members as instances of the row-engine templates.
// Only the member source files include this.
#pragma once

#include "interp/portable_rows.h"

#define VUK_MC_LUMA_MEMBER(name, W, CASE)                                                         \
  void name(const int16_t* src, int16_t* dst, int32_t src_stride, int32_t dst_stride, int32_t mx, \
            int32_t my, int32_t height) {                                                         \
    mc::luma_member<W, CASE>(src, dst, src_stride, dst_stride, mx, my, height);                   \
  }

#define VUK_MC_CHROMA_MEMBER(name, W, CASE)                                                    \
  void name(const int16_t* src_cb, int16_t* dst_cb, const int16_t* src_cr, int16_t* dst_cr,    \
            int32_t src_stride, int32_t dst_stride, int32_t mx, int32_t my, int32_t height) {  \
    mc::chroma_member<W, CASE>(src_cb, dst_cb, src_cr, dst_cr, src_stride, dst_stride, mx, my, \
                               height);                                                        \
  }

// The eight filtering cases of one width (the copies are in copy.cpp).
#define VUK_MC_FILTER_MEMBERS(MEMBER, plane, W)    \
  MEMBER(mc_##plane##W##_h_c, W, mc_h)             \
  MEMBER(mc_##plane##W##_h_half_c, W, mc_h_half)   \
  MEMBER(mc_##plane##W##_v_c, W, mc_v)             \
  MEMBER(mc_##plane##W##_v_half_c, W, mc_v_half)   \
  MEMBER(mc_##plane##W##_hv_half_c, W, mc_hv_half) \
  MEMBER(mc_##plane##W##_hhalf_v_c, W, mc_hhalf_v) \
  MEMBER(mc_##plane##W##_h_vhalf_c, W, mc_h_vhalf) \
  MEMBER(mc_##plane##W##_hv_c, W, mc_hv)
