// The encoder program's input: recognising raw and YUV4MPEG2 files by their
// first bytes, the refused AVS input, the standard input, and what a
// YUV4MPEG2 header changes in the settings.
#include "encoder/encoder_input.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "../stderr_capture.h"
#include "../temp_folder.h"

namespace vuk {
namespace {

namespace fs = std::filesystem;

// Fixture for the open_input tests. A test writes an input file under dir_, which the base class
// provides, builds an encoder_app naming that file, adjusts its options, and only then calls
// open_input. The result is read back from the app's fields, from further reads on its stream, or
// from the exit code and error text of a child process. After a successful open in the test
// process itself, close_input releases the stream.
class EncoderInput : public program_test::temp_folder_test {
 protected:
  // Parent folders are made first because a name may hold one, as "d.avs/clip" does. Mode "wb"
  // empties an existing file, so names used by several rows, such as "clip.y4m" and "in", hold
  // just the latest row's content.
  std::string write(const std::string& name, const std::string& content) {
    const std::string path = dir_ + "/" + name;
    fs::create_directories(fs::path(path).parent_path());
    std::FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(content.data(), 1, content.size(), f);
    std::fclose(f);
    return path;
  }

  // A fresh program state for the input `name`, with the settings as the
  // argument stage leaves them.
  std::unique_ptr<encoder_app> app_for(const std::string& name) {
    auto app = std::make_unique<encoder_app>();
    ve_get_st_setting(&app->settings, 0);
    // Rows of HeaderToSettings without a high bit depth expect this 5 afterwards, while C420p10
    // must turn it into 6 and C420p16 into 8.
    app->settings.input_format = 5;
    std::strcpy(app->input_name, name.c_str());
    return app;
  }

  // Used after raw and YUV4MPEG2 opens alike. Standard input belongs to the process and stays
  // open; clearing the pointer keeps a second call from closing the same stream twice.
  static void close_input(encoder_app& app) {
    y4m_input_close(app.y4m);
    if (app.input && app.input != stdin) std::fclose(app.input);
    app.input = nullptr;
  }
};

// One 4x2 picture in 4:2:0: 8 luma bytes plus two 2x1 chroma planes of 2 bytes each make 12.
// Headers used with it must keep W4 H2, or the frame boundaries no longer match.
const std::string frame_4x2 = "FRAME\n" + std::string(12, 'p');

TEST_F(EncoderInput, ExtensionAndContent) {
  struct probe_case {
    const char* name;
    std::string content;
    uint32_t raw_option;
    uint32_t kind;
  };
  const std::string y4m = "YUV4MPEG2 W4 H2 F25:1 Ip\n" + frame_4x2;
  // 22 distinct characters, so a read from a wrong offset shows. Probing takes "0123456789", the
  // next read of ten gives "abcdefghij", and two bytes are left over.
  const std::string raw = "0123456789abcdefghijkl";
  // The last row shows that raw_input also lifts the refusal of the .avs extension, which Refusals
  // checks with probing on.
  const probe_case cases[] = {
      {"clip.y4m", raw, 0, encoder_input_raw},  // content decides, not the name
      {"clip", y4m, 0, encoder_input_y4m},
      {"clip.yuv", y4m, 0, encoder_input_y4m},
      {"d.avs/clip", y4m, 0, encoder_input_y4m},  // the extension runs from the last dot
      {"clip.avs.y4m", raw, 0, encoder_input_raw},
      {"clip.y4m", y4m, 1, encoder_input_raw},  // raw_inp: the header is picture data
      {"clip.avs", y4m, 1, encoder_input_raw},
  };
  for (const probe_case& c : cases) {
    SCOPED_TRACE(c.name);
    auto app = app_for(write(c.name, c.content));
    app->raw_input = c.raw_option;
    EXPECT_EQ(open_input(*app), c.kind);
    EXPECT_EQ(app->input_kind, c.kind);
    // Stops the test here, since the reads below need a stream.
    ASSERT_NE(app->input, nullptr);
    if (c.kind == encoder_input_y4m) {
      // The probed bytes belonged to the header, so none may be left over as picture data. The
      // file holds a single frame: the first fetch gives 1 and the second, at the end of the file,
      // 0.
      EXPECT_EQ(app->probe_count, 0u);
      EXPECT_EQ(y4m_input_fetch_frame(app->y4m, app->input), 1);
      EXPECT_EQ(y4m_input_fetch_frame(app->y4m, app->input), 0);
    } else {
      // A raw input's first picture starts with the probe bytes, if any.
      char next[10] = {};
      const size_t got = std::fread(next, 1, sizeof next, app->input);
      // The probe is ten bytes, the length of "YUV4MPEG2 " with its space. With raw_input set
      // nothing is read ahead, so the stream still stands at byte 0.
      const size_t kept = c.raw_option ? 0 : 10;
      EXPECT_EQ(app->probe_count, kept);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(app->probe), kept), c.content.substr(0, kept));
      EXPECT_EQ(std::string(next, got), c.content.substr(kept, 10));
    }
    close_input(*app);
  }
}

TEST_F(EncoderInput, Refusals) {
  struct refusal_case {
    const char* name;
    std::string content;
    const char* err;  // a pattern of the standard error stream
  };
  // Has no F tag, so each row supplies its own rate and "nofps" can use it bare.
  const std::string y4m_head = "YUV4MPEG2 W4 H2 Ip ";
  // "clip.AVS" has a valid header and is still refused, so the extension counts in either case.
  // The empty "clip.avs" gives no "empty input" warning, so its name is judged before its content.
  // "short" has 9 bytes, one fewer than the probe.
  const refusal_case cases[] = {
      {"clip.AVS", "YUV4MPEG2 W4 H2 F25:1\n", "^Fatal: Failed to open input file\n$"},
      {"clip.avs", "", "^Fatal: Failed to open input file\n$"},
      {"short", "YUV4MPEG2", "^Fatal: Failed to open input file\n$"},
      {"empty", "", "^Warning: [^\n]*/empty: empty input\nFatal: Failed to open input file\n$"},
      {"nofps", y4m_head + "\n",
       "^Error parsing YUV4MPEG2 header.\nFatal: Unsupported Y4M stream.\n$"},
      {"fps0", y4m_head + "F0:1\n", "^Fatal: Invalid frame rate 0:1\n$"},
      {"den0", y4m_head + "F25:0\n", "^Fatal: Invalid frame rate 25:0\n$"},
      {"neg", y4m_head + "F-25:1\n", "^Fatal: Invalid frame rate -25:1\n$"},
      {"mixed", y4m_head + "F25:1 Im\n",
       "^Mixed interlaced mode not supported. \nFatal: Unsupported Y4M stream.\n$"},
      {"aspect", y4m_head + "F25:1 A-1:1\n",
       "^Error parsing YUV4MPEG2 header.\nFatal: Unsupported Y4M stream.\n$"},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.content);
    auto app = app_for(path);
    // The refusal ends the process, so open_input runs in a child and the app here stays unopened,
    // with nothing to close. The ^ and $ anchor the pattern to the whole error text, so an extra
    // line fails the row.
    EXPECT_EXIT(open_input(*app), ::testing::ExitedWithCode(1), c.err);
  }
  // Each cause has its line before the message, with and without probing.
  for (const uint32_t raw : {0u, 1u}) {
    SCOPED_TRACE(raw ? "raw_inp" : "probed");
    auto missing = app_for(dir_ + "/missing");
    missing->raw_input = raw;
    EXPECT_EXIT(open_input(*missing), ::testing::ExitedWithCode(1),
                "^Warning: [^\n]*/missing: No such file or directory\n"
                "Fatal: Failed to open input file\n$");
    // On Linux, fopen for reading does not fail on a folder, so this cause needs a check apart
    // from the one for a missing file.
    auto folder = app_for(dir_);
    folder->raw_input = raw;
    EXPECT_EXIT(open_input(*folder), ::testing::ExitedWithCode(1),
                "^Warning: [^\n]*: is a directory\nFatal: Failed to open input file\n$");
    if (geteuid() != 0) {  // root reads whatever the mode says
      const std::string locked = write("locked", "YUV4MPEG2 W4 H2 F25:1\n");
      fs::permissions(locked, fs::perms::none);
      auto unreadable = app_for(locked);
      unreadable->raw_input = raw;
      EXPECT_EXIT(open_input(*unreadable), ::testing::ExitedWithCode(1),
                  "^Warning: [^\n]*/locked: Permission denied\n"
                  "Fatal: Failed to open input file\n$");
    }
  }
}

// What a YUV4MPEG2 header changes in the settings.
TEST_F(EncoderInput, HeaderToSettings) {
  struct settings_case {
    std::string tags;
    std::string err;
    int32_t width, height, fps_rate, fps_scale, input_format, interlaced, lower_field_first;
    int32_t aspect_x, aspect_y;
  };
  const std::string fit = "Warning: Aspect ratio ";
  // Aspect terms are reduced before the range check: 32:22 becomes 16:11 and 1000:10 becomes
  // 100:1, which fits. 256:255 has no common factor and exceeds 255, so it is dropped with a
  // warning. A literal 1:1 leaves 0:0, yet 2:2 ends as 1:1. A zero term gives 0:0 silently.
  const settings_case cases[] = {
      {"W352 H288 F30000:1001 Ip A1:1", "", 352, 288, 30000, 1001, 5, 0, 0, 0, 0},
      {"W352 H288 F30000:1001 Ip A16:11", "", 352, 288, 30000, 1001, 5, 0, 0, 16, 11},
      {"W352 H288 F25:1 Ip A32:22", "", 352, 288, 25, 1, 5, 0, 0, 16, 11},
      {"W352 H288 F25:1 Ip A2:2", "", 352, 288, 25, 1, 5, 0, 0, 1, 1},
      {"W352 H288 F25:1 Ip A1000:10", "", 352, 288, 25, 1, 5, 0, 0, 100, 1},
      {"W352 H288 F25:1 Ip A255:1", "", 352, 288, 25, 1, 5, 0, 0, 255, 1},
      {"W352 H288 F25:1 Ip A1000:1", fit + "1000:1 does not fit the stream header; ignored\n", 352,
       288, 25, 1, 5, 0, 0, 0, 0},
      {"W352 H288 F25:1 Ip A256:255", fit + "256:255 does not fit the stream header; ignored\n",
       352, 288, 25, 1, 5, 0, 0, 0, 0},
      {"W352 H288 F25:1 Ip A0:0", "", 352, 288, 25, 1, 5, 0, 0, 0, 0},
      {"W352 H288 F25:1 Ip A0:16", "", 352, 288, 25, 1, 5, 0, 0, 0, 0},
      {"W352 H288 F25:1 It C420p10", "", 352, 288, 25, 1, 6, 0, 0, 0, 0},
      {"W352 H288 F25:1 Ib C420p16", "", 352, 288, 25, 1, 8, 0, 0, 0, 0},
      {"W50 H20 F25:1 It C422", "", 50, 20, 25, 1, 5, 1, 0, 0, 0},
      {"W51 H21 F25:1 Ib Cmono", "", 51, 21, 25, 1, 5, 1, 1, 0, 0},
  };
  for (const settings_case& c : cases) {
    SCOPED_TRACE(c.tags);
    auto app = app_for(write("in", "YUV4MPEG2 " + c.tags + "\n"));
    // Starting from 0 proves that the 1 expected by the C422 and Cmono rows comes from the header.
    app->settings.interlaced = 0;
    // Starts right before open_input, so the text compared is from that call alone.
    program_test::stderr_capture capture;
    const uint32_t kind = open_input(*app);
    EXPECT_EQ(capture.text(), c.err);
    ASSERT_EQ(kind, encoder_input_y4m);
    const encoder_settings& s = app->settings;
    EXPECT_EQ(s.width, c.width);
    EXPECT_EQ(s.height, c.height);
    EXPECT_EQ(s.fps_rate, c.fps_rate);
    EXPECT_EQ(s.fps_scale, c.fps_scale);
    EXPECT_EQ(s.input_format, c.input_format);
    EXPECT_EQ(s.interlaced, c.interlaced);
    EXPECT_EQ(s.lower_field_first, c.lower_field_first);
    EXPECT_EQ(s.aspect_x, c.aspect_x);
    EXPECT_EQ(s.aspect_y, c.aspect_y);
    close_input(*app);
  }
}

// A YUV4MPEG2 stream on the standard input (a pipe, which cannot seek).
TEST_F(EncoderInput, StandardInputPipe) {
  // The 31-byte header and two 18-byte frames make 67 bytes, which fit in a pipe's buffer, so the
  // write finishes before anything reads.
  const std::string stream = "YUV4MPEG2 W4 H2 F24000:1001 Ip\n" + frame_4x2 + frame_4x2;
  auto app = app_for("-");
  // Runs in a child because dup2 replaces descriptor 0 for the whole process. The write end is
  // closed before reading; otherwise the third fetch would wait for more data instead of meeting
  // the end of the stream.
  EXPECT_EXIT(
      {
        int fds[2];
        if (pipe(fds) != 0) std::_Exit(2);
        if (::write(fds[1], stream.data(), stream.size()) != static_cast<ssize_t>(stream.size())) {
          // Codes 2, 3 and 4 tell a failed pipe, a failed write and a wrong result apart.
          std::_Exit(3);
        }
        close(fds[1]);
        dup2(fds[0], 0);
        const bool ok = open_input(*app) == encoder_input_y4m && app->input == stdin &&
                        app->settings.fps_rate == 24000 &&
                        y4m_input_fetch_frame(app->y4m, app->input) == 1 &&
                        y4m_input_fetch_frame(app->y4m, app->input) == 1 &&
                        y4m_input_fetch_frame(app->y4m, app->input) == 0;
        std::fputs(ok ? "read" : "wrong", stderr);
        std::_Exit(ok ? 0 : 4);
      },
      ::testing::ExitedWithCode(0), "^read$");
}

TEST(EncoderInputNames, Extensions) {
  struct extension_case {
    const char* name;
    const char* extension;
  };
  // The last dot counts unless it is the first character: ".avi" has no extension, but ".." gives
  // "." from its second dot. Slashes are not treated specially, so "x.y/z" gives ".y/z"; likewise
  // "d.avs/clip" yields ".avs/clip", which is not taken for AVS.
  const extension_case cases[] = {
      {"a.avi", ".avi"}, {"a.b.AVS", ".AVS"}, {"a", nullptr},    {".avi", nullptr},
      {"..", "."},       {"a.", "."},         {"x.y/z", ".y/z"}, {"", nullptr},
  };
  for (const extension_case& c : cases) {
    const char* e = file_name_extension(c.name);
    if (c.extension) {
      EXPECT_STREQ(e, c.extension) << c.name;
    } else {
      EXPECT_EQ(e, nullptr) << c.name;
    }
  }
}

// Open and fetch both report -1, and close must cope with an app whose open failed.
TEST(EncoderInputNames, AvsInput) {
  auto app = std::make_unique<encoder_app>();
  EXPECT_EQ(avs_input_open(*app), -1);
  EXPECT_EQ(avs_input_fetch_frame(*app), -1);
  avs_input_close(*app);
}

}  // namespace
}  // namespace vuk
