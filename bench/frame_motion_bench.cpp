// Frame motion analysis benchmarks on 1920x1080 pictures (coded 1920x1088):
// - frame_motion: decide_block_partitions alone (from the fields one
//   hierarchical search left) and the whole analyse_frame_motion, sub_me_mode
//   0 and 3, me_mode 2, 4 and 6, on 1 and 8 threads; milliseconds per frame.
// - predicted_frames: predicted-frame encoding through the library of a clip
//   moving by (2.25, -1.5) samples per picture, in the encoder program's
//   presets (faster, fast, default) and the fast and medium work modes, on 1
//   and 8 threads, at a fixed quality and at two fixed bit rates (average
//   bit rate): frames per second, bytes per frame and the reconstruction's
//   luma PSNR over the predicted frames (the encoder's own measure).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench.h"
#include "core/threads.h"
#include "encoder/metrics.h"
#include "encoder/packet.h"
#include "motion/frame_motion.h"
#include "motion/hierarchical_search.h"
#include "motion/superblock_decision.h"
#include "tests/core/lock_step.h"
#include "tests/encoder/encoder_test_util.h"
#include "tests/encoder/moving_scene.h"
#include "tests/motion/hierarchy_rig.h"

namespace vuk::bench {

namespace {

using clock_type = std::chrono::steady_clock;
using testing_rig::hierarchy_rig;

struct motion_rig : hierarchy_rig {
  uint32_t words[4] = {};
  motion_rig(int32_t threads) : hierarchy_rig(1920, 1088, 2, threads) {
    for (int i = 0; i < 4; ++i) ctx().link.motion_cost_slots[i] = &words[i];
    pool.list.listed_count = 2;
    set_lambda(64, 64);
    build_scene({{0, 0}, {12, -6}}, 0, 13, -6);
  }
};

// Milliseconds of `stage` per frame on every thread, timed on thread 0
// between two barriers; `before` runs alone ahead of each frame.
template <class Stage, class Before>
double time_stage(motion_rig& rig, Stage&& stage, Before&& before, double seconds) {
  double total = 0;
  int frames = 0;
  auto step = [&](thread_record* rec) {
    const int t = static_cast<int>(rec->thread_index);
    barrier_sync(&rec->sync);
    const auto t0 = clock_type::now();
    stage(&rig.analysis[t], &rec->sync);
    barrier_sync(&rec->sync);
    if (t == 0) total += std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
  };
  do {
    before();
    if (!test::run_in_lock_step(rig.analysis.threads, step, 1)) return 0;
    ++frames;
  } while (total < seconds * 1e3 || frames < 3);
  return total / frames;
}

void bench_motion_stages(double seconds) {
  std::printf("\nframe motion analysis, 1920x1080 (coded 1920x1088), two references\n");
  std::printf("%-10s %-8s %14s %14s %14s %14s\n", "sub_me", "me_mode", "decide 1T ms",
              "decide 8T ms", "analyse 1T ms", "analyse 8T ms");
  motion_rig one(1), eight(8);
  for (int32_t sub : {0, 3})
    for (int32_t me_mode : {2, 4, 6}) {
      double ms[2][2] = {};
      int k = 0;
      for (motion_rig* rig : {&one, &eight}) {
        rig->configure(me_mode, true, false);
        for (int32_t t = 0; t < rig->analysis.threads; ++t) rig->analysis[t].sub_me_mode = sub;
        const int32_t settings[4] = {me_mode, sub, 1, 0};
        uint8_t* const planes[3] = {rig->source(0), rig->source(1), rig->source(2)};
        // The fields of one search, restored before each decision.
        auto search = [](motion_analysis_context* c, thread_sync* s) {
          search_motion_hierarchical(c, s);
        };
        time_stage(
            *rig, search, [] {}, 0);
        const std::vector<uint8_t> searched = rig->snapshot();
        ms[k][0] = time_stage(
            *rig, [](motion_analysis_context* c, thread_sync*) { decide_block_partitions(c); },
            [&] { rig->restore(searched); }, seconds);
        ms[k][1] = time_stage(
            *rig,
            [&](motion_analysis_context* c, thread_sync* s) {
              analyse_frame_motion(c, s, planes, &rig->pool.list, settings);
            },
            [] {}, seconds);
        ++k;
      }
      std::printf("%-10d %-8d %14.3f %14.3f %14.3f %14.3f\n", sub, me_mode, ms[0][0], ms[1][0],
                  ms[0][1], ms[1][1]);
    }
}

struct encode_figures {
  double fps, bytes, psnr;
};

encode_figures encode_clip(int32_t preset, int32_t tr_mode, int32_t threads, int32_t kbits,
                           const std::vector<std::vector<uint8_t>>& clip) {
  encoder_settings s{};
  ve_get_st_setting(&s, preset);
  s.width = 1920;
  s.height = 1080;
  s.threads = threads;
  s.simd_mode = 1;
  s.input_format = VUK1ENC_INPUT_I420;
  s.vuk_tr_mode = tr_mode;
  s.comp_mode = kbits == 0 ? VUK1ENC_MODE_FIXED_QUALITY : VUK1ENC_MODE_AVERAGE;
  if (kbits != 0) s.bitrate = kbits;
  s.metrics = 1;  // the encoder's own measure of the caller's picture
  enc_test::encoder_under_test e;
  if (e.start(s) != 1) return {};
  std::vector<uint8_t> packet(
      max_packet_bytes(e.h->settings.width, e.h->settings.height, e.h->settings.log2_partitions));
  double ms = 0, bytes = 0;
  const int n = static_cast<int>(clip.size());
  for (int f = 0; f < n; ++f) {
    int32_t key = 0;
    const auto t0 = clock_type::now();
    const uint32_t size = ve_process_enc_frame(e.h, clip[size_t(f)].data(), &key, packet.data());
    const double took = std::chrono::duration<double, std::milli>(clock_type::now() - t0).count();
    if (f == 0) continue;  // the key frame
    ms += took;
    bytes += size;
  }
  double psnr[4] = {};
  compute_psnr_summary(e.h->metrics, psnr, class_other);
  return {ms > 0 ? (n - 1) * 1e3 / ms : 0, bytes / (n - 1), psnr[column_luma]};
}

void bench_predicted_encoding(double seconds) {
  const int frames = std::clamp(static_cast<int>(seconds * 20), 6, 30);
  std::vector<std::vector<uint8_t>> clip;
  for (int f = 0; f < frames; ++f)
    clip.push_back(enc_test::moved_picture(1920, 1080, 0, 2.25 * f, -1.5 * f));
  std::printf(
      "\npredicted-frame encoding, 1920x1080, %d pictures moving (2.25, -1.5) per picture"
      " (the first, a key frame, not counted)\n",
      frames);
  std::printf("%-8s %-7s %-12s %8s %10s %12s %8s\n", "preset", "mode", "rate", "threads", "fps",
              "bytes/frame", "PSNR dB");
  const struct {
    const char* name;
    int32_t preset;
  } presets[] = {{"faster", VUK1ENC_PRESET_FASTER},
                 {"fast", VUK1ENC_PRESET_FAST},
                 {"default", VUK1ENC_PRESET_DEFAULT}};
  for (const auto& p : presets)
    for (int32_t tr_mode : {0, 1})
      for (int32_t kbits : {0, 4000, 12000})
        for (int32_t threads : {1, 8}) {
          const encode_figures r = encode_clip(p.preset, tr_mode, threads, kbits, clip);
          char rate[32];
          if (kbits == 0) {
            std::snprintf(rate, sizeof rate, "quality 46");
          } else {
            std::snprintf(rate, sizeof rate, "%d kbit/s", kbits);
          }
          std::printf("%-8s %-7s %-12s %8d %10.2f %12.0f %8.2f\n", p.name,
                      tr_mode == 0 ? "fast" : "medium", rate, threads, r.fps, r.bytes, r.psnr);
        }
}

}  // namespace

std::vector<stage_row> bench_frame_motion(double seconds) {
  if (probe_simd_support() != 1) return {};
  bench_motion_stages(seconds);
  return {};
}

std::vector<stage_row> bench_predicted_frame_encoding(double seconds) {
  if (probe_simd_support() != 1) return {};
  bench_predicted_encoding(seconds);
  return {};
}

}  // namespace vuk::bench
