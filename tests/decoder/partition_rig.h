// The partition decoders of a picture on the heap, with their shared level
// planes, their side-information decoders and the thread map of a thread
// count, and one partition pass run through decode_frame_partitions on that
// many threads in lock step.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/geometry.h"
#include "core/threads.h"
#include "decoder/partition_driver.h"
#include "decoder/side_info_decoder.h"
#include "tests/core/lock_step.h"

namespace vuk::test {

struct partition_set {
  int32_t width, height, threads;
  uint32_t partitions;
  std::unique_ptr<partition_decoder[]> pd{new partition_decoder[max_partitions]};
  std::unique_ptr<side_info_decoder[]> side_info{new side_info_decoder[max_partitions]};
  std::vector<uint8_t> memory;
  std::vector<uint8_t> field_memory;  // the side information's motion-field pair
  uint8_t* planes = nullptr;          // the shared planes, 64-byte aligned
  int64_t plane_bytes = 0;
  uint8_t map[max_threads] = {};
  std::vector<uint64_t> waits;    // barrier calls of each thread in the last pass
  std::vector<uint32_t> results;  // each thread's result of the last pass

  partition_set(int32_t w, int32_t h, int32_t t, int32_t log2_partitions)
      : width(w), height(h), threads(t), partitions(1u << log2_partitions) {
    plane_bytes = partition_decoders_mem_size(w, h, t, log2_partitions);
    memory.assign(static_cast<size_t>(plane_bytes) + 64, 0);
    planes = reinterpret_cast<uint8_t*>((reinterpret_cast<uintptr_t>(memory.data()) + 63) &
                                        ~uintptr_t{63});
    init_partition_decoders(pd.get(), planes, w, h, t, log2_partitions);
    field_memory.assign(static_cast<size_t>(side_info_decoders_mem_size(w, h)) + 64, 0);
    init_side_info_decoders(side_info.get(), field_memory.data(), w, h, log2_partitions);
    set_decoders_side_info_base(pd.get(), side_info.get());
    build_thread_map(map, t, static_cast<int32_t>(pd[0].group_count));
    for (uint32_t i = 0; i < max_partitions; ++i) {
      for (plane_coder& pc : pd[i].planes) reset_plane_contexts(pc);
      pd[i].error_count = 0;
    }
  }

  // The reference levels an inter frame's residual reads, as the decoder
  // holds them: level 0 is the picture's plane, the coarser levels are
  // copied into the shared reference planes.
  void set_reference_levels(const frame_planes& refs) {
    for (int p = 0; p < 3; ++p) {
      const int chroma = p == plane_luma ? 0 : 1;
      const int levels = p == plane_luma ? luma_levels : chroma_levels;
      for (int l = 1; l < levels; ++l) {
        const int32_t pitch = level_pitch(width, l, chroma);
        const int32_t w = level_width(width, l, chroma), h = level_height(height, l, chroma);
        int16_t* to = pd[0].band_planes[p].ref[l];
        for (int32_t y = 0; y < h; ++y)
          std::memcpy(to + y * pitch, refs.planes[p][l] + y * pitch, sizeof(int16_t) * w);
      }
    }
    for (uint32_t g = 0; g < pd[0].group_count; ++g)
      set_decoders_picture_planes(&pd[g * pd[0].group_size], &refs);
  }

  // The shared planes as bytes.
  std::vector<uint8_t> plane_bytes_copy() const {
    return std::vector<uint8_t>(planes, planes + plane_bytes);
  }

  // One pass: each thread takes its group from the thread map (byte 0 marks
  // thread 0's group 0, another thread's byte is its group, 0 for none) and
  // calls the driver, mode 128 without a group.
  void run(const partition_sizes& sizes, int32_t mode, const decoder_stage_ops& ops) {
    const uint32_t s = pd[0].group_size;
    waits.assign(static_cast<size_t>(threads), 0);
    results.assign(static_cast<size_t>(threads), 0);
    auto step = [&](thread_record* rec) {
      const int32_t t = static_cast<int32_t>(rec->thread_index);
      on_thread(t);
      const uint64_t before = testing_hooks::barrier_calls();
      const bool has_group = t == 0 || map[t] != 0;
      const uint32_t first = t == 0 ? 0 : map[t] * s;
      results[static_cast<size_t>(t)] = decode_frame_partitions(
          pd.get() + first, &rec->sync, sizes, has_group ? mode : decode_pass_idle, first, ops);
      waits[static_cast<size_t>(t)] = testing_hooks::barrier_calls() - before;
    };
    run_in_lock_step(threads, step);
  }

  // Called on each thread before its pass, with the thread's index.
  void (*on_thread)(int32_t) = [](int32_t) {};
};

}  // namespace vuk::test
