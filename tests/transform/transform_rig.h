// Test rigs of the frame transform: a kernel set whose every kernel records
// the table that reached it and where the cursor pointed, and a single laid-out
// context bound to a frame, for running passes and stages one by one.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "tests/transform/transform_frame.h"
#include "transform/cell_dispatch.h"
#include "transform/cell_shared.h"
#include "transform/frame_transform.h"
#include "transform/transform_passes.h"

namespace vuk::testing_transform {

// Every kernel records which table reached it, the entry and where the
// cursor pointed.
struct call {
  int table;
  const uint16_t* entry;
  const int16_t* source;  // cell_value_rows[2]
  const int16_t* out_top;
  const int16_t* out_bottom;
  const uint16_t* finer;
  const int16_t* pred;
  bool operator==(const call&) const = default;
};
inline std::vector<call>* calls = nullptr;

enum recorded_table : int {
  rec_group_upsample_diff,
  rec_group_predict,
  rec_upsample_diff_bottom,
  rec_upsample_diff_top,
  rec_upsample_bottom,
  rec_upsample_top,
  rec_predict_bottom,
  rec_predict_top,
};

template <int Table>
void record(mb_level_context* c, uint16_t* entry) {
  calls->push_back({Table, entry, c->cell_value_rows[2], c->cell_value_out[0], c->cell_value_out[1],
                    c->cell_finer_entry, c->cell_pred_out});
}

extern const cell_kernel_set recording_set;

constexpr cell_kernel_set build_recording_set() {
  cell_kernel_set s{};
  for (auto table : cell_tables_in_order)
    for (cell_kernel& k : s.*table) k = cell_kernel_nop;
  for (int t = 0; t <= cell_covered; ++t) {
    if (is_group_type(static_cast<unsigned>(t))) {
      s.group_upsample_diff[t] = &record<rec_group_upsample_diff>;
      s.group_predict[t] = &record<rec_group_predict>;
    }
    s.upsample_diff_bottom[t] = &record<rec_upsample_diff_bottom>;
    s.upsample_diff_top[t] = &record<rec_upsample_diff_top>;
    s.upsample_bottom[t] = &record<rec_upsample_bottom>;
    s.upsample_top[t] = &record<rec_upsample_top>;
    s.predict_bottom[t] = &record<rec_predict_bottom>;
    s.predict_top[t] = &record<rec_predict_top>;
  }
  fill_dispatch_slots<recording_set>(s);
  return s;
}

inline constinit const cell_kernel_set recording_set = build_recording_set();

// A laid-out single context bound to a frame, for running passes one by one.
struct pass_rig {
  transform_frame frame;
  std::unique_ptr<frame_transform_context[]> c{new frame_transform_context[max_threads]};
  std::vector<uint8_t> work;
  std::vector<call> log;

  pass_rig(int32_t w, int32_t h) : frame(w, h) {
    work.resize(static_cast<size_t>(frame_transform_size(c.get(), w, h, 1)) + 64);
    init_frame_transform(c.get(), work.data() + 64 - reinterpret_cast<uintptr_t>(work.data()) % 64,
                         w, h, 1);
    bind_frame_transform_planes(c.get(), frame.sets);
    for (int p = 0; p < 3; ++p) {
      c[0].planes[p].cell_frame_plane = frame.picture.planes[p][0];
      c[0].planes[p].start_ref[0] = frame.picture.planes[p][0];
    }
    frame.fill_everything(3);
    calls = &log;
  }
  ~pass_rig() { calls = nullptr; }
  pass_plane plane(int p, const cell_kernel_set* set = &recording_set) {
    return pass_plane{&c[0].planes[p], set, c[0].heights, p != 0, c[0].work_buffer};
  }
  // Sample (row, column) of a luma plane; map entry (row, column) of a luma map.
  int16_t* sample(int16_t* origin, int level, int32_t row, int32_t col) {
    return origin + static_cast<ptrdiff_t>(row) * frame.pitch(0, level) + col;
  }
  uint16_t* entry(int level, int32_t row, int32_t col) {
    return frame.sets[0].type_map[level] + row * (frame.width >> (level + 1)) + col;
  }
};

}  // namespace vuk::testing_transform
