// The decoder program's output: pattern expansion and its errors, the
// YUV4MPEG2 stream header of every format and input kind, picture sizes and
// the black picture, and the output selection's refusals.
#include "decoder/decoder_output.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../stderr_capture.h"

namespace vuk {
namespace {

using program_test::stderr_capture;

// A rejected pattern never gets as far as the return: the call ends the process with status 1, so
// such patterns belong inside EXPECT_EXIT.
std::string expanded(const std::string& pattern, int32_t w, int32_t h) {
  char out[output_name_room];
  expand_output_pattern(pattern.c_str(), out, sizeof out, w, h);
  return out;
}

TEST(OutputPattern, Expansions) {
  // The length limit applies to the expanded name, not the pattern: 249 letters plus "%w" is 251
  // characters of pattern but 249 + 4 = 253 of name, the longest length accepted here.
  const struct {
    std::string pattern, name;
  } cases[] = {
      {"out.yuv", "out.yuv"},
      {"out_%wx%h.yuv", "out_1920x1080.yuv"},
      {"%w", "1920"},
      {"%h%h", "10801080"},
      {"a%w%hb", "a19201080b"},
      {std::string(253, 'n'), std::string(253, 'n')},
      {std::string(249, 'n') + "%w", std::string(249, 'n') + "1920"},
  };
  for (const auto& c : cases) EXPECT_EQ(expanded(c.pattern, 1920, 1080), c.name) << c.pattern;
  // Sizes are printed as plain signed decimals, with zero and negative values passed through.
  EXPECT_EQ(expanded("%w_%h", -2, 0), "-2_0");
}

TEST(OutputPatternDeathTest, Errors) {
  // One character past the accepted 253 fails wherever it comes from: literals alone (254), the
  // number (250 + 4), or literals after the number (240 + 4 + 10). A doubled percent sign is no
  // escape and is refused as well.
  const struct {
    std::string pattern, message;
  } cases[] = {
      {"out%d.yuv", "^Unrecognized pattern %d\n\n"},
      {"out%", "^Unrecognized pattern %\n\n"},
      {"%%", "^Unrecognized pattern %%\n\n"},
      {std::string(254, 'n'), "^Output filename too long.\n\n"},
      {std::string(250, 'n') + "%w", "^Output filename too long.\n\n"},
      {std::string(240, 'n') + "%w" + std::string(10, 'x'), "^Output filename too long.\n\n"},
  };
  for (const auto& c : cases) {
    // The statement runs in a child process, so its exit does not end the test run; both the
    // status and the start of stderr must match.
    EXPECT_EXIT(expanded(c.pattern, 1920, 1080), ::testing::ExitedWithCode(1), c.message)
        << c.pattern;
  }
}

std::string header_of(const y4m_header_fields& f) {
  char text[y4m_header_room];
  const size_t n = format_y4m_header(f, text);
  // Building the string from the returned length, not from a terminator, puts that length under
  // test too.
  return std::string(text, n);
}

TEST(Y4mHeader, FormatsAndLetters) {
  // The fields are filled by position, ending in the output format code. Codes 5 and 6 put the
  // colour tag right after the magic word, 9 and 10 put theirs last with an XYSCSS copy.
  const struct {
    y4m_header_fields f;
    const char* text;
  } cases[] = {
      {{64, 48, 25, 1, 'p', 1, 1, 6}, "YUV4MPEG2 C420jpeg W64 H48 F25:1 Ip A1:1\n"},
      {{64, 48, 30000, 1001, 't', 0, 0, 5}, "YUV4MPEG2 C420jpeg W64 H48 F30000:1001 It A0:0\n"},
      {{176, 144, 25, 1, 'b', 4, 3, 9},
       "YUV4MPEG2 W176 H144 F25:1 Ib A4:3 C420p10 XYSCSS=420p10\n"},
      {{16384, 16384, 60, 1, 'p', 1, 1, 10},
       "YUV4MPEG2 W16384 H16384 F60:1 Ip A1:1 C420p16 XYSCSS=420p16\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(header_of(c.f), c.text);
}

// The header's values from the run: the input frame rate, or 25:1 with a
// warning; interlacing and aspect from the first sequence header, 1:1 for
// a raw stream without an aspect and 0:0 for an AVI file without one.
TEST(Y4mHeader, ValuesOfTheRun) {
  struct run_case {
    const char* name;
    uint32_t kind, rate, scale, interlaced, lower_first, has_aspect;
    const char* text;
    bool warns;
  };
  // A zero in either rate or scale discards both, so 30 over 0 becomes 25:1. Field order picks the
  // letter only for interlaced content: t for top first, b for bottom first, otherwise p.
  const run_case cases[] = {
      {"raw, rate", decoder_input_raw, 30, 1, 0, 0, 0, "YUV4MPEG2 C420jpeg W64 H48 F30:1 Ip A1:1\n",
       false},
      {"raw, no rate", decoder_input_raw, 0, 0, 0, 0, 0,
       "YUV4MPEG2 C420jpeg W64 H48 F25:1 Ip A1:1\n", true},
      {"raw, scale 0", decoder_input_raw, 30, 0, 0, 0, 0,
       "YUV4MPEG2 C420jpeg W64 H48 F25:1 Ip A1:1\n", true},
      {"raw, aspect, top first", decoder_input_raw, 30, 1, 1, 0, 1,
       "YUV4MPEG2 C420jpeg W64 H48 F30:1 It A16:11\n", false},
      {"AVI, no aspect", decoder_input_avi, 30000, 1001, 0, 0, 0,
       "YUV4MPEG2 C420jpeg W64 H48 F30000:1001 Ip A0:0\n", false},
      {"AVI, interlaced bottom first", decoder_input_avi, 25, 1, 1, 1, 1,
       "YUV4MPEG2 C420jpeg W64 H48 F25:1 Ib A16:11\n", false},
  };
  for (const run_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto st = std::make_unique<decoder_app_state>();
    st->input_kind = c.kind;
    st->settings = {VUK1DEC_OUTPUT_I420, 64, 48, 0, {}, {}, 0, 0};
    // Raw input takes its rate from these avi fields too.
    st->avi.rate = c.rate;
    st->avi.scale = c.scale;
    st->first_header.interlaced = c.interlaced;
    st->first_header.lower_field_first = c.lower_first;
    st->first_header.has_aspect = c.has_aspect;
    st->first_header.aspect_x = c.has_aspect ? 16 : 0;
    st->first_header.aspect_y = c.has_aspect ? 11 : 0;
    // The capture must exist before the next call, which is where the warning is written.
    stderr_capture capture;
    const y4m_header_fields f = y4m_fields_of(*st);
    EXPECT_EQ(capture.text(), c.warns ? "Warning: Frame rate unknown, F25:1 written\n" : "");
    EXPECT_EQ(header_of(f), c.text);
  }
}

TEST(DecodedPicture, SizesAndBlack) {
  for (uint32_t code : {5u, 6u, 9u, 10u}) {
    SCOPED_TRACE(code);
    const decoder_settings s{code, 66, 34, 0, {}, {}, 0, 0};
    const uint64_t samples = 66 * 34;
    // 4:2:0 chroma adds half the luma count: 2244 + 1122 = 3366 bytes, doubled to 6732 for the
    // two-byte formats.
    const uint64_t bytes = (samples + samples / 2) * (code >= 9 ? 2 : 1);
    ASSERT_EQ(decoded_frame_size(s), bytes);
    // 0xEE occurs in no black sample, so unwritten bytes show up inside the picture and
    // overwritten ones in the two guard bytes behind it.
    std::vector<uint8_t> p(bytes + 2, 0xEE);
    fill_black_picture(p.data(), s);
    EXPECT_EQ(p[bytes], 0xEE);  // nothing beyond the picture
    EXPECT_EQ(p[bytes + 1], 0xEE);
    const uint64_t luma = samples * (code >= 9 ? 2 : 1);
    for (uint64_t i = 0; i < luma; ++i) ASSERT_EQ(p[i], 0) << i;
    for (uint64_t i = luma; i < bytes; ++i) {
      // Neutral chroma is mid-range, stored low byte first: 128 in 8 bits, 00 02 = 512 for code 9,
      // 00 80 = 32768 for code 10.
      const uint8_t want = code < 9         ? 128
                           : code == 9      ? (i - luma) % 2 ? 0x02 : 0x00
                           : (i - luma) % 2 ? 0x80
                                            : 0x00;
      ASSERT_EQ(p[i], want) << i;
    }
  }
  // The largest picture's size needs 64 bits in the 16-bit formats.
  const decoder_settings big{10, 16384, 16384, 0, {}, {}, 0, 0};
  // One and a half samples per pixel at two bytes each give the factor 3.
  EXPECT_EQ(decoded_frame_size(big), 16384ull * 16384 * 3);
}

}  // namespace
}  // namespace vuk
