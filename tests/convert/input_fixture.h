// Test support for the input stage: an input stage in its own memory, caller
// pictures in exact-size allocations, a frame run over T threads, and a
// scalar model of what every converter writes.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "convert/input_stage.h"
#include "core/geometry.h"
#include "core/threads.h"
#include "tests/core/lock_step.h"

namespace vuk::testing_input {

// A caller picture: one exact-size heap block per buffer, so any read past
// a buffer's last byte lands outside its allocation.
struct caller_picture {
  std::vector<std::unique_ptr<uint8_t[]>> blocks;
  std::vector<size_t> sizes;
  const uint8_t* planes[3] = {};  // codes 9-11: luma, Cb, Cr
  const void* picture = nullptr;
};

// Raw value of caller sample: plane 0 luma (x < W, y < H), 1 Cb, 2 Cr
// (x < W/2; y < H/2, or y < H for packed 4:2:2); for RGB plane 0..2 = B, G, R.
using sample_fn = std::function<uint32_t(int plane, int x, int y)>;

inline bool word_code(int code) {
  return code == input_i420p10 || code == input_p010 || code == input_i420p16 ||
         code == input_planes10 || code == input_planes16;
}

// Where caller sample (plane, x, y) lies: plane 0 luma, 1 Cb, 2 Cr (RGB:
// B, G, R); chroma rows count row pairs, except for packed 4:2:2.
struct sample_place {
  int block;
  size_t offset;
  int bytes;
};

struct picture_shape {
  int code, w, h, p0, p1;
};

inline sample_place place_of(const picture_shape& s, int plane, size_t x, size_t y) {
  const size_t h = s.h, hh = h / 2;
  switch (s.code) {
    case input_rgb24:
    case input_rgb32: {
      const size_t bpp = s.code == input_rgb24 ? 3 : 4;
      return {0, (h - 1 - y) * bpp * s.p0 + bpp * x + plane, 1};
    }
    case input_packed422: {
      const size_t row = y * 4 * (s.p0 >> 1);
      if (plane == 0) return {0, row + 4 * (x / 2) + 2 * (x % 2), 1};
      return {0, row + 4 * x + (plane == 1 ? 1 : 3), 1};
    }
    case input_p010: {
      const size_t lp = 2 * static_cast<size_t>(s.p0);
      if (plane == 0) return {0, y * lp + 2 * x, 2};
      return {0, h * lp + y * lp + 4 * x + (plane == 1 ? 0 : 2), 2};
    }
    case input_planes8:
    case input_planes10:
    case input_planes16: {
      const size_t unit = word_code(s.code) ? 2 : 1;
      const size_t pitch = unit * ((plane ? s.p1 : s.p0) / unit);
      return {plane, y * pitch + unit * x, static_cast<int>(unit)};
    }
    default: {  // one buffer: luma, then the two chroma planes
      const size_t unit = word_code(s.code) ? 2 : 1;
      const size_t lp = unit * s.p0, cp = unit * (s.p0 >> 1);
      if (plane == 0) return {0, y * lp + unit * x, static_cast<int>(unit)};
      const bool first_chroma = (plane == 2) == (s.code == input_yv12);
      return {0, h * lp + (first_chroma ? 0 : hh * cp) + y * cp + unit * x, static_cast<int>(unit)};
    }
  }
}

// Exact sizes of the caller's buffers: each ends with its last sample.
inline std::vector<size_t> block_sizes(const picture_shape& s) {
  const int blocks = s.code >= input_planes8 ? 3 : 1;
  std::vector<size_t> sizes(blocks, 0);
  const bool packed = s.code == input_packed422;
  for (int p = 0; p < 3; ++p) {
    const bool rgb = s.code <= input_rgb32;
    const int pw = p && !rgb ? s.w / 2 : s.w;
    const int ph = p && !rgb && !packed ? s.h / 2 : s.h;
    // The sample furthest into its buffer is in the last column of the last
    // row, or for bottom-up RGB of the first row.
    const sample_place last = place_of(s, p, pw - 1, rgb ? 0 : ph - 1);
    // An RGB pixel's bytes all belong to the buffer, the unused fourth too.
    const size_t end =
        rgb ? last.offset - p + (s.code == input_rgb24 ? 3 : 4) : last.offset + last.bytes;
    size_t& size = sizes[last.block];
    size = std::max(size, end);
  }
  return sizes;
}

inline uint32_t read_sample(const picture_shape& s, const uint8_t* const* blocks, int plane, int x,
                            int y) {
  const sample_place at = place_of(s, plane, x, y);
  const uint8_t* b = blocks[at.block] + at.offset;
  return at.bytes == 2 ? static_cast<uint32_t>(b[0] | b[1] << 8) : b[0];
}

// Builds the caller's buffers for `code` with pitches p0, p1 (the format's
// units) so that each buffer ends exactly after its last sample.
inline caller_picture make_picture(int code, int w, int h, int p0, int p1, const sample_fn& f) {
  caller_picture pic;
  const picture_shape shape{code, w, h, p0, p1};
  for (size_t size : block_sizes(shape)) {
    pic.blocks.emplace_back(new uint8_t[size]);
    pic.sizes.push_back(size);
    std::memset(pic.blocks.back().get(), 0x5A, size);
  }
  const bool rgb = code <= input_rgb32;
  const int ch = rgb || code == input_packed422 ? h : h / 2;
  for (int p = 0; p < 3; ++p)
    for (int y = 0; y < (p ? ch : h); ++y)
      for (int x = 0; x < (p && !rgb ? w / 2 : w); ++x) {
        const sample_place at = place_of(shape, p, x, y);
        uint8_t* b = pic.blocks[at.block].get() + at.offset;
        const uint32_t v = f(p, x, y);
        b[0] = static_cast<uint8_t>(v);
        if (at.bytes == 2) b[1] = static_cast<uint8_t>(v >> 8);
      }
  for (size_t k = 0; k < pic.blocks.size(); ++k) pic.planes[k] = pic.blocks[k].get();
  pic.picture = code >= input_planes8 ? static_cast<const void*>(pic.planes) : pic.planes[0];
  return pic;
}

// 16-bit and 8-bit values a converter stores for one raw caller sample.
struct converted {
  int16_t s16;
  uint8_t s8;
};

inline converted convert_sample(int code, uint32_t x, bool portable) {
  if (code == input_i420p10 || code == input_planes10) {
    const uint32_t v = x & 1023;
    return {static_cast<int16_t>(4 * v),
            static_cast<uint8_t>(std::min<uint32_t>(255, (v + 2) >> 2))};
  }
  if (word_code(code)) {
    const uint32_t s = (x + 8) >> 4;
    const uint32_t b = portable ? (x + 128) >> 8 : (s + 8) >> 4;
    return {static_cast<int16_t>(s), static_cast<uint8_t>(std::min<uint32_t>(255, b))};
  }
  return {static_cast<int16_t>(16 * x), static_cast<uint8_t>(x)};
}

// BT.601 limited range in 7-bit fixed point.
inline int rgb_luma(int b, int g, int r) {
  return (33 * r + 64 * g + 12 * b + ((b + g) >> 1) + 2112) >> 7;
}
inline int rgb_cb(int b, int g, int r) { return (56 * b - 37 * g - 19 * r + 16448) >> 7; }
inline int rgb_cr(int b, int g, int r) { return (-9 * b - 47 * g + 56 * r + 16448) >> 7; }

// Plane access through a context: plane 0 luma, 1 Cr, 2 Cb.
struct plane_view {
  int16_t* p16;
  uint8_t* p8;
  int32_t pitch;
  int16_t& at16(int x, int y) const { return p16[static_cast<ptrdiff_t>(y) * pitch + x]; }
  uint8_t& at8(int x, int y) const { return p8[static_cast<ptrdiff_t>(y) * pitch + x]; }
};

inline plane_view view(const input_stage_context& c, int p) {
  return {c.input_planes.planes[p][0], c.analysis_planes[p], p ? c.chroma_pitch : c.luma_pitch};
}
inline plane_view reduced_view(const input_stage_context& c, int p) {
  return {c.reduced_input_planes.planes[p][0], c.reduced_analysis_planes[p],
          p ? c.reduced_chroma_pitch : c.reduced_luma_pitch};
}

// The rows one thread's converter call writes: per caller row pair k of its
// band, the (field) rows of its two luma rows and of its chroma row.
struct band_rows {
  std::vector<int> pairs, luma, chroma;
};

inline band_rows rows_written(const input_stage_context& c, int code) {
  const int e = c.extra_chroma_rows;
  const int h = c.convert_height - 2 * e;
  const int first = c.band_position < 2 ? 0 : c.first_chroma_row - e;
  const int pairs = c.band_position < 2 ? c.chroma_row_count - e : c.chroma_row_count;
  const bool il =
      c.interlaced && (code == input_yv12 || code == input_i420 || code == input_planes8);
  band_rows r;
  for (int k = first; k < first + pairs; ++k) {
    r.pairs.push_back(k);
    for (int y = 2 * k; y <= 2 * k + 1; ++y)
      r.luma.push_back(il ? 2 * e + y / 2 + (y & 1) * (h / 2) : 2 * e + y);
    r.chroma.push_back(il ? e + k / 2 + (k & 1) * ((h + 2) / 4) : e + k);
  }
  return r;
}

// What one thread's converter call writes: the caller picture's samples of
// the band's row pairs, placed at their (field) rows.
inline void model_convert(const input_stage_context& c, int code, const sample_fn& f,
                          bool portable) {
  const int w = c.convert_width - 2 * c.extra_chroma_columns;
  const bool rgb = code == input_rgb24 || code == input_rgb32;
  const plane_view y = view(c, 0), cr = view(c, 1), cb = view(c, 2);
  auto put = [&](const plane_view& v, int x, int row, converted s) {
    v.at16(x, row) = s.s16;
    v.at8(x, row) = s.s8;
  };
  auto put8 = [&](const plane_view& v, int x, int row, int value) {
    put(v, x, row, {static_cast<int16_t>(16 * value), static_cast<uint8_t>(value)});
  };
  const band_rows rows = rows_written(c, code);
  for (size_t i = 0; i < rows.pairs.size(); ++i) {
    const int k = rows.pairs[i];
    for (int half = 0; half < 2; ++half) {
      const int r = 2 * k + half, dest = rows.luma[2 * i + half];
      for (int x = 0; x < w; ++x) {
        if (rgb)
          put8(y, x, dest, rgb_luma(f(0, x, r), f(1, x, r), f(2, x, r)));
        else
          put(y, x, dest, convert_sample(code, f(0, x, r), portable));
      }
    }
    const int crow = rows.chroma[i];
    for (int x = 0; x < w / 2; ++x) {
      if (rgb) {
        int flt[3];
        for (int comp = 0; comp < 3; ++comp) {
          auto p = [&](int i) {
            const int col = std::max(i, 0);
            return (static_cast<int>(f(comp, col, 2 * k)) +
                    static_cast<int>(f(comp, col, 2 * k + 1)) + 1) >>
                   1;
          };
          flt[comp] = (((p(2 * x - 1) + p(2 * x + 1) + 1) >> 1) + p(2 * x) + 1) >> 1;
        }
        put8(cb, x, crow, rgb_cb(flt[0], flt[1], flt[2]));
        put8(cr, x, crow, rgb_cr(flt[0], flt[1], flt[2]));
      } else if (code == input_packed422) {
        put(cb, x, crow,
            convert_sample(code, (f(1, x, 2 * k) + f(1, x, 2 * k + 1) + 1) >> 1, portable));
        put(cr, x, crow,
            convert_sample(code, (f(2, x, 2 * k) + f(2, x, 2 * k + 1) + 1) >> 1, portable));
      } else {
        put(cb, x, crow, convert_sample(code, f(1, x, k), portable));
        put(cr, x, crow, convert_sample(code, f(2, x, k), portable));
      }
    }
  }
}

// An input stage in its own zeroed, 64-byte aligned memory.
struct stage {
  std::unique_ptr<uint8_t, decltype(&std::free)> memory{nullptr, &std::free};
  size_t bytes = 0;
  std::unique_ptr<input_stage_context[]> ctx{new input_stage_context[max_threads]()};
  int threads = 1;

  stage(int w, int h, int threads_, int set, int code, bool reduced = false) : threads(threads_) {
    const int wc = reduced ? (w >> 1) & ~15 : (w + 15) & ~15;
    const int hc = reduced ? (h >> 1) & ~15 : (h + 15) & ~15;
    bytes = input_stage_mem_size(reduced, wc, hc, w, h, threads);
    memory.reset(static_cast<uint8_t*>(std::aligned_alloc(64, (bytes + 63) & ~size_t{63})));
    std::memset(memory.get(), 0, bytes);
    end = init_input_stage(ctx.get(), memory.get(), wc, hc, reduced ? 0 : wc - w,
                           reduced ? 0 : hc - h, threads, reduced, w, h, set);
    select_input_converter(ctx.get(), code);
  }
  uint8_t* end = nullptr;

  const void* picture = nullptr;

  // One frame on all threads: the stage, then a barrier.
  void run(const void* pic) {
    picture = pic;
    auto step = [this](thread_record* rec) {
      prepare_input_frame(&ctx[rec->thread_index], picture, &rec->sync);
      barrier_sync(&rec->sync);
    };
    if (!test::run_in_lock_step(threads, step)) std::abort();
  }
};

}  // namespace vuk::testing_input
