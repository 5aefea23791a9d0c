// The output converters in the kernel-check harness: every SIMD member
// against its portable twin, the RGB members against the scalar model. A case
// is a whole picture run through all slots of a set-up; the footprint is the
// visible picture in the caller's layout.
#include <array>
#include <memory>
#include <mutex>

#include "convert/output_converter.h"
#include "tests/convert/output_model.h"
#include "tests/kcheck/kernel_check.h"

namespace {

using namespace vuk;
using namespace vuk::kcheck;

// `code` picks the layout in make_setup, while run_member calls the two function pointers
// directly. Whatever select_output_format installs in the slots therefore plays no part in the
// check.
struct member_pair {
  int32_t code;
  const char* family;
  output_converter_fn portable;  // null: compare with the model
  output_converter_fn simd;
};

// Code 0 has no row here. In the SIMD set it installs the same function as code 1.
const member_pair members[] = {
    {1, "convert_out_rgb24", nullptr, convert_out_rgb24_sse4},
    {2, "convert_out_rgb32", nullptr, convert_out_rgb32_sse4},
    {3, "convert_out_yuy2", convert_out_yuy2_c, convert_out_yuy2_sse4},
    {4, "convert_out_uyvy", convert_out_uyvy_c, convert_out_uyvy_sse4},
    {5, "convert_out_yv12", convert_out_yv12_c, convert_out_yv12_sse4},
    {6, "convert_out_i420", convert_out_i420_c, convert_out_i420_sse4},
    {7, "convert_out_semiplanar8", convert_out_semiplanar8_c, convert_out_semiplanar8_sse4},
    {8, "convert_out_semiplanar16", convert_out_semiplanar16_c, convert_out_semiplanar16_sse4},
    {9, "convert_out_i420p10", convert_out_i420p10_c, convert_out_i420p10_sse4},
    {10, "convert_out_i420p16", convert_out_i420p16_c, convert_out_i420p16_sse4},
    {11, "convert_out_planes8", convert_out_planes8_c, convert_out_planes8_sse4},
    {12, "convert_out_planes10", convert_out_planes10_c, convert_out_planes10_sse4},
};

struct picture_case {
  const char* name;
  // `wc` x `hc` is the coded size and `w` x `h` the visible one; the differences go to
  // init_output_converter as extra columns and rows. `loose` is 0 or 1 and serves as a factor in
  // sums, and `lines_sign` is 1 or -1.
  int32_t wc, hc, w, h, slots, interlaced, loose, lines_sign;
  int random_runs;
  size_t misalign;
};

const picture_case small_cases[] = {
    {"w120h26_3slots_fields", 128, 32, 120, 26, 3, 1, 1, 1, 6, 2},
    {"w122h22_topdown", 128, 32, 122, 22, 1, 0, 1, -1, 6, 2},
    {"w64h48_2slots_fields", 64, 48, 64, 48, 2, 1, 0, 1, 6, 2},
    // Rows shorter than one SIMD step (12 luma, 6 chroma samples).
    {"w12h10_narrow", 16, 16, 12, 10, 1, 0, 1, 1, 6, 2},
};
// For the benchmark mainly: the small cases already cover every path, so the
// check runs it on the extreme patterns only and aligned.
const picture_case hd_case = {"1920x1080", 1920, 1088, 1920, 1080, 1, 0, 0, 1, 0, 0};

// Everything a call needs, fixed at registration.
struct setup {
  int32_t code;
  int32_t w, h, hc;
  // Row steps of the source planes, copied from slot 0 after set-up. run_model needs them because
  // it receives bare plane pointers.
  int64_t luma_pitch, chroma_pitch;
  std::array<output_converter_slot, max_output_slots> slots{};
  // Size in bytes of each output buffer; entries from `planes_out` on stay 0.
  std::array<size_t, 3> out_bytes{};
  // 1 when a single buffer holds the whole picture, 3 for codes 11 and 12.
  int planes_out = 1;
};

// Runs `fn` over the slots one after another, each writing its part of the same target. The
// const_casts are needed because frame_planes holds non-const sample pointers.
void run_member(const setup& s, output_converter_fn fn, const args& a) {
  frame_planes pic{};
  pic.planes[plane_luma][0] = reinterpret_cast<int16_t*>(const_cast<uint8_t*>(a.in[0]));
  pic.planes[plane_cb][0] = reinterpret_cast<int16_t*>(const_cast<uint8_t*>(a.in[1]));
  pic.planes[plane_cr][0] = reinterpret_cast<int16_t*>(const_cast<uint8_t*>(a.in[2]));
  uint8_t* planes[3] = {a.out[0], s.planes_out > 1 ? a.out[1] : nullptr,
                        s.planes_out > 1 ? a.out[2] : nullptr};
  // Three-plane codes take the address of a pointer array, the others the buffer itself. The array
  // is a local, so it is valid only for the calls in the loop below.
  void* target = s.planes_out > 1 ? static_cast<void*>(planes) : a.out[0];
  for (int t = 0; t < s.slots[0].thread_count; ++t) fn(&s.slots[t], target, &pic);
}

// Slot 0 is enough because the model writes the whole picture in one call instead of a band per
// slot. One output buffer is enough as well: only codes 1 and 2 use this reference.
void run_model(const setup& s, const args& a) {
  const output_model::planes_view view{reinterpret_cast<const int16_t*>(a.in[0]),
                                       reinterpret_cast<const int16_t*>(a.in[1]),
                                       reinterpret_cast<const int16_t*>(a.in[2]),
                                       s.luma_pitch,
                                       s.chroma_pitch,
                                       s.hc,
                                       s.w,
                                       s.h};
  output_model::write_expected(s.code, s.slots[0], view, a.out[0]);
}

// The bytes the model writes: those that change from either of two fills.
std::vector<std::vector<bool>> footprint_of(const setup& s) {
  output_model::picture pic(s.slots[0].coded_width, s.hc, s.w, s.h);
  std::vector<std::vector<bool>> mask(s.planes_out);
  std::vector<std::vector<uint8_t>> out[2];
  // A byte the model leaves alone reads 0x00 after the first run and 0xFF after the second. A
  // written byte holds one value in both runs, so it must differ from at least one fill; a written
  // 0x00, for example, shows against 0xFF.
  for (int fill = 0; fill < 2; ++fill) {
    uint8_t* planes[3] = {};
    for (int k = 0; k < s.planes_out; ++k) {
      out[fill].emplace_back(s.out_bytes[k], fill ? 0xFF : 0x00);
      planes[k] = out[fill].back().data();
    }
    output_model::write_expected(s.code, s.slots[0], pic,
                                 s.planes_out > 1 ? static_cast<void*>(planes) : planes[0]);
  }
  for (int k = 0; k < s.planes_out; ++k) {
    mask[k].resize(s.out_bytes[k]);
    for (size_t b = 0; b < s.out_bytes[k]; ++b)
      mask[k][b] = out[0][k][b] != 0x00 || out[1][k][b] != 0xFF;
  }
  return mask;
}

std::shared_ptr<const setup> make_setup(int32_t code, const picture_case& pc) {
  auto s = std::make_shared<setup>();
  s->code = code;
  s->w = pc.w;
  s->h = pc.h;
  s->hc = pc.hc;
  output_converter_slot* slots = s->slots.data();
  // The format is selected before pitches and line counts are set because those setters judge
  // their values by the installed code.
  init_output_converter(slots, pc.wc, pc.hc, pc.wc - pc.w, pc.hc - pc.h, pc.slots, 0);
  select_output_format(slots, code);
  const int32_t extra = code == 12 ? 6 : 7;
  const int32_t pitches[2] = {output_min_pitch(code, pc.w, 0) + pc.loose * extra,
                              output_min_pitch(code, pc.w, 1) + pc.loose * (extra - 1)};
  set_converter_pitches(slots, pitches, 2);
  // With h = 22, loose = 1 and a negative sign the count is -23. RGB output takes its row order
  // from the sign, while the sizes below use the magnitude `l`.
  const int32_t lines = pc.lines_sign * (pc.h + pc.loose);
  set_converter_lines(slots, &lines, 1);
  set_converter_interlaced(slots, pc.interlaced);
  s->luma_pitch = slots[0].luma_pitch;
  s->chroma_pitch = slots[0].chroma_pitch;

  const int64_t p = pitches[0], p1 = pitches[1], l = pc.h + pc.loose, h = pc.h;
  // Codes 8 to 10 count their pitch in samples of two bytes, so their sizes are doubled.
  const int64_t unit = (code == 8 || code == 9 || code == 10) ? 2 : 1;
  if (code <= 2) {
    s->out_bytes[0] = h * p * (code == 2 ? 4 : 3);
  } else if (code <= 4) {
    // Two pixels share four bytes and the pitch is rounded down to even: p = 127 gives 4 * 63 =
    // 252 bytes a row.
    s->out_bytes[0] = h * 4 * (p >> 1);
  } else if (code == 7 || code == 8) {
    // Luma takes all `l` rows, spare ones included; the interleaved chroma behind it has h / 2
    // rows of the full pitch.
    s->out_bytes[0] = (l * p + h / 2 * p) * unit;
  } else if (code <= 10) {
    const int64_t lp = l * p;
    // The second chroma plane starts a quarter of the luma area after the first and ends with its
    // last row. For p = 127, l = 27, h = 26 that is 3429 + 857 + 13 * 63 = 5105 units.
    s->out_bytes[0] = (lp + (lp >> 2) + h / 2 * (p >> 1)) * unit;
  } else {
    s->planes_out = 3;
    s->out_bytes = {static_cast<size_t>(h * p), static_cast<size_t>(h / 2 * p1),
                    static_cast<size_t>(h / 2 * p1)};
  }
  return s;
}

void register_case_of(const member_pair& m, const picture_case& pc) {
  std::shared_ptr<const setup> s = make_setup(m.code, pc);
  kernel_case c;
  c.family = m.family;
  c.name = pc.name;
  const int32_t lp = s->slots[0].luma_pitch, cp = s->slots[0].chroma_pitch;
  // plane_samples counts 16-bit samples; the factor 2 turns them into bytes.
  const size_t chroma = 2 * output_model::plane_samples(pc.hc / 2, cp, pc.w / 2);
  c.inputs = {{2 * output_model::plane_samples(pc.hc, lp, pc.w), i16_domain()},
              {chroma, i16_domain()},
              {chroma, i16_domain()}};
  for (int k = 0; k < s->planes_out; ++k) c.outputs.push_back({s->out_bytes[k], u8_domain()});
  // Tight pitches and line counts make the whole region the footprint;
  // otherwise it is worked out on first use, so that start-up stays cheap.
  if (pc.loose) {
    // A std::once_flag can be neither copied nor moved. Behind a shared_ptr it leaves the closure
    // copyable, and copies share one mask.
    auto mask = std::make_shared<std::pair<std::once_flag, std::vector<std::vector<bool>>>>();
    c.writable = [s, mask](size_t k, size_t b) {
      std::call_once(mask->first, [&] { mask->second = footprint_of(*s); });
      return static_cast<bool>(mask->second[k][b]);
    };
  }
  if (m.portable) {
    c.reference = [s, fn = m.portable](const args& a) { run_member(*s, fn, a); };
  } else {
    c.reference_kind = "model";
    c.reference = [s](const args& a) { run_model(*s, a); };
  }
  c.simd = [s, fn = m.simd](const args& a) { run_member(*s, fn, a); };
  c.misalign = pc.misalign;
  c.random_runs = pc.random_runs;
  for (int k = 0; k < s->planes_out; ++k) c.bench_bytes += s->out_bytes[k];
  register_case(std::move(c));
}

void register_output_converters() {
  for (const member_pair& m : members) {
    for (const picture_case& pc : small_cases) register_case_of(m, pc);
    // Codes 2 and 6 alone also run the large picture, which gives it one RGB and one planar
    // layout.
    if (m.code == 6 || m.code == 2) register_case_of(m, hd_case);
  }
}

}  // namespace

VUK_KCHECK_FAMILY(register_output_converters);
