// The YUV4MPEG2 reader: the header table, frame headers and data, every
// chroma conversion against a plain model and worked filter outputs, and a
// mutation driver over damaged streams.
#include "encoder/y4m_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "../stderr_capture.h"
#include "y4m_fuzz_body.h"

namespace vuk {
namespace {

using program_test::stderr_capture;

// A stream in a temporary file, positioned after the magic's 10 bytes, which
// are handed over as the input probe does.
struct stream_file {
  std::FILE* file;
  // open() hands the reader its first bytes from this copy, because the file position is already
  // past them.
  std::string bytes;
  explicit stream_file(const std::string& content) : file(std::tmpfile()), bytes(content) {
    std::fwrite(content.data(), 1, content.size(), file);
    // C requires a flush or a repositioning between writing a stream and reading it, and the
    // rewind provides that too.
    std::rewind(file);
    // Content shorter than the magic leaves the file at its end: "YUV4MPEG" and a newline are 9
    // bytes, so all 9 are handed over and none are left to read.
    std::fseek(file, static_cast<long>(std::min(content.size(), y4m_magic_bytes)), SEEK_SET);
  }
  // A file from tmpfile is removed when it is closed, so nothing needs deleting.
  ~stream_file() { std::fclose(file); }
  // The caller keeps ownership of the file: y4m_input_open and later fetches read from it, and it
  // must outlive them.
  int open(y4m_reader& r) const {
    return y4m_input_open(r, file, reinterpret_cast<const uint8_t*>(bytes.data()),
                          std::min(bytes.size(), y4m_magic_bytes));
  }
};

const std::string header_error = "Error parsing YUV4MPEG2 header.\n";
const std::string unknown_interlace =
    "Warning: Input video interlacing format unknown; assuming progressive scan.\n";

// What an accepted header must leave in the reader. The last three are byte counts: read straight
// into the picture, read into the auxiliary buffer for conversion, and the size of that buffer.
// interlace is 0 for progressive, 1 for It and 2 for Ib.
struct header_fields {
  int32_t w, h, fps_num, fps_den, aspect_num, aspect_den;
  uint8_t interlace;
  int32_t bit_depth;
  const char* chroma;
  int64_t dst_read, aux_read, aux_buf;
};

struct header_case {
  std::string line;  // without the newline, which the case adds unless `cut`
  int result;
  std::string err;
  header_fields want;
  bool cut;  // the file ends inside the line
};

// An accepted line may still carry expected text in err, since a warning such as the unknown
// interlacing one does not stop the open.
header_case accepted(const std::string& line, const std::string& err, const header_fields& want) {
  return {line, 0, err, want, false};
}
// The expected fields stay zero because the test moves on to the next case before it would compare
// them.
header_case refused(const std::string& line, const std::string& err, bool cut = false) {
  return {line, -1, err, header_fields{}, cut};
}

// Opens each header line as a stream of its own and checks the message, the result and, when
// accepted, the reader's fields and the placement of its buffer.
TEST(Y4mInput, Headers) {
  const std::string base = "YUV4MPEG2 W352 H288 F30000:1001 Ip";
  const int64_t cif = 352 * 288 + 2 * 176 * 144;  // 152064
  // X and 62 more characters make the longest token that is accepted, 63; the table adds one more
  // y to get the refusal at 64.
  const std::string x63 = "X" + std::string(62, 'y');
  // A line of exactly 254 characters, and one of 255.
  std::string filler = base;
  while (filler.size() < 254 - 12) filler += " Xfiller";
  // The last token takes up what is left. base has 34 characters and 26 fillers of 8 bring it to
  // 242, so a space, an X and 10 letters end at 254, with the token itself far below the
  // 63-character limit.
  filler += " X" + std::string(254 - filler.size() - 2, 'z');
  // Samples deeper than 8 bits take two bytes, hence 2 * cif for 420p10. 420mpeg2 needs its chroma
  // filtered, so 101376 luma bytes go straight to the picture and the other 50688 to the auxiliary
  // buffer. Odd sizes round chroma up: W1 H16384 has two planes of 1x8192, which add 16384 bytes
  // to the luma's 16384.
  const header_case cases[] = {
      accepted(base + " A1:1", "", {352, 288, 30000, 1001, 1, 1, 0, 8, "420", cif, 0, 0}),
      accepted(base + " C420p10", "",
               {352, 288, 30000, 1001, 0, 0, 0, 10, "420p10", 2 * cif, 0, 0}),
      accepted(base + " C420p16le", "",
               {352, 288, 30000, 1001, 0, 0, 0, 16, "420p16le", 2 * cif, 0, 0}),
      accepted(base + " C420jpeg XYSCSS=420JPEG XCOLORRANGE=LIMITED", "",
               {352, 288, 30000, 1001, 0, 0, 0, 8, "420jpeg", cif, 0, 0}),
      refused("YUV4MPEG2 W352 H288 Ip", header_error),
      refused("YUV4MPEG2 H288 F25:1 Ip", header_error),
      refused("YUV4MPEG2 W352 F25:1 Ip", header_error),
      refused(base + " Im", "Mixed interlaced mode not supported. \n"),
      accepted("YUV4MPEG2 W352 H288 F25:1", unknown_interlace,
               {352, 288, 25, 1, 0, 0, 0, 8, "420", cif, 0, 0}),
      accepted("YUV4MPEG2 W352 H288 F25:1 I?", unknown_interlace,
               {352, 288, 25, 1, 0, 0, 0, 8, "420", cif, 0, 0}),
      accepted("YUV4MPEG2 W352 H288 F25:1 It", "", {352, 288, 25, 1, 0, 0, 1, 8, "420", cif, 0, 0}),
      accepted("YUV4MPEG2 W352 H288 F25:1 Ib", "", {352, 288, 25, 1, 0, 0, 2, 8, "420", cif, 0, 0}),
      accepted("YUV4MPEG2 W352 H288 F25:1 Iz", "", {352, 288, 25, 1, 0, 0, 0, 8, "420", cif, 0, 0}),
      accepted("YUV4MPEG2 W352 H288 F25:1 I", "", {352, 288, 25, 1, 0, 0, 0, 8, "420", cif, 0, 0}),
      // The C token: 16 characters at most, tag included.
      refused(base + " C" + std::string(16, 'c'), header_error),
      refused(base + " C" + std::string(15, 'c'),
              "Unknown chroma sampling type: " + std::string(15, 'c') + "\n"),
      refused(base + " C420foo", "Unknown chroma sampling type: 420foo\n"),
      accepted(base + " C420mpeg2 XA=1", "",
               {352, 288, 30000, 1001, 0, 0, 0, 8, "420mpeg2", 352 * 288, cif - 352 * 288,
                cif - 352 * 288}),
      // The X token: 63 characters at most.
      refused(base + " " + x63 + "y", header_error),
      accepted(base + " " + x63, "", {352, 288, 30000, 1001, 0, 0, 0, 8, "420", cif, 0, 0}),
      // Sizes: 1..16384 each, numbers that fit 32 bits.
      refused("YUV4MPEG2 W0 H288 F25:1 Ip", "YUV4MPEG2 picture size 0x288 is outside 1..16384.\n"),
      refused("YUV4MPEG2 W-2 H288 F25:1 Ip",
              "YUV4MPEG2 picture size -2x288 is outside 1..16384.\n"),
      refused("YUV4MPEG2 W16385 H2 F25:1 Ip",
              "YUV4MPEG2 picture size 16385x2 is outside 1..16384.\n"),
      refused("YUV4MPEG2 W2 H16385 F25:1 Ip",
              "YUV4MPEG2 picture size 2x16385 is outside 1..16384.\n"),
      refused("YUV4MPEG2 W99999999999 H2 F25:1 Ip", header_error),
      refused("YUV4MPEG2 W2147483648 H2 F25:1 Ip", header_error),
      accepted("YUV4MPEG2 W16384 H2 F25:1 Ip", "",
               {16384, 2, 25, 1, 0, 0, 0, 8, "420", 16384 * 2 + 16384, 0, 0}),
      accepted("YUV4MPEG2 W1 H16384 F25:1 Ip", "",
               {1, 16384, 25, 1, 0, 0, 0, 8, "420", 16384 + 16384, 0, 0}),
      accepted("YUV4MPEG2 W+6 H4abc F25:1x Ip", "",
               {6, 4, 25, 1, 0, 0, 0, 8, "420", 24 + 12, 0, 0}),
      refused("YUV4MPEG2 Wx H4 F25:1 Ip", header_error),
      refused("YUV4MPEG2 W6 H4 F25 Ip", header_error),
      refused("YUV4MPEG2 W6 H4 F25: Ip", header_error),
      refused("YUV4MPEG2 W6 H4 F25:2147483648 Ip", header_error),
      // The frame rate is the program's to judge; the reader keeps it.
      accepted("YUV4MPEG2 W6 H4 F0:1 Ip", "", {6, 4, 0, 1, 0, 0, 0, 8, "420", 36, 0, 0}),
      accepted("YUV4MPEG2 W6 H4 F-25:1 Ip", "", {6, 4, -25, 1, 0, 0, 0, 8, "420", 36, 0, 0}),
      // Aspect: a zero term means none; a negative term is refused.
      accepted(base + " A0:0", "", {352, 288, 30000, 1001, 0, 0, 0, 8, "420", cif, 0, 0}),
      accepted(base + " A0:5", "", {352, 288, 30000, 1001, 0, 0, 0, 8, "420", cif, 0, 0}),
      accepted(base + " A16:11", "", {352, 288, 30000, 1001, 16, 11, 0, 8, "420", cif, 0, 0}),
      accepted(base + " A1000:1", "", {352, 288, 30000, 1001, 1000, 1, 0, 8, "420", cif, 0, 0}),
      refused(base + " A-1:1", header_error),
      refused(base + " A1:-1", header_error),
      refused(base + " A1", header_error),
      // The line: 255 characters without a newline fail; a cut line fails quietly.
      accepted(filler, "", {352, 288, 30000, 1001, 0, 0, 0, 8, "420", cif, 0, 0}),
      refused(filler + "z", "Error parsing header; not a YUV2MPEG2 file?\n"),
      refused(base, "", true),
      refused("YUV4MPEX2 W6 H4 F25:1", "Incomplete magic for YUV4MPEG file.\n"),
      refused("YUV4MPEG", "Incorrect YUV input file version; YUV4MPEG2 required.\n" + header_error),
      accepted("YUV4MPEG3 W6 H4 F25:1 Ip",
               "Incorrect YUV input file version; YUV4MPEG2 required.\n",
               {6, 4, 25, 1, 0, 0, 0, 8, "420", 36, 0, 0}),
  };
  // The two cases at the line limit mean something only if filler has exactly this length, so a
  // change to base that breaks the arithmetic stops the test here.
  ASSERT_EQ(filler.size(), 254u);
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.line);
    stream_file f(c.line + (c.cut ? "" : "\n"));
    y4m_reader r{};
    // The capture has to start before the open, which is where the messages are written.
    stderr_capture capture;
    const int result = f.open(r);
    // The message is checked ahead of the ASSERT on the result, so a wrong result still gets its
    // text reported before the test ends.
    EXPECT_EQ(capture.text(), c.err);
    ASSERT_EQ(result, c.result);
    if (result != 0) {
      // A refused open must leave no buffers behind, because this path goes on to the next case
      // without calling y4m_input_close.
      EXPECT_EQ(r.dst_alloc, nullptr);
      EXPECT_EQ(r.aux, nullptr);
      continue;
    }
    const header_fields& want = c.want;
    EXPECT_EQ(r.width, want.w);
    EXPECT_EQ(r.height, want.h);
    EXPECT_EQ(r.fps_num, want.fps_num);
    EXPECT_EQ(r.fps_den, want.fps_den);
    EXPECT_EQ(r.aspect_num, want.aspect_num);
    EXPECT_EQ(r.aspect_den, want.aspect_den);
    EXPECT_EQ(r.interlace, want.interlace);
    EXPECT_EQ(r.bit_depth, want.bit_depth);
    EXPECT_STREQ(r.chroma_type, want.chroma);
    EXPECT_EQ(r.dst_read_size, want.dst_read);
    EXPECT_EQ(r.aux_read_size, want.aux_read);
    EXPECT_EQ(r.aux_buf_size, want.aux_buf);
    // These describe the picture handed out, not the source, and are 2 for all types here because
    // chroma is delivered as 4:2:0.
    EXPECT_EQ(r.dst_dec_h, 2);
    EXPECT_EQ(r.dst_dec_v, 2);
    // dst is an aligned address inside the allocation that starts at dst_alloc, so the two may
    // differ.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r.dst) % 64, 0u);
    EXPECT_GE(r.dst, r.dst_alloc);
    // dst_buf_size cancels out on both sides, which leaves the rule that dst starts at most 256
    // bytes after dst_alloc.
    EXPECT_LE(r.dst + r.dst_buf_size, r.dst_alloc + r.dst_buf_size + 256);
    y4m_input_close(r);
    EXPECT_EQ(r.dst, nullptr);
  }
}

// Sizes of every chroma type for a 5x3 picture: dw, dh = 3, 2.
TEST(Y4mInput, ChromaTypeSizes) {
  struct size_case {
    const char* type;
    int32_t depth, dec_h, dec_v;
    int64_t dst_buf, dst_read, aux_read, aux_buf;
  };
  // The picture is 15 luma bytes and two 3x2 chroma planes, 27 in all, or 54 with two bytes per
  // sample. For 411 the source planes are (5 + 3) / 4 = 2 wide and 3 high, so 12 bytes are read,
  // and the buffer holds 9 more, the size of one 3x3 plane. 444alpha reads three full planes, 45
  // bytes; mono reads none and has both decimations at 0.
  const size_case cases[] = {
      {"420p16", 16, 2, 2, 54, 54, 0, 0},    {"420p10le", 10, 2, 2, 54, 54, 0, 0},
      {"420", 8, 2, 2, 27, 27, 0, 0},        {"420jpeg", 8, 2, 2, 27, 27, 0, 0},
      {"420mpeg2", 8, 2, 2, 27, 15, 12, 12}, {"420paldv", 8, 2, 2, 27, 15, 12, 18},
      {"422jpeg", 8, 2, 1, 27, 15, 18, 18},  {"422", 8, 2, 1, 27, 15, 18, 27},
      {"411", 8, 4, 1, 27, 15, 12, 21},      {"444", 8, 1, 1, 27, 15, 30, 39},
      {"444alpha", 8, 1, 1, 27, 15, 45, 45}, {"mono", 8, 0, 0, 27, 15, 0, 0},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.type);
    stream_file f(std::string("YUV4MPEG2 W5 H3 F25:1 Ip C") + c.type + "\n");
    y4m_reader r{};
    ASSERT_EQ(f.open(r), 0);
    EXPECT_EQ(r.bit_depth, c.depth);
    EXPECT_EQ(r.src_dec_h, c.dec_h);
    EXPECT_EQ(r.src_dec_v, c.dec_v);
    EXPECT_EQ(r.dst_buf_size, c.dst_buf);
    EXPECT_EQ(r.dst_read_size, c.dst_read);
    EXPECT_EQ(r.aux_read_size, c.aux_read);
    EXPECT_EQ(r.aux_buf_size, c.aux_buf);
    y4m_input_close(r);
  }
}

TEST(Y4mInput, FrameHeaders) {
  const std::string header = "YUV4MPEG2 W4 H2 F25:1 Ip\n";
  const std::string picture(12, 'p');  // 4x2 luma and two 2x1 chroma planes
  // results lists what successive fetches on one reader return: 1 for a picture, 0 for the end of
  // the stream, -1 for an error. err is the text of all those fetches together.
  struct frame_case {
    std::string frames;
    std::vector<int> results;
    std::string err;
  };
  // After "FRAME " a header may hold 78 more characters and its newline; with 79 it is refused. A
  // stream that ends at a frame boundary, or within the next 6 bytes, ends normally, while one
  // that ends later, inside a header or a picture, is an error.
  const frame_case cases[] = {
      {"FRAME\n" + picture + "FRAME\n" + picture, {1, 1, 0}, ""},
      {"FRAME Ixyz\n" + picture, {1, 0}, ""},
      {"FRAME " + std::string(78, 'a') + "\n" + picture, {1, 0}, ""},
      {"FRAME " + std::string(79, 'a') + "\n" + picture, {-1}, "Error parsing Y4M frame header\n"},
      {"FRAMX\n" + picture, {-1}, "Loss of framing in Y4M input data\n"},
      {"FRAME\n" + picture.substr(1), {-1}, "Error reading Y4M frame data.\n"},
      {"FRAME " + std::string(10, 'a'), {-1}, "Error reading Y4M frame data.\n"},
      {"", {0}, ""},
      {"FRAME", {0}, ""},  // fewer than 6 bytes: the end
      {"FRAME\n" + picture + "FRA", {1, 0}, ""},
  };
  for (const frame_case& c : cases) {
    SCOPED_TRACE(c.frames.substr(0, 12));
    stream_file f(header + c.frames);
    y4m_reader r{};
    ASSERT_EQ(f.open(r), 0);
    stderr_capture capture;
    // The fetches share one reader and one file position, so a header or picture read to the wrong
    // length shows in the fetch after it.
    for (int want : c.results) {
      EXPECT_EQ(y4m_input_fetch_frame(r, f.file), want);
      if (want == 1) {
        EXPECT_EQ(std::string(reinterpret_cast<char*>(r.dst), 12), picture);
      }
    }
    EXPECT_EQ(capture.text(), c.err);
    y4m_input_close(r);
  }
  // A zeroed reader that was never opened has no buffer to read into, and a fetch must answer -1
  // rather than use it.
  y4m_reader closed{};
  stream_file f(header + "FRAME\n" + picture);
  EXPECT_EQ(y4m_input_fetch_frame(closed, f.file), -1);
}

// Worked outputs of the two shared filters, edges and clamping included.
TEST(Y4mInput, FilterExamples) {
  // Filtering rows keeps the size of the plane, while decimating columns leaves (h + 1) / 2 rows,
  // so out is shorter than in for all of those cases but the 1x1 one.
  struct filter_case {
    bool rows;  // filter_chroma_rows_6tap, else decimate_chroma_columns_6tap
    int32_t w, h;
    std::vector<uint8_t> in, out;
  };
  // Both sets of taps add up to 128, so flat areas keep their value, as the column of 50s shows.
  // The impulse of 128 makes each output equal to one tap, with the negative taps clamped to 0. In
  // the five-row case, row 2 gives (78 x 100 + 64) >> 7 = 61 and row 4 gives (3 x 100 + 64) >> 7 =
  // 2.
  const filter_case cases[] = {
      // 4 -17 114 35 -9 1 around an impulse of 128.
      {true, 6, 1, {0, 0, 0, 128, 0, 0}, {1, 0, 35, 114, 0, 4}},
      // The left edge repeats: (4 - 17 + 114) x 200 at x = 0.
      {true, 6, 1, {200, 0, 0, 0, 0, 0}, {158, 0, 6, 0, 0, 0}},
      // 149 x 255 saturates.
      {true, 6, 1, {0, 0, 255, 255, 0, 0}, {0, 52, 255, 193, 0, 8}},
      {true, 1, 2, {9, 77}, {9, 77}},
      // 3 -17 78 78 -17 3 at every even row; the bottom edge repeats.
      {false, 1, 5, {0, 0, 100, 0, 0}, {0, 61, 2}},
      {false, 2, 4, {10, 50, 10, 50, 90, 50, 90, 50}, {1, 50, 99, 50}},
      {false, 1, 1, {33}, {33}},
  };
  for (const filter_case& c : cases) {
    // Eight marker bytes follow the expected output, so a filter that writes past its last sample
    // changes them and fails the check below.
    std::vector<uint8_t> out(c.out.size() + 8, 0xEE);
    if (c.rows) {
      filter_chroma_rows_6tap(out.data(), c.in.data(), c.w, c.h);
    } else {
      decimate_chroma_columns_6tap(out.data(), c.in.data(), c.w, c.h);
    }
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + c.out.size()), c.out);
    EXPECT_TRUE(
        std::all_of(out.begin() + c.out.size(), out.end(), [](uint8_t v) { return v == 0xEE; }));
  }
}

// A plain model of the conversions: every tap reads through a clamped index.
struct plane {
  int64_t w, h;
  std::vector<uint8_t> s;
  // Clamping both coordinates repeats the edge samples outward without end, so a filter may ask
  // for any position, even in a 1x1 plane. The plane must not be empty.
  uint8_t at(int64_t x, int64_t y) const {
    return s[std::clamp<int64_t>(y, 0, h - 1) * w + std::clamp<int64_t>(x, 0, w - 1)];
  }
};

// Adding 64 and shifting by 7 divides by 128 with rounding. The shift comes before the clamp, so a
// negative sum ends at 0 and one such as 149 x 255 = 37995, which shifts to 297, ends at 255.
uint8_t clamp_tap_sum(int sum) { return static_cast<uint8_t>(std::clamp((sum + 64) >> 7, 0, 255)); }

// out(x, y) from the source at (x * sx + (horizontal ? first + j : 0), ...).
plane model_filter(const plane& p, bool horizontal, int64_t out_w, int64_t out_h, int step,
                   int first, std::vector<int> taps) {
  // The result goes into a plane of its own, so the taps keep reading unfiltered samples;
  // filtering in place would feed earlier outputs into later sums.
  plane o{out_w, out_h, std::vector<uint8_t>(static_cast<size_t>(out_w * out_h))};
  for (int64_t y = 0; y < out_h; ++y) {
    for (int64_t x = 0; x < out_w; ++x) {
      int sum = 0;
      for (size_t j = 0; j < taps.size(); ++j) {
        const int64_t d = first + static_cast<int64_t>(j);
        // Only the filtered direction is stepped and offset; the other coordinate is taken as it
        // is, so each call filters along one axis.
        sum += taps[j] * (horizontal ? p.at(x * step + d, y) : p.at(x, y * step + d));
      }
      o.s[static_cast<size_t>(y * out_w + x)] = clamp_tap_sum(sum);
    }
  }
  return o;
}

// The size stays the same and the largest tap, 114, falls on the sample itself, with 35 on its
// right neighbour: a shift by a fraction of a sample.
plane model_rows(const plane& p) {
  return model_filter(p, true, p.w, p.h, 1, -2, {4, -17, 114, 35, -9, 1});
}
// Output row y reads source rows 2y - 2 to 2y + 3, with equal weights on rows 2y and 2y + 1, so
// the result lies midway between that pair. An odd last row pairs with its own repeat.
plane model_halve_v(const plane& p) {
  return model_filter(p, false, p.w, (p.h + 1) / 2, 2, -2, {3, -17, 78, 78, -17, 3});
}

// The expected 4:2:0 plane of a source chroma plane of each type.
plane model_chroma(const std::string& type, const plane& src, int64_t w, int plane_index) {
  // Only the 411 and 444 conversions change the width and need this; the planes of the other types
  // already arrive (w + 1) / 2 wide.
  const int64_t dw = (w + 1) / 2;
  if (type == "420mpeg2") return model_rows(src);
  if (type == "420paldv") {
    const plane t = model_rows(src);
    // The two chroma planes are shifted vertically in opposite directions. The taps are mirror
    // images, both with 114 on the row itself, but plane 0 gives 35 to the row above and plane 1
    // gives it to the row below.
    return plane_index == 0 ? model_filter(t, false, t.w, t.h, 1, -3, {1, -9, 35, 114, -17, 4})
                            : model_filter(t, false, t.w, t.h, 1, -2, {4, -17, 114, 35, -9, 1});
  }
  if (type == "422jpeg") return model_halve_v(src);
  // The order of the passes matters: each one rounds and clamps, so filtering columns before rows
  // could give slightly different bytes.
  if (type == "422") return model_halve_v(model_rows(src));
  if (type == "411") {
    // 411 has a quarter of the luma width, so its rows are first widened to dw at full height and
    // then halved vertically.
    plane t{dw, src.h, std::vector<uint8_t>(static_cast<size_t>(dw * src.h))};
    for (int64_t y = 0; y < src.h; ++y) {
      for (int64_t x = 0; x < dw; ++x) {
        const int64_t sx = x / 2;
        // Each source sample yields two outputs with different weights, both sets adding up to
        // 128. For x = 3, sx is 1 and the odd set applies: 50 parts of sample 1 and 86 of sample
        // 2, less 3 of sample 0 and 5 of sample 3. Positions past the last sample repeat it.
        const int sum = x % 2 == 0 ? src.at(sx - 1, y) + 110 * src.at(sx, y) +
                                         18 * src.at(sx + 1, y) - src.at(sx + 2, y)
                                   : -3 * src.at(sx - 1, y) + 50 * src.at(sx, y) +
                                         86 * src.at(sx + 1, y) - 5 * src.at(sx + 2, y);
        t.s[static_cast<size_t>(y * dw + x)] = clamp_tap_sum(sum);
      }
    }
    return model_halve_v(t);
  }
  // 444 and 444alpha.
  return model_halve_v(model_filter(src, true, dw, src.h, 2, -2, {3, -17, 78, 78, -17, 3}));
}

// For each type and size, opens a bare header to learn the source layout, builds a stream of two
// random frames in that layout, and compares the reader's pictures with the model's.
TEST(Y4mInput, ChromaConversions) {
  const char* types[] = {"420mpeg2", "420paldv", "422jpeg",  "422",
                         "411",      "444",      "444alpha", "mono"};
  // Several of these are smaller than the six taps, so the filters meet both edges at once, and
  // the odd sizes exercise the rounding up of chroma planes.
  const int sizes[][2] = {{1, 1}, {2, 2}, {5, 3}, {7, 5}, {9, 7}, {16, 6}, {13, 11}};
  // The fixed seed gives the same noise on each run, so a failure can be repeated.
  std::mt19937 rng(53);
  for (const char* type : types) {
    for (const auto& size : sizes) {
      const int64_t w = size[0], h = size[1];
      SCOPED_TRACE(std::string(type) + " " + std::to_string(w) + "x" + std::to_string(h));
      stream_file probe(std::string("YUV4MPEG2 W") + std::to_string(w) + " H" + std::to_string(h) +
                        " F25:1 Ip C" + type + "\n");
      y4m_reader shape{};
      ASSERT_EQ(probe.open(shape), 0);
      // The division rounds up, so 5 luma columns at a decimation of 4 give 2 chroma columns. Mono
      // reports a decimation of 0, which must not become a divisor.
      const int64_t cw = shape.src_dec_h ? (w + shape.src_dec_h - 1) / shape.src_dec_h : 0;
      const int64_t ch = shape.src_dec_v ? (h + shape.src_dec_v - 1) / shape.src_dec_v : 0;
      // Comes to 2 for most types, to 3 for 444alpha, whose alpha plane is read too, and to 0 for
      // mono, where the lower bound of 1 avoids dividing by zero.
      const int64_t planes = shape.aux_read_size / std::max<int64_t>(cw * ch, 1);
      y4m_input_close(shape);

      // Two frames of noise with the occasional extreme, so the clamps act.
      std::string stream = probe.bytes;
      std::vector<std::vector<uint8_t>> frames;
      // A second frame shows that buffers used to convert the first one leave nothing behind in
      // the next.
      for (int f = 0; f < 2; ++f) {
        std::vector<uint8_t> data(static_cast<size_t>(w * h + planes * cw * ch));
        for (uint8_t& v : data) {
          const uint32_t r = rng();
          // About one sample in five is 0 or 255, chosen by bit 8, and the others take the second
          // byte of the random number.
          v = r % 5 == 0 ? (r & 256 ? 255 : 0) : static_cast<uint8_t>(r >> 8);
        }
        stream += "FRAME\n" + std::string(data.begin(), data.end());
        frames.push_back(std::move(data));
      }
      stream_file f(stream);
      y4m_reader r{};
      ASSERT_EQ(f.open(r), 0);
      const int64_t dw = (w + 1) / 2, dh = (h + 1) / 2;
      for (const std::vector<uint8_t>& data : frames) {
        ASSERT_EQ(y4m_input_fetch_frame(r, f.file), 1);
        // Luma must pass through unchanged for all types; only chroma is converted.
        EXPECT_TRUE(std::equal(data.begin(), data.begin() + w * h, r.dst));
        for (int i = 0; i < 2; ++i) {
          // The two output planes follow the luma directly, without padding between rows or
          // planes.
          const uint8_t* got = r.dst + w * h + i * dw * dh;
          // 128 is the neutral chroma value, and it is what a mono stream must produce in both
          // planes.
          std::vector<uint8_t> want(static_cast<size_t>(dw * dh), 128);
          if (std::string(type) != "mono") {
            // Plane i is cut from the frame right after the luma. The loop stops at two planes, so
            // the alpha of 444alpha is read from the stream but never compared.
            plane src{cw, ch,
                      std::vector<uint8_t>(data.begin() + w * h + i * cw * ch,
                                           data.begin() + w * h + (i + 1) * cw * ch)};
            want = model_chroma(type, src, w, i).s;
          }
          // The comparison below runs for want.size() bytes through the reader's buffer, so a
          // model plane of the wrong size must stop the test first.
          ASSERT_EQ(want.size(), static_cast<size_t>(dw * dh));
          EXPECT_TRUE(std::equal(want.begin(), want.end(), got)) << "plane " << i;
        }
      }
      // A clean end here shows that the fetches consumed the frames exactly, the alpha plane
      // included.
      EXPECT_EQ(y4m_input_fetch_frame(r, f.file), 0);
      y4m_input_close(r);
    }
  }
}

// 10- and 16-bit pictures are read into place, samples as they stand.
TEST(Y4mInput, WideSamples) {
  for (const char* type : {"420p10", "420p16"}) {
    std::string data;
    // 24 luma and 12 chroma samples at two bytes each make 72 bytes. Steps of 7 give 72 different
    // values even after wrapping at 256, so swapped or shifted bytes cannot go unnoticed.
    for (int i = 0; i < 2 * (6 * 4 + 2 * 3 * 2); ++i) data += static_cast<char>(i * 7);
    stream_file f(std::string("YUV4MPEG2 W6 H4 F25:1 Ip C") + type + "\nFRAME\n" + data);
    y4m_reader r{};
    ASSERT_EQ(f.open(r), 0);
    ASSERT_EQ(y4m_input_fetch_frame(r, f.file), 1);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(r.dst), data.size()), data);
    y4m_input_close(r);
  }
}

// Mutations of valid streams: the reader must end every run with a result
// and never touch memory outside its buffers (the sanitizer build checks).
TEST(Y4mInput, MutatedStreams) {
  // One seed per chroma type, so that the mutations start from streams that reach each of the
  // conversions.
  std::vector<std::string> seeds;
  const char* types[] = {"420", "420p10", "420mpeg2", "420paldv", "422jpeg",
                         "422", "411",    "444",      "444alpha", "mono"};
  std::mt19937 rng(5353);
  for (const char* type : types) {
    // The header carries interlacing, aspect and X tokens as well, which gives the edits more of
    // the parser to hit.
    const std::string head = std::string("YUV4MPEG2 W5 H3 F25:1 It A16:11 C") + type + " XYZ=1\n";
    std::string s = head;
    for (int f = 0; f < 3; ++f) {
      s += f == 1 ? "FRAME Ip XA=1\n" : "FRAME\n";
      for (int i = 0; i < 5 * 3 * 4 * 2; ++i) s += static_cast<char>(rng());
    }
    seeds.push_back(s);
  }
  // Pieces that matter to the parser: tags, separators, a second magic, and numbers at or beyond
  // its limits, such as 16384, the largest size accepted, and 99999999999, which does not fit 32
  // bits.
  const std::string fragments[] = {"W",     "H",    "F",      "A",          "C",
                                   "I",     "X",    " ",      "\n",         ":",
                                   "FRAME", "-",    "0",      "16384",      "99999999999",
                                   "444",   "mono", "420p16", "2147483647", "YUV4MPEG2 "};
  // The reader's messages are expected; keep them out of the test log.
  std::fflush(stderr);
  // The redirection is made on the descriptor, so it catches whatever the reader writes to stderr.
  // The old target is kept in saved, to be put back after the loop.
  const int saved = dup(2);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  dup2(null_fd, 2);
  uint64_t checksum = 0;
  for (int iteration = 0; iteration < 20000; ++iteration) {
    std::string s = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 4);
    // An edit may empty the string, and the loop has to stop then, since the next position is a
    // remainder by s.size().
    for (int e = 0; e < edits && !s.empty(); ++e) {
      const size_t at = rng() % s.size();
      switch (rng() % 5) {
        case 0:
          s[at] = static_cast<char>(rng());
          break;
        case 1:
          s.insert(at, fragments[rng() % std::size(fragments)]);
          break;
        case 2:
          // The count may run past the end of the string; erase then stops at the end.
          s.erase(at, 1 + rng() % 8);
          break;
        case 3:
          // Cuts the stream at a random place, down to nothing when at is 0.
          s.resize(at);
          break;
        default:
          // Repeats a piece of up to 39 bytes of the stream elsewhere. substr makes a copy first,
          // so inserting into the same string does not disturb the source.
          s.insert(at, s.substr(rng() % s.size(), rng() % 40));
          break;
      }
    }
    // An empty string is fine here, as run_reader_case returns 0 for size 0. It traps if a fetch
    // ends with anything but 0 or -1, which would end the whole test program.
    checksum += y4m_fuzz::run_reader_case(reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  // Text still buffered must go to the null device, so it is flushed before the descriptor is
  // restored.
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  close(null_fd);
  // A sum of 0 would mean that no mutated stream gave a picture with any nonzero byte, and then
  // the loop would have tested little beyond refusals.
  EXPECT_NE(checksum, 0u);
}

}  // namespace
}  // namespace vuk
