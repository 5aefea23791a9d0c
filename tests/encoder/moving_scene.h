// Synthetic clips for the predicted road: smooth, detailed scenes that move
// by a known (fractional) vector from picture to picture.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace vuk::enc_test {

// A smooth, detailed scene at continuous position (x, y): `scene` picks one
// of two unrelated pictures.
inline double scene_value(int scene, int plane, double x, double y) {
  if (scene == 0)
    return 128 + 40 * std::sin(0.11 * x + 0.05 * y + plane) +
           30 * std::sin(0.07 * y - 0.13 * x + 2 * plane) +
           20 * std::sin(0.23 * x) * std::cos(0.19 * y + plane);
  return 90 + 0.2 * x + 0.1 * y + 30 * std::cos(0.021 * x * (plane + 1)) * std::sin(0.027 * y);
}

// An I420 picture of the scene moved by (dx, dy) samples.
inline std::vector<uint8_t> moved_picture(int w, int h, int scene, double dx, double dy) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* at = pic.data();
  for (int p = 0; p < 3; ++p) {
    const int s = p == 0 ? 1 : 2;
    for (int y = 0; y < h / s; ++y)
      for (int x = 0; x < w / s; ++x) {
        const double v = scene_value(scene, p, s * x - dx, s * y - dy);
        *at++ = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
      }
  }
  return pic;
}

}  // namespace vuk::enc_test
