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

inline void put_word(uint8_t* p, uint32_t v) {
  const auto w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

inline uint8_t* new_block(caller_picture& pic, size_t size) {
  pic.blocks.emplace_back(new uint8_t[size ? size : 1]);
  pic.sizes.push_back(size);
  std::memset(pic.blocks.back().get(), 0x5A, size);
  return pic.blocks.back().get();
}

// Builds the caller's buffers for `code` with pitches p0, p1 (the format's
// units) so that each buffer ends exactly after its last sample.
inline caller_picture make_picture(int code, int w, int h, int p0, int p1, const sample_fn& f) {
  caller_picture pic;
  const size_t hw = static_cast<size_t>(w) / 2, hh = static_cast<size_t>(h) / 2;
  auto row_size = [](size_t rows, size_t pitch, size_t last) { return (rows - 1) * pitch + last; };
  switch (code) {
    case input_rgb24:
    case input_rgb32: {
      const size_t bpp = code == input_rgb24 ? 3 : 4;
      const size_t pitch = bpp * p0;
      uint8_t* b = new_block(pic, row_size(h, pitch, bpp * w));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) b[(h - 1 - y) * pitch + bpp * x + c] = static_cast<uint8_t>(f(c, x, y));
      pic.picture = b;
      break;
    }
    case input_packed422: {
      const size_t pitch = 4 * (p0 >> 1);
      uint8_t* b = new_block(pic, row_size(h, pitch, 2 * w));
      for (int y = 0; y < h; ++y)
        for (size_t i = 0; i < hw; ++i) {
          uint8_t* px = b + y * pitch + 4 * i;
          px[0] = static_cast<uint8_t>(f(0, 2 * i, y));
          px[1] = static_cast<uint8_t>(f(1, i, y));
          px[2] = static_cast<uint8_t>(f(0, 2 * i + 1, y));
          px[3] = static_cast<uint8_t>(f(2, i, y));
        }
      pic.picture = b;
      break;
    }
    case input_yv12:
    case input_i420:
    case input_i420p10:
    case input_i420p16: {
      const size_t unit = word_code(code) ? 2 : 1;
      const size_t lp = unit * p0, cp = unit * (p0 >> 1);
      const size_t second = h * lp, third = second + hh * cp;
      uint8_t* b = new_block(pic, third + row_size(hh, cp, unit * hw));
      const size_t cr = code == input_yv12 ? second : third;
      const size_t cb = code == input_yv12 ? third : second;
      auto put = [&](uint8_t* p, uint32_t v) {
        if (unit == 2)
          put_word(p, v);
        else
          *p = static_cast<uint8_t>(v);
      };
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put(b + y * lp + unit * x, f(0, x, y));
      for (size_t y = 0; y < hh; ++y)
        for (size_t x = 0; x < hw; ++x) {
          put(b + cb + y * cp + unit * x, f(1, x, y));
          put(b + cr + y * cp + unit * x, f(2, x, y));
        }
      pic.picture = b;
      break;
    }
    case input_p010: {
      const size_t lp = 2 * static_cast<size_t>(p0);
      uint8_t* b = new_block(pic, h * lp + row_size(hh, lp, 2 * w));
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) put_word(b + y * lp + 2 * x, f(0, x, y));
      for (size_t y = 0; y < hh; ++y)
        for (size_t x = 0; x < hw; ++x) {
          put_word(b + h * lp + y * lp + 4 * x, f(1, x, y));
          put_word(b + h * lp + y * lp + 4 * x + 2, f(2, x, y));
        }
      pic.picture = b;
      break;
    }
    default: {  // three planes by pointers
      const size_t unit = word_code(code) ? 2 : 1;
      const size_t lp = unit == 2 ? 2 * (p0 >> 1) : p0;
      const size_t cp = unit == 2 ? 2 * (p1 >> 1) : p1;
      for (int p = 0; p < 3; ++p) {
        const size_t pw = p ? hw : w, ph = p ? hh : h, pitch = p ? cp : lp;
        uint8_t* b = new_block(pic, row_size(ph, pitch, unit * pw));
        for (size_t y = 0; y < ph; ++y)
          for (size_t x = 0; x < pw; ++x) {
            if (unit == 2)
              put_word(b + y * pitch + 2 * x, f(p, x, y));
            else
              b[y * pitch + x] = static_cast<uint8_t>(f(p, x, y));
          }
        pic.planes[p] = b;
      }
      pic.picture = pic.planes;
      break;
    }
  }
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
    return {static_cast<int16_t>(4 * v), static_cast<uint8_t>(std::min<uint32_t>(255, (v + 2) >> 2))};
  }
  if (word_code(code)) {
    const uint32_t s = (x + 8) >> 4;
    const uint32_t b = portable ? (x + 128) >> 8 : (s + 8) >> 4;
    return {static_cast<int16_t>(s), static_cast<uint8_t>(std::min<uint32_t>(255, b))};
  }
  return {static_cast<int16_t>(16 * x), static_cast<uint8_t>(x)};
}

// BT.601 limited range in 7-bit fixed point.
inline int rgb_luma(int b, int g, int r) { return (33 * r + 64 * g + 12 * b + ((b + g) >> 1) + 2112) >> 7; }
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

// What one thread's converter call writes: the caller picture's samples of
// the band's row pairs, placed at their (field) rows.
inline void model_convert(const input_stage_context& c, int code, const sample_fn& f, bool portable) {
  const int e = c.extra_chroma_rows;
  const int w = c.convert_width - 2 * c.extra_chroma_columns;
  const int h = c.convert_height - 2 * e;
  const int first = c.band_position < 2 ? 0 : c.first_chroma_row - e;
  const int pairs = c.band_position < 2 ? c.chroma_row_count - e : c.chroma_row_count;
  const bool il = c.interlaced && (code == input_yv12 || code == input_i420 || code == input_planes8);
  const plane_view y = view(c, 0), cr = view(c, 1), cb = view(c, 2);
  auto put = [&](const plane_view& v, int x, int row, converted s) {
    v.at16(x, row) = s.s16;
    v.at8(x, row) = s.s8;
  };
  for (int k = first; k < first + pairs; ++k) {
    for (int r = 2 * k; r <= 2 * k + 1; ++r) {
      const int dest = il ? 2 * e + r / 2 + (r & 1) * (h / 2) : 2 * e + r;
      for (int x = 0; x < w; ++x) {
        if (code == input_rgb24 || code == input_rgb32) {
          const int l = rgb_luma(f(0, x, r), f(1, x, r), f(2, x, r));
          put(y, x, dest, {static_cast<int16_t>(16 * l), static_cast<uint8_t>(l)});
        } else {
          put(y, x, dest, convert_sample(code, f(0, x, r), portable));
        }
      }
    }
    const int crow = il ? e + k / 2 + (k & 1) * ((h + 2) / 4) : e + k;
    for (int x = 0; x < w / 2; ++x) {
      if (code == input_rgb24 || code == input_rgb32) {
        int flt[3];
        for (int comp = 0; comp < 3; ++comp) {
          auto p = [&](int i) { return (static_cast<int>(f(comp, i < 0 ? 0 : i, 2 * k)) + static_cast<int>(f(comp, i < 0 ? 0 : i, 2 * k + 1)) + 1) >> 1; };
          flt[comp] = (((p(2 * x - 1) + p(2 * x + 1) + 1) >> 1) + p(2 * x) + 1) >> 1;
        }
        const int u = rgb_cb(flt[0], flt[1], flt[2]), v = rgb_cr(flt[0], flt[1], flt[2]);
        put(cb, x, crow, {static_cast<int16_t>(16 * u), static_cast<uint8_t>(u)});
        put(cr, x, crow, {static_cast<int16_t>(16 * v), static_cast<uint8_t>(v)});
      } else if (code == input_packed422) {
        const uint32_t u = (f(1, x, 2 * k) + f(1, x, 2 * k + 1) + 1) >> 1;
        const uint32_t v = (f(2, x, 2 * k) + f(2, x, 2 * k + 1) + 1) >> 1;
        put(cb, x, crow, convert_sample(code, u, portable));
        put(cr, x, crow, convert_sample(code, v, portable));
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

  // One frame on all threads: barrier, the stage, barrier.
  static void worker(thread_record* rec) {
    auto* s = static_cast<stage*>(rec->handle);
    for (;;) {
      if (barrier_sync(&rec->sync)) return;
      prepare_input_frame(&s->ctx[rec->thread_index], s->picture, &rec->sync);
      barrier_sync(&rec->sync);
    }
  }

  void run(const void* pic) {
    picture = pic;
    std::unique_ptr<thread_record[]> rec(new thread_record[max_threads]);
    std::memset(static_cast<void*>(rec.get()), 0, sizeof(thread_record) * max_threads);
    for (int i = 0; i < max_threads; ++i) {
      rec[i].handle = this;
      rec[i].thread_index = static_cast<uint32_t>(i);
    }
    init_sync_records(threads, rec.get());
    if (!start_worker_threads(threads, rec.get(), worker)) std::abort();
    barrier_sync(&rec[0].sync);
    prepare_input_frame(&ctx[0], picture, &rec[0].sync);
    barrier_sync(&rec[0].sync);
    stop_worker_threads(rec.get());
  }
};

}  // namespace vuk::testing_input
