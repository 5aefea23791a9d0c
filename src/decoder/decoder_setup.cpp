// Handle set-up, sizing, work-memory layout, start and stop of a decoder, and
// its output settings.
#include <algorithm>
#include <cstring>

#include "core/geometry.h"
#include "core/kernel_set.h"
#include "decoder/decoder_handle.h"

namespace vuk {

namespace {

uintptr_t align64(uintptr_t v) { return (v + 63) & ~uintptr_t{63}; }

int32_t held_width(const decoder_handle& h) { return static_cast<int32_t>(h.settings.width); }
int32_t held_height(const decoder_handle& h) { return static_cast<int32_t>(h.settings.height); }
int32_t thread_total(const decoder_handle& h) { return static_cast<int32_t>(h.settings.threads); }

// Every thread record knows its handle and its index.
void bind_thread_records(decoder_handle& h) {
  for (int t = 0; t < max_threads; ++t) {
    h.threads[t].handle = &h;
    h.threads[t].thread_index = static_cast<uint32_t>(t);
  }
}

// Takes the caller's settings (size already checked) into the handle's copy:
// the size rounded up to 16 with its pads, the effective thread count and
// the reference count at most 16.
void adopt_settings(decoder_handle& h, const decoder_settings& caller) {
  decoder_settings& s = h.settings;
  s = caller;
  s.width = (caller.width + 15) & ~15u;
  s.height = (caller.height + 15) & ~15u;
  h.width_pad = s.width - caller.width;
  h.height_pad = s.height - caller.height;
  const int32_t w = held_width(h);
  const int32_t ht = held_height(h);
  const int32_t requested = static_cast<int32_t>(std::min<uint32_t>(caller.threads, max_threads));
  s.threads = static_cast<uint32_t>(requested == 0 ? default_thread_count(w, ht)
                                                   : limit_thread_count(w, ht, requested));
  s.ref_count = std::min<uint32_t>(caller.ref_count, max_ref_num);
}

// The output step of set-up: the format code, then the first pitch and line
// count when they are not 0 (a 0 keeps the format's default). 0 when the
// slots refuse one of them.
int apply_output_settings(output_converter_slot* slots, const decoder_settings& s) {
  if (!select_output_format(slots, static_cast<int32_t>(s.output_format))) return 0;
  if (s.output_pitch[0] != 0 && !set_converter_pitches(slots, s.output_pitch, 1)) return 0;
  if (s.output_lines[0] != 0 && !set_converter_lines(slots, s.output_lines, 1)) return 0;
  return 1;
}

// What the size query refuses before it changes anything: the size rule, an
// unknown format code, a first pitch or line count that the slots would
// refuse for that code (tried on a slot of the caller's size), no SSE4.1.
bool settings_acceptable(const decoder_settings& s) {
  if (!picture_size_acceptable(s.width, s.height)) return false;
  if (s.output_format >= static_cast<uint32_t>(output_format_count)) return false;
  const int32_t w = static_cast<int32_t>((s.width + 15) & ~15u);
  const int32_t ht = static_cast<int32_t>((s.height + 15) & ~15u);
  output_converter_slot trial;
  init_output_converter(&trial, w, ht, w - static_cast<int32_t>(s.width),
                        ht - static_cast<int32_t>(s.height), 1, selector_simd);
  if (!apply_output_settings(&trial, s)) return false;
  return probe_simd_support() == 1;
}

// The modules' sizes, in layout order.
void module_sizes(decoder_handle& h, int64_t sizes[decoder_work_modules]) {
  const decoder_stage_ops& ops = *h.ops;
  const int32_t w = held_width(h);
  const int32_t ht = held_height(h);
  const int32_t t = thread_total(h);
  sizes[0] = partition_decoders_mem_size(w, ht, t, 3);
  sizes[1] = ops.side_info_decoders_mem_size(w, ht);
  sizes[2] = frame_transform_size(h.transform, w, ht, t);
  sizes[3] = static_cast<int64_t>(
      frame_pool_size(&h.pool, w, ht, 0, static_cast<int32_t>(h.settings.ref_count)));
}

// Clears the handle record except the context tables of the plane coders
// (with their line marks) and of the side-information decoders (nearly all
// of its bytes): they are reset by the key packet whose partitions read them
// (the plane coders' fine lines at their first use, see
// plane_coder::reset_lines), and every packet before it is refused, so their
// pages are first touched by the threads that decode those partitions.
void clear_handle_record(decoder_handle* h) {
  auto* at = reinterpret_cast<uint8_t*>(h);
  // Clears up to `table` and steps over it; the tables come in address order.
  auto clear_to = [&at](void* table, size_t bytes) {
    auto* start = static_cast<uint8_t*>(table);
    std::memset(at, 0, static_cast<size_t>(start - at));
    at = start + bytes;
  };
  for (partition_decoder& d : h->partitions) {
    for (plane_coder& pc : d.planes) clear_to(pc.contexts, sizeof(pc.contexts));
    clear_to(d.reset_lines, sizeof(d.reset_lines));
  }
  for (side_info_decoder& s : h->side_info) clear_to(s.state.contexts, sizeof(s.state.contexts));
  clear_to(h + 1, 0);
}

}  // namespace

int64_t decoder_work_memory_size(decoder_handle& h) {
  int64_t sizes[decoder_work_modules];
  module_sizes(h, sizes);
  int64_t total = decoder_module_slack;
  for (int64_t size : sizes) total += size + decoder_module_slack;
  return total;
}

uint8_t* layout_decoder_modules(decoder_handle& h, uint8_t* base) {
  // Where each module would end, as integers, before anything is written.
  int64_t sizes[decoder_work_modules];
  module_sizes(h, sizes);
  uintptr_t end = reinterpret_cast<uintptr_t>(base);
  for (int64_t size : sizes) end = align64(end) + static_cast<uintptr_t>(size);
  if (end - reinterpret_cast<uintptr_t>(base) > static_cast<uintptr_t>(h.work_size)) return nullptr;

  const decoder_stage_ops& ops = *h.ops;
  const int32_t w = held_width(h);
  const int32_t ht = held_height(h);
  const int32_t t = thread_total(h);
  const int32_t log2p = static_cast<int32_t>(h.log2_partitions);
  h.work_block = base;
  h.setup_zeroing.count = 0;
  uint8_t* next = init_partition_decoders(h.partitions, base, w, ht, t, log2p, &h.setup_zeroing);
  next = ops.init_side_info_decoders(h.side_info, next, w, ht, log2p);
  next = init_frame_transform(h.transform, next, w, ht, t);
  next = layout_frame_pool(&h.pool, next, w, ht, 0, static_cast<int32_t>(h.settings.ref_count),
                           &h.setup_zeroing);
  return next;
}

void build_decoder_thread_map(decoder_handle& h, int32_t groups) {
  build_thread_map(h.thread_map, thread_total(h), groups);
}

const uint32_t* get_reference_ages(frame_pool* pool) { return pool->list.ages; }

void set_decoder_stage_ops(decoder_handle* h, const decoder_stage_ops* ops) {
  if (h && ops && h->state != handle_sized && h->state != handle_running) h->ops = ops;
}

decoder_handle* init_decoder_handle(void* block, const decoder_settings* settings) {
  if (!block) return nullptr;
  if (settings && !picture_size_acceptable(settings->width, settings->height)) return nullptr;
  auto* h = reinterpret_cast<decoder_handle*>(align64(reinterpret_cast<uintptr_t>(block)));
  clear_handle_record(h);
  h->ops = &decoder_library_ops();
  h->thread_map[0] = 1;
  if (settings) adopt_settings(*h, *settings);
  h->packet.key_frame = 1;
  bind_thread_records(*h);
  h->state = handle_unset;
  return h;
}

uint64_t size_decoder(decoder_handle* h, const decoder_settings* settings) {
  if (!h || !settings || h->state == handle_running) return 0;
  if (!settings_acceptable(*settings)) {
    // No later set-up may run on the settings of an earlier query.
    h->state = handle_unset;
    h->work_size = 0;
    return 0;
  }
  adopt_settings(*h, *settings);
  h->settings.simd_flag = 1;
  h->log2_partitions = 0;
  h->error_flag = 1;
  h->slots_current = 0;
  bind_thread_records(*h);
  h->work_size = decoder_work_memory_size(*h);
  h->state = handle_sized;
  return static_cast<uint64_t>(h->work_size);
}

int32_t start_decoder(decoder_handle* h, void* memory) {
  if (!h || !memory || h->state != handle_sized) return 0;
  // Whatever happens below, this size query is used up.
  h->state = handle_unset;
  decoder_handle& d = *h;
  const decoder_settings& s = d.settings;
  const int32_t w = held_width(d);
  const int32_t ht = held_height(d);
  const int32_t t = thread_total(d);
  const decoder_stage_ops& ops = *d.ops;
  init_output_converter(d.output, w, ht, static_cast<int32_t>(d.width_pad),
                        static_cast<int32_t>(d.height_pad), t, selector_simd);
  ops.init_pred_context(d.prediction, w, ht, t, selector_simd);
  if (!layout_decoder_modules(d, static_cast<uint8_t*>(memory))) return 0;
  set_decoders_side_info_base(d.partitions, d.side_info);
  // The size query tried these values on a slot of the same size.
  if (!apply_output_settings(d.output, s)) return 0;
  d.slots_current = 1;
  build_decoder_thread_map(d, static_cast<int32_t>(d.partitions[0].group_count));
  bind_frame_transform_planes(d.transform, decoder_band_plane_tables(d.partitions));
  ops.set_reference_ages_source(d.side_info, get_reference_ages(&d.pool));
  // The contexts are the key packet's to reset: none is read before one.
  d.error_flag = 1;

  bind_thread_records(d);
  init_sync_records(t, d.threads);
  if (!start_worker_threads(t, d.threads, decoder_worker_main)) return 0;
  // The workers zero their shares before they park for the first packet;
  // set-up ends when all shares are done.
  zero_thread_share(d.setup_zeroing, 0, t);
  barrier_sync(&d.threads[0].sync);
  d.state = handle_running;
  return 1;
}

void stop_decoder(decoder_handle* h) {
  if (!h || h->state != handle_running) return;
  stop_worker_threads(h->threads);
  h->state = handle_stopped;
}

int32_t change_output_format(decoder_handle* h, int32_t code) {
  if (!h || h->state != handle_running) return 0;
  if (!select_output_format(h->output, code)) return 0;
  h->settings.output_format = static_cast<uint32_t>(code);
  return 1;
}

void change_output_pitches(decoder_handle* h, const int32_t* pitches, const int32_t* line_counts,
                           int32_t count) {
  if (!h || h->state != handle_running) return;
  const int32_t m = std::min(count, 4);
  decoder_settings& s = h->settings;
  if (m < 1) {
    set_converter_lines(h->output, nullptr, 0);
    return;
  }
  if (pitches && set_converter_pitches(h->output, pitches, m))
    std::copy_n(pitches, m, s.output_pitch);
  if (line_counts && set_converter_lines(h->output, line_counts, m))
    std::copy_n(line_counts, m, s.output_lines);
}

void read_current_settings(const decoder_handle* h, decoder_settings* out) {
  if (!h || !out) return;
  const decoder_settings& s = h->settings;
  out->output_format = s.output_format;
  out->width = s.width;
  out->height = s.height - h->height_pad;
  const output_converter_slot& slot = h->output[0];
  const bool from_slots = h->slots_current != 0;
  for (int i = 0; i < 4; ++i) {
    out->output_lines[i] = from_slots ? slot.output_lines[i] : s.output_lines[i];
    out->output_pitch[i] = from_slots ? slot.output_pitch[i] : s.output_pitch[i];
  }
}

}  // namespace vuk
