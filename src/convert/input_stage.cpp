/*
 * Sets up and runs the input stage, which turns the caller's picture into 16-bit planes and 8-bit
 * analysis planes, optionally reduced in size. One layout routine serves both sizing and
 * initialisation, and one context per thread carries shared settings plus that thread's band.
 * Format, pitch and interlace setters update every context, so they belong between frames. For
 * each frame, every thread converts its band, extends it, reduces it if asked and pads the
 * analysis planes, with barriers between steps that read other bands' rows.
 */
#include "convert/input_stage.h"

#include <cstring>

#include "convert/extend_plane.h"
#include "core/border.h"
#include "core/geometry.h"

namespace vuk {

namespace {

// Rounds up to a multiple of 64: 1 becomes 64, and 64 stays 64.
uintptr_t round64(uintptr_t a) { return (a + 63) & ~uintptr_t{63}; }

// The upper limit also keeps thread indexes inside stage_layout::scratch.
int32_t clamp_threads(int32_t t) { return t < 1 ? 1 : (t > max_threads ? max_threads : t); }

// Plane addresses of one set (luma, Cr, Cb) of 8-bit and 16-bit planes.
struct plane_set {
  // Addresses are kept as integers so that the same layout can be computed from 0, with no memory
  // behind it, just to learn its size.
  uintptr_t p8[3];
  uintptr_t p16[3];
};

// Three 8-bit blocks from `at`; each interior starts on a 64-byte boundary.
uintptr_t lay_planes8(uintptr_t at, int32_t w, int32_t h, plane_set& s) {
  for (int p = 0; p < 3; ++p) {
    const int chroma = p > 0;
    // The interior is rounded, not the block start, and `at` moves on from the unrounded value.
    // The shift of up to 63 bytes therefore has to fit in the block and the gap after it.
    s.p8[p] = round64(at + static_cast<uintptr_t>(level_origin_offset(w, 0, chroma)));
    at += static_cast<uintptr_t>(level_plane_size(w, h, 0, chroma)) + plane_gap_bytes;
  }
  return at;
}

// Three 16-bit blocks from `at`; the interiors are not rounded.
uintptr_t lay_planes16(uintptr_t at, int32_t w, int32_t h, plane_set& s) {
  for (int p = 0; p < 3; ++p) {
    const int chroma = p > 0;
    s.p16[p] = at + 2 * static_cast<uintptr_t>(level_origin_offset(w, 0, chroma));
    at += 2 * static_cast<uintptr_t>(level_plane_size(w, h, 0, chroma)) + plane_gap_bytes;
  }
  return at;
}

// Without reduction, `reduced` and `scratch` stay zero; `end` is the first address past the
// stage's memory.
struct stage_layout {
  plane_set full;
  plane_set reduced;
  uintptr_t scratch[max_threads];
  uintptr_t end;
};

// The whole layout from `next`; in reduced mode the full planes have the
// caller's size and the reduced ones the coded size.
stage_layout lay_out_stage(uintptr_t next, int32_t reduced, int32_t coded_w, int32_t coded_h,
                           int32_t full_w, int32_t full_h, int32_t threads) {
  stage_layout l{};
  const int32_t w = reduced ? full_w : coded_w;
  const int32_t h = reduced ? full_h : coded_h;
  uintptr_t at = lay_planes8(round64(next + plane_gap_bytes), w, h, l.full);
  at = lay_planes16(round64(at), w, h, l.full);
  if (!reduced) {
    l.end = at + plane_gap_bytes;
    return l;
  }
  // Room for two rows of 16-bit samples at the full luma pitch, hence the factor 4; the reduction
  // alternates between two scratch rows.
  const uintptr_t scratch_bytes =
      4 * static_cast<uintptr_t>(level_pitch(w, 0, 0)) + plane_gap_bytes;
  at = lay_planes8(round64(at), coded_w, coded_h, l.reduced);
  // The first thread's scratch lies between the reduced 8-bit and 16-bit planes, and the others
  // follow at the end. Only in reduced mode does the thread count change the total size.
  l.scratch[0] = round64(at);
  at = lay_planes16(round64(l.scratch[0] + scratch_bytes), coded_w, coded_h, l.reduced);
  for (int32_t t = 1; t < threads; ++t) {
    l.scratch[t] = round64(at);
    at = l.scratch[t] + scratch_bytes;
  }
  l.end = at + plane_gap_bytes;
  return l;
}

template <class T>
T* at_address(uintptr_t a) {
  return reinterpret_cast<T*>(a);
}

void set_plane_pointers(frame_planes& fp, uint8_t** planes8, const plane_set& s) {
  // Clears the whole structure first, so the entries not assigned below are null.
  std::memset(static_cast<void*>(&fp), 0, sizeof fp);
  fp.planes[plane_luma][0] = at_address<int16_t>(s.p16[0]);
  fp.planes[plane_cr][0] = at_address<int16_t>(s.p16[1]);
  fp.planes[plane_cb][0] = at_address<int16_t>(s.p16[2]);
  for (int p = 0; p < 3; ++p) planes8[p] = at_address<uint8_t>(s.p8[p]);
}

// Share i of `total` units over t threads; the last total % t threads get one more.
void deal_share(int32_t total, int32_t t, int32_t i, int32_t& first, int32_t& count) {
  // For 10 units over 4 threads, base is 2 and longer_from is 2: the counts are 2, 2, 3, 3 and the
  // starts 0, 2, 4, 7. The shares are contiguous and cover the total exactly.
  const int32_t base = total / t;
  const int32_t longer_from = t - total % t;
  count = base + (i >= longer_from ? 1 : 0);
  first = i * base + (i > longer_from ? i - longer_from : 0);
}

int32_t picture_width(const input_stage_context& c) {
  // The extension is counted in chroma columns, each worth two luma columns.
  return c.convert_width - 2 * c.extra_chroma_columns;
}

// Pitches the caller has not set, or that no longer hold a row of the
// installed format, take the format's defaults.
void refresh_pitches(input_stage_context& c) {
  const int32_t w = picture_width(c);
  for (int i = 0; i < 2; ++i) {
    const bool by_caller = (c.pitch_set_by_caller >> i) & 1;
    // A caller's pitch survives a format change only while it still holds a row. Otherwise its bit
    // is cleared, so later format changes recompute the default as well.
    if (by_caller && c.input_pitch[i] >= min_input_pitch(c.format_code, i, w)) continue;
    c.input_pitch[i] = default_input_pitch(c.format_code, i, w);
    c.pitch_set_by_caller &= ~(1 << i);
  }
}

bool is_word_planes(int32_t code) { return code == input_planes10 || code == input_planes16; }

}  // namespace

// Indexed by format code, so the order must follow the codes. A null entry makes
// select_input_converter refuse that code.
const input_converter input_converters_c[input_code_count] = {
    nullptr,
    nullptr,
    nullptr,
    convert_in_packed422_c,
    convert_in_yv12_c,
    convert_in_i420_c,
    convert_in_i420p10_c,
    convert_in_p010_c,
    convert_in_i420p16_c,
    convert_in_planes8_c,
    convert_in_planes10_c,
    convert_in_planes16_c,
};

const input_converter input_converters_sse4[input_code_count] = {
    nullptr,
    convert_in_rgb24_sse4,
    convert_in_rgb32_sse4,
    convert_in_packed422_sse4,
    convert_in_yv12_sse4,
    convert_in_i420_sse4,
    convert_in_i420p10_sse4,
    convert_in_p010_sse4,
    convert_in_i420p16_sse4,
    convert_in_planes8_sse4,
    convert_in_planes10_sse4,
    convert_in_planes16_sse4,
};

// Returns null both for a code outside the table and for one the chosen set does not support.
input_converter input_converter_for(kernel_set set, int32_t code) {
  if (code < 0 || code >= input_code_count) return nullptr;
  return (set == kernel_set::simd ? input_converters_sse4 : input_converters_c)[code];
}

// Units depend on the format: bytes for the separate 10-bit and 16-bit planes, samples or pixels
// for the others, which describe_input_source scales to bytes.
int32_t default_input_pitch(int32_t code, int index, int32_t width) {
  if (index == 0) return is_word_planes(code) ? 2 * width : width;
  if (index == 1) return is_word_planes(code) ? width : width / 2;
  return 0;
}

int32_t min_input_pitch(int32_t code, int index, int32_t width) {
  if (index == 0) return default_input_pitch(code, 0, width);
  // Only formats with separate plane pointers use a chroma pitch of their own; elsewhere it is
  // derived from the luma pitch, so any non-negative value passes.
  if (index == 1 && (code == input_planes8 || is_word_planes(code)))
    return default_input_pitch(code, 1, width);
  return 0;
}

size_t input_stage_mem_size(int32_t reduced, int32_t coded_width, int32_t coded_height,
                            int32_t full_width, int32_t full_height, int32_t threads) {
  // Laying out from address 0 makes the end address the size. A base on a 64-byte boundary shifts
  // every address equally, so init_input_stage then uses exactly this much for the same arguments.
  return lay_out_stage(0, reduced, coded_width, coded_height, full_width, full_height,
                       clamp_threads(threads))
      .end;
}

// Places the planes in memory the caller provides at `next` and returns the first address after
// them. ctx must have room for one context per thread after clamping.
uint8_t* init_input_stage(input_stage_context* ctx, uint8_t* next, int32_t coded_width,
                          int32_t coded_height, int32_t extra_columns, int32_t extra_rows,
                          int32_t threads, int32_t reduced, int32_t full_width, int32_t full_height,
                          int32_t converter_set) {
  const int32_t t = clamp_threads(threads);
  reduced = reduced ? 1 : 0;
  const stage_layout l = lay_out_stage(reinterpret_cast<uintptr_t>(next), reduced, coded_width,
                                       coded_height, full_width, full_height, t);
  // Everything shared is written to the first context and copied to the others in the loop below,
  // so a new common field must be set before that loop.
  input_stage_context& c0 = ctx[0];
  set_plane_pointers(c0.input_planes, c0.analysis_planes, l.full);
  if (reduced) {
    set_plane_pointers(c0.reduced_input_planes, c0.reduced_analysis_planes, l.reduced);
  } else {
    std::memset(static_cast<void*>(&c0.reduced_input_planes), 0, sizeof c0.reduced_input_planes);
    for (auto& p : c0.reduced_analysis_planes) p = nullptr;
  }
  c0.convert_width = reduced ? full_width : coded_width;
  c0.convert_height = reduced ? full_height : coded_height;
  c0.reduced_width = coded_width;
  // A fast first pass converts the caller's picture as it is.
  c0.extra_chroma_columns = reduced ? 0 : extra_columns >> 1;
  c0.extra_chroma_rows = reduced ? 0 : extra_rows >> 1;
  c0.luma_pitch = level_pitch(c0.convert_width, 0, 0);
  c0.chroma_pitch = level_pitch(c0.convert_width, 0, 1);
  c0.reduced_luma_pitch = level_pitch(coded_width, 0, 0);
  c0.reduced_chroma_pitch = level_pitch(coded_width, 0, 1);
  c0.converter = convert_in_yv12_c;
  c0.format_code = input_yv12;
  c0.pitch_set_by_caller = 0;
  // Needs the width, extension, format code and cleared caller bits set above, since the default
  // pitches follow from them.
  refresh_pitches(c0);
  c0.reduced_mode = reduced;
  c0.thread_count = t;
  c0.converter_set = converter_set;
  c0.interlaced = 0;

  // Reduced rows are dealt in units of two chroma rows, so each band starts on an even pair. A
  // coded height of 1080 gives 270 units, and four threads get 134, 134, 136 and 136 pairs.
  const int32_t units = reduced ? coded_height >> 2 : 0;
  const int32_t chroma_rows = c0.convert_height >> 1;
  for (int32_t i = 0; i < t; ++i) {
    input_stage_context& c = ctx[i];
    // The copy must come before the per-thread fields, or it would overwrite them with the first
    // thread's band.
    if (i > 0) c = c0;
    c.reduce_scratch = reduced ? at_address<int16_t>(l.scratch[i]) : nullptr;
    if (t == 1) {
      c.reduced_first_pair = 0;
      c.reduced_pair_count = reduced ? coded_height >> 1 : 0;
      c.first_chroma_row = 0;
      c.chroma_row_count = chroma_rows;
      c.band_position = band_whole;
      continue;
    }
    int32_t first = 0, count = 0;
    deal_share(units, t, i, first, count);
    c.reduced_first_pair = 2 * first;
    c.reduced_pair_count = 2 * count;
    deal_share(chroma_rows, t, i, c.first_chroma_row, c.chroma_row_count);
    // At least two threads run here, so the first and last bands are distinct.
    c.band_position = i == 0 ? band_top : (i == t - 1 ? band_bottom : band_middle);
  }
  return reinterpret_cast<uint8_t*>(l.end);
}

// Returns 1 on success. On 0, for a null context or an unsupported code, the previous converter
// and format stay in place.
int select_input_converter(input_stage_context* ctx, int32_t code) {
  if (!ctx) return 0;
  const input_converter fn = input_converter_for(kernel_set_of(ctx[0].converter_set), code);
  if (!fn) return 0;
  const int32_t t = clamp_threads(ctx[0].thread_count);
  for (int32_t i = 0; i < t; ++i) {
    ctx[i].converter = fn;
    ctx[i].format_code = code;
    // Must follow the new format code, because the limits and defaults depend on it.
    refresh_pitches(ctx[i]);
  }
  return 1;
}

void set_input_interlaced(input_stage_context* ctx, int32_t flag) {
  if (!ctx) return;
  const int32_t t = clamp_threads(ctx[0].thread_count);
  for (int32_t i = 0; i < t; ++i) ctx[i].interlaced = flag ? 1 : 0;
}

void set_input_pitch(input_stage_context* ctx, const int32_t* pitches, int32_t count) {
  if (!ctx || !pitches || count < 1 || ctx[0].thread_count < 1) return;
  const int32_t t = clamp_threads(ctx[0].thread_count);
  const int32_t n = count < 4 ? count : 4;
  const int32_t w = picture_width(ctx[0]);
  for (int32_t k = 0; k < n; ++k) {
    const int32_t v = pitches[k];
    // A pitch too small for the current format is skipped while the others still apply, so the
    // format should be selected before its pitches are set.
    if (v < 0 || v < min_input_pitch(ctx[0].format_code, k, w)) continue;
    for (int32_t i = 0; i < t; ++i) {
      ctx[i].input_pitch[k] = v;
      ctx[i].pitch_set_by_caller |= 1 << k;
    }
  }
}

// Turns the thread's share of the extended plane into rows of the caller's picture. With 544
// chroma rows, 4 of them extension, and four threads, the top band converts pairs 0 to 131 and the
// next starts at 136 - 4 = 132. The extension rows are left to the step after conversion.
input_band converter_band(const input_stage_context& c) {
  input_band b{};
  b.extra_rows = c.extra_chroma_rows;
  b.width = picture_width(c);
  b.height = c.convert_height - 2 * c.extra_chroma_rows;
  // Relies on the whole and top positions having values below band_bottom.
  if (c.band_position < band_bottom) {
    b.first_pair = 0;
    b.pair_count = c.chroma_row_count - c.extra_chroma_rows;
  } else {
    b.first_pair = c.first_chroma_row - c.extra_chroma_rows;
    b.pair_count = c.chroma_row_count;
  }
  return b;
}

int32_t luma_dest_row(const input_band& b, int32_t y, int interlaced) {
  if (!interlaced) return 2 * b.extra_rows + y;
  // Even rows go to the upper half and odd rows to the lower: at height 480 and no extension, row
  // 5 lands in row 2 + 240 = 242.
  return 2 * b.extra_rows + (y >> 1) + (y & 1) * (b.height >> 1);
}

int32_t chroma_dest_row(const input_band& b, int32_t k, int interlaced) {
  if (!interlaced) return b.extra_rows + k;
  // Rounds up, because the number of chroma rows can be odd. Height 6 has three: rows 0 and 2 go
  // to 0 and 1, and row 1 goes to 2.
  const int32_t even_rows = (b.height + 2) >> 2;
  return b.extra_rows + (k >> 1) + (k & 1) * even_rows;
}

// Works out plane pointers and byte pitches without reading samples. Fields a format does not use
// stay zero or null, and an unknown code leaves all the pointers null.
input_source describe_input_source(const input_stage_context& c, int32_t code,
                                   const void* picture) {
  input_source s{};
  const auto* base = static_cast<const uint8_t*>(picture);
  const ptrdiff_t h = c.convert_height - 2 * c.extra_chroma_rows;
  const ptrdiff_t p0 = c.input_pitch[0];
  const ptrdiff_t p1 = c.input_pitch[1];
  s.kind = source_kind::planar;
  s.sample = sample_kind::u8;
  switch (code) {
    case input_rgb24:
    case input_rgb32:
      s.kind = source_kind::rgb;
      s.bytes_per_pixel = code == input_rgb24 ? 3 : 4;
      s.luma = base;
      s.luma_pitch = s.bytes_per_pixel * p0;
      break;
    case input_packed422:
      s.kind = source_kind::packed422;
      s.luma = base;
      // Two pixels share four bytes, so an odd pixel pitch is rounded down to whole pairs.
      s.luma_pitch = 4 * (p0 >> 1);
      break;
    case input_yv12:
    case input_i420:
    case input_i420p10:
    case input_i420p16: {
      const ptrdiff_t unit = code == input_yv12 || code == input_i420 ? 1 : 2;
      if (unit == 2) s.sample = code == input_i420p10 ? sample_kind::u10 : sample_kind::u16;
      s.luma = base;
      s.luma_pitch = unit * p0;
      // Halving before scaling keeps the chroma pitch a whole number of samples.
      s.chroma_pitch = unit * (p0 >> 1);
      // The chroma planes follow the luma directly, so the caller's pitch and picture height
      // decide where they are found.
      const uint8_t* second = base + h * s.luma_pitch;
      const uint8_t* third = second + (h >> 1) * s.chroma_pitch;
      s.cr = code == input_yv12 ? second : third;
      s.cb = code == input_yv12 ? third : second;
      s.interlaced = unit == 1 ? c.interlaced : 0;
      break;
    }
    case input_p010:
      s.kind = source_kind::p010;
      s.sample = sample_kind::u16;
      s.luma = base;
      s.luma_pitch = 2 * p0;
      // Cb and Cr are interleaved, so cr points at both and cb stays null.
      s.cr = base + h * s.luma_pitch;
      s.chroma_pitch = s.luma_pitch;
      break;
    case input_planes8:
    case input_planes10:
    case input_planes16: {
      // Here `picture` is an array of three plane pointers in the order Y, Cb, Cr, not the samples
      // themselves.
      const auto* planes = static_cast<const uint8_t* const*>(picture);
      s.luma = planes[0];
      s.cb = planes[1];
      s.cr = planes[2];
      if (code == input_planes8) {
        s.luma_pitch = p0;
        s.chroma_pitch = p1;
        s.interlaced = c.interlaced;
      } else {
        s.sample = code == input_planes10 ? sample_kind::u10 : sample_kind::u16;
        // The pitch is in bytes; dropping an odd byte keeps each row on a 16-bit step.
        s.luma_pitch = 2 * (p0 >> 1);
        s.chroma_pitch = 2 * (p1 >> 1);
      }
      break;
    }
    default:
      break;
  }
  return s;
}

namespace {

// The caller's picture is checked only for missing pointers: its size and
// layout are the caller's contract.
bool picture_present(const input_stage_context& c, const void* picture) {
  if (!picture) return false;
  // Relies on the separate-plane formats having the highest codes.
  if (c.format_code < input_planes8) return true;
  const auto* planes = static_cast<const void* const*>(picture);
  return planes[0] && planes[1] && planes[2];
}

// Pads the planes that input_analysis_planes hands out, reduced or full. Bands are counted in
// chroma rows, so the luma start and count are doubled.
void pad_analysis_band(const input_stage_context& c) {
  const bool r = c.reduced_mode != 0;
  uint8_t* const* planes = r ? c.reduced_analysis_planes : c.analysis_planes;
  const int32_t first = r ? c.reduced_first_pair : c.first_chroma_row;
  const int32_t rows = r ? c.reduced_pair_count : c.chroma_row_count;
  const int32_t width = r ? c.reduced_width : c.convert_width;
  const int32_t lp = r ? c.reduced_luma_pitch : c.luma_pitch;
  const int32_t cp = r ? c.reduced_chroma_pitch : c.chroma_pitch;
  pad_plane8_chroma(planes[0] + static_cast<ptrdiff_t>(2 * first) * lp, width, 2 * rows, lp,
                    c.band_position);
  for (int p = 1; p < 3; ++p)
    pad_plane8_chroma(planes[p] + static_cast<ptrdiff_t>(first) * cp, width >> 1, rows, cp,
                      c.band_position);
}

}  // namespace

// Every thread calls this with its own context and the shared sync object. The barriers depend
// only on settings common to all contexts, so the threads meet the same number of them.
void prepare_input_frame(input_stage_context* ctx, const void* picture, thread_sync* sync) {
  const input_stage_context& c = *ctx;
  const bool simd = kernel_set_of(c.converter_set) == kernel_set::simd;
  // With no picture, only the conversion is skipped; the later steps run on what the planes
  // already hold, and the barriers still match.
  if (picture_present(c, picture)) c.converter(ctx, picture, sync);
  if (c.extra_chroma_columns > 0) {
    // An interlaced source scatters a band's rows over both halves of the plane, so a band is
    // complete only when all threads have converted.
    barrier_sync(sync);
    extend_band_columns(c);
  }
  // Reads only the first picture rows of the top band, which this thread
  // converted and extended itself: no barrier.
  if (c.band_position < band_bottom && c.extra_chroma_rows > 0)
    (simd ? extend_rows_above_sse4 : extend_rows_above_c)(c);
  if (c.reduced_mode) {
    // The vertical filter reads rows across band edges, so the neighbouring bands must be
    // converted and extended first.
    barrier_sync(sync);
    reduce_band(c, simd ? reduce_plane_sse4 : reduce_plane_c);
  }
  // No barrier follows the padding: on return only this thread's border is known to be done, and
  // the caller must synchronise before using other bands' borders.
  barrier_sync(sync);
  pad_analysis_band(c);
}

// Gives the planes at coded size: the reduced set in reduced mode, otherwise the converted ones.
const frame_planes* input_picture_planes(const input_stage_context* ctx) {
  return ctx->reduced_mode ? &ctx->reduced_input_planes : &ctx->input_planes;
}

uint8_t* const* input_analysis_planes(const input_stage_context* ctx) {
  return ctx->reduced_mode ? ctx->reduced_analysis_planes : ctx->analysis_planes;
}

}  // namespace vuk
