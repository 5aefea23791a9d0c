// Portable planar and semi-planar output members (codes 5-12).
#include "convert/output_converter.h"
#include "convert/output_rows.h"
#include "convert/output_samples.h"

namespace vuk {

namespace {

// Entry i holds i - 256 clamped to a byte: entries 0 to 256 are 0, 257 to 510 rise by one each,
// and 511 to 767 are 255. Sample 1000 gives (1000 + 8) >> 4 = 63, index 319, byte 63; sample 4095
// gives 256, index 512, byte 255.
constexpr std::array<uint8_t, 768> make_clamp8_table() {
  std::array<uint8_t, 768> t{};
  for (int i = 0; i < 768; ++i) {
    const int v = i - 256;
    t[i] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
  }
  return t;
}

struct rows8_c {
  static void row(uint8_t* d, const int16_t* s, int32_t n) {
    int32_t i = 0;
    for (; i + 8 <= n; i += 8)
      for (int j = 0; j < 8; ++j) d[i + j] = output_sample8(s[i + j]);
    // Finishes lengths that are no multiple of eight: with n = 20 the block loop stops at i = 16
    // and this one writes the last four.
    for (; i < n; ++i) d[i] = output_sample8(s[i]);
  }
  // n counts pairs, not bytes, so 2n bytes are written.
  static void pair(uint8_t* d, const int16_t* cb, const int16_t* cr, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      d[2 * i] = output_sample8(cb[i]);
      d[2 * i + 1] = output_sample8(cr[i]);
    }
  }
};

// Word formats: `Rule` turns a sample into the stored word.
template <uint16_t (*Rule)(int16_t)>
struct rows16_c {
  static void row(uint8_t* d, const int16_t* s, int32_t n) {
    // d counts bytes, hence the step of 2 per sample. With sample 1000 the stored word is 250
    // under output_sample10 and 16000 under output_sample16.
    for (int32_t i = 0; i < n; ++i) output_store_le16(d + 2 * i, Rule(s[i]));
  }
  static void pair(uint8_t* d, const int16_t* cb, const int16_t* cr, int32_t n) {
    for (int32_t i = 0; i < n; ++i) {
      // Each pair takes four bytes, the Cb word first and the Cr word two bytes after it.
      output_store_le16(d + 4 * i, Rule(cb[i]));
      output_store_le16(d + 4 * i + 2, Rule(cr[i]));
    }
  }
};

using rows10_c = rows16_c<output_sample10>;
using rows16w_c = rows16_c<output_sample16>;

}  // namespace

// Declared extern in output_samples.h, so this definition has external linkage.
const std::array<uint8_t, 768> output_clamp8_table = make_clamp8_table();

// Uses the same kernels as code 6. Only the code handed to the walk differs, so plane placement
// has to come from the plan, never from rows8_c.
void convert_out_yv12_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_c>(s, o, p, 5);
}
void convert_out_i420_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_c>(s, o, p, 6);
}
void convert_out_semiplanar8_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_c>(s, o, p, 7);
}
void convert_out_semiplanar16_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows16w_c>(s, o, p, 8);
}
void convert_out_i420p10_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows10_c>(s, o, p, 9);
}
void convert_out_i420p16_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows16w_c>(s, o, p, 10);
}
// o goes through untouched as a pointer to three plane pointers; the kernels see only the row
// addresses that the plan yields.
void convert_out_planes8_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows8_c>(s, o, p, 11);
}
void convert_out_planes10_c(const output_converter_slot* s, void* o, const frame_planes* p) {
  walk_planar_rows<rows10_c>(s, o, p, 12);
}

}  // namespace vuk
