/*
 * Sets up the per-thread slots that write finished pictures to the caller's buffer, and works out
 * which rows go where. Initialisation comes first, because it stores the slot count, picture size
 * and bands that the other functions read from the slots. The setters check a request against slot
 * 0 before they write to any slot, so a refused request leaves the old settings in force. For each
 * frame a slot's converter is called through run_output_converter; plan_output_rows turns the slot
 * into pointers, steps and a range of row pairs, and output_rows_of_pair then resolves one pair of
 * that plan.
 */
#include "convert/output_converter.h"

#include "convert/output_rows.h"
#include "core/geometry.h"
#include "core/kernel_set.h"

namespace vuk {

namespace {

// Indexed by format code, so the order must match the cases of plan_output_rows. Codes 0 and 1
// share a converter, and the plan gives both three bytes per pixel.
const output_converter_fn simd_converters[output_format_count] = {
    convert_out_rgb24_sse4,    convert_out_rgb24_sse4,       convert_out_rgb32_sse4,
    convert_out_yuy2_sse4,     convert_out_uyvy_sse4,        convert_out_yv12_sse4,
    convert_out_i420_sse4,     convert_out_semiplanar8_sse4, convert_out_semiplanar16_sse4,
    convert_out_i420p10_sse4,  convert_out_i420p16_sse4,     convert_out_planes8_sse4,
    convert_out_planes10_sse4,
};

// The portable set has no RGB: codes 0-2 get packed Y0 Cb Y1 Cr.
const output_converter_fn portable_converters[output_format_count] = {
    convert_out_yuy2_c,     convert_out_yuy2_c,        convert_out_yuy2_c,
    convert_out_yuy2_c,     convert_out_uyvy_c,        convert_out_yv12_c,
    convert_out_i420_c,     convert_out_semiplanar8_c, convert_out_semiplanar16_c,
    convert_out_i420p10_c,  convert_out_i420p16_c,     convert_out_planes8_c,
    convert_out_planes10_c,
};

// Must name the format of the converter that init_output_converter installs, since the default
// pitches and the line count check go by the code and not by the function.
constexpr int32_t init_code = 7;

bool known_code(int32_t code) { return code >= 0 && code < output_format_count; }

// The extra columns are held in chroma units, hence the factor of two.
int32_t visible_width(const output_converter_slot& s) {
  return s.coded_width - 2 * s.extra_chroma_columns;
}

int32_t visible_height(const output_converter_slot& s) {
  return s.coded_height - 2 * s.extra_chroma_rows;
}

// Code 12 stores 16-bit words at byte pitches: its rows must stay word-aligned.
bool pitch_acceptable(int32_t code, int32_t width, int index, int32_t value) {
  // The minimum is 0 for indexes the format does not use, so there every non-negative value
  // passes.
  if (value < 0 || value < output_min_pitch(code, width, index)) return false;
  return !(code == 12 && index < 2 && (value & 1));
}

// Pitches the caller never gave follow the installed code's defaults.
// Codes 5-10 put their chroma planes |first line count| luma rows into the
// caller's buffer: a smaller count overlaps the planes and overruns a buffer
// sized from it.
bool line_count_fits(int32_t code, int32_t height, int32_t first_count) {
  if (code < 5 || code > 10) return true;
  // Widened before the negation, because the most negative 32-bit value has no positive
  // counterpart in 32 bits.
  const int64_t lines = first_count < 0 ? -int64_t{first_count} : int64_t{first_count};
  return lines >= height;
}
// Depends on format_code, the coded width and the extra columns, so it has to run after any of
// them changes. Pitches whose bit is set in pitches_given are left alone.
void apply_default_pitches(output_converter_slot& s) {
  for (int i = 0; i < 4; ++i)
    if (!(s.pitches_given & (1 << i)))
      s.output_pitch[i] = output_min_pitch(s.format_code, visible_width(s), i);
}

}  // namespace

// The unit depends on the code: pixels or samples for most, bytes for code 12. A width of 1920
// gives 1920 and 960 for code 11, but 3840 and 1920 for code 12.
int32_t output_min_pitch(int32_t code, int32_t width, int index) {
  if (index == 0) {
    if (code == 12) return 2 * width;
    return known_code(code) ? width : 0;
  }
  if (index == 1) {
    if (code == 11) return width / 2;
    if (code == 12) return width;
  }
  return 0;
}

void init_output_converter(output_converter_slot* slots, int32_t coded_width, int32_t coded_height,
                           int32_t extra_columns, int32_t extra_rows, int32_t slot_count,
                           int32_t converter_set) {
  // Clamped before it is stored as thread_count, which bounds every later loop over the slots.
  if (slot_count > max_output_slots) slot_count = max_output_slots;
  output_converter_slot& s0 = slots[0];
  s0 = output_converter_slot{};
  s0.coded_width = coded_width;
  s0.coded_height = coded_height;
  s0.extra_chroma_columns = extra_columns >> 1;
  s0.extra_chroma_rows = extra_rows >> 1;
  s0.luma_pitch = level_pitch(coded_width, 0, 0);
  s0.chroma_pitch = level_pitch(coded_width, 0, 1);
  s0.converter = convert_out_semiplanar8_c;
  s0.format_code = init_code;
  s0.pitches_given = 0;
  apply_default_pitches(s0);
  s0.output_lines[0] = visible_height(s0);
  s0.lines_sign = 0;
  s0.interlaced = 0;
  s0.thread_count = slot_count;
  s0.converter_set = converter_set;

  const int32_t pairs = coded_height >> 1;
  if (slot_count < 2) {
    s0.first_chroma_row = 0;
    s0.chroma_row_count = pairs;
    s0.band_position = 0;
    s0.slot_index = 0;
    return;
  }
  // The last `rest` slots take one pair more.
  const int32_t share = pairs / slot_count;
  const int32_t rest = pairs % slot_count;
  // With 34 pairs and 4 slots, share is 8 and rest is 2, so the slots take 8, 8, 9 and 9 pairs
  // starting at 0, 8, 16 and 25. The bands meet without gaps and end at 34.
  auto share_of = [&](int32_t i) { return share + (i >= slot_count - rest ? 1 : 0); };
  int32_t first = share_of(0);
  for (int32_t i = 1; i < slot_count; ++i) {
    // Copies the common settings, so everything shared must be in slot 0 by now; the band fields
    // are then set for each slot.
    slots[i] = s0;
    slots[i].slot_index = i;
    slots[i].band_position = 3;
    slots[i].chroma_row_count = share_of(i);
    slots[i].first_chroma_row = first;
    first += share_of(i);
  }
  s0.first_chroma_row = 0;
  s0.chroma_row_count = share_of(0);
  s0.band_position = 1;
  s0.slot_index = 0;
  // Positions are 0 for a single slot, 1 for the first, 3 for a middle one and 2 for the last.
  // This overwrites the 3 set in the loop, which also covers the case of two slots.
  slots[slot_count - 1].band_position = 2;
}

// Returns 0 with nothing changed if the code is unknown or a pitch or line count already in force
// does not suit it. A given pitch equal to the width passes for code 11, for example, but is
// refused for code 12, which needs twice that.
int select_output_format(output_converter_slot* slots, int32_t code) {
  const int32_t n = slots[0].thread_count;
  if (!known_code(code) || n < 1) return 0;
  const int32_t width = visible_width(slots[0]);
  for (int i = 0; i < 4; ++i)
    if ((slots[0].pitches_given & (1 << i)) &&
        !pitch_acceptable(code, width, i, slots[0].output_pitch[i]))
      return 0;
  if (!line_count_fits(code, visible_height(slots[0]), slots[0].output_lines[0])) return 0;
  const output_converter_fn fn = kernel_set_of(slots[0].converter_set) == kernel_set::simd
                                     ? simd_converters[code]
                                     : portable_converters[code];
  for (int32_t t = 0; t < n; ++t) {
    slots[t].converter = fn;
    slots[t].format_code = code;
    apply_default_pitches(slots[t]);
  }
  return 1;
}

// A zero entry hands that pitch back to the default, and entries beyond n keep their state. An
// empty list succeeds and changes nothing.
int set_converter_pitches(output_converter_slot* slots, const int32_t* values, int32_t n) {
  const int32_t slot_count = slots[0].thread_count;
  if (slot_count < 1) return 0;
  if (n < 1) return 1;
  const int count = n < 4 ? n : 4;
  const int32_t width = visible_width(slots[0]);
  for (int i = 0; i < count; ++i)
    if (values[i] != 0 && !pitch_acceptable(slots[0].format_code, width, i, values[i])) return 0;
  for (int32_t t = 0; t < slot_count; ++t) {
    for (int i = 0; i < count; ++i) {
      slots[t].output_pitch[i] = values[i];
      if (values[i] != 0)
        slots[t].pitches_given |= 1 << i;
      else
        slots[t].pitches_given &= ~(1 << i);
    }
    // Replaces the zeros just stored with defaults, which works because their bits were cleared
    // first.
    apply_default_pitches(slots[t]);
  }
  return 1;
}

int set_converter_lines(output_converter_slot* slots, const int32_t* values, int32_t n) {
  const int32_t slot_count = slots[0].thread_count;
  if (slot_count < 1) return 0;
  if (n < 1) {
    // An empty list keeps the stored counts and just derives the sign again.
    for (int32_t t = 0; t < slot_count; ++t) slots[t].lines_sign = slots[t].output_lines[0] >> 24;
    return 1;
  }
  const int count = n < 4 ? n : 4;
  const int32_t height = visible_height(slots[0]);
  // Zero stands for the visible height in the first entry; the other entries are stored as given.
  const int32_t first = values[0] != 0 ? values[0] : height;
  if (!line_count_fits(slots[0].format_code, height, first)) return 0;
  for (int32_t t = 0; t < slot_count; ++t) {
    for (int i = 0; i < count; ++i) slots[t].output_lines[i] = i == 0 ? first : values[i];
    // Just the sign matters later: 1080 >> 24 is 0 and -1080 >> 24 is -1. A non-negative result
    // makes the RGB formats write bottom-up.
    slots[t].lines_sign = first >> 24;
  }
  return 1;
}

void run_output_converter(const output_converter_slot* slot, void* output,
                          const frame_planes* picture) {
  if (!output || !slot->converter) return;
  slot->converter(slot, output, picture);
}

void set_converter_interlaced(output_converter_slot* slots, int32_t flag) {
  for (int32_t t = 0; t < slots[0].thread_count; ++t) slots[t].interlaced = flag;
}

// Returns 1 with a usable plan, or 0 when the slot has no rows to write or the geometry or
// pointers do not allow it. The plan is cleared first, so fields a format does not set stay null
// or zero.
int plan_output_rows(const output_converter_slot* slot, void* output, const frame_planes* picture,
                     int32_t code, output_plan* plan) {
  const output_converter_slot& s = *slot;
  output_plan& p = *plan;
  p = output_plan{};
  p.width = visible_width(s);
  p.height = visible_height(s);
  p.extra_pairs = s.extra_chroma_rows;
  if (p.width <= 0 || p.height <= 0 || p.width > s.coded_width || p.height > s.coded_height ||
      p.extra_pairs < 0 || !output)
    return 0;
  // Every slot is held to the visible pairs, even when a share is smaller
  // than the extra pairs at the top.
  const int32_t first = s.first_chroma_row > p.extra_pairs ? s.first_chroma_row : p.extra_pairs;
  // Pairs are counted from the top of the visible picture. With 4 extra pairs, a band of 17 pairs
  // from 0 covers 0 to 12 and the next one starts at 13. A band wholly inside the extra pairs
  // comes out empty and returns 0 below.
  p.first_pair = first - p.extra_pairs;
  p.end_pair = s.first_chroma_row + s.chroma_row_count - p.extra_pairs;
  if (p.end_pair > p.height / 2) p.end_pair = p.height / 2;
  if (p.first_pair >= p.end_pair) return 0;

  p.luma = picture->planes[plane_luma][0];
  p.cr = picture->planes[plane_cr][0];
  p.cb = picture->planes[plane_cb][0];
  if (!p.luma || !p.cr || !p.cb) return 0;
  p.luma_pitch = s.luma_pitch;
  p.chroma_pitch = s.chroma_pitch;
  // Chroma rows of the top field, rounded up since that field takes the odd row: height 1080 gives
  // 270, and 1082, with 541 chroma rows, gives 271.
  p.field_chroma_rows = (p.height + 2) >> 2;
  p.fields = s.interlaced != 0 && (code == 5 || code == 6 || code == 7 || code == 8 || code == 11);

  const int64_t pitch = s.output_pitch[0];
  const int64_t lines = s.output_lines[0] < 0 ? -int64_t{s.output_lines[0]} : s.output_lines[0];
  if (pitch < 0) return 0;
  uint8_t* const base = static_cast<uint8_t*>(output);
  // Planar single-buffer layouts, in elements of `unit` bytes.
  auto single_buffer = [&](int64_t unit, bool cb_first, bool pairs) {
    const int64_t luma_size = lines * pitch;
    p.dst_luma = base;
    p.luma_step = pitch * unit;
    if (pairs) {
      p.chroma_planes = 1;
      // Cb and Cr are interleaved in one plane, so dst_cr stays null and the chroma step equals
      // the luma step.
      p.dst_cb = base + luma_size * unit;
      p.chroma_step = pitch * unit;
      return;
    }
    p.chroma_planes = 2;
    uint8_t* const first_plane = base + luma_size * unit;
    // Each chroma plane takes a quarter of the luma size. With pitch 1920 and 1080 lines the
    // planes start at elements 0, 2073600 and 2592000, and unit turns those into bytes.
    uint8_t* const second_plane = base + (luma_size + (luma_size >> 2)) * unit;
    p.dst_cb = cb_first ? first_plane : second_plane;
    p.dst_cr = cb_first ? second_plane : first_plane;
    p.chroma_step = (pitch >> 1) * unit;
  };
  switch (code) {
    case 0:
    case 1:
    case 2:
      p.dst_luma = base;
      p.luma_step = pitch * (code == 2 ? 4 : 3);
      p.bottom_up = s.lines_sign >= 0;
      break;
    case 3:
    case 4:
      p.dst_luma = base;
      // Two pixels share four bytes, so a pitch of 1920 pixels steps 3840 bytes; an odd pitch is
      // rounded down.
      p.luma_step = 4 * (pitch >> 1);
      break;
    case 5:
      single_buffer(1, false, false);
      break;
    case 6:
      single_buffer(1, true, false);
      break;
    case 7:
      single_buffer(1, true, true);
      break;
    case 8:
      single_buffer(2, true, true);
      break;
    case 9:
    case 10:
      single_buffer(2, true, false);
      break;
    case 11:
    case 12: {
      // For these codes output points to an array of three plane pointers in the order luma, Cb,
      // Cr, not to samples.
      uint8_t* const* const planes = static_cast<uint8_t* const*>(output);
      const int64_t chroma_pitch = s.output_pitch[1];
      if (!planes[0] || !planes[1] || !planes[2] || chroma_pitch < 0) return 0;
      p.chroma_planes = 2;
      p.dst_luma = planes[0];
      p.dst_cb = planes[1];
      p.dst_cr = planes[2];
      p.luma_step = pitch;
      p.chroma_step = chroma_pitch;
      break;
    }
    default:
      return 0;
  }
  return 1;
}

// Expects a plan for which plan_output_rows returned 1 and a k from first_pair up to but not
// including end_pair.
output_pair_rows output_rows_of_pair(const output_plan& p, int32_t k) {
  const int64_t e = p.extra_pairs;
  int64_t luma_row0, luma_row1, chroma_row;
  if (p.fields) {
    // The top field (even output rows) lies above the bottom field.
    luma_row0 = 2 * e + k;
    // With height 1080, no extra rows and k = 3, output rows 6 and 7 come from luma rows 3 and
    // 543, and the chroma from row 270 + 1 = 271.
    luma_row1 = 2 * e + p.height / 2 + k;
    chroma_row = (k & 1) ? e + p.field_chroma_rows + k / 2 : e + k / 2;
  } else {
    luma_row0 = 2 * e + 2 * int64_t{k};
    luma_row1 = luma_row0 + 1;
    chroma_row = e + k;
  }
  int64_t out0 = 2 * int64_t{k}, out1 = out0 + 1;
  if (p.bottom_up) {
    // Counts from the last row: with height 1080, pair 0 goes to rows 1079 and 1078.
    out0 = p.height - 1 - out0;
    out1 = p.height - 1 - out1;
  }
  output_pair_rows r;
  r.luma[0] = p.luma + luma_row0 * p.luma_pitch;
  r.luma[1] = p.luma + luma_row1 * p.luma_pitch;
  r.cb = p.cb + chroma_row * p.chroma_pitch;
  r.cr = p.cr + chroma_row * p.chroma_pitch;
  r.dst_luma[0] = p.dst_luma + out0 * p.luma_step;
  r.dst_luma[1] = p.dst_luma + out1 * p.luma_step;
  // Packed, RGB and interleaved layouts leave one or both chroma pointers null, and null is passed
  // on rather than offset.
  r.dst_cb = p.dst_cb ? p.dst_cb + k * p.chroma_step : nullptr;
  r.dst_cr = p.dst_cr ? p.dst_cr + k * p.chroma_step : nullptr;
  return r;
}

}  // namespace vuk
