// A clip that looks like camera footage, at any size: a textured, grainy
// scene that pans in several directions at whole- and sub-sample speeds, a
// textured disc moving across it and out over the right edge, then a cut to
// an unrelated scene that pans on. Every picture is I420 and depends only on
// its size and index.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vuk::enc_test {

// The picture index where the second scene starts.
constexpr int real_clip_cut = 8;

namespace real_clip_detail {

inline uint32_t mix(uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  return v ^ (v >> 16);
}

inline double lattice(uint32_t seed, int32_t i, int32_t j) {
  const uint32_t v = mix(seed * 0x9E3779B9u ^ mix(static_cast<uint32_t>(i) * 0x85EBCA6Bu ^
                                                  static_cast<uint32_t>(j) * 0xC2B2AE35u));
  return static_cast<double>(v >> 8) / (1 << 23) - 1.0;
}

// Smooth noise in -1..1 with features about one unit apart.
inline double value_noise(uint32_t seed, double x, double y) {
  const double fx = std::floor(x), fy = std::floor(y);
  const int32_t i = static_cast<int32_t>(fx), j = static_cast<int32_t>(fy);
  const double u = x - fx, v = y - fy;
  const double su = u * u * (3 - 2 * u), sv = v * v * (3 - 2 * v);
  const double top = lattice(seed, i, j) + su * (lattice(seed, i + 1, j) - lattice(seed, i, j));
  const double bottom =
      lattice(seed, i, j + 1) + su * (lattice(seed, i + 1, j + 1) - lattice(seed, i, j + 1));
  return top + sv * (bottom - top);
}

// The first scene: blotches, a soft-edged tiling and fine grain that moves
// with the scene.
inline double scene_a(int plane, double x, double y) {
  const uint32_t s = 11 + 7 * static_cast<uint32_t>(plane);
  if (plane == 0)
    return 120 + 45 * value_noise(s, x / 23, y / 19) + 22 * value_noise(s + 1, x / 6, y / 7) +
           10 * value_noise(s + 2, x / 1.7, y / 1.9) +
           18 * std::tanh(4 * std::sin(0.09 * x) * std::sin(0.11 * y));
  return 128 + 24 * value_noise(s, x / 31, y / 27) + 8 * value_noise(s + 1, x / 4, y / 5);
}

// The second scene: a brighter, smoother ramp with diagonal bands and
// different colours.
inline double scene_b(int plane, double x, double y) {
  const uint32_t s = 101 + 5 * static_cast<uint32_t>(plane);
  if (plane == 0)
    return 150 + 0.08 * x - 0.1 * y + 40 * value_noise(s, x / 41, y / 33) +
           14 * value_noise(s + 1, x / 3, y / 3) + 20 * std::sin(0.05 * (x + 2 * y));
  return (plane == 1 ? 100 : 150) + 20 * value_noise(s, x / 29, y / 37);
}

// The disc's own texture, in its own coordinates.
inline double disc(int plane, double x, double y) {
  if (plane == 0)
    return 200 + 30 * std::sin(0.45 * x) * std::cos(0.3 * y) + 12 * value_noise(77, x / 2, y / 2);
  return plane == 1 ? 80 + 10 * value_noise(78, x / 5, y / 5) : 180;
}

// The camera's position at picture f: the sum of the steps since the
// scene's first picture, in samples (the scene's point (x + pan_x,
// y + pan_y) shows at (x, y)). Steps past the table's end repeat it.
inline void pan_at(int f, double& pan_x, double& pan_y) {
  // The step into picture k: whole samples right, then quarter and half
  // samples down-left, whole up, fractional up-right; after the cut
  // fractional steps right, left and down.
  static constexpr double steps[][2] = {{0, 0},       {2, 0},       {2, 0},         {2, 0},
                                        {-0.5, 1.25}, {-0.5, 1.25}, {0, -3},        {0.75, -1.5},
                                        {0, 0},       {1.75, 0.5},  {-2.25, -0.25}, {-1, 2}};
  constexpr int count = sizeof steps / sizeof steps[0];
  const int first = f < real_clip_cut ? 0 : real_clip_cut;
  pan_x = pan_y = 0;
  for (int k = first + 1; k <= f; ++k) {
    pan_x += steps[k % count][0];
    pan_y += steps[k % count][1];
  }
}

}  // namespace real_clip_detail

// Picture f of the clip at w x h (even sizes).
inline std::vector<uint8_t> real_clip_picture(int w, int h, int f) {
  using namespace real_clip_detail;
  double pan_x = 0, pan_y = 0;
  pan_at(f, pan_x, pan_y);
  const bool first_scene = f < real_clip_cut;
  // The disc starts inside on the right and leaves over the right edge
  // before the cut.
  const double radius = std::min(w, h) / 6.0;
  const double cx = w - 2.2 * radius + f * (radius / 4 + 0.5);
  const double cy = 0.55 * h + f * (radius / 8 + 0.25);
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* at = pic.data();
  for (int p = 0; p < 3; ++p) {
    const int s = p == 0 ? 1 : 2;
    const int grain = p == 0 ? 5 : 3;
    for (int y = 0; y < h / s; ++y) {
      for (int x = 0; x < w / s; ++x) {
        const double px = s * x, py = s * y;
        double v =
            first_scene ? scene_a(p, px + pan_x, py + pan_y) : scene_b(p, px + pan_x, py + pan_y);
        if (first_scene) {
          const double alpha = std::clamp(radius - std::hypot(px - cx, py - cy) + 0.5, 0.0, 1.0);
          if (alpha > 0) v += alpha * (disc(p, px - cx, py - cy) - v);
        }
        // Sensor noise, new in every picture.
        const uint32_t n =
            mix(static_cast<uint32_t>(f * 3 + p) * 0x27D4EB2Fu ^
                mix(static_cast<uint32_t>(y) * 0x165667B1u + static_cast<uint32_t>(x)));
        v += static_cast<int>(n % grain) - grain / 2;
        *at++ = static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
      }
    }
  }
  return pic;
}

inline std::vector<std::vector<uint8_t>> real_clip(int w, int h, int frames) {
  std::vector<std::vector<uint8_t>> clip;
  for (int f = 0; f < frames; ++f) clip.push_back(real_clip_picture(w, h, f));
  return clip;
}

}  // namespace vuk::enc_test
