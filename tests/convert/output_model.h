// Test-only scalar model of the output converters: the sample rules, the
// colour conversion with its 16-bit wrap and saturation, and the whole-picture
// layouts of every code, written independently of the converters' own row
// walk. Also a small internal-picture fixture.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "convert/output_converter.h"
#include "core/frame_pool.h"
#include "core/geometry.h"

namespace vuk::output_model {

inline int16_t wrap16(int32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
inline int16_t sat16(int32_t v) {
  return static_cast<int16_t>(v < -32768 ? -32768 : (v > 32767 ? 32767 : v));
}
inline int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }

inline uint8_t sample8(int16_t x) { return static_cast<uint8_t>(clamp((x + 8) >> 4, 0, 255)); }
inline uint16_t sample10(int16_t x) { return static_cast<uint16_t>(clamp((x + 2) >> 2, 0, 1023)); }
inline uint16_t sample16(int16_t x) { return static_cast<uint16_t>(clamp(x, 0, 4095) << 4); }

struct bgr {
  uint8_t b, g, r;
};

// One pixel from its luma sample and its (already up-sampled) chroma values.
inline bgr rgb_pixel(int16_t y, int16_t cb, int16_t cr) {
  const int16_t yp = wrap16(((sat16(y + 8)) >> 4) - 16);
  const int16_t u = wrap16((sat16(cb + 8) >> 4) - 128);
  const int16_t v = wrap16((sat16(cr + 8) >> 4) - 128);
  const int16_t t = sat16(wrap16(74 * yp) + (yp >> 1));
  const int16_t bc = wrap16(129 * u);
  const int16_t gc = sat16(wrap16(-25 * u) + wrap16(-52 * v));
  const int16_t rc = wrap16(102 * v);
  auto chan = [t](int16_t term) {
    return static_cast<uint8_t>(clamp(sat16(t + sat16(term + 32)) >> 6, 0, 255));
  };
  return {chan(bc), chan(gc), chan(rc)};
}

// Read-only view of internal 4:2:0 planes at level 0.
struct planes_view {
  const int16_t* luma;
  const int16_t* cb;
  const int16_t* cr;
  int64_t luma_pitch, chroma_pitch;  // samples
  int32_t coded_height, width, height;
  int16_t y(int32_t row, int32_t col) const { return luma[row * luma_pitch + col]; }
  int16_t u(int32_t row, int32_t col) const { return cb[row * chroma_pitch + col]; }
  int16_t v(int32_t row, int32_t col) const { return cr[row * chroma_pitch + col]; }
};

// Samples a converter reads from a plane of `rows` rows: up to the visible
// width of the last row.
inline size_t plane_samples(int32_t rows, int32_t pitch, int32_t visible) {
  return static_cast<size_t>(rows - 1) * pitch + visible;
}

// Internal planes of a coded picture at the geometry's pitches, allocated to
// end right after the last visible sample, so that a read past the visible
// width of the last row shows under AddressSanitizer.
struct picture {
  int32_t coded_width = 0, coded_height = 0, width = 0, height = 0;
  int32_t luma_pitch = 0, chroma_pitch = 0;
  std::vector<int16_t> luma, cb, cr;
  frame_planes planes{};

  picture(int32_t wc, int32_t hc, int32_t w, int32_t h)
      : coded_width(wc),
        coded_height(hc),
        width(w),
        height(h),
        luma_pitch(level_pitch(wc, 0, 0)),
        chroma_pitch(level_pitch(wc, 0, 1)) {
    luma.resize(plane_samples(hc, luma_pitch, w));
    cb.resize(plane_samples(hc / 2, chroma_pitch, w / 2));
    cr.resize(cb.size());
    planes.planes[plane_luma][0] = luma.data();
    planes.planes[plane_cr][0] = cr.data();
    planes.planes[plane_cb][0] = cb.data();
  }
  void fill_random(uint32_t seed) {
    std::mt19937 rng(seed);
    for (auto* v : {&luma, &cb, &cr})
      for (int16_t& x : *v) x = static_cast<int16_t>(rng());
  }
  int16_t& y_at(int32_t row, int32_t col) {
    return luma[static_cast<size_t>(row) * luma_pitch + col];
  }
  int16_t& cb_at(int32_t row, int32_t col) {
    return cb[static_cast<size_t>(row) * chroma_pitch + col];
  }
  int16_t& cr_at(int32_t row, int32_t col) {
    return cr[static_cast<size_t>(row) * chroma_pitch + col];
  }
  planes_view view() const {
    return {luma.data(),  cb.data(),    cr.data(), luma_pitch,
            chroma_pitch, coded_height, width,     height};
  }
};

inline void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Writes the whole visible picture as the converter of `code` lays it out,
// with the pitches, line count, sign and interlaced flag of `s`. `code` is
// the layout actually produced (the portable set lays codes 0-2 out as 3).
// For codes 11 and 12 `output` points at the three plane pointers.
inline void write_expected(int32_t code, const output_converter_slot& s, const planes_view& pic,
                           void* output) {
  const int32_t w = pic.width, h = pic.height;
  const int32_t e = (pic.coded_height - h) / 2;
  const bool fields =
      s.interlaced && (code == 5 || code == 6 || code == 7 || code == 8 || code == 11);
  auto luma_src = [&](int32_t y) {
    if (!fields) return 2 * e + y;
    return (y & 1) ? 2 * e + h / 2 + y / 2 : 2 * e + y / 2;
  };
  auto chroma_src = [&](int32_t c) {
    if (!fields) return e + c;
    return (c & 1) ? e + ((h + 2) >> 2) + c / 2 : e + c / 2;
  };
  const int64_t p = s.output_pitch[0], p1 = s.output_pitch[1];
  const int64_t l = s.output_lines[0] < 0 ? -int64_t{s.output_lines[0]} : s.output_lines[0];
  uint8_t* base = static_cast<uint8_t*>(output);

  if (code <= 4) {
    const int64_t step = code == 3 || code == 4 ? 4 * (p >> 1) : p * (code == 2 ? 4 : 3);
    const bool bottom_up = code <= 2 && s.output_lines[0] >= 0;
    for (int32_t y = 0; y < h; ++y) {
      uint8_t* row = base + (bottom_up ? h - 1 - y : y) * step;
      const int32_t cy = e + y / 2;
      for (int32_t x = 0; x < w; ++x) {
        const int16_t ys = pic.y(2 * e + y, x);
        const int32_t j = x / 2;
        if (code == 3 || code == 4) {
          uint8_t* px = row + 4 * j;
          const int yi = code == 3 ? (x & 1) * 2 : 1 + (x & 1) * 2;
          px[yi] = sample8(ys);
          px[code == 3 ? 1 : 0] = sample8(pic.u(cy, j));
          px[code == 3 ? 3 : 2] = sample8(pic.v(cy, j));
          continue;
        }
        const int32_t jn = j + 1 < w / 2 ? j + 1 : j;
        int16_t ub = pic.u(cy, j), vr = pic.v(cy, j);
        if (x & 1) {
          ub = static_cast<int16_t>(sat16(ub + pic.u(cy, jn)) >> 1);
          vr = static_cast<int16_t>(sat16(vr + pic.v(cy, jn)) >> 1);
        }
        const bgr c = rgb_pixel(ys, ub, vr);
        uint8_t* px = row + x * (code == 2 ? 4 : 3);
        px[0] = c.b;
        px[1] = c.g;
        px[2] = c.r;
        if (code == 2) px[3] = c.r;
      }
    }
    return;
  }

  const bool words = code == 8 || code == 9 || code == 10 || code == 12;
  const int64_t unit = (code == 8 || code == 9 || code == 10) ? 2 : 1;
  auto store = [&](uint8_t* at, int16_t x) {
    if (!words)
      *at = sample8(x);
    else
      put16(at, code == 9 || code == 12 ? sample10(x) : sample16(x));
  };
  const int64_t bytes_per = words ? 2 : 1;
  uint8_t *luma, *cbp, *crp = nullptr;
  int64_t luma_step, chroma_step;
  if (code == 11 || code == 12) {
    uint8_t* const* planes = static_cast<uint8_t* const*>(output);
    luma = planes[0];
    cbp = planes[1];
    crp = planes[2];
    luma_step = p;
    chroma_step = p1;
  } else {
    luma = base;
    luma_step = p * unit;
    const int64_t lp = l * p;
    if (code == 7 || code == 8) {
      cbp = base + lp * unit;
      chroma_step = p * unit;
    } else {
      uint8_t* first = base + lp * unit;
      uint8_t* second = base + (lp + (lp >> 2)) * unit;
      cbp = code == 5 ? second : first;
      crp = code == 5 ? first : second;
      chroma_step = (p >> 1) * unit;
    }
  }
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x)
      store(luma + y * luma_step + x * bytes_per, pic.y(luma_src(y), x));
  for (int32_t c = 0; c < h / 2; ++c)
    for (int32_t j = 0; j < w / 2; ++j) {
      const int32_t src = chroma_src(c);
      if (!crp) {
        store(cbp + c * chroma_step + 2 * j * bytes_per, pic.u(src, j));
        store(cbp + c * chroma_step + (2 * j + 1) * bytes_per, pic.v(src, j));
      } else {
        store(cbp + c * chroma_step + j * bytes_per, pic.u(src, j));
        store(crp + c * chroma_step + j * bytes_per, pic.v(src, j));
      }
    }
}

inline void write_expected(int32_t code, const output_converter_slot& s, const picture& pic,
                           void* output) {
  write_expected(code, s, pic.view(), output);
}

}  // namespace vuk::output_model
