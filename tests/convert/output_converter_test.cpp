/*
 * Checks the set-up of output converter slots and then the pixels the converters write. A test
 * calls init_output_converter, selects a format, and then sets pitches, line counts and
 * interlacing, in that order where the setters must judge values by the installed code. Each slot
 * then converts its own band of a shared source picture into a shared target. The bytes are
 * compared with output_model, with a single-slot run, or with values worked out by hand. Output
 * buffers from caller_output are filled with a canary, so a stray write shows up as a difference.
 */
#include "convert/output_converter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <thread>

#include "convert/output_samples.h"
#include "core/threads.h"
#include "tests/convert/output_model.h"

namespace vuk {
namespace {

// Width in bytes of each zone around the content that no converter may touch.
constexpr size_t guard = 64;
// Fill value for bytes not yet written. A converted sample can have this value too, so finding it
// does not prove that a byte was skipped.
constexpr uint8_t canary = 0x5A;

// Has to be asked before a SIMD member is run. Tests that only compare installed function pointers
// use set 1 without asking.
bool simd_available() { return probe_simd_support() == 1; }

// The portable set 0 is present on every machine; set 1 joins it only where its instructions can
// run.
std::vector<int> converter_sets() {
  std::vector<int> sets{0};
  if (simd_available()) sets.push_back(1);
  return sets;
}

// The layout a set actually produces for a code: no RGB in the portable set.
int32_t layout_code(int set, int32_t code) { return set != 1 && code <= 2 ? 3 : code; }

// A caller's output: canary-filled bytes with guard zones around the content;
// codes 11 and 12 get their three planes inside it, each followed by a gap.
struct caller_output {
  // Owns the storage that `planes` and `target` point into. It must not be resized after
  // construction, and a copied object would still point at the bytes of the first one.
  std::vector<uint8_t> bytes;
  uint8_t* planes[3] = {};
  // What a converter expects as its output argument: the address of `planes` for codes 11 and 12,
  // the first content byte for the others.
  void* target = nullptr;

  // The slot must be fully set up first, as its pitches and line count decide the sizes. `code` is
  // the layout really written, which layout_code may have changed. `offset` moves the content away
  // from its usual alignment.
  caller_output(int32_t code, const output_converter_slot& s, int32_t h, size_t offset) {
    const int64_t p = s.output_pitch[0], p1 = s.output_pitch[1];
    // The count is widened before it is negated, since -INT_MIN does not fit in 32 bits.
    const int64_t l = s.output_lines[0] < 0 ? -int64_t{s.output_lines[0]} : s.output_lines[0];
    // Codes 8 to 10 give their pitch in two-byte samples. Code 12 stores words too but gives its
    // pitch in bytes, so it needs no factor.
    const int64_t unit = (code == 8 || code == 9 || code == 10) ? 2 : 1;
    // For codes 5 to 10 the size is a generous bound of two luma areas rather than the exact end
    // of the chroma. The unused rest stays canary and is compared like everything else.
    int64_t sizes[3] = {0, 0, 0};
    if (code <= 2)
      sizes[0] = h * p * (code == 2 ? 4 : 3);
    else if (code <= 4)
      sizes[0] = h * 4 * (p >> 1);
    else if (code <= 10)
      sizes[0] = 2 * l * p * unit + 64;
    if (code == 11 || code == 12) {
      sizes[0] = h * p;
      sizes[1] = sizes[2] = h / 2 * p1;
    }
    // One guard lies before the content and three behind it. For a single buffer sizes[1] and
    // sizes[2] are 0, so all three trailing guards follow the picture.
    bytes.assign(guard + offset + sizes[0] + sizes[1] + sizes[2] + 3 * guard, canary);
    uint8_t* at = bytes.data() + guard + offset;
    // Steps past each plane and one guard, so the planes never touch and an overrun of one lands
    // in canary bytes instead of in the next plane.
    for (int i = 0; i < 3; ++i) {
      planes[i] = at;
      at += sizes[i] + guard;
    }
    target = (code == 11 || code == 12) ? static_cast<void*>(planes) : planes[0];
  }
};

// Runs the slots in order on the calling thread. The number of runs comes from slot 0, so a slot
// array with a thread count of 0 writes nothing.
void run_all_slots(output_converter_slot* slots, void* target, const frame_planes* pic) {
  for (int t = 0; t < slots[0].thread_count; ++t) slots[t].converter(&slots[t], target, pic);
}

// The chroma rows, half the coded height, are shared out evenly, and the last slots take one more
// each when the division leaves a remainder. For 720 lines and 7 slots, 360 / 7 is 51 with 3 left
// over, so the last three slots get 52.
TEST(OutputSlots, SharesAndPositions) {
  struct row {
    int32_t hc, n;
    // `positions` holds the band's place in the picture: 0 for a lone slot, 1 for the first, 3 for
    // those between and 2 for the last.
    std::vector<int32_t> shares, firsts, positions;
  };
  const row rows[] = {
      {1088, 3, {181, 181, 182}, {0, 181, 362}, {1, 3, 2}},
      {720,
       7,
       {51, 51, 51, 51, 52, 52, 52},
       {0, 51, 102, 153, 204, 256, 308},
       {1, 3, 3, 3, 3, 3, 2}},
      {1088, 1, {544}, {0}, {0}},
      {32, 3, {5, 5, 6}, {0, 5, 10}, {1, 3, 2}},
      {64, 2, {16, 16}, {0, 16}, {1, 2}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "Hc " << r.hc << " n " << r.n);
    output_converter_slot slots[max_output_slots]{};
    init_output_converter(slots, 1920, r.hc, 0, 0, r.n, 1);
    for (int32_t i = 0; i < r.n; ++i) {
      EXPECT_EQ(slots[i].chroma_row_count, r.shares[i]);
      EXPECT_EQ(slots[i].first_chroma_row, r.firsts[i]);
      EXPECT_EQ(slots[i].band_position, r.positions[i]);
      EXPECT_EQ(slots[i].slot_index, i);
      EXPECT_EQ(slots[i].thread_count, r.n);
    }
  }
}

// Checks what init_output_converter leaves in the slots before any setter has run.
TEST(OutputSlots, SetUpDefaults) {
  output_converter_slot slots[max_output_slots]{};
  // 8 extra rows of luma make 4 extra chroma rows, and the default line count becomes 1088 - 8 =
  // 1080.
  init_output_converter(slots, 1920, 1088, 0, 8, 4, 1);
  for (int t = 0; t < 4; ++t) {
    const output_converter_slot& s = slots[t];
    EXPECT_EQ(s.coded_width, 1920);
    EXPECT_EQ(s.coded_height, 1088);
    EXPECT_EQ(s.extra_chroma_rows, 4);
    EXPECT_EQ(s.extra_chroma_columns, 0);
    EXPECT_EQ(s.output_pitch[0], 1920);
    EXPECT_EQ(s.output_lines[0], 1080);
    EXPECT_EQ(s.lines_sign, 0);
    // Source rows are wider than the picture: 1920 + 32 samples for luma and 960 + 32 for chroma.
    EXPECT_EQ(s.luma_pitch, 1952);
    EXPECT_EQ(s.chroma_pitch, 992);
    EXPECT_EQ(s.interlaced, 0);
    EXPECT_EQ(s.converter_set, 1);
    // The default is the portable member even though set 1 was asked for; the set takes effect
    // once a format is selected.
    EXPECT_EQ(s.converter, &convert_out_semiplanar8_c);
    for (int i = 1; i < 4; ++i) {
      EXPECT_EQ(s.output_pitch[i], 0);
      EXPECT_EQ(s.output_lines[i], 0);
    }
  }
  // A single slot leaves the others untouched.
  slots[1].slot_index = 77;
  init_output_converter(slots, 64, 48, 0, 0, 1, 0);
  EXPECT_EQ(slots[0].band_position, 0);
  EXPECT_EQ(slots[0].chroma_row_count, 24);
  EXPECT_EQ(slots[1].slot_index, 77);
}

// Checks which function each pair of set and code installs. The portable set has no RGB member, so
// its codes 0 to 2 fall back to YUY2.
TEST(OutputSlots, SelectFormat) {
  struct row {
    int set;
    int32_t code;
    output_converter_fn fn;  // null: refused
  };
  const row rows[] = {
      {1, 0, convert_out_rgb24_sse4},
      {1, 1, convert_out_rgb24_sse4},
      {1, 2, convert_out_rgb32_sse4},
      {1, 3, convert_out_yuy2_sse4},
      {1, 4, convert_out_uyvy_sse4},
      {1, 5, convert_out_yv12_sse4},
      {1, 6, convert_out_i420_sse4},
      {1, 7, convert_out_semiplanar8_sse4},
      {1, 8, convert_out_semiplanar16_sse4},
      {1, 9, convert_out_i420p10_sse4},
      {1, 10, convert_out_i420p16_sse4},
      {1, 11, convert_out_planes8_sse4},
      {1, 12, convert_out_planes10_sse4},
      {1, 13, nullptr},
      {1, -1, nullptr},
      {0, 0, convert_out_yuy2_c},
      {0, 1, convert_out_yuy2_c},
      {0, 2, convert_out_yuy2_c},
      {0, 3, convert_out_yuy2_c},
      {0, 4, convert_out_uyvy_c},
      {0, 5, convert_out_yv12_c},
      {0, 6, convert_out_i420_c},
      {0, 7, convert_out_semiplanar8_c},
      {0, 8, convert_out_semiplanar16_c},
      {0, 9, convert_out_i420p10_c},
      {0, 10, convert_out_i420p16_c},
      {0, 11, convert_out_planes8_c},
      {0, 12, convert_out_planes10_c},
      {0, 13, nullptr},
      {0, INT_MIN, nullptr},
      {2, 6, convert_out_i420_c},  // any set value but 1 is portable
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "set " << r.set << " code " << r.code);
    output_converter_slot slots[max_output_slots]{};
    init_output_converter(slots, 128, 64, 0, 0, 2, r.set);
    // Code 4 is installed first so that a refusal can be seen: the slots must then still hold the
    // function they had before.
    ASSERT_EQ(select_output_format(slots, 4), 1);
    const output_converter_fn before = slots[0].converter;
    EXPECT_EQ(select_output_format(slots, r.code), r.fn ? 1 : 0);
    for (int t = 0; t < 2; ++t) EXPECT_EQ(slots[t].converter, r.fn ? r.fn : before);
  }
  // Without slots nothing is installed.
  output_converter_slot slots[max_output_slots]{};
  init_output_converter(slots, 128, 64, 0, 0, 0, 1);
  EXPECT_EQ(select_output_format(slots, 6), 0);
  // Even a slot count of 0 leaves the default converter in slot 0, and the refused selection does
  // not replace it.
  EXPECT_EQ(slots[0].converter, &convert_out_semiplanar8_c);
}

// Default pitches follow the unit of each code. Code 9 stores words but counts samples, hence 120,
// whereas code 12 counts bytes and needs 240 and 120. Codes that put everything in one buffer keep
// a second pitch of 0.
TEST(OutputSlots, PerCodeDefaultPitches) {
  // W = 120: luma rows of every code, chroma rows of the three-plane codes.
  struct row {
    int32_t code, pitch0, pitch1;
  };
  const row rows[] = {{0, 120, 0}, {2, 120, 0}, {3, 120, 0},   {6, 120, 0},   {7, 120, 0},
                      {8, 120, 0}, {9, 120, 0}, {11, 120, 60}, {12, 240, 120}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.code);
    output_converter_slot slots[max_output_slots]{};
    // 128 - 8 = 120 visible columns and 32 - 6 = 26 visible rows.
    init_output_converter(slots, 128, 32, 8, 6, 3, 0);
    ASSERT_EQ(select_output_format(slots, r.code), 1);
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(slots[t].output_pitch[0], r.pitch0);
      EXPECT_EQ(slots[t].output_pitch[1], r.pitch1);
      EXPECT_EQ(slots[t].output_lines[0], 26);
    }
  }
}

TEST(OutputSlots, PitchSetterRefusals) {
  // W = 120 again; every case starts from fresh slots on `code`.
  struct row {
    int32_t code;
    std::vector<int32_t> values;
    int accepted;
  };
  // A pitch may not be smaller than a visible row, and code 12 also needs even values because it
  // counts bytes of two-byte words: {242, 121} fails on the odd 121. A negative value is refused
  // even where the code does not read that pitch, as {121, -5} under code 6 shows.
  const row rows[] = {
      {6, {120}, 1},       {6, {119}, 0},          {6, {-1}, 0},
      {6, {INT_MIN}, 0},   {6, {121, 0, 0, 0}, 1}, {6, {121, -5}, 0},
      {9, {120}, 1},       {9, {119}, 0},  // words
      {2, {120}, 1},       {2, {119}, 0},  // pixels
      {11, {120, 60}, 1},  {11, {120, 59}, 0},     {11, {120, 61}, 1},
      {12, {240, 120}, 1}, {12, {239, 120}, 0},    {12, {242, 121}, 0},
      {12, {120, 120}, 0}, {12, {240, 118}, 0},    {12, {INT_MAX - 1, 120}, 1},
      {6, {}, 1},  // no values: nothing changes
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message()
                 << "code " << r.code << " first " << (r.values.empty() ? 0 : r.values[0]));
    output_converter_slot slots[max_output_slots]{};
    init_output_converter(slots, 128, 32, 8, 6, 3, 0);
    ASSERT_EQ(select_output_format(slots, r.code), 1);
    output_converter_slot before[3];
    // The copy shows that a refusal is all or nothing: with {121, -5} the valid 121 must not be
    // stored either.
    std::memcpy(before, slots, sizeof before);
    const int32_t n = static_cast<int32_t>(r.values.size());
    EXPECT_EQ(set_converter_pitches(slots, r.values.data(), n), r.accepted);
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < 4; ++i)
        EXPECT_EQ(slots[t].output_pitch[i],
                  r.accepted && i < n ? r.values[i] : before[t].output_pitch[i]);
  }
}

// A pitch set by the caller outlives a change of format, so select_output_format has to check it
// against the new code and may refuse.
TEST(OutputSlots, GivenPitchesBindLaterCodes) {
  output_converter_slot slots[max_output_slots]{};
  init_output_converter(slots, 128, 32, 8, 6, 2, 0);
  const int32_t w_bytes[1] = {120};
  ASSERT_EQ(set_converter_pitches(slots, w_bytes, 1), 1);
  // 120 bytes is half a row of 10-bit words: code 12 is refused and code 6 stays.
  ASSERT_EQ(select_output_format(slots, 6), 1);
  EXPECT_EQ(select_output_format(slots, 12), 0);
  EXPECT_EQ(slots[1].converter, &convert_out_i420_c);
  // Both values are even and at least the 240 and 120 bytes code 12 needs, so the selection
  // refused above now succeeds.
  const int32_t word_rows[2] = {256, 124};
  ASSERT_EQ(set_converter_pitches(slots, word_rows, 2), 1);
  EXPECT_EQ(select_output_format(slots, 12), 1);
  EXPECT_EQ(slots[1].output_pitch[0], 256);
  EXPECT_EQ(slots[1].output_pitch[1], 124);
  // More than four values: four are taken; the odd rule holds for the two
  // pitches code 12 reads only.
  const int32_t many[6] = {300, 130, 7, 9, 11, 13};
  ASSERT_EQ(set_converter_pitches(slots, many, 6), 1);
  EXPECT_EQ(slots[1].output_pitch[2], 7);
  EXPECT_EQ(slots[1].output_pitch[3], 9);
}

// Sets up n slots for `code` with the given pitches and first line count.
void set_up(output_converter_slot* slots, const output_model::picture& pic, int32_t n, int set,
            int32_t code, int32_t pitch0, int32_t pitch1, int32_t lines, int32_t interlaced) {
  // The model picture knows its coded and visible sizes; the slots take the coded size and the
  // difference.
  init_output_converter(slots, pic.coded_width, pic.coded_height, pic.coded_width - pic.width,
                        pic.coded_height - pic.height, n, set);
  // A failed ASSERT returns from this helper only, and the calling test carries on with slots that
  // are partly set up.
  ASSERT_EQ(select_output_format(slots, code), 1);
  const int32_t pitches[2] = {pitch0, pitch1};
  ASSERT_EQ(set_converter_pitches(slots, pitches, 2), 1);
  ASSERT_EQ(set_converter_lines(slots, &lines, 1), 1);
  set_converter_interlaced(slots, interlaced);
}

// The sign of the first count is what RGB output reads (its row order); 0
// stands for the visible height.
TEST(OutputSlots, LineCountsAndSign) {
  struct row {
    int32_t first, sign_negative;
  };
  // The values cover both signs, zero and the ends of the 32-bit range. 1 << 24 is the smallest
  // positive count for which the stored sign value is not 0.
  const row rows[] = {{1080, 0},    {-1080, 1}, {0, 0},      {1 << 24, 0},
                      {INT_MIN, 1}, {-1, 1},    {INT_MAX, 0}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.first);
    output_converter_slot slots[max_output_slots]{};
    init_output_converter(slots, 128, 32, 0, 0, 3, 1);
    ASSERT_EQ(select_output_format(slots, 1), 1);
    // Six values are offered but a slot keeps four, so index 3 must hold 7 and the last two are
    // dropped.
    const int32_t values[6] = {r.first, 5, 6, 7, 8, 9};
    const int32_t stored = r.first == 0 ? 32 : r.first;
    ASSERT_EQ(set_converter_lines(slots, values, 6), 1);
    for (int t = 0; t < 3; ++t) {
      EXPECT_EQ(slots[t].output_lines[0], stored);
      EXPECT_EQ(slots[t].output_lines[3], 7);
      EXPECT_EQ(slots[t].lines_sign < 0, r.sign_negative == 1);
      // The sign field is the count shifted right by 24 bits, so only whether it is negative
      // matters: 1080 gives 0, 1 << 24 gives 1, -1080 gives -1 and INT_MIN gives -128.
      EXPECT_EQ(slots[t].lines_sign, stored >> 24);
    }
    // No values: the sign is derived again from the slots' own first count.
    slots[0].lines_sign = 99;
    EXPECT_EQ(set_converter_lines(slots, nullptr, 0), 1);
    // The 99 written above must be gone, although the call passed no values.
    EXPECT_EQ(slots[0].lines_sign, stored >> 24);
  }
  output_converter_slot slots[max_output_slots]{};
  init_output_converter(slots, 128, 64, 0, 0, 4, 1);
  set_converter_interlaced(slots, 1);
  for (int t = 0; t < 4; ++t) EXPECT_EQ(slots[t].interlaced, 1);
  EXPECT_EQ(slots[4].interlaced, 0);  // nothing beyond the slot count
}

// Codes 5-10 place their chroma planes |first count| luma rows into the
// buffer: a count below the visible height would overlap them and overrun a
// buffer sized from it, so it is refused while such a code is installed.
TEST(OutputSlots, LineCountRefusals) {
  constexpr int32_t h = 26;  // visible height of a 128x32 picture with 6 extra rows
  // Counts on both sides of the limit in both signs, plus 0, which stands for the visible height,
  // and INT_MIN, whose magnitude is large enough to be accepted.
  const int32_t counts[] = {h, h - 1, -h, -(h - 1), 0, -1, INT_MIN};
  for (int32_t code = 0; code < output_format_count; ++code)
    for (int32_t count : counts) {
      SCOPED_TRACE(::testing::Message() << "code " << code << " count " << count);
      output_converter_slot slots[max_output_slots]{};
      init_output_converter(slots, 128, 32, 8, 6, 3, 1);
      ASSERT_EQ(select_output_format(slots, code), 1);
      output_converter_slot before[3];
      std::memcpy(before, slots, sizeof before);
      const bool planar = code >= 5 && code <= 10;
      // Widening first keeps the negation of INT_MIN from overflowing.
      const int64_t magnitude = count < 0 ? -int64_t{count} : count;
      // A count of -25 is refused under code 6 because 25 < 26, yet accepted under code 3, which
      // does not place planes by it.
      const int want = !planar || count == 0 || magnitude >= h;
      EXPECT_EQ(set_converter_lines(slots, &count, 1), want);
      if (!want) {
        // A refused call must leave the slots unchanged byte for byte, including the derived sign.
        EXPECT_EQ(std::memcmp(before, slots, sizeof before), 0);
      }
    }
  // A count taken under RGB binds a later planar code.
  output_converter_slot slots[max_output_slots]{};
  init_output_converter(slots, 128, 32, 8, 6, 3, 1);
  ASSERT_EQ(select_output_format(slots, 1), 1);
  const output_converter_fn rgb = slots[0].converter;
  const int32_t minus_one = -1;
  ASSERT_EQ(set_converter_lines(slots, &minus_one, 1), 1);
  // The stored -1 is legal for RGB but has a magnitude below 26, so the planar code is refused and
  // all three slots keep the RGB function.
  EXPECT_EQ(select_output_format(slots, 6), 0);
  for (int t = 0; t < 3; ++t) EXPECT_EQ(slots[t].converter, rgb);
  EXPECT_EQ(select_output_format(slots, 3), 1);  // packed output reads no count
  // Slots that were never set up refuse.
  output_converter_slot none[max_output_slots]{};
  EXPECT_EQ(set_converter_lines(none, &minus_one, 1), 0);
}

// A pitch of 0 withdraws a given pitch: it follows the installed code's
// default again, and a later code takes its own default.
TEST(OutputSlots, ZeroPitchMeansDefault) {
  output_converter_slot slots[max_output_slots]{};
  init_output_converter(slots, 128, 32, 8, 6, 2, 0);
  ASSERT_EQ(select_output_format(slots, 6), 1);
  // The calls below pass a count of 1, so just the 200 is handed over and the second pitch is
  // never given.
  const int32_t given[2] = {200, 100};
  ASSERT_EQ(set_converter_pitches(slots, given, 1), 1);
  EXPECT_EQ(slots[1].output_pitch[0], 200);
  const int32_t zero = 0;
  ASSERT_EQ(set_converter_pitches(slots, &zero, 1), 1);
  EXPECT_EQ(slots[1].output_pitch[0], 120);
  ASSERT_EQ(select_output_format(slots, 12), 1);
  // If the 120 of code 6 had been kept as a given pitch, code 12 would have been refused. Its own
  // default of 240 shows that the zero really withdrew it.
  EXPECT_EQ(slots[1].output_pitch[0], 240);
  EXPECT_EQ(slots[1].output_pitch[1], 120);
}

// The output hook runs each slot's converter; a null buffer writes nothing.
TEST(OutputSlots, RunOutputConverter) {
  output_model::picture pic(128, 96, 120, 90);
  pic.fill_random(5);
  // One slot and three slots, since the hook is called once per slot and has to fill the same
  // picture either way.
  for (int32_t n : {1, 3}) {
    SCOPED_TRACE(n);
    output_converter_slot slots[max_output_slots]{};
    set_up(slots, pic, n, 0, 6, 120, 0, 90, 0);
    // Two equal buffers: one filled by calling the converters directly, the other through the
    // hook.
    caller_output want(6, slots[0], 90, 0), got(6, slots[0], 90, 0);
    run_all_slots(slots, want.target, &pic.planes);
    for (int t = 0; t < n; ++t) run_output_converter(&slots[t], got.target, &pic.planes);
    EXPECT_EQ(got.bytes, want.bytes);
    caller_output untouched(6, slots[0], 90, 0);
    const std::vector<uint8_t> fresh = untouched.bytes;
    for (int t = 0; t < n; ++t) run_output_converter(&slots[t], nullptr, &pic.planes);
    EXPECT_EQ(untouched.bytes, fresh);
  }
}

// Every code, both sets, tight and loose pitches (odd where allowed), odd
// chroma widths, one and three slots, progressive and field output: the
// whole caller buffer, guard zones and row gaps included, must equal the model.
TEST(OutputConverters, WholeBufferMatchesModel) {
  struct geometry {
    int32_t wc, hc, w, h;
  };
  // In the last row 32 - 20 = 12 extra rows make 6 extra pairs, while 16 chroma rows over three
  // slots give the first one only 5. That whole share lies outside the visible picture.
  const geometry geometries[] = {
      {64, 48, 64, 48},
      {128, 32, 120, 26},
      {128, 32, 122, 22},
      {32, 32, 18, 20},  // the top slot's share is smaller than the extra pairs
  };
  for (const geometry& g : geometries) {
    output_model::picture pic(g.wc, g.hc, g.w, g.h);
    // The seed depends on the geometry alone, so a failure comes back with the same picture on the
    // next run.
    pic.fill_random(static_cast<uint32_t>(g.w * 31 + g.h));
    for (int set : converter_sets())
      for (int32_t code = 0; code < output_format_count; ++code)
        for (int32_t n : {1, 3})
          for (int32_t interlaced : {0, 1})
            for (int loose : {0, 1}) {
              SCOPED_TRACE(::testing::Message()
                           << g.w << "x" << g.h << " set " << set << " code " << code << " slots "
                           << n << " interlaced " << interlaced << " loose " << loose);
              // Code 12 needs even pitches, so its loose ones are 6 and 4 bytes wider than the
              // minimum. The others grow by 7 and 5, which turns an even minimum odd.
              const int32_t extra = code == 12 ? 6 : 7;
              const int32_t pitch0 = output_min_pitch(code, g.w, 0) + loose * extra;
              const int32_t pitch1 = output_min_pitch(code, g.w, 1) + loose * (extra - 2);
              // Interlaced runs also use a negative count, so both signs are covered without
              // another loop. The three spare lines of a loose run open a gap between luma and
              // chroma in codes 5 to 10.
              const int32_t lines = (interlaced ? -1 : 1) * (g.h + 3 * loose);
              output_converter_slot slots[max_output_slots]{};
              set_up(slots, pic, n, set, code, pitch0, pitch1, lines, interlaced);
              // The portable set writes YUY2 for codes 0 to 2, so the buffers and the model have
              // to work with code 3 there.
              const int32_t layout = layout_code(set, code);
              // A loose run also starts one byte further on, which gives the SIMD members an
              // unaligned target.
              caller_output got(layout, slots[0], g.h, loose);
              caller_output want(layout, slots[0], g.h, loose);
              run_all_slots(slots, got.target, &pic.planes);
              output_model::write_expected(layout, slots[0], pic, want.target);
              // The fatal form ends the test at the first mismatch; the trace above names the
              // combination.
              ASSERT_EQ(got.bytes, want.bytes);
            }
  }
}

TEST(OutputConverters, EncoderReconstructionCopyIsTightI420) {
  output_model::picture pic(64, 48, 60, 42);
  pic.fill_random(5);
  for (int set : converter_sets()) {
    output_converter_slot slot{};
    // A slot count of 1 touches the first slot only, so a single struct will do in place of a full
    // array.
    init_output_converter(&slot, 64, 48, 4, 6, 1, set);
    ASSERT_EQ(select_output_format(&slot, encoder_recon_output_code), 1);
    // Exactly W x H x 3 / 2 bytes: any write beyond shows under AddressSanitizer.
    std::vector<uint8_t> got(60 * 42 * 3 / 2, canary), want(got.size(), canary);
    slot.converter(&slot, got.data(), &pic.planes);
    // The model is given layout 6, which pins the reconstruction code to plain I420 output.
    output_model::write_expected(6, slot, pic, want.data());
    EXPECT_EQ(got, want);
    // Some converted samples may equal the canary by chance, so a few are tolerated: fewer than
    // 3780 / 8 = 472. More would mean that large parts were never written.
    EXPECT_LT(std::count(got.begin(), got.end(), canary), static_cast<long>(got.size() / 8));
  }
}

TEST(OutputConverters, PlaneOffsets) {
  // Flat planes: luma 10, Cb 20, Cr 30 (8-bit scale); the probes name a byte
  // (or a word's low byte) and the plane that must be there.
  struct probe {
    int64_t at;
    int value;
  };
  struct row {
    int32_t code, pitch, lines;
    std::vector<probe> probes;
  };
  // The sample is rounded to ten bits before the low byte is taken: 20 * 16 = 320, and (320 + 2)
  // >> 2 = 80.
  auto w10 = [](int v) { return ((v * 16 + 2) >> 2) & 255; };  // low byte of a 10-bit word
  // The 16-bit form is shifted up by four: 20 becomes 5120 or 0x1400, so byte 0 is 0 and byte 1 is
  // 20.
  auto w16 = [](int v, int byte) { return ((v * 16) << 4) >> (8 * byte) & 255; };
  // With pitch 161 and 21 lines the chroma starts at 161 * 21 = 3381. The second plane follows
  // 3381 >> 2 = 845 later, at 4226, and planar chroma rows lie 161 >> 1 = 80 apart. Code 5 stores
  // Cr before Cb, code 7 alternates them in rows of the full pitch, and the word codes double each
  // offset.
  const row rows[] = {
      {6, 161, 21, {{0, 10}, {3381, 20}, {3381 + 80, 20}, {4226, 30}, {4226 + 80, 30}}},
      {5, 161, 21, {{3381, 30}, {4226, 20}}},
      {7, 161, 21, {{3381, 20}, {3382, 30}, {3381 + 161, 20}}},
      {9, 161, 21, {{0, w10(10)}, {322, w10(10)}, {2 * 3381, w10(20)}, {2 * 4226, w10(30)}}},
      {10,
       161,
       21,
       {{2 * 3381, w16(20, 0)}, {2 * 3381 + 1, w16(20, 1)}, {2 * 4226 + 1, w16(30, 1)}}},
      {8,
       161,
       21,
       {{2 * 3381 + 1, w16(20, 1)},
        {2 * 3381 + 3, w16(30, 1)},
        {2 * (3381 + 161) + 1, w16(20, 1)}}},
  };
  output_model::picture pic(32, 32, 32, 20);
  std::fill(pic.luma.begin(), pic.luma.end(), int16_t{10 * 16});
  std::fill(pic.cb.begin(), pic.cb.end(), int16_t{20 * 16});
  std::fill(pic.cr.begin(), pic.cr.end(), int16_t{30 * 16});
  for (int set : converter_sets())
    for (const row& r : rows) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << r.code);
      output_converter_slot slot{};
      // The second pitch of 0 means the default; these codes place their chroma by the first pitch
      // and the line count.
      set_up(&slot, pic, 1, set, r.code, r.pitch, 0, r.lines, 0);
      std::vector<uint8_t> out(3 * 21 * 161 * 2, 0);
      slot.converter(&slot, out.data(), &pic.planes);
      for (const probe& p : r.probes) EXPECT_EQ(out[p.at], p.value) << "byte " << p.at;
    }
  // Code 12 counts its luma pitch in bytes: P = 256 puts rows 128 samples apart.
  for (int set : converter_sets()) {
    output_converter_slot slot{};
    set_up(&slot, pic, 1, set, 12, 256, 64, 20, 0);
    std::vector<uint8_t> luma(20 * 256, 0), cb(10 * 64, 0), cr(10 * 64, 0);
    uint8_t* planes[3] = {luma.data(), cb.data(), cr.data()};
    slot.converter(&slot, planes, &pic.planes);
    EXPECT_EQ(luma[256], w10(10));
    EXPECT_EQ(luma[64], 0);  // row 0 ends at byte 64
    EXPECT_EQ(cb[64], w10(20));
    // Sample 15 of row 1, the last of the 16 chroma samples in a row: 64 + 2 * 15.
    EXPECT_EQ(cr[64 + 30], w10(30));
  }
}

// Each depth's rule over every 16-bit input, through the converters of both
// sets: the luma plane holds all 65,536 values once, the chroma planes a
// quarter of them per round.
TEST(OutputConverters, ClampRulesOverAllInputs) {
  struct row {
    int32_t code;
    int depth;  // 8, 10 or 16
  };
  const row rows[] = {{6, 8}, {7, 8}, {3, 8}, {9, 10}, {12, 10}, {10, 16}, {8, 16}};
  // 256 x 256 luma samples are exactly the 65,536 values of a 16-bit input, with no extra rows or
  // columns to hide one.
  output_model::picture pic(256, 256, 256, 256);
  for (int set : converter_sets())
    for (const row& r : rows)
      for (int round = 0; round < 4; ++round) {
        SCOPED_TRACE(::testing::Message()
                     << "set " << set << " code " << r.code << " round " << round);
        for (int32_t y = 0; y < 256; ++y)
          for (int32_t x = 0; x < 256; ++x)
            pic.y_at(y, x) = static_cast<int16_t>(y * 256 + x - 32768);
        for (int32_t y = 0; y < 128; ++y)
          for (int32_t x = 0; x < 128; ++x) {
            // A round covers 128 * 128 = 16384 values, and four rounds run through all 65,536.
            const int32_t i = round * 16384 + y * 128 + x;
            pic.cb_at(y, x) = static_cast<int16_t>(i - 32768);
            // Cr runs downward while Cb runs upward, so the two inputs differ at every position
            // and swapped planes can be noticed.
            pic.cr_at(y, x) = static_cast<int16_t>(32767 - i);
          }
        output_converter_slot slot{};
        set_up(&slot, pic, 1, set, r.code, output_min_pitch(r.code, 256, 0),
               output_min_pitch(r.code, 256, 1), 256, 0);
        // The codes listed above keep their layout in both sets, so `r.code` can be used here
        // without layout_code.
        caller_output got(r.code, slot, 256, 0);
        run_all_slots(&slot, got.target, &pic.planes);
        // Read every stored sample back through the layout.
        auto rule = [&](int16_t x) -> uint32_t {
          return r.depth == 8
                     ? output_model::sample8(x)
                     : (r.depth == 10 ? output_model::sample10(x) : output_model::sample16(x));
        };
        auto stored = [&](const uint8_t* at) -> uint32_t {
          // Words are put together from bytes with the low byte first, which also avoids reading
          // them through a cast pointer.
          return r.depth == 8 ? at[0] : uint32_t{at[0]} | uint32_t{at[1]} << 8;
        };
        const int bytes = r.depth == 8 ? 1 : 2;
        int bad = 0;
        // Stops after a row that brings the error count to 5 or more, as one broken rule would
        // otherwise fail thousands of samples.
        for (int32_t y = 0; y < 256 && bad < 5; ++y)
          for (int32_t x = 0; x < 256; ++x) {
            const uint8_t* at;
            const uint8_t* c_at;
            // Even columns check Cb and odd ones Cr, so each chroma sample of the round is read
            // back, once for each of the two rows that share it.
            const int32_t c = x / 2, cy = y / 2;
            if (r.code == 3) {
              // YUY2 repeats Y Cb Y Cr. For x = 5 the luma byte is at 10, and the chroma byte at 4
              // * 2 + 1 + 2 = 11 is the Cr of pair 2.
              at = got.planes[0] + y * 512 + 2 * x;
              c_at = got.planes[0] + y * 512 + 4 * c + 1 + 2 * (x & 1);
            } else if (r.code == 7 || r.code == 8) {
              at = got.planes[0] + (y * 256 + x) * bytes;
              // The interleaved chroma begins after the 65,536 luma samples, Cb at even places and
              // Cr at odd ones.
              c_at = got.planes[0] + (256 * 256 + cy * 256 + 2 * c + (x & 1)) * bytes;
            } else if (r.code == 12) {
              at = got.planes[0] + (y * 256 + x) * 2;
              c_at = got.planes[1 + (x & 1)] + (cy * 128 + c) * 2;
            } else {
              at = got.planes[0] + (y * 256 + x) * bytes;
              // One chroma plane is 256 * 64 = 16384 samples long, so an odd x skips the Cb plane
              // to reach Cr.
              c_at = got.planes[0] + (256 * 256 + (x & 1) * 256 * 64 + cy * 128 + c) * bytes;
            }
            const int16_t cx = (x & 1) ? pic.cr_at(cy, c) : pic.cb_at(cy, c);
            if (stored(at) != rule(pic.y_at(y, x))) ++bad;
            if (stored(c_at) != rule(cx)) ++bad;
          }
        EXPECT_EQ(bad, 0);
      }
}

TEST(OutputConverters, SampleRuleExamples) {
  struct row {
    int depth;
    int16_t x;
    uint32_t want;
  };
  // Eight bits round with (x + 8) >> 4, so 4071 gives 254 and 4088 would give 256 but is held at
  // 255. Ten bits use (x + 2) >> 2, where 4094 would give 1024 and stops at 1023. Sixteen bits
  // shift left by four without rounding, with a ceiling of 4095 * 16 = 65520. The inputs near
  // 32767 show that adding the rounding term must not wrap.
  const row rows[] = {
      {8, 7, 0},          {8, 8, 1},         {8, 24, 2},       {8, 4087, 255},    {8, -4200, 0},
      {8, -32768, 0},     {8, 16000, 255},   {8, 32767, 255},  {8, 4088, 255},    {8, 4071, 254},
      {10, 1, 0},         {10, 2, 1},        {10, 4089, 1022}, {10, 4094, 1023},  {10, 8191, 1023},
      {10, -7, 0},        {10, 32767, 1023}, {16, 7, 112},     {16, 4095, 65520}, {16, 4096, 65520},
      {16, 32767, 65520}, {16, -1, 0},       {16, -32768, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << r.depth << "-bit x=" << r.x);
    if (r.depth == 8) {
      EXPECT_EQ(output_model::sample8(r.x), r.want);
      EXPECT_EQ(output_sample8(r.x), r.want);
    } else if (r.depth == 10) {
      EXPECT_EQ(output_model::sample10(r.x), r.want);
      EXPECT_EQ(output_sample10(r.x), r.want);
    } else {
      EXPECT_EQ(output_model::sample16(r.x), r.want);
      EXPECT_EQ(output_sample16(r.x), r.want);
    }
  }
  // The portable table path agrees with the plain rule everywhere.
  for (int32_t x = -32768; x <= 32767; ++x) {
    // The loop counts in 32 bits because an int16_t can never exceed 32767, so the end condition
    // would stay true.
    const auto v = static_cast<int16_t>(x);
    ASSERT_EQ(output_sample8(v), output_model::sample8(v)) << x;
    ASSERT_EQ(output_sample10(v), output_model::sample10(v)) << x;
    ASSERT_EQ(output_sample16(v), output_model::sample16(v)) << x;
  }
}

TEST(OutputConverters, ColourExamples) {
  struct row {
    int16_t y, cb, cr;
    uint8_t b, g, r;
  };
  const row rows[] = {
      {256, 2048, 2048, 0, 0, 0},        {2048, 2048, 2048, 130, 130, 130},
      {3760, 2048, 2048, 255, 255, 255}, {1296, 1440, 3840, 0, 0, 254},
      {656, 3840, 1760, 255, 0, 0},      {8191, 2048, 2048, 0, 0, 0},  // the luma product wraps
  };
  output_model::picture pic(64, 32, 64, 32);
  for (const row& r : rows) {
    SCOPED_TRACE(::testing::Message() << "Y " << r.y << " Cb " << r.cb << " Cr " << r.cr);
    const output_model::bgr m = output_model::rgb_pixel(r.y, r.cb, r.cr);
    EXPECT_EQ(m.b, r.b);
    EXPECT_EQ(m.g, r.g);
    EXPECT_EQ(m.r, r.r);
    // The model is checked on every machine, but the RGB converters exist in the SIMD set alone.
    if (!simd_available()) continue;
    // A flat picture keeps the averaging of neighbouring chroma samples from changing the colour,
    // so every pixel must equal the one expected.
    std::fill(pic.luma.begin(), pic.luma.end(), r.y);
    std::fill(pic.cb.begin(), pic.cb.end(), r.cb);
    std::fill(pic.cr.begin(), pic.cr.end(), r.cr);
    for (int32_t code : {1, 2}) {
      output_converter_slot slot{};
      set_up(&slot, pic, 1, 1, code, 64, 0, 32, 0);
      const int bpp = code == 2 ? 4 : 3;
      std::vector<uint8_t> out(64 * 32 * bpp);
      slot.converter(&slot, out.data(), &pic.planes);
      for (size_t px = 0; px < out.size(); px += bpp) {
        ASSERT_EQ(out[px], r.b);
        ASSERT_EQ(out[px + 1], r.g);
        ASSERT_EQ(out[px + 2], r.r);
        // The fourth byte of a 32-bit pixel repeats red; it is neither 0 nor 255 by rule.
        if (bpp == 4) {
          ASSERT_EQ(out[px + 3], r.r);
        }
      }
    }
  }
}

TEST(OutputConverters, RgbRowOrderAndLastPixel) {
  if (!simd_available()) GTEST_SKIP() << "no SSE4.1";
  output_model::picture pic(64, 32, 64, 32);
  std::fill(pic.luma.begin(), pic.luma.end(), int16_t{2048});
  std::fill(pic.cr.begin(), pic.cr.end(), int16_t{2048});
  std::fill(pic.cb.begin(), pic.cb.end(), int16_t{2048});
  pic.y_at(0, 0) = 3760;                                     // visible row 0 is white at pixel 0
  for (int32_t y = 0; y < 16; ++y) pic.cb_at(y, 31) = 3840;  // last chroma sample strongly blue
  for (int32_t lines : {32, -32}) {
    output_converter_slot slots[max_output_slots]{};
    set_up(slots, pic, 3, 1, 1, 64, 0, lines, 0);
    std::vector<uint8_t> out(64 * 32 * 3);
    run_all_slots(slots, out.data(), &pic.planes);
    // A positive count puts visible row 0 at the bottom of the buffer, at 31 * 64 * 3 = 5952. A
    // negative one puts it first.
    const size_t row0 = lines > 0 ? 31 * 64 * 3 : 0;
    EXPECT_EQ(out[row0], 255) << lines;
    // Pixel 63 (odd, last) averages the last chroma sample with itself.
    const output_model::bgr last = output_model::rgb_pixel(2048, 3840, 2048);
    EXPECT_EQ(out[row0 + 63 * 3], last.b);
    // Pixel 62 is even and takes the last chroma sample directly, so both pixels of the pair must
    // show the same blue.
    EXPECT_EQ(out[row0 + 62 * 3], last.b);
  }
}

// The slots of one picture run at once on their own threads; the result is
// the single-slot picture (and ThreadSanitizer sees no overlapping writes).
TEST(OutputConverters, SlotsRunConcurrently) {
  output_model::picture pic(128, 96, 120, 90);
  pic.fill_random(11);
  for (int set : converter_sets())
    for (int32_t code : {1, 3, 6, 7, 11}) {
      SCOPED_TRACE(::testing::Message() << "set " << set << " code " << code);
      output_converter_slot one[1]{}, many[max_output_slots]{};
      const int32_t p0 = output_min_pitch(code, 120, 0), p1 = output_min_pitch(code, 120, 1);
      set_up(one, pic, 1, set, code, p0, p1, 90, 1);
      set_up(many, pic, 3, set, code, p0, p1, 90, 1);
      const int32_t layout = layout_code(set, code);
      caller_output want(layout, one[0], 90, 0), got(layout, many[0], 90, 0);
      run_all_slots(one, want.target, &pic.planes);
      std::vector<std::thread> threads;
      // `t` is captured by value because the loop changes it while the threads run. The slots and
      // buffers are captured by reference and stay alive until the joins below.
      for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] { many[t].converter(&many[t], got.target, &pic.planes); });
      // Every thread must have finished before the buffers are compared or go out of scope.
      for (auto& th : threads) th.join();
      EXPECT_EQ(got.bytes, want.bytes);
    }
}

// Codes 0-4 at P = 1921 for a 1920-wide picture: RGB rows lie 3 x P (code
// 2: 4 x P) bytes apart, packed 4:2:2 rows 4 x (P >> 1) = 3840 bytes apart
// (the pitch taken even), so the buffer holds exactly H rows of that step;
// line counts of both signs (only RGB reads the sign).
TEST(OutputConverters, RowStepsFromAnOddPitch) {
  output_model::picture pic(1920, 1088, 1920, 1080);
  pic.fill_random(1921);
  // (1088 - 1080) / 2, so the first visible luma row of the source is row 8.
  const int32_t e = 4;  // extra row pairs above the picture
  for (int set : converter_sets())
    for (int32_t code = 0; code <= 4; ++code)
      for (int32_t lines : {1080, -1080})
        for (int32_t n : {1, 3}) {
          // Skips RGB in the portable set: it would write YUY2 there, and the row step worked out
          // below would not match.
          if (layout_code(set, code) != code) continue;
          SCOPED_TRACE(::testing::Message() << "set " << set << " code " << code << " lines "
                                            << lines << " slots " << n);
          const size_t step = code <= 1 ? 3 * 1921 : code == 2 ? 4 * 1921 : 3840;
          output_converter_slot slots[max_output_slots]{};
          set_up(slots, pic, n, set, code, 1921, output_min_pitch(code, 1920, 1), lines, 0);
          caller_output got(code, slots[0], 1080, 0), want(code, slots[0], 1080, 0);
          const size_t content = 1080 * step;
          // The content has exactly 1080 rows, with one guard before it and three behind. A
          // converter using 4 * 1921 / 2 = 3842 bytes a row for packed output would run past the
          // end.
          ASSERT_EQ(got.bytes.size(), content + 4 * guard);
          run_all_slots(slots, got.target, &pic.planes);
          output_model::write_expected(code, slots[0], pic, want.target);
          ASSERT_EQ(got.bytes, want.bytes);
          const uint8_t* out = got.planes[0];
          if (code >= 3) {
            // YUY2 puts luma in the even bytes, UYVY in the odd ones.
            const int luma_at = code == 3 ? 0 : 1;
            // Two early rows, one near the middle and the last one: an error in the row step adds
            // up and is largest at the end.
            for (int32_t row : {1, 2, 541, 1079}) {
              const uint8_t* r = out + static_cast<size_t>(row) * step;
              EXPECT_EQ(r[luma_at], output_model::sample8(pic.y_at(2 * e + row, 0)))
                  << "row " << row;
              // The last pixel, number 1919, lies at 2 * 1919 = 3838 within its row.
              EXPECT_EQ(r[3838 + luma_at], output_model::sample8(pic.y_at(2 * e + row, 1919)))
                  << "row " << row;
            }
          }
          // Nothing before the first row or after the last one.
          EXPECT_TRUE(std::all_of(got.bytes.begin(), got.bytes.begin() + guard,
                                  [](uint8_t b) { return b == canary; }));
          EXPECT_TRUE(std::all_of(got.bytes.begin() + guard + content, got.bytes.end(),
                                  [](uint8_t b) { return b == canary; }));
        }
}

TEST(OutputConverters, FieldRowsOfSemiPlanar) {
  // H = 26 in a coded height of 32: each output row carries its source row number.
  output_model::picture pic(128, 32, 120, 26);
  // Each sample is 16 times its row number, so the 8-bit output is that row number itself.
  for (int32_t y = 0; y < 32; ++y)
    for (int32_t x = 0; x < 120; ++x) pic.y_at(y, x) = static_cast<int16_t>(y * 16);
  for (int32_t y = 0; y < 16; ++y)
    for (int32_t x = 0; x < 60; ++x)
      pic.cb_at(y, x) = pic.cr_at(y, x) = static_cast<int16_t>(y * 16);
  for (int set : converter_sets()) {
    output_converter_slot slots[max_output_slots]{};
    // Three slots, so the interleaving of rows must also hold across the borders between bands.
    set_up(slots, pic, 3, set, 7, 120, 0, 26, 1);
    std::vector<uint8_t> out(120 * 26 * 3 / 2);
    run_all_slots(slots, out.data(), &pic.planes);
    // The visible source rows 6 to 31 hold one field after the other. Even output rows come from 6
    // to 18 and odd ones from 19 to 31, so row 2 shows 7 and row 25 shows 19 + 12 = 31.
    for (int32_t r = 0; r < 26; ++r)
      EXPECT_EQ(out[r * 120], (r & 1) ? 19 + r / 2 : 6 + r / 2) << "luma row " << r;
    // The 13 chroma rows start after 3 extra ones and split unevenly: seven even rows from 3 to 9
    // and six odd rows from 10 to 15.
    for (int32_t c = 0; c < 13; ++c)
      EXPECT_EQ(out[120 * 26 + c * 120], (c & 1) ? 10 + c / 2 : 3 + c / 2) << "chroma row " << c;
  }
}

}  // namespace
}  // namespace vuk
