// Key-frame encoding through the library: a 1920x1080 picture (coded
// 1920x1088) of gradients, edges and noise, every frame a key frame, on 1
// and 8 threads in the fast and medium work modes; frames per second, the
// 8/1 scaling and the set-up time (size query, fresh work memory, set-up).
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <vector>

#include "bench.h"
#include "core/kernel_set.h"
#include "encoder/packet.h"
#include "tests/encoder/encoder_test_util.h"

namespace vuk::bench {

namespace {

std::vector<uint8_t> busy_picture(int w, int h) {
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h * 3 / 2);
  std::mt19937 rng(5);
  for (size_t i = 0; i < pic.size(); ++i) {
    const int x = static_cast<int>(i % static_cast<size_t>(w)), y = static_cast<int>(i / w);
    const int edge = ((x / 24 + y / 16) % 5 == 0) ? 120 : 0;
    pic[i] =
        static_cast<uint8_t>(std::clamp(40 + (x + 2 * y) % 120 + edge + int(rng() % 9), 0, 255));
  }
  return pic;
}

struct key_frame_figures {
  double setup_ms;  // size query, allocation of the work memory and set-up
  double fps;
};

key_frame_figures key_frames_per_second(int32_t threads, int32_t tr_mode, double seconds) {
  encoder_settings s = enc_test::small_settings(1920, 1080, threads);
  s.keyint = 0;
  s.vuk_tr_mode = tr_mode;
  enc_test::encoder_under_test e;
  const auto t0 = std::chrono::steady_clock::now();
  if (e.start(s) != 1) return {};
  const double setup_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  const std::vector<uint8_t> pic = busy_picture(1920, 1080);
  std::vector<uint8_t> packet(
      max_packet_bytes(e.h->settings.width, e.h->settings.height, e.h->settings.log2_partitions));
  int32_t key = 0;
  const double ms =
      time_frames([&] { ve_process_enc_frame(e.h, pic.data(), &key, packet.data()); }, seconds);
  return {setup_ms, ms > 0 ? 1e3 / ms : 0};
}

}  // namespace

std::vector<stage_row> bench_key_frame_encoding(double seconds) {
  if (probe_simd_support() != 1) return {};
  std::printf("\nkey-frame encoding, 1920x1080\n");
  std::printf("%-12s %14s %14s %8s %14s %14s\n", "work mode", "1 thread fps", "8 threads fps",
              "scaling", "set-up 1t ms", "set-up 8t ms");
  for (const int32_t mode : {0, 1}) {
    const key_frame_figures one = key_frames_per_second(1, mode, seconds);
    const key_frame_figures eight = key_frames_per_second(8, mode, seconds);
    std::printf("%-12s %14.2f %14.2f %8.2f %14.1f %14.1f\n", mode == 0 ? "fast" : "medium", one.fps,
                eight.fps, one.fps > 0 ? eight.fps / one.fps : 0.0, one.setup_ms, eight.setup_ms);
  }
  return {};
}

}  // namespace vuk::bench
