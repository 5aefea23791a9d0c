#include "core/frame_pool.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/geometry.h"

namespace vuk {

namespace {

constexpr uint32_t max_age = 255;
constexpr uint32_t max_level = 3;

int32_t clamp_slot_count(int32_t n) { return std::clamp(n, 1, max_ref_slots); }

uintptr_t round_up64(uintptr_t v) { return (v + 63) & ~uintptr_t{63}; }

// Places plane after plane from a byte cursor. Addresses are computed as
// integers so that a layout from address 0 (the size query) is well defined.
struct plane_cursor {
  uintptr_t at;
  int32_t width;
  int32_t height;

  // Returns the interior origin of a plane of the given level and kind; its
  // bordered block has a zeroed margin on both sides and the usual gap after.
  uintptr_t place(uint32_t level, int chroma, int sample_bytes) {
    const int32_t level0_pitch = level_pitch(width, 0, chroma);
    const int64_t margin = pool_plane_margin(level0_pitch, sample_bytes, chroma);
    const int64_t offset = int64_t{sample_bytes} * level_origin_offset(width, level, chroma);
    const int64_t block = int64_t{sample_bytes} * level_plane_size(width, height, level, chroma);
    const uintptr_t origin = round_up64(at + static_cast<uintptr_t>(margin + offset));
    at = origin - static_cast<uintptr_t>(offset) +
         static_cast<uintptr_t>(block + plane_gap_bytes + margin);
    return origin;
  }
  int16_t* place16(uint32_t level, int chroma) {
    return reinterpret_cast<int16_t*>(place(level, chroma, 2));
  }
  uint8_t* place8(int chroma) { return reinterpret_cast<uint8_t*>(place(0, chroma, 1)); }
};

void set_age_level(frame_planes* p, frame_buffer* b, uint32_t age, uint32_t level) {
  p->age = b->age = age;
  p->level = b->level = level;
}

void set_entry(reference_list* list, int pos, frame_planes* planes, frame_buffer* buffer) {
  list->refs[pos] = planes;
  list->ref_buffers[pos] = buffer;
}

// The slot at `pos` will receive the new picture.
void choose_spare(reference_list* list, int pos) {
  list->spare = list->refs[pos];
  list->spare_buffer = list->ref_buffers[pos];
}

// Moves the list entry at `from` to `to` (both records).
void move_entry(reference_list* list, int to, int from) {
  set_entry(list, to, list->refs[from], list->ref_buffers[from]);
}

uint32_t level_at(const reference_list* list, int pos) { return list->refs[pos]->level; }

// Kept pictures right after the head (they are the only listed ones with a
// non-zero level there).
int kept_count(const reference_list* list) {
  int m = 0;
  while (m + 1 < list->count && level_at(list, m + 1) != 0) ++m;
  return m;
}

// Places every plane of the pool from the aligned `start` and fills the
// plane pointers of the slots and the current frame; hands each run of the
// region to `run(begin, end, kind)` in address order. Returns the end of the
// region.
template <class RunFn>
uintptr_t place_planes(frame_pool* pool, uintptr_t start, int32_t width, int32_t height,
                       int encoder_flag, int32_t slot_count, RunFn&& run) {
  plane_cursor c{start, width, height};
  uintptr_t run_start = start;
  pool_runs kind = pool_runs::planes;
  auto enter = [&](pool_runs next) {
    if (next == kind) return;
    run(run_start, c.at, kind);
    run_start = c.at;
    kind = next;
  };
  const uint32_t luma_levels = encoder_flag ? 4 : 1;

  for (int i = 0; i < slot_count; ++i) {
    frame_planes* slot = &pool->slots[i];
    frame_buffer* buf = &pool->slot_buffers[i];
    enter(pool_runs::planes);
    for (uint32_t level = 0; level < luma_levels; ++level)
      slot->planes[plane_luma][level] = buf->planes[plane_luma][level] = c.place16(level, 0);
    if (encoder_flag) {
      enter(pool_runs::search_planes);
      for (uint8_t*& p : buf->me_luma) p = c.place8(0);
    }
    for (int plane : {plane_cr, plane_cb}) {
      enter(pool_runs::planes);
      slot->planes[plane][0] = buf->planes[plane][0] = c.place16(0, 1);
      if (encoder_flag) {
        enter(pool_runs::search_planes);
        for (uint8_t*& p : buf->me_chroma[plane - 1]) p = c.place8(1);
      }
    }
  }
  enter(pool_runs::planes);
  for (int plane : {plane_luma, plane_cr, plane_cb})
    pool->current.planes[plane][0] = c.place16(0, plane != plane_luma);

  const uintptr_t end = c.at + static_cast<uintptr_t>(int64_t{64} * level_pitch(width, 0, 0));
  run(run_start, end, kind);
  return end;
}

uint8_t* layout(frame_pool* pool, uint8_t* base, int32_t width, int32_t height, int encoder_flag,
                int32_t slot_count, bool write_memory, zero_spans* deferred) {
  std::memset(static_cast<void*>(pool), 0, sizeof *pool);
  slot_count = clamp_slot_count(slot_count);
  const uintptr_t start = round_up64(reinterpret_cast<uintptr_t>(base));
  const uintptr_t end = place_planes(pool, start, width, height, encoder_flag, slot_count,
                                     [](uintptr_t, uintptr_t, pool_runs) {});
  reference_list* list = &pool->list;
  if (write_memory) {
    if (encoder_flag && deferred) {
      list->search_planes_pending = 1;
    } else {
      zero_or_defer(deferred, reinterpret_cast<void*>(start), static_cast<int64_t>(end - start));
    }
  }

  list->luma_pitch = static_cast<uint32_t>(level_pitch(width, 0, 0));
  list->chroma_pitch = static_cast<uint32_t>(level_pitch(width, 0, 1));
  list->width = static_cast<uint32_t>(width);
  list->chroma_width = static_cast<uint32_t>(width / 2);
  list->height = static_cast<uint32_t>(height);
  list->chroma_height = static_cast<uint32_t>(height / 2);
  list->capacity = slot_count;
  list->slot_count = slot_count;
  reset_reference_list(pool);
  return reinterpret_cast<uint8_t*>(end);
}

}  // namespace

uint8_t* layout_frame_pool(frame_pool* pool, uint8_t* base, int32_t width, int32_t height,
                           int encoder_flag, int32_t slot_count, zero_spans* deferred) {
  return layout(pool, base, width, height, encoder_flag, slot_count, base != nullptr, deferred);
}

void zero_pool_share(const frame_pool* pool, pool_runs runs, int32_t index, int32_t threads) {
  const frame_buffer& first = pool->slot_buffers[0];
  if (first.me_luma[0] == nullptr) return;
  const reference_list& list = pool->list;
  const auto width = static_cast<int32_t>(list.width);
  const auto height = static_cast<int32_t>(list.height);
  // The layout moves with its (64-aligned) start; the first search plane
  // stays with its slot, so it tells where this one starts.
  frame_pool scratch{};
  place_planes(&scratch, 0, width, height, 1, list.slot_count,
               [](uintptr_t, uintptr_t, pool_runs) {});
  const uintptr_t start = reinterpret_cast<uintptr_t>(first.me_luma[0]) -
                          reinterpret_cast<uintptr_t>(scratch.slot_buffers[0].me_luma[0]);
  place_planes(&scratch, start, width, height, 1, list.slot_count,
               [&](uintptr_t begin, uintptr_t end, pool_runs kind) {
                 if (kind == runs)
                   zero_span_share(reinterpret_cast<uint8_t*>(begin),
                                   static_cast<int64_t>(end - begin), index, threads);
               });
}

size_t frame_pool_size(frame_pool* pool, int32_t width, int32_t height, int encoder_flag,
                       int32_t slot_count) {
  return reinterpret_cast<uintptr_t>(
      layout(pool, nullptr, width, height, encoder_flag, slot_count, false, nullptr));
}

frame_planes* get_current_frame(frame_pool* pool) { return &pool->current; }

reference_list* get_reference_list(frame_pool* pool) { return &pool->list; }

void swap_current_reference(frame_pool* pool) {
  reference_list* list = &pool->list;
  frame_planes* head = list->refs[0];
  for (int plane : {plane_luma, plane_cr, plane_cb}) {
    std::swap(head->planes[plane][0], pool->current.planes[plane][0]);
    list->ref_buffers[0]->planes[plane][0] = head->planes[plane][0];
  }
}

void reset_reference_list(frame_pool* pool) {
  reference_list* list = &pool->list;
  for (int i = 0; i < list->capacity; ++i) {
    set_entry(list, i, &pool->slots[i], &pool->slot_buffers[i]);
    set_age_level(&pool->slots[i], &pool->slot_buffers[i], 0, 0);
  }
  list->count = 0;
  pool->current.age = 0;
  pool->current.level = 0;
}

void set_reference_capacity(frame_pool* pool, int32_t capacity) {
  pool->list.capacity = std::clamp(capacity, 1, pool->list.slot_count);
  reset_reference_list(pool);
}

void shift_reference_list(frame_pool* pool) {
  reference_list* list = &pool->list;
  auto zero_pair = [list](int j) { return level_at(list, j) == 0 && level_at(list, j - 1) == 0; };
  if (list->count < list->capacity) {
    // The free slot at position count is the spare; it counts as level 0.
    const int n = list->count;
    choose_spare(list, n);
    if (level_at(list, n - 1) == 0) move_entry(list, n, n - 1);
    for (int j = n - 1; j >= 1; --j)
      if (zero_pair(j)) move_entry(list, j, j - 1);
    ++list->count;
    return;
  }
  const int last = list->count - 1;
  if (level_at(list, last) != 0) {
    // Every position after the head holds a kept picture: the head's own slot
    // is the only one that can go.
    choose_spare(list, 0);
    return;
  }
  choose_spare(list, last);
  for (int i = last; i >= 1; --i)
    if (zero_pair(i)) move_entry(list, i, i - 1);
}

int update_reference_list(frame_pool* pool, uint32_t level) {
  if (level > max_level) return 1;
  reference_list* list = &pool->list;

  for (int i = 0; i < list->capacity; ++i) {
    const uint32_t age = pool->slots[i].age;
    if (age >= 1 && age < max_age)
      set_age_level(&pool->slots[i], &pool->slot_buffers[i], age + 1, pool->slots[i].level);
  }

  if (list->capacity == 1 || list->count == 0) {
    list->count = std::max(list->count, 1);
    choose_spare(list, 0);
  } else {
    frame_planes* head = list->refs[0];
    frame_buffer* head_buffer = list->ref_buffers[0];
    const uint32_t h = head->level;
    int match = 0;
    if (h >= 1) {
      // A kept picture of level h stands at most at position 4 - h.
      const int last = std::min(static_cast<int>(max_level + 1 - h), list->count - 1);
      for (int k = 1; k <= last && !match; ++k)
        if (level_at(list, k) == h) match = k;
    }
    if (match) {
      // The head replaces the kept picture of its level; that one's slot
      // takes the new picture.
      choose_spare(list, match);
      set_entry(list, match, head, head_buffer);
    } else {
      shift_reference_list(pool);
      const int m = kept_count(list);
      const int freed = m + 1;
      if (h == 0) {
        if (freed < list->capacity) {
          set_entry(list, freed, head, head_buffer);
        }
        // Otherwise the head leaves the list and its slot is the spare.
      } else {
        if (freed >= list->capacity) return 1;
        int at = 1;
        while (at <= m && level_at(list, at) > h) ++at;
        for (int i = m; i >= at; --i) move_entry(list, i + 1, i);
        set_entry(list, at, head, head_buffer);
      }
    }
  }

  set_entry(list, 0, list->spare, list->spare_buffer);
  set_age_level(list->spare, list->spare_buffer, 1, level);
  list->listed_count = static_cast<uint32_t>(list->count);
  for (int i = 0; i < list->count; ++i) list->ages[i] = list->refs[i]->age;
  return 0;
}

}  // namespace vuk
