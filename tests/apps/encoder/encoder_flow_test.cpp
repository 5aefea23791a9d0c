// The encoder program's run: passes and their files with a scripted library
// (multi-pass decisions, refusals, dropped frames, lengths), the statistics
// file, the fast-first-pass scale, the reports, and the built program on
// real files for the size rule and failing writes.
#include "encoder/encoder_flow.h"

#include <gtest/gtest.h>
#include <stdio_ext.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../run_program.h"
#include "../stderr_capture.h"
#include "../temp_folder.h"
#include "encoder/encoder_reports.h"
#include "encoder/metrics.h"

namespace vuk {
namespace {

namespace fs = std::filesystem;
using program_test::run_program;
using program_test::stderr_capture;

constexpr int32_t pic_w = 64;
constexpr int32_t pic_h = 48;
constexpr size_t pic_bytes = pic_w * pic_h * 3 / 2;

// What the scripted library answers and what it saw.
struct library_script {
  std::vector<uint32_t> lengths;  // per frame of a pass; the last repeats
  std::vector<int32_t> plans;     // results of the pass planner, in call order
  int64_t work_size = 4096;
  int32_t init_result = 1;
  int32_t level = 70;
  // Seen:
  std::vector<encoder_settings> passes;           // settings of each size query
  std::vector<std::vector<uint32_t>> pass_stats;  // their statistics block (n + 2 words)
  std::vector<std::vector<uint8_t>> first_bytes;  // first byte of each picture, per pass
  bool keep_pictures = false;
  std::vector<std::string> pictures;  // every picture of the last pass, when kept
  size_t plan_calls = 0;
  uint32_t frame = 0;
  uint8_t recon[pic_bytes];
};
library_script* script = nullptr;

std::vector<uint32_t> block_words(const uint32_t* block) {
  if (!block) return {};
  return std::vector<uint32_t>(block, block + 2 + block[1]);
}

const encoder_library scripted_library = {
    []() -> uint32_t { return 64; },
    [](void* block, const encoder_settings*) -> void* { return block; },
    [](void*, const encoder_settings* s) -> int64_t {
      script->passes.push_back(*s);
      script->pass_stats.push_back(block_words(s->stats_block));
      return script->work_size;
    },
    [](void*, void*) -> int32_t {
      script->frame = 0;
      script->first_bytes.emplace_back();
      return script->init_result;
    },
    [](void*, const void* picture, int32_t* key, uint8_t* packet) -> uint32_t {
      const uint32_t k = script->frame++;
      script->first_bytes.back().push_back(*static_cast<const uint8_t*>(picture));
      if (script->keep_pictures) {
        const encoder_settings& s = script->passes.back();
        const bool wide =
            s.input_format == VUK1ENC_INPUT_I420_10 || s.input_format == VUK1ENC_INPUT_I420_16;
        const size_t bytes =
            size_t{static_cast<uint32_t>(s.width * s.height)} * 3 / 2 * (wide ? 2 : 1);
        script->pictures.emplace_back(static_cast<const char*>(picture), bytes);
      }
      const std::vector<uint32_t>& l = script->lengths;
      const uint32_t n = l.empty() ? 100 : l[std::min<size_t>(k, l.size() - 1)];
      if (n <= 4096) std::memset(packet, 'a' + static_cast<int>(k % 26), n);
      *key = k == 0;
      return n;
    },
    [](void*) -> uint32_t { return 0; },
    [](void*, const encoder_settings* s) -> int32_t {
      EXPECT_NE(s->stats_block, nullptr);
      const size_t i = script->plan_calls++;
      return i < script->plans.size() ? script->plans[i] : 0;
    },
    [](void*) -> int32_t { return script->level; },
    [](void*, const uint8_t** picture) -> uint32_t {
      *picture = script->recon;
      return sizeof script->recon;
    },
    [](void*, double psnr[4], int frame_class) {
      for (int i = 0; i < 4; ++i) psnr[i] = 30.0 + frame_class;
    },
    [](void*, debug_stats* stats) { std::memset(stats, 0, sizeof *stats); },
};

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& bytes) {
  std::ofstream(name, std::ios::binary) << bytes;
}

std::vector<uint32_t> read_words(const std::string& name) {
  const std::string bytes = read_file(name);
  std::vector<uint32_t> words(bytes.size() / 4);
  std::memcpy(words.data(), bytes.data(), words.size() * 4);
  return words;
}

std::string words_bytes(const std::vector<uint32_t>& words) {
  return std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4);
}

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class EncoderFlow : public program_test::temp_folder_test {
 protected:
  EncoderFlow() : temp_folder_test(true) {}
  void SetUp() override {
    temp_folder_test::SetUp();
    script = &script_;
    std::memset(script_.recon, 0x5A, sizeof script_.recon);
    write_input(5);
  }
  void TearDown() override {
    temp_folder_test::TearDown();
    script = nullptr;
  }

  // Raw 64x48 pictures; every byte of picture k is 'A' + k.
  void write_input(int frames, const std::string& name = "in.yuv") {
    std::string bytes;
    for (int k = 0; k < frames; ++k) bytes.append(pic_bytes, static_cast<char>('A' + k));
    write_file(name, bytes);
  }

  // The program in process on the scripted library; stderr in err_.
  int run(const std::vector<std::string>& args, const std::string& input = "in.yuv") {
    stderr_capture capture;
    const int status = run_uncaptured(args, input);
    err_ = capture.text();
    return status;
  }
  // For death tests, which read the messages themselves.
  static int run_uncaptured(std::vector<std::string> args, const std::string& input = "in.yuv") {
    args.insert(args.begin(), {"vuk1enc", input, "-w", "64", "-h", "48"});
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return encoder_cli_main(static_cast<int>(args.size()), argv.data(), scripted_library);
  }

  std::vector<int32_t> pass_modes() const {
    std::vector<int32_t> modes;
    for (const encoder_settings& s : script_.passes) modes.push_back(s.comp_mode);
    return modes;
  }

  library_script script_;
  std::string err_;
};

TEST_F(EncoderFlow, SinglePassRawOutput) {
  script_.lengths = {10, 0, 7};
  ASSERT_EQ(run({"-o", "out.vuk", "--recon=r.yuv"}), 0);
  EXPECT_EQ(pass_modes(), std::vector<int32_t>{0});
  // Every picture reached the library, the probe bytes included.
  EXPECT_EQ(script_.first_bytes, (std::vector<std::vector<uint8_t>>{{'A', 'B', 'C', 'D', 'E'}}));
  // The dropped frame writes nothing; the others their exact bytes.
  EXPECT_EQ(read_file("out.vuk"),
            std::string(10, 'a') + std::string(7, 'c') + std::string(7, 'd') + std::string(7, 'e'));
  EXPECT_NE(err_.find("Warning: Frame 1 dropped by the encoder\n"), std::string::npos) << err_;
  EXPECT_EQ(count_of(err_, "dropped"), 1u);
  EXPECT_EQ(read_file("r.yuv"), std::string(5 * pic_bytes, 0x5A));
  EXPECT_EQ(err_.find("1st pass"), std::string::npos);
  // A raw stream carries the frame rate in its headers.
  EXPECT_EQ(script_.passes[0].header_frame_rate, 1);
  EXPECT_FALSE(fs::exists("vuk_stat.sta"));
  // The progress line of the first frame: 10 bytes at 25/1 are 2 kbit/s.
  EXPECT_NE(err_.find("Encode fr=1       speed="), std::string::npos) << err_;
  EXPECT_NE(err_.find(" fps  av.bitrate=2 kbit/s   \r"), std::string::npos) << err_;
  // The pass's last figures end on a line of their own: 31 bytes in 5 frames.
  EXPECT_NE(err_.find("Encode fr=5       speed="), std::string::npos) << err_;
  EXPECT_TRUE(err_.ends_with(" fps  av.bitrate=1 kbit/s   \r\n")) << err_;
}

TEST_F(EncoderFlow, ProgressAndReportWithMetrics) {
  script_.lengths = {500};
  ASSERT_EQ(run({"-o", "out.vuk", "--metrics"}), 0);
  // The first frame is a key frame: its class's figure (scripted 30 + class).
  EXPECT_NE(err_.find(" fps  av.bitrate=100 kbit/s  PSNR-Y=30.000 dB\r"), std::string::npos)
      << err_;
  const std::string report = read_file(metrics_report_file);
  EXPECT_NE(report.find("FileName: in.yuv\n"), std::string::npos) << report;
  EXPECT_NE(report.find("P          31.00000  31.00000  31.00000  31.00000  \n"),
            std::string::npos);
  EXPECT_NE(report.find("Bitrate: 100.0 kbps\nFramerate: 25.0 fps\n"), std::string::npos);
  EXPECT_NE(report.find("Total frames: 5\n"), std::string::npos);
  EXPECT_TRUE(err_.ends_with(report)) << err_;
  EXPECT_FALSE(fs::exists(debug_report_file));
  ASSERT_EQ(run({"-o", "out.vuk", "-d"}), 0);
  EXPECT_NE(err_.find("Sum predictors counter: 0 \n"), std::string::npos);
  EXPECT_TRUE(fs::exists(debug_report_file));
}

TEST_F(EncoderFlow, DroppedFrameInAvi) {
  script_.lengths = {10, 0, 7};
  ASSERT_EQ(run({"-o", "out.avi", "--limit=3"}), 0);
  const std::string avi = read_file("out.avi");
  EXPECT_EQ(avi.substr(0, 4), "RIFF");
  // The main header's frame count: the dropped frame is not in the file.
  uint32_t total_frames = 0;
  std::memcpy(&total_frames, avi.data() + 48, 4);
  EXPECT_EQ(total_frames, 2u);
  EXPECT_EQ(count_of(avi, std::string("00dc\x0a\0\0\0", 8)), 1u);
  EXPECT_EQ(count_of(avi, std::string("00dc\x07\0\0\0", 8)), 1u);
  EXPECT_EQ(count_of(avi, std::string(10, 'a')), 1u);
  EXPECT_EQ(count_of(avi, std::string(7, 'c')), 1u);
  EXPECT_EQ(count_of(avi, "bbbb"), 0u);
}

TEST_F(EncoderFlow, FirstPassAlone) {
  struct fp_case {
    const char* mode;
    std::vector<uint32_t> values;
  };
  // 64x48 is far below 250,000 samples: a fast first pass scales by 4.
  const fp_case cases[] = {{"fast", {40, 0, 28, 28, 28}}, {"slow", {10, 0, 7, 7, 7}}};
  for (const fp_case& c : cases) {
    SCOPED_TRACE(c.mode);
    script_ = {};
    script_.lengths = {10, 0, 7};
    write_file("out.vuk", "old");
    ASSERT_EQ(run({"-o", "out.vuk", "-c", "vbr_1_p", std::string("--first_pass_mode=") + c.mode}),
              0);
    EXPECT_EQ(pass_modes(), std::vector<int32_t>{1});
    std::vector<uint32_t> want = {70, 5};
    want.insert(want.end(), c.values.begin(), c.values.end());
    EXPECT_EQ(read_words("vuk_stat.sta"), want);
    // The output is created and stays empty; no pass line.
    EXPECT_EQ(read_file("out.vuk"), "");
    EXPECT_EQ(err_.find("1st pass"), std::string::npos);
    EXPECT_NE(err_.find("Frame 1 dropped"), std::string::npos);
  }
}

TEST_F(EncoderFlow, PassSequences) {
  struct sequence_case {
    const char* mode;
    std::vector<int32_t> plans;
    std::vector<int32_t> modes;
    std::vector<int32_t> first_pass_modes;
    size_t lines;       // "1st pass stat"
    size_t plus_lines;  // "1st pass+ stat"
  };
  const sequence_case cases[] = {
      {"vbr_all_p", {0}, {1, 2}, {2, 2}, 1, 0},
      {"vbr_all_p", {1}, {1, 5, 2}, {2, 2, 2}, 1, 1},
      {"vbr_all_3_p", {0}, {1, 5, 2}, {2, 1, 1}, 1, 1},
      {"vbr_all_3_p", {1}, {1, 5, 2}, {2, 1, 1}, 1, 1},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + " r=" + std::to_string(c.plans[0]));
    script_ = {};
    script_.plans = c.plans;
    script_.lengths = {30, 20, 10};
    script_.level = 90;
    ASSERT_EQ(run({"-o", "out.vuk", "-c", c.mode, "--limit=3"}), 0);
    EXPECT_EQ(pass_modes(), c.modes);
    std::vector<int32_t> fpm;
    for (const encoder_settings& s : script_.passes) fpm.push_back(s.first_pass_mode);
    EXPECT_EQ(fpm, c.first_pass_modes);
    EXPECT_EQ(script_.plan_calls, 1u);
    EXPECT_EQ(count_of(err_, "1st pass stat: "), c.lines);
    EXPECT_EQ(count_of(err_, "1st pass+ stat: "), c.plus_lines);
    // The limit holds in every pass; the final pass reads the last first
    // pass's statistics and starts from the level the library reported.
    for (const std::vector<uint8_t>& pass : script_.first_bytes) {
      EXPECT_EQ(pass, (std::vector<uint8_t>{'A', 'B', 'C'}));
    }
    const std::vector<uint32_t> stats = read_words("vuk_stat.sta");
    const uint32_t f = c.first_pass_modes[c.modes.size() - 2] == 2 ? 4 : 1;
    EXPECT_EQ(stats, (std::vector<uint32_t>{90, 3, 30 * f, 20 * f, 10 * f}));
    EXPECT_EQ(script_.pass_stats.back(), stats);
    EXPECT_EQ(script_.passes.back().quality_level, 90);
    EXPECT_EQ(read_file("out.vuk"),
              std::string(30, 'a') + std::string(20, 'b') + std::string(10, 'c'));
  }
}

TEST_F(EncoderFlow, PassLine) {
  script_.plans = {0};
  ASSERT_EQ(run({"-o", "out.vuk", "-c", "vbr_all_p"}), 0);
  // Each pass ends its progress line; the pass line follows on its own.
  EXPECT_EQ(count_of(err_, "Encode fr=5       speed="), 2u) << err_;
  EXPECT_EQ(count_of(err_, " kbit/s   \r\n"), 2u) << err_;
  EXPECT_NE(err_.find(" kbit/s   \r\n1st pass stat: "), std::string::npos) << err_;
  // 5 frames of 100 bytes at 25/1: 25 * 500 / (1 * 5 * 125) = 20 kbit/s.
  const size_t at = err_.find("1st pass stat: Time=0  min  0sec Qlev=70 Speed=");
  ASSERT_NE(at, std::string::npos) << err_;
  EXPECT_NE(err_.find(" fps Bitrate=20    kbit/s\n\n", at), std::string::npos) << err_;
}

TEST_F(EncoderFlow, Refusals) {
  struct refusal_case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(library_script&)> arrange;
    std::string message;
  };
  const uint64_t capacity = vuk1enc_packet_bound(pic_w, pic_h, 3);
  const refusal_case cases[] = {
      {"planner refuses",
       {"-c", "vbr_all_p"},
       [](library_script& s) { s.plans = {-1}; },
       "Fatal: Statsfile not found!"},
      {"size query refuses",
       {},
       [](library_script& s) { s.work_size = 0; },
       "Fatal: Encode lib can't be initialize"},
      {"set-up refuses",
       {},
       [](library_script& s) { s.init_result = 0; },
       "Fatal: Encode lib can't be initialize"},
      {"set-up refuses a second pass",
       {"-c", "vbr_all_p"},
       [](library_script& s) { s.init_result = 0; },
       "Fatal: Encode lib can't be initialize"},
      {"packet beyond the buffer",
       {},
       [capacity](library_script& s) { s.lengths = {static_cast<uint32_t>(capacity + 1)}; },
       "Fatal: The encoder returned " + std::to_string(capacity + 1) +
           " bytes for a packet buffer of " + std::to_string(capacity)},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = {};
    c.arrange(script_);
    std::vector<std::string> args = {"-o", "out.vuk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    EXPECT_EXIT(run_uncaptured(args), ::testing::ExitedWithCode(1), c.message);
    // Refused before anything is created, unless the pass ran.
    if (c.message.find("packet") == std::string::npos && c.args.empty()) {
      EXPECT_FALSE(fs::exists("out.vuk"));
    }
    fs::remove("out.vuk");
  }
}

TEST_F(EncoderFlow, RefusedSecondPassCreatesNothing) {
  write_file("vuk_stat.sta", words_bytes({60, 2, 0, 0}));
  write_file("out.vuk", "old");
  EXPECT_EXIT(run_uncaptured({"-o", "out.vuk", "-c", "vbr_2_p"}), ::testing::ExitedWithCode(1),
              "Fatal: Statsfile damaged!");
  EXPECT_EQ(read_file("out.vuk"), "old");
  // An intact file reaches the library as the second pass's block.
  write_file("vuk_stat.sta", words_bytes({60, 2, 0, 9}));
  ASSERT_EQ(run({"-o", "out.vuk", "-c", "vbr_2_p"}), 0);
  EXPECT_EQ(script_.pass_stats.back(), (std::vector<uint32_t>{60, 2, 0, 9}));
}

TEST_F(EncoderFlow, FrameRateWarningOnce) {
  script_.plans = {0};
  ASSERT_EQ(run({"-o", "out.vuk", "-c", "vbr_all_p", "--fps=70001/1"}), 0);
  EXPECT_EQ(count_of(err_,
                     "Warning: Frame rate 70001:1 does not fit the stream header; "
                     "stored as 65535:1\n"),
            1u);
  script_ = {};
  ASSERT_EQ(run({"-o", "out.vuk", "--fps=1000000/66667"}), 0);
  EXPECT_EQ(count_of(err_,
                     "Warning: Frame rate 1000000:66667 does not fit the stream header; "
                     "stored as 15:1\n"),
            1u);
  script_ = {};
  ASSERT_EQ(run({"-o", "out.vuk", "--fps=140000/2"}), 0);  // reduces to 70000:1
  EXPECT_EQ(count_of(err_, "Frame rate"), 1u);
  script_ = {};
  ASSERT_EQ(run({"-o", "out.vuk", "--fps=131070/2"}), 0);  // 65535:1 fits
  EXPECT_EQ(count_of(err_, "Frame rate"), 0u);
  script_ = {};
  ASSERT_EQ(run({"-o", "out.avi", "--fps=70001/1"}), 0);  // AVI headers have 32-bit terms
  EXPECT_EQ(count_of(err_, "Frame rate"), 0u);
}

// Each cause of a refused input or output has its line before the message
// (for the output, before the usage).
TEST_F(EncoderFlow, CausesOfRefusedFiles) {
  write_file("empty.yuv", "");
  fs::create_directory("folder");
  const struct {
    std::string input;
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {"missing.yuv",
       {"-o", "out.vuk"},
       "\n\nWarning: missing.yuv: No such file or directory\nFatal: Failed to open input file\n$"},
      {"empty.yuv",
       {"-o", "out.vuk"},
       "\n\nWarning: empty.yuv: empty input\nFatal: Failed to open input file\n$"},
      {"empty.yuv",
       {"-o", "out.vuk", "--raw_inp"},
       "\n\nWarning: empty.yuv: empty input\nFatal: Failed to open input file\n$"},
      {"folder",
       {"-o", "out.vuk"},
       "\n\nWarning: folder: is a directory\nFatal: Failed to open input file\n$"},
      {"in.yuv", {}, "\n\nWarning: No output file named \\(option -o\\)\nUsage: "},
      {"in.yuv",
       {"-o", "no/such/folder/out.vuk"},
       "\n\nWarning: no/such/folder/out.vuk: No such file or directory\nUsage: "},
      {"in.yuv", {"-o", "folder"}, "\n\nWarning: folder: Is a directory\nUsage: "},
      {"in.yuv",
       {"-o", "out.vuk", "--recon=folder"},
       "\n\nWarning: folder: Is a directory\nUsage: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input + (c.args.size() > 1 ? " -o " + c.args[1] : ""));
    EXPECT_EXIT(run_uncaptured(c.args, c.input), ::testing::ExitedWithCode(1), c.message);
  }
}

TEST_F(EncoderFlow, ShortInputs) {
  write_file("in.yuv", std::string(pic_bytes - 1, 'A'));
  EXPECT_EXIT(run_uncaptured({"-o", "out.vuk"}), ::testing::ExitedWithCode(1),
              "Fatal: Failed to open input file");
  EXPECT_FALSE(fs::exists("out.vuk"));
  // A partial last picture is dropped.
  write_file("in.yuv", std::string(2 * pic_bytes + 100, 'A'));
  ASSERT_EQ(run({"-o", "out.vuk"}), 0);
  EXPECT_EQ(script_.first_bytes[0].size(), 2u);
}

// The standard input fed from `bytes` through a pipe for the life of the
// record; the program reads it as it would a shell's pipe.
class stdin_pipe {
 public:
  explicit stdin_pipe(std::string bytes) {
    std::signal(SIGPIPE, SIG_IGN);  // the program may stop reading early
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    saved_ = dup(0);
    dup2(fds[0], 0);
    close(fds[0]);
    __fpurge(stdin);
    std::clearerr(stdin);
    writer_ = std::thread([fd = fds[1], b = std::move(bytes)] {
      for (size_t at = 0; at < b.size();) {
        const ssize_t n = write(fd, b.data() + at, b.size() - at);
        if (n <= 0) break;
        at += static_cast<size_t>(n);
      }
      close(fd);
    });
  }
  ~stdin_pipe() {
    dup2(saved_, 0);  // closes the read end: a writer still blocked gets EPIPE
    close(saved_);
    writer_.join();
    __fpurge(stdin);
    std::clearerr(stdin);
  }

 private:
  int saved_;
  std::thread writer_;
};

// Smooth chroma fields on the picture's grid, one per plane; the two differ
// so that swapped planes show.
uint8_t chroma_field(int plane, int x, int y) {
  const double pi = 3.14159265358979;
  const double v = plane == 0 ? 128 + 60 * std::cos(2 * pi * (x / 96.0 + y / 128.0))
                              : 128 - 60 * std::sin(2 * pi * (x / 128.0 - y / 64.0));
  return static_cast<uint8_t>(std::lround(v));
}

// The mean of the field over the sh x sv samples from (x, y) on: the
// source plane of a sampling with that decimation, and the 4:2:0 plane a
// plain box filter gives (2 x 2).
uint8_t box_mean(int plane, int x, int y, int sh, int sv) {
  int sum = 0;
  for (int j = 0; j < sv; ++j)
    for (int i = 0; i < sh; ++i)
      sum += chroma_field(plane, std::min(x + i, pic_w - 1), std::min(y + j, pic_h - 1));
  return static_cast<uint8_t>((sum + sh * sv / 2) / (sh * sv));
}

double plane_psnr(const uint8_t* a, const uint8_t* b, size_t n) {
  double sse = 0;
  for (size_t i = 0; i < n; ++i) sse += (a[i] - b[i]) * (a[i] - b[i]);
  return sse == 0 ? 100.0 : 10 * std::log10(255.0 * 255.0 * static_cast<double>(n) / sse);
}

// Every chroma type of the YUV4MPEG2 reader through the program's main flow,
// from a file and from the standard input: the picture the library gets has
// the source's luma byte for byte, chroma read into place unchanged, and
// converted chroma above 30 dB against a box-filtered 4:2:0 picture made
// here (the reader's filters site their samples a little differently; the
// two planes swapped give 13 dB; mono: 128); the encode runs to its end.
TEST_F(EncoderFlow, EveryChromaTypeReachesTheLibrary) {
  struct chroma_case {
    const char* tag;  // the C token's text; empty: no C token
    int sh, sv;       // source decimation; 0: no chroma planes
    int planes;       // source planes behind the luma (444alpha: 3)
    int sample_bytes;
    bool in_place;  // 4:2:0 read straight into the picture
  };
  const chroma_case cases[] = {
      {"", 2, 2, 2, 1, true},          {"420", 2, 2, 2, 1, true},
      {"420jpeg", 2, 2, 2, 1, true},   {"420p10", 2, 2, 2, 2, true},
      {"420p10le", 2, 2, 2, 2, true},  {"420p16", 2, 2, 2, 2, true},
      {"420p16le", 2, 2, 2, 2, true},  {"420mpeg2", 2, 2, 2, 1, false},
      {"420paldv", 2, 2, 2, 1, false}, {"422jpeg", 2, 1, 2, 1, false},
      {"422", 2, 1, 2, 1, false},      {"411", 4, 1, 2, 1, false},
      {"444", 1, 1, 2, 1, false},      {"444alpha", 1, 1, 3, 1, false},
      {"mono", 0, 0, 0, 1, false},
  };
  constexpr int frames = 3;
  constexpr int cw = pic_w / 2, ch = pic_h / 2;
  script_.keep_pictures = true;
  for (const chroma_case& c : cases) {
    std::string clip = "YUV4MPEG2 W64 H48 F25:1 Ip";
    if (c.tag[0]) clip += std::string(" C") + c.tag;
    clip += "\n";
    std::vector<std::string> luma(frames), want_chroma(frames);
    for (int k = 0; k < frames; ++k) {
      std::string picture;
      for (int y = 0; y < pic_h; ++y)
        for (int x = 0; x < pic_w; ++x) {
          const int v = (x * 3 + y * 5 + k * 17) & 0xFF;
          luma[k] += static_cast<char>(v);
          picture += static_cast<char>(v);
          if (c.sample_bytes == 2) {
            luma[k] += static_cast<char>(k + 1);  // high byte
            picture += static_cast<char>(k + 1);
          }
        }
      for (int p = 0; p < c.planes; ++p) {
        const int pw = c.sh ? (pic_w + c.sh - 1) / c.sh : 0;
        const int ph = c.sv ? (pic_h + c.sv - 1) / c.sv : 0;
        for (int y = 0; y < ph; ++y)
          for (int x = 0; x < pw; ++x) {
            // The alpha plane holds what no chroma plane may take.
            const uint8_t v = p == 2 ? 255 : box_mean(p, x * c.sh, y * c.sv, c.sh, c.sv);
            picture += static_cast<char>(v);
            if (c.sample_bytes == 2) picture += '\0';
          }
      }
      for (int p = 0; p < 2; ++p)
        for (int y = 0; y < ch; ++y)
          for (int x = 0; x < cw; ++x) {
            want_chroma[k] += static_cast<char>(c.sh ? box_mean(p, 2 * x, 2 * y, 2, 2) : 128);
            if (c.sample_bytes == 2) want_chroma[k] += '\0';
          }
      clip += "FRAME\n" + picture;
    }
    for (const bool from_stdin : {false, true}) {
      SCOPED_TRACE(std::string(c.tag[0] ? c.tag : "no C token") +
                   (from_stdin ? " from the standard input" : " from a file"));
      script_.passes.clear();
      script_.pictures.clear();
      int status;
      if (from_stdin) {
        stdin_pipe feed(clip);
        status = run({"-o", "out.vuk"}, "-");
      } else {
        write_file("clip.y4m", clip);
        status = run({"-o", "out.vuk"}, "clip.y4m");
      }
      ASSERT_EQ(status, 0) << err_;
      ASSERT_EQ(script_.pictures.size(), size_t{frames});
      EXPECT_EQ(read_file("out.vuk").size(), 100u * frames);
      for (int k = 0; k < frames; ++k) {
        const std::string& got = script_.pictures[k];
        ASSERT_EQ(got.size(), luma[k].size() * 3 / 2);
        EXPECT_TRUE(got.compare(0, luma[k].size(), luma[k]) == 0) << "luma of picture " << k;
        const std::string chroma = got.substr(luma[k].size());
        if (c.in_place || c.sh == 0) {
          EXPECT_TRUE(chroma == want_chroma[k]) << "chroma of picture " << k;
          continue;
        }
        for (int p = 0; p < 2; ++p) {
          const auto* a = reinterpret_cast<const uint8_t*>(chroma.data()) + p * cw * ch;
          const auto* b = reinterpret_cast<const uint8_t*>(want_chroma[k].data()) + p * cw * ch;
          EXPECT_GT(plane_psnr(a, b, cw * ch), 30.0) << "plane " << p << " of picture " << k;
        }
      }
    }
  }
}

// A YUV4MPEG2 stream's XCOLORRANGE sets the stream's nominal range unless
// the option nominal_range is given, which wins.
TEST_F(EncoderFlow, ColourRangeOfTheInput) {
  struct range_case {
    const char* tags;
    std::vector<std::string> args;
    int32_t nominal_range;
  };
  const range_case cases[] = {
      {"", {}, 0},
      {" XCOLORRANGE=LIMITED", {}, 1},
      {" XCOLORRANGE=FULL", {}, 0},
      {" XCOLORRANGE=limited", {}, 1},
      {" XCOLORRANGE=OTHER", {}, 0},
      {" XYSCSS=420JPEG XCOLORRANGE=LIMITED", {}, 1},
      {" XCOLORRANGE=LIMITED", {"--nominal_range=Full"}, 0},
      {" XCOLORRANGE=FULL", {"--nominal_range=Limited"}, 1},
      {"", {"--nominal_range=Limited"}, 1},
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(std::string(c.tags) + (c.args.empty() ? "" : " " + c.args[0]));
    write_file("clip.y4m", std::string("YUV4MPEG2 W64 H48 F25:1 Ip C420jpeg") + c.tags +
                               "\nFRAME\n" + std::string(pic_bytes, 'A'));
    script_.passes.clear();
    std::vector<std::string> args = {"-o", "out.vuk"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ASSERT_EQ(run(args, "clip.y4m"), 0) << err_;
    ASSERT_EQ(script_.passes.size(), 1u);
    EXPECT_EQ(script_.passes[0].nominal_range, c.nominal_range);
  }
}

class EncoderStatistics : public program_test::temp_folder_test {};

TEST_F(EncoderStatistics, DamagedFiles) {
  const std::string& dir = dir_;
  struct stats_case {
    const char* what;
    std::string bytes;
  };
  const stats_case cases[] = {
      {"shorter than 8 bytes", std::string("\x3c\0\0\0\1\0", 6)},
      {"length not 8 + 4n", words_bytes({60, 1, 5}) + "x"},
      {"n = 0", words_bytes({60, 0})},
      {"word 1 above n", words_bytes({60, 3, 5, 6})},
      {"word 1 below n", words_bytes({60, 1, 5, 6})},
      {"all sizes zero", words_bytes({60, 3, 0, 0, 0})},
  };
  for (const stats_case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = dir + "/s.sta";
    write_file(name, c.bytes);
    EXPECT_EXIT(read_statistics_file(name.c_str()), ::testing::ExitedWithCode(1),
                "^Fatal: Statsfile damaged!\n$");
  }
  // More frames than a statistics file may hold (a sparse file).
  const std::string big = dir + "/big.sta";
  write_file(big, words_bytes({60, static_cast<uint32_t>(max_statistics_frames + 1), 5}));
  fs::resize_file(big, 8 + 4 * (max_statistics_frames + 1));
  EXPECT_EXIT(read_statistics_file(big.c_str()), ::testing::ExitedWithCode(1),
              "Statsfile damaged!");
  fs::remove(big);
  fs::create_directory(dir + "/folder.sta");
  EXPECT_EXIT(read_statistics_file((dir + "/folder.sta").c_str()), ::testing::ExitedWithCode(1),
              "Statsfile damaged!");
  EXPECT_EXIT(read_statistics_file((dir + "/missing.sta").c_str()), ::testing::ExitedWithCode(1),
              "^Fatal: Statsfile not found!\n$");

  // A good file: its words, then 128 cleared bytes.
  const std::string good = dir + "/good.sta";
  write_file(good, words_bytes({60, 3, 0, 7, 0}));
  uint32_t* block = read_statistics_file(good.c_str());
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(block_words(block), (std::vector<uint32_t>{60, 3, 0, 7, 0}));
  for (size_t i = 0; i < statistics_tail_bytes / 4; ++i) EXPECT_EQ(block[5 + i], 0u) << i;
  std::free(block);
}

TEST_F(EncoderStatistics, FastFirstPassScale) {
  struct scale_case {
    int32_t w, h;
    float f;
  };
  const scale_case cases[] = {{1920, 1080, 2.3570f}, {352, 288, 4.0f},   {500, 500, 4.0f},
                              {4096, 2160, 1.6400f}, {7680, 4320, 1.2f}, {64, 32, 4.0f}};
  for (const scale_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
    EXPECT_NEAR(fast_first_pass_scale(c.w, c.h), c.f, 5e-4);
  }
  const float f = fast_first_pass_scale(1920, 1080);
  EXPECT_EQ(scaled_statistics_value(1000, f), 2357u);
  EXPECT_EQ(scaled_statistics_value(0, f), 0u);
  EXPECT_EQ(scaled_statistics_value(1, 4.0f), 4u);
  EXPECT_EQ(scaled_statistics_value(0xFFFFFFFFu, 4.0f), 0xFFFFFFFFu);
}

// Reports of the last pass, against an accumulator of known sums.
class EncoderReports : public program_test::temp_folder_test {
 protected:
  EncoderReports() : temp_folder_test(true) {}
  void SetUp() override {
    temp_folder_test::SetUp();
    metrics_ = metrics_accumulator{};
    const uint32_t n = pic_w * pic_h;
    metrics_.samples[0] = n;
    metrics_.samples[1] = metrics_.samples[2] = n / 4;
    metrics_.samples[3] = 3 * n / 2;
    metrics_.thread_count = 2;
    metrics_.frame_count[class_key] = 1;
    // Luma without error, Cb with a mean squared error of 1 (split over two
    // threads), Cr of 4.
    metrics_.errors[0].sums[class_key][column_cb] = 500;
    metrics_.errors[1].sums[class_key][column_cb] = n / 4 - 500;
    metrics_.errors[0].sums[class_key][column_cr] = n;
    metrics_.errors[0].sums[class_key][column_total] = n / 4 + n;
    app_ = std::make_unique<encoder_app>();
    app_->library = &library_;
    ve_get_st_setting(&app_->settings, 0);
    std::strcpy(app_->input_name, "clip.y4m");
    app_->frame_counter = 250;
    app_->total_bytes = 1000000;
    app_->clock = {1000, 0, 10999};
  }
  static metrics_accumulator metrics_;
  static debug_stats debug_;
  encoder_library library_ = {
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      [](void*, double psnr[4], int c) { compute_psnr_summary(metrics_, psnr, c); },
      [](void*, debug_stats* d) { *d = debug_; },
  };
  std::unique_ptr<encoder_app> app_;
};
metrics_accumulator EncoderReports::metrics_;
debug_stats EncoderReports::debug_;

TEST_F(EncoderReports, MetricsReport) {
  const double total = 10 * std::log10(65025.0 / (1.25 * 4 / 6));
  char all[64];
  std::snprintf(all, sizeof all, "%7.5f  ", total);
  const std::string row = std::string("100.00000  48.13080  42.11020  ") + all + "\n";
  const std::string want =
      "\n.........\nFileName: clip.y4m\nVizual Dstortion: 46\nOPSNR(dB):\n"
      "Frame type       Y       Cb       Cr    YCbCr\n"
      "I          " +
      row +
      "P          100.00000  100.00000  100.00000  100.00000  \n"
      "All        " +
      row +
      "Bitrate: 800.0 kbps\nFramerate: 25.0 fps\nEncode speed: 25.0 fps\n"
      "Total frames: 250\n";
  stderr_capture capture;
  write_metrics_reports(*app_);
  write_metrics_reports(*app_);
  EXPECT_EQ(capture.text(), want + want);
  // Two runs append two reports.
  EXPECT_EQ(read_file(metrics_report_file), want + want);
}

TEST_F(EncoderReports, DebugReport) {
  debug_ = debug_stats{};
  stderr_capture zero_capture;
  print_debug_report(*app_);
  const std::string zero = zero_capture.text();
  EXPECT_TRUE(
      zero.starts_with("\n\nBitr Extr: 0 \nSum predictors counter: 0 \n"
                       "\nPattern: Intro Rest. Counter: 0, 0.0000 %  \n"
                       "Pattern: Intro Rest. Predictor N0 counter: 0, 0.0000 % \n"))
      << zero.substr(0, 200);
  EXPECT_NE(zero.find("Pattern: Inter Gor4. Predictor N19 counter: 0, 0.0000 % \n"),
            std::string::npos);
  EXPECT_EQ(zero.find("nan"), std::string::npos);
  EXPECT_EQ(count_of(zero, "Predictor N"), 320u);
  EXPECT_EQ(read_file(debug_report_file), zero);

  debug_.extra_bits = 12;
  debug_.counters[1][0] = 1;
  debug_.counters[1][19] = 3;
  debug_.counters[1][20] = 1000;  // not a predictor counter
  debug_.counters[15][2] = 4;
  stderr_capture capture;
  print_debug_report(*app_);
  const std::string text = capture.text();
  EXPECT_TRUE(text.starts_with("\n\nBitr Extr: 12 \n")) << text.substr(0, 100);
  EXPECT_NE(text.find("Sum predictors counter: 8 \n"), std::string::npos);
  EXPECT_NE(text.find("Pattern: Intro Rest 4x4. Counter: 4, 50.0000 %  \n"), std::string::npos);
  EXPECT_NE(text.find("Pattern: Intro Rest 4x4. Predictor N19 counter: 3, 75.0000 % \n"),
            std::string::npos);
  EXPECT_NE(text.find("Pattern: Inter Gor4. Predictor N2 counter: 4, 100.0000 % \n"),
            std::string::npos);
  EXPECT_EQ(read_file(debug_report_file), zero + text);
}

// The built program on the real library: the size rule and failing writes.
class EncoderProgramFiles : public program_test::temp_folder_test {
 protected:
  void SetUp() override {
    temp_folder_test::SetUp();
    write_file(dir_ + "/in.yuv", std::string(3 * pic_bytes, '\x80'));
    write_file(dir_ + "/old.vuk", "old bytes");
  }
  program_test::program_result run(std::vector<std::string> args, const std::string& input = "") {
    args.insert(args.begin(), VUK1ENC_PROGRAM);
    return run_program(args, input, dir_);
  }
};

TEST_F(EncoderProgramFiles, PictureSizeRule) {
  struct size_case {
    const char* w;
    const char* h;
    bool accepted;
  };
  // Input sizes read as raw pictures of the given size (the file is long
  // enough for one picture of each).
  const size_case cases[] = {
      {"64", "48", true},  {"50", "20", true},  {"65", "48", false},   {"64", "47", false},
      {"48", "16", false}, {"34", "32", false}, {"16384", "2", false},
  };
  for (const size_case& c : cases) {
    SCOPED_TRACE(std::string(c.w) + "x" + c.h);
    const auto before = program_test::folder_snapshot(dir_);
    const auto r = run({"in.yuv", "-o", "old.vuk", "-w", c.w, "-h", c.h, "-t", "1"});
    if (c.accepted) {
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_GT(fs::file_size(dir_ + "/old.vuk"), 0u);
      write_file(dir_ + "/old.vuk", "old bytes");
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("Fatal: Incorrect input size x=") + c.w + ", y=" + c.h + "\n"),
              std::string::npos)
        << r.err;
    program_test::expect_same_folder(before, program_test::folder_snapshot(dir_));
  }
}

// Converted chroma types with the real library, from the standard input
// and from a file: the encode runs to its end.
TEST_F(EncoderProgramFiles, ConvertedChromaTypes) {
  for (const char* tag : {"420mpeg2", "444", "mono"}) {
    SCOPED_TRACE(tag);
    const int w = 64, h = 48;
    const size_t chroma = std::string(tag) == "444"    ? 2 * w * h
                          : std::string(tag) == "mono" ? 0
                                                       : w * h / 2;
    std::string clip = std::string("YUV4MPEG2 W64 H48 F25:1 Ip C") + tag + "\n";
    for (int k = 0; k < 2; ++k)
      clip += "FRAME\n" + std::string(w * h + chroma, static_cast<char>(70 + k));
    write_file(dir_ + "/clip.y4m", clip);
    for (const bool from_stdin : {false, true}) {
      const auto r =
          run({from_stdin ? "-" : "clip.y4m", "-o", "out.vuk", "-t", "1"}, from_stdin ? clip : "");
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_NE(r.err.find("Encode fr=2 "), std::string::npos) << r.err;
      EXPECT_GT(fs::file_size(dir_ + "/out.vuk"), 0u);
    }
  }
}

TEST_F(EncoderProgramFiles, FullDevice) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  struct full_case {
    std::vector<std::string> args;
    std::string message;
  };
  const full_case cases[] = {
      {{"-o", "/dev/full"}, "Fatal: Failed to write /dev/full\n"},
      {{"-o", "out.vuk", "--recon=/dev/full"}, "Fatal: Failed to write /dev/full\n"},
      {{"-o", "out.vuk", "-c", "vbr_1_p", "--vbr_stat_f=/dev/full"},
       "Fatal: Failed to write /dev/full\n"},
      {{"-o", "/dev/full", "--avi_outp"}, "Fatal: Failed to initialize avi writter.\n"},
  };
  for (const full_case& c : cases) {
    SCOPED_TRACE(c.args[1] + (c.args.size() > 2 ? c.args[2] : ""));
    std::vector<std::string> args = {"in.yuv", "-w", "64", "-h", "48", "-t", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const auto r = run(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with(c.message)) << r.err;
  }
}

}  // namespace
}  // namespace vuk
