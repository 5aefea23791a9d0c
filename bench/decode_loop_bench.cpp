// Whole key pictures from the encoder library (eight partitions), decoded by
// the library on 1 and on 8 threads into 8-bit I420: frames per second and
// the 8/1 scaling, and the set-up time. The 96x64 picture shows the fixed
// cost of a key packet, the 1918x1080 one the cost per sample. Predicted
// pictures likewise, from the encoder's default settings on a clip with
// real motion.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench.h"
#include "tests/decoder/decoder_test_util.h"
#include "tests/decoder/encoded_stream.h"
#include "tests/encoder/real_clip.h"

namespace vuk::bench {

namespace {

// Handle set-up, size query, work memory fresh from the system and set-up,
// as the program does them: the best of three, in ms (-1 when refused).
double setup_ms(const decoder_settings& s) {
  double best = -1;
  for (int run = 0; run < 3; ++run) {
    const auto t0 = std::chrono::steady_clock::now();
    void* block = std::malloc(vd_get_h_size());
    void* h = block ? vd_inits_handle(block, nullptr) : nullptr;
    const uint64_t size = h ? vd_get_cur_mem_size(h, &s) : 0;
    void* work = size ? std::malloc(size) : nullptr;
    const bool started = work && vd_init_mem_data(h, work) == 1;
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    if (h) vd_stop_decoder(h);
    std::free(work);
    std::free(block);
    if (!started) return -1;
    best = best < 0 ? ms : std::min(best, ms);
  }
  return best;
}

// Times `ms_per_picture(d)` on a decoder started with `ds` on 1 and on 8
// threads: a row per thread count (the effective one: 96x64 runs on 2
// threads when 8 are asked for), with the set-up time when `with_setup`.
template <typename Timer>
bool time_on_thread_counts(const std::string& name, decoder_settings ds, bool with_setup,
                           Timer ms_per_picture, std::vector<stage_row>& rows) {
  double ms[2] = {};
  const uint32_t counts[2] = {1, 8};
  for (int k = 0; k < 2; ++k) {
    ds.threads = counts[k];
    dec_test::decoder_under_test d;
    if (d.start(ds) != 1) return false;
    uint32_t result = 0;
    ms[k] = ms_per_picture(d, result);
    std::printf("  %u thread(s): %8.3f ms/frame %8.1f frames/s", d.h->settings.threads, ms[k],
                1e3 / ms[k]);
    if (with_setup) std::printf(", set-up %7.2f ms", setup_ms(ds));
    std::printf(" (result %u)\n", result);
    rows.push_back({name + "_" + std::to_string(counts[k]), 0, ms[k]});
  }
  std::printf("  scaling 8/1: %.2f\n", ms[0] / ms[1]);
  return true;
}

std::string size_name(int32_t width, int32_t height) {
  return std::to_string(width) + "x" + std::to_string(height);
}

// One key picture, decoded again and again.
bool time_key_pictures(int32_t width, int32_t height, double min_seconds,
                       std::vector<stage_row>& rows) {
  const std::vector<coded_test::coded_picture> stream =
      coded_test::encode_stream(coded_test::stream_settings(width, height, 3, 46), 1);
  if (stream.empty()) return false;
  const std::vector<uint8_t>& packet = stream[0].packet;
  std::printf("key picture decoding, %dx%d, 8 partitions (%zu bytes)\n", width, height,
              packet.size());
  std::vector<uint8_t> picture(coded_test::i420_bytes(width, height, 6));
  return time_on_thread_counts(
      "key_picture_decoding_" + size_name(width, height),
      dec_test::small_settings(width, height, 1), true,
      [&](dec_test::decoder_under_test& d, uint32_t& result) {
        return time_frames(
            [&] {
              result |=
                  vd_process_dec_frame(d.h, packet.data(), packet.size(), nullptr, picture.data());
            },
            min_seconds);
      },
      rows);
}

// A key picture and the predicted ones after it (the first pictures of the
// camera-like clip, coded with the encoder's default settings: eight
// partitions at 1918x1080, five references), decoded again and again: a
// predicted picture's time is the whole run's less the key picture's alone,
// shared over the predicted ones.
bool time_predicted_pictures(int32_t width, int32_t height, double min_seconds,
                             std::vector<stage_row>& rows) {
  constexpr int frames = 5;
  encoder_settings s = enc_test::small_settings(width, height, 8);
  s.input_format = VUK1ENC_INPUT_I420;
  const std::vector<std::vector<uint8_t>> clip = enc_test::real_clip(width, height, frames);
  const std::vector<coded_test::coded_picture> stream =
      coded_test::encode_clip(s, frames, [&clip](int k) { return clip[size_t(k)]; });
  if (stream.size() != frames) return false;
  size_t predicted_bytes = 0;
  std::string kinds;
  for (const coded_test::coded_picture& c : stream) {
    kinds += coded_test::packet_kind(c);
    if (kinds.size() > 1) predicted_bytes += c.packet.size();
  }
  std::printf(
      "predicted picture decoding, %dx%d, default settings, pictures %s (key %zu bytes, "
      "then %zu bytes each on average)\n",
      width, height, kinds.c_str(), stream[0].packet.size(), predicted_bytes / (frames - 1));
  std::vector<uint8_t> picture(coded_test::i420_bytes(width, height, 6));
  decoder_settings ds = dec_test::small_settings(width, height, 1);
  ds.ref_count = static_cast<uint32_t>(s.ref_num);
  return time_on_thread_counts(
      "predicted_picture_decoding_" + size_name(width, height), ds, false,
      [&](dec_test::decoder_under_test& d, uint32_t& result) {
        auto decode = [&](int n) {
          for (int f = 0; f < n; ++f) {
            const std::vector<uint8_t>& packet = stream[static_cast<size_t>(f)].packet;
            result |=
                vd_process_dec_frame(d.h, packet.data(), packet.size(), nullptr, picture.data());
          }
        };
        const double key = time_frames([&] { decode(1); }, min_seconds);
        const double all = time_frames([&] { decode(frames); }, min_seconds);
        return (all - key) / (frames - 1);
      },
      rows);
}

}  // namespace

std::vector<stage_row> bench_predicted_picture_decoding(double min_seconds) {
  std::vector<stage_row> rows;
  time_predicted_pictures(1918, 1080, min_seconds, rows);
  return rows;
}

std::vector<stage_row> bench_key_picture_decoding(double min_seconds) {
  std::vector<stage_row> rows;
  if (!time_key_pictures(96, 64, min_seconds, rows)) return rows;
  time_key_pictures(1918, 1080, min_seconds, rows);
  return rows;
}

}  // namespace vuk::bench
