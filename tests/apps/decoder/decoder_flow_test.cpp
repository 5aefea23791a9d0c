// The decoder program's run: in process on a fake decoder (pictures made
// from the packets, scripted refusals) for the output bytes, warnings,
// limits, re-initialisation, refusals before anything is created and the
// AVI branches; as a subprocess with the real library for the command line,
// the usage text and failing writes.
#include "decoder/decoder_flow.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../run_program.h"
#include "../stderr_capture.h"
#include "../temp_folder.h"
#include "decoder/decoder_output.h"
#include "encoder/avi_writer.h"
#include "tests/apps/decoder/riff_builder.h"
#include "tests/apps/decoder/vuk_packets.h"

namespace vuk {
namespace {

namespace fs = std::filesystem;
using packet_test::bytes;
using packet_test::header_desc;
using program_test::run_program;
using program_test::stderr_capture;

constexpr size_t pic_bytes = 64 * 48 * 3 / 2;

// What the fake decoder answers and what it saw.
struct fake_script {
  uint64_t work_size = 4096;
  int32_t init_result = 1;
  uint64_t reinit_work_size = 4096;
  std::set<uint32_t> refuse;  // packet indexes it fails on
  // Seen:
  std::vector<decoder_settings> queries;
  int inits = 0;
  int stops = 0;
  std::vector<uint64_t> lengths;  // packet length of each decode call
  bool pitch_given = false;
};
fake_script* script = nullptr;

// A packet decodes to a picture whose every byte is the packet's last byte;
// one-byte packets write nothing, and a packet longer than the bytes handed
// over, or one the header probe refuses, is an error that writes nothing.
const decoder_library fake_library = {
    []() -> uint64_t { return 64; },
    [](void* block, const decoder_settings*) -> void* { return block; },
    vd_parse_vuk_header,
    [](void*, const decoder_settings* s) -> uint64_t {
      script->queries.push_back(*s);
      return script->queries.size() == 1 ? script->work_size : script->reinit_work_size;
    },
    [](void*, void*) -> int32_t {
      ++script->inits;
      return script->init_result;
    },
    [](void*, const uint8_t* packet, uint64_t size, const int32_t* pitch, void* out) -> uint32_t {
      const uint32_t index = static_cast<uint32_t>(script->lengths.size());
      script->lengths.push_back(size);
      script->pitch_given |= pitch != nullptr;
      if (script->refuse.count(index)) return 1;
      stream_header_info info;
      const int32_t kind = vd_parse_vuk_header(packet, &info);
      if (kind == 0 || info.packet_length > size) return 1;
      if (kind == 1) return 0;
      std::memset(out, packet[info.packet_length - 1], decoded_frame_size(script->queries.back()));
      return 0;
    },
    [](void*) { ++script->stops; },
};

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::string& name, const std::string& b) {
  std::ofstream(name, std::ios::binary) << b;
}

std::string pictures(const std::vector<uint8_t>& marks, size_t bytes_each = pic_bytes) {
  std::string s;
  for (uint8_t m : marks) s.append(bytes_each, static_cast<char>(m));
  return s;
}

std::string black_picture() {
  return std::string(64 * 48, '\0') + std::string(64 * 48 / 2, static_cast<char>(128));
}

class DecoderFlow : public program_test::temp_folder_test {
 protected:
  DecoderFlow() : temp_folder_test(true) {}
  void SetUp() override {
    temp_folder_test::SetUp();
    script = &script_;
  }
  void TearDown() override {
    temp_folder_test::TearDown();
    script = nullptr;
  }

  int run(const std::vector<std::string>& args) {
    stderr_capture capture;
    const int status = run_uncaptured(args);
    err_ = capture.text();
    return status;
  }
  static int run_uncaptured(std::vector<std::string> args) {
    args.insert(args.begin(), "vuk1dec");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    return decoder_cli_main(static_cast<int>(args.size()), argv.data(), fake_library);
  }

  void write_stream(const std::vector<bytes>& packets, const std::string& name = "in.vuk") {
    write_file(name, packet_test::stream_of(packets));
  }

  std::vector<uint32_t> ref_counts() const {
    std::vector<uint32_t> r;
    for (const decoder_settings& s : script_.queries) r.push_back(s.ref_count);
    return r;
  }

  fake_script script_;
  std::string err_;
};

TEST_F(DecoderFlow, RawStreamToRawOutput) {
  const std::vector<bytes> packets = {packet_test::key_packet(header_desc{}, 1),
                                      packet_test::inter_packet(2), packet_test::one_byte_packet(),
                                      packet_test::inter_packet(4)};
  write_stream(packets);
  ASSERT_EQ(run({"in.vuk", "-o", "out.yuv"}), 0) << err_;
  // The one-byte packet writes the previous picture again.
  EXPECT_EQ(read_file("out.yuv"), pictures({1, 2, 2, 4}));
  std::vector<uint64_t> lengths;
  for (const bytes& p : packets) lengths.push_back(p.size());
  EXPECT_EQ(script_.lengths, lengths);
  EXPECT_FALSE(script_.pitch_given);
  ASSERT_EQ(script_.queries.size(), 1u);
  const decoder_settings& s = script_.queries[0];
  EXPECT_EQ(s.output_format, 6u);
  EXPECT_EQ(s.width, 64u);
  EXPECT_EQ(s.height, 48u);
  EXPECT_EQ(s.threads, 0u);
  EXPECT_EQ(s.output_pitch[0], 64);
  EXPECT_EQ(s.output_lines[0], 48);
  EXPECT_EQ(s.ref_count, 0u);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(s.output_pitch[i] | s.output_lines[i], 0);
  EXPECT_EQ(script_.inits, 1);
  EXPECT_EQ(script_.stops, 1);
  EXPECT_EQ(err_.rfind("\nDecoder: VUK-1 v2.07.0\n\n", 0), 0u) << err_;
  EXPECT_NE(err_.find("Decode fr=4       speed="), std::string::npos) << err_;
  // The last progress line ends the output on a line of its own.
  EXPECT_TRUE(err_.ends_with(" fps   \r\n")) << err_;
  EXPECT_EQ(err_.find("Warning"), std::string::npos) << err_;
}

// Output formats: the picture sizes of codes 9 and 10, and the YUV4MPEG2
// header chosen by the name or the option; yv12 gives way to I420 there.
TEST_F(DecoderFlow, OutputFormatsAndKinds) {
  header_desc h;
  h.frame_rate = true;
  h.rate = 24;
  write_stream({packet_test::key_packet(h, 1), packet_test::inter_packet(2)});
  const struct {
    std::vector<std::string> args;
    const char* name;
    uint32_t code;
    std::string bytes;
    const char* warning;
  } cases[] = {
      {{"-o", "a.yuv", "--i420p10"}, "a.yuv", 9, pictures({1, 2}, 2 * pic_bytes), nullptr},
      {{"-o", "a.yuv", "--i420p16"}, "a.yuv", 10, pictures({1, 2}, 2 * pic_bytes), nullptr},
      {{"-o", "a.yuv", "--yv12"}, "a.yuv", 5, pictures({1, 2}), nullptr},
      {{"-o", "a.Y4M"},
       "a.Y4M",
       6,
       "YUV4MPEG2 C420jpeg W64 H48 F24:1 Ip A1:1\nFRAME\n" + pictures({1}) + "FRAME\n" +
           pictures({2}),
       nullptr},
      {{"-o", "%wx%h.yuv", "--out_yuv4mpeg", "--yv12"},
       "64x48.yuv",
       6,
       "YUV4MPEG2 C420jpeg W64 H48 F24:1 Ip A1:1\nFRAME\n" + pictures({1}) + "FRAME\n" +
           pictures({2}),
       "Warning: yv12 ignored for YUV4MPEG2 output\n"},
      {{"-o", "b.y4m", "--i420p16"},
       "b.y4m",
       10,
       "YUV4MPEG2 W64 H48 F24:1 Ip A1:1 C420p16 XYSCSS=420p16\nFRAME\n" +
           pictures({1}, 2 * pic_bytes) + "FRAME\n" + pictures({2}, 2 * pic_bytes),
       nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    script_ = fake_script{};
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "in.vuk");
    ASSERT_EQ(run(args), 0) << err_;
    ASSERT_EQ(script_.queries.size(), 1u);
    EXPECT_EQ(script_.queries[0].output_format, c.code);
    EXPECT_EQ(script_.queries[0].output_pitch[0], 64);  // in the converter's units
    EXPECT_TRUE(read_file(c.name) == c.bytes);
    EXPECT_EQ(err_.find("Warning: yv12") != std::string::npos, c.warning != nullptr) << err_;
    fs::remove(c.name);
  }
}

// A limit of 3 writes three pictures; the fourth packet is read (and here
// re-initialises) before the loop ends.
TEST_F(DecoderFlow, LimitAndReinitialisation) {
  header_desc h2, h3, h4;
  h2.ref_count = 2;
  h3.ref_count = 3;
  h4.ref_count = 4;
  write_stream({packet_test::key_packet(h2, 1), packet_test::inter_packet(2),
                packet_test::key_packet(h4, 3), packet_test::inter_packet(4),
                packet_test::key_packet(h3, 5), packet_test::inter_packet(6)});
  ASSERT_EQ(run({"in.vuk", "-o", "out.yuv"}), 0) << err_;
  EXPECT_EQ(read_file("out.yuv"), pictures({1, 2, 3, 4, 5, 6}));
  // Once, before the packet that asks for 4; 3 asks for no more.
  EXPECT_EQ(ref_counts(), (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(script_.inits, 2);
  EXPECT_EQ(script_.stops, 2);

  script_ = fake_script{};
  ASSERT_EQ(run({"in.vuk", "-o", "out.yuv", "--limit=2"}), 0) << err_;
  EXPECT_EQ(read_file("out.yuv"), pictures({1, 2}));
  EXPECT_EQ(script_.lengths.size(), 2u);
  EXPECT_EQ(ref_counts(), (std::vector<uint32_t>{2, 4}));

  script_ = fake_script{};
  ASSERT_EQ(run({"in.vuk", "-o", "out.yuv", "--limit=3"}), 0) << err_;
  EXPECT_EQ(read_file("out.yuv"), pictures({1, 2, 3}));
  EXPECT_EQ(ref_counts(), (std::vector<uint32_t>{2, 4}));
  EXPECT_NE(err_.find("Decode fr=3 "), std::string::npos) << err_;
}

// A packet that fails writes the previous picture again, with a warning;
// one that fails before any picture was decoded writes black.
TEST_F(DecoderFlow, DecodeErrorsWriteThePreviousPicture) {
  write_stream({packet_test::key_packet(header_desc{}, 1), packet_test::inter_packet(2),
                packet_test::inter_packet(3)});
  script_.refuse = {0, 2};
  ASSERT_EQ(run({"in.vuk", "-o", "out.yuv"}), 0) << err_;
  EXPECT_EQ(read_file("out.yuv"), black_picture() + pictures({2, 2}));
  EXPECT_NE(err_.find("Warning: Decode error on frame 0      \n\n"), std::string::npos) << err_;
  EXPECT_NE(err_.find("Warning: Decode error on frame 2      \n\n"), std::string::npos) << err_;
  EXPECT_NE(err_.find("Warning: 2 decode errors\n"), std::string::npos) << err_;
  EXPECT_NE(err_.find("Decode fr=3 "), std::string::npos) << err_;
}

// The exit status: 1 when not one picture decoded (the pictures are still
// written), 0 when at least one did; one-byte packets decode no picture.
TEST_F(DecoderFlow, ExitStatusSaysWhetherAnyPictureDecoded) {
  write_stream({packet_test::key_packet(header_desc{}, 1), packet_test::one_byte_packet(),
                packet_test::inter_packet(3)});
  const struct {
    std::set<uint32_t> refuse;
    int status;
    std::string pictures;
  } cases[] = {
      {{}, 0, pictures({1, 1, 3})},
      {{0}, 0, black_picture() + black_picture() + pictures({3})},
      {{2}, 0, pictures({1, 1, 1})},
      {{0, 2}, 1, black_picture() + black_picture() + black_picture()},
      {{0, 1, 2}, 1, black_picture() + black_picture() + black_picture()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.refuse.size());
    script_ = fake_script{};
    script_.refuse = c.refuse;
    if (c.status == 0) {
      ASSERT_EQ(run({"in.vuk", "-o", "out.yuv"}), 0) << err_;
    } else {
      const std::string errors = std::to_string(c.refuse.size());
      EXPECT_EXIT(run_uncaptured({"in.vuk", "-o", "out.yuv"}), ::testing::ExitedWithCode(1),
                  "Warning: " + errors + " decode errors\nDecode fr=3 [^\n]*\r\n" +
                      "Fatal: Not one picture of the input decoded \\(" + errors +
                      " decode errors\\)\n$");
    }
    EXPECT_TRUE(read_file("out.yuv") == c.pictures);
  }
}

// Each cause of a refused input or output has its line before the message.
TEST_F(DecoderFlow, CausesOfRefusedFiles) {
  write_stream({packet_test::key_packet(header_desc{}, 1)});
  write_file("empty.vuk", "");
  write_file("empty.avi", "");
  fs::create_directory("folder.vuk");
  fs::create_directory("folder.avi");
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"missing.vuk", "-o", "out.yuv"},
       "Warning: missing.vuk: No such file or directory\nFatal: Failed to open input file\n"},
      {{"missing.avi", "-o", "out.yuv"},
       "Warning: missing.avi: No such file or directory\nFatal: Failed to open input file\n"},
      {{"empty.vuk", "-o", "out.yuv"},
       "Warning: empty.vuk: empty input\nFatal: Failed to open input file\n"},
      {{"folder.vuk", "-o", "out.yuv"},
       "Warning: folder.vuk: is a directory\nFatal: Failed to open input file\n"},
      {{"folder.avi", "-o", "out.yuv"},
       "Warning: folder.avi: is a directory\nFatal: Failed to open input file\n"},
      // The AVI reader's own reasons stay as they are.
      {{"empty.avi", "-o", "out.yuv"}, "Warning: AVI: [^\n]+\nFatal: Failed to open input file\n"},
      {{"in.vuk", "-o", "no/such/folder/out.yuv"},
       "Warning: no/such/folder/out.yuv: No such file or directory\nUsage: "},
      {{"in.vuk", "-o", "folder.vuk"}, "Warning: folder.vuk: Is a directory\nUsage: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " -o " + c.args[2]);
    script_ = fake_script{};
    EXPECT_EXIT(run_uncaptured(c.args), ::testing::ExitedWithCode(1), c.message);
  }
  EXPECT_FALSE(fs::exists("out.yuv"));
}

// The loop's ends other than the end of the input say why; the status
// stays 0.
TEST_F(DecoderFlow, EndsInsideAPacketOrAtAnInvalidHead) {
  const std::string good = packet_test::stream_of(
      {packet_test::key_packet(header_desc{}, 1), packet_test::inter_packet(2)});
  const struct {
    std::string tail;
    const char* warning;
  } cases[] = {
      {"", nullptr},
      {std::string(1, '\x08'), "Warning: Input ends inside packet 2\n"},
      {std::string("\x08\x10", 2) + "abc", "Warning: Input ends inside packet 2\n"},
      {std::string("\x03", 1), "Warning: Invalid packet header at packet 2\n"},
      {std::string("\x20VUK2", 5), "Warning: Invalid packet header at packet 2\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tail.size());
    script_ = fake_script{};
    write_file("in.vuk", good + c.tail);
    ASSERT_EQ(run({"in.vuk", "-o", "out.yuv"}), 0) << err_;
    EXPECT_EQ(read_file("out.yuv"), pictures({1, 2}));
    if (c.warning) {
      EXPECT_NE(err_.find(c.warning), std::string::npos) << err_;
    } else {
      EXPECT_EQ(err_.find("Warning"), std::string::npos) << err_;
    }
  }
}

// A packet above the limit (64 bytes a coded sample plus 1 MiB) is not
// decoded: its head alone goes to the library, which refuses it, and the
// next packet decodes.
TEST_F(DecoderFlow, PacketAboveTheLimit) {
  const uint32_t big = 64 * 64 * 48 + (1u << 20);
  const bytes large = packet_test::inter_packet(9, big);
  write_stream({packet_test::key_packet(header_desc{}, 1), large, packet_test::inter_packet(3)});
  ASSERT_EQ(run({"in.vuk", "-o", "out.yuv"}), 0) << err_;
  EXPECT_EQ(read_file("out.yuv"), pictures({1, 1, 3}));
  const std::string warning =
      "Warning: Packet 1 too large (" + std::to_string(large.size()) + " bytes), skipped\n";
  EXPECT_NE(err_.find(warning), std::string::npos) << err_;
  EXPECT_NE(err_.find("Warning: Decode error on frame 1"), std::string::npos) << err_;
  ASSERT_EQ(script_.lengths.size(), 3u);
  EXPECT_EQ(script_.lengths[1], large.size() - big);
}

TEST_F(DecoderFlow, ThreadOption) {
  write_stream({packet_test::key_packet(header_desc{}, 1)});
  const struct {
    std::vector<std::string> args;
    uint32_t threads;
    bool warns;
  } cases[] = {
      {{"-t", "4"}, 4, false},
      {{"--threads=32"}, 32, false},
      {{"--threads=33"}, 0, true},
      {{"-t", "2147483648"}, 0, true},
  };
  for (const auto& c : cases) {
    script_ = fake_script{};
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), {"in.vuk", "--no_out"});
    ASSERT_EQ(run(args), 0) << err_;
    EXPECT_EQ(script_.queries.at(0).threads, c.threads);
    EXPECT_EQ(err_.find("ignored if thread num > 32\n\n") != std::string::npos, c.warns) << err_;
  }
  EXPECT_FALSE(fs::exists("-"));
  EXPECT_EQ(fs::directory_iterator(".")->path().filename(), "in.vuk");
}

// Every refusal before the loop ends the run with its message and creates
// or changes no file.
TEST_F(DecoderFlow, RefusalsCreateNothing) {
  header_desc small, odd, bad_count;
  small.width = 48;
  odd.width = 65;
  bytes bad_partitions = packet_test::key_packet(header_desc{}, 1);
  bad_partitions[10] |= 0x08;  // flag word: log2 partition count 4
  write_stream({packet_test::key_packet(header_desc{}, 1)}, "good.vuk");
  write_stream({packet_test::key_packet(small, 1)}, "small.vuk");
  write_stream({packet_test::key_packet(odd, 1)}, "odd.vuk");
  write_stream({bad_partitions}, "header.vuk");
  const std::string good = packet_test::stream_of({packet_test::key_packet(header_desc{}, 1)});
  write_file("short.vuk", good.substr(0, good.size() - 1));
  write_file("in.mkv", good);
  const struct {
    std::vector<std::string> args;
    uint64_t work_size;
    int32_t init_result;
    const char* message;
  } cases[] = {
      {{"missing.vuk"}, 4096, 1, "No such file or directory\nFatal: Failed to open input file\n"},
      {{"in.mkv"}, 4096, 1, "Fatal: Failed to open input file\n"},
      {{"small.vuk"}, 4096, 1, "Fatal: Incorrect input size x=48, y=48\n"},
      {{"odd.vuk"}, 4096, 1, "Fatal: Incorrect input size x=65, y=48\n"},
      {{"short.vuk"}, 4096, 1, "Fatal: Failed to read input file\n"},
      {{"header.vuk"}, 4096, 1, "Fatal: Decode error wrong stream header\n"},
      {{"good.vuk"}, 0, 1, "Fatal: Decode lib can't be initialize\n"},
      {{"good.vuk"}, 4096, 0, "Fatal: Decode lib can't be initialize\n"},
      {{"good.vuk", "-o", "good.vuk"}, 4096, 1, "Fatal: Output file is the input file\n"},
      {{"good.vuk", "-o", "./good.vuk"}, 4096, 1, "Fatal: Output file is the input file\n"},
      {{"good.vuk", "-o", "%d.yuv"}, 4096, 1, "Unrecognized pattern %d\n\nUsage: "},
  };
  const auto before = program_test::folder_snapshot(".");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    script_ = fake_script{};
    script_.work_size = c.work_size;
    script_.init_result = c.init_result;
    std::vector<std::string> args = c.args;
    if (args.size() == 1) args.insert(args.end(), {"-o", "out.yuv"});
    EXPECT_EXIT(run_uncaptured(args), ::testing::ExitedWithCode(1), c.message);
  }
  program_test::expect_same_folder(before, program_test::folder_snapshot("."));
}

TEST_F(DecoderFlow, ReinitialisationRefused) {
  header_desc h2, h4;
  h2.ref_count = 2;
  h4.ref_count = 4;
  write_stream({packet_test::key_packet(h2, 1), packet_test::key_packet(h4, 2)});
  script_.reinit_work_size = 0;
  EXPECT_EXIT(run_uncaptured({"in.vuk", "--no_out"}), ::testing::ExitedWithCode(1),
              "Fatal: Decode lib can't be reinitialize\n");
}

// AVI input decodes to what the raw stream of the same packets decodes to,
// with the writer's plain and OpenDML indexes.
TEST_F(DecoderFlow, AviEqualsTheRawStream) {
  header_desc h2, h4;
  h2.ref_count = 2;
  h4.ref_count = 4;
  // Lowered limits: several ix00 blocks of 16 entries and AVIX RIFFs.
  const avi_limits small_blocks = {10, 0xF00000, 3000, 16, 236, uint64_t{1} << 32};
  const struct {
    uint32_t frames;
    avi_limits limits;
  } cases[] = {{3, avi_default_limits}, {102, avi_default_limits}, {70, small_blocks}};
  for (const auto& c : cases) {
    const uint32_t frames = c.frames;
    SCOPED_TRACE(frames);
    std::vector<bytes> packets;
    for (uint32_t i = 0; i < frames; ++i) {
      const uint8_t mark = static_cast<uint8_t>(i + 1);
      packets.push_back(i == 0   ? packet_test::key_packet(h2, mark)
                        : i == 2 ? packet_test::key_packet(h4, mark)
                                 : packet_test::inter_packet(mark, 5 + i % 7));
    }
    write_stream(packets);
    std::FILE* f = std::fopen("in.avi", "w+b");
    auto w = std::make_unique<avi_writer>();
    ASSERT_EQ(avi_writer_open(*w, f, {64, 48, 30000, 1001}, c.limits), 1);
    for (uint32_t i = 0; i < frames; ++i) {
      ASSERT_EQ(avi_writer_write_frame(*w, packets[i].data(), packets[i].size(), i == 0 || i == 2),
                avi_written);
    }
    ASSERT_EQ(avi_writer_close(*w), avi_written);
    std::fclose(f);
    script_ = fake_script{};
    ASSERT_EQ(run({"in.vuk", "-o", "raw.y4m"}), 0) << err_;
    const std::vector<uint32_t> raw_refs = ref_counts();
    script_ = fake_script{};
    ASSERT_EQ(run({"in.avi", "-o", "avi.y4m"}), 0) << err_;
    EXPECT_EQ(ref_counts(), raw_refs);
    EXPECT_EQ(ref_counts(), (std::vector<uint32_t>{2, 4}));
    const std::string from_raw = read_file("raw.y4m");
    const std::string from_avi = read_file("avi.y4m");
    // The raw stream has no frame rate and an aspect of 1:1; the AVI file's
    // stream header has the rate and no aspect.
    const std::string body = from_raw.substr(from_raw.find('\n'));
    EXPECT_EQ(from_raw.substr(0, from_raw.find('\n')), "YUV4MPEG2 C420jpeg W64 H48 F25:1 Ip A1:1");
    EXPECT_EQ(from_avi, "YUV4MPEG2 C420jpeg W64 H48 F30000:1001 Ip A0:0" + body);
    EXPECT_EQ(body.size(), 1 + frames * (6 + pic_bytes));
  }
}

// An AVI file as a killed encode leaves it (no index, sizes and length 0),
// cut inside its fourth frame: the three whole frames decode, with one
// warning that says why the file was walked and where the walk stopped.
TEST_F(DecoderFlow, KilledEncodeAvi) {
  const std::vector<bytes> packets = {packet_test::key_packet(header_desc{}, 1),
                                      packet_test::inter_packet(2), packet_test::inter_packet(3),
                                      packet_test::inter_packet(4, 40)};
  std::FILE* f = std::fopen("encode.avi", "w+b");
  std::setvbuf(f, nullptr, _IONBF, 0);
  auto w = std::make_unique<avi_writer>();
  ASSERT_EQ(avi_writer_open(*w, f, {64, 48, 25, 1}), 1);
  for (const bytes& p : packets) {
    ASSERT_EQ(avi_writer_write_frame(*w, p.data(), p.size(), &p == &packets[0]), avi_written);
  }
  // The file as it stands before the writer closes it, cut 20 bytes short.
  const long end = std::ftell(f);
  write_file("in.avi", read_file("encode.avi").substr(0, static_cast<size_t>(end - 20)));
  avi_writer_close(*w);
  std::fclose(f);
  ASSERT_EQ(run({"in.avi", "-o", "out.yuv"}), 0) << err_;
  EXPECT_EQ(read_file("out.yuv"), pictures({1, 2, 3}));
  EXPECT_EQ(err_.find("Warning: AVI: "), err_.rfind("Warning: AVI: ")) << err_;
  EXPECT_NE(err_.find("Warning: AVI: stream length 0; 3 frames read from the movi lists, "
                      "which end in a cut chunk at byte " +
                      std::to_string(end - 8 - packets[3].size() - (packets[3].size() & 1)) + "\n"),
            std::string::npos)
      << err_;
}

// The AVI file's picture size against the first sequence header, after
// rounding both up to 16; its refusals; a chunk shorter than its packet;
// an interlaced stream's letter.
TEST_F(DecoderFlow, AviChecksOfTheProgram) {
  const struct {
    uint32_t avih_w, avih_h, header_w, header_h;
    bool accepted;
  } sizes[] = {
      {64, 48, 64, 48, true},  {80, 48, 66, 34, true},  {66, 50, 64, 48, false},
      {64, 48, 80, 48, false}, {64, 64, 64, 48, false},
  };
  for (const auto& c : sizes) {
    SCOPED_TRACE(c.avih_w * 1000 + c.header_w);
    header_desc h;
    h.width = c.header_w;
    h.height = c.header_h;
    avi_test::avi_desc d;
    d.width = c.avih_w;
    d.height = c.avih_h;
    d.frames = {{packet_test::key_packet(h, 1)}};
    const bytes file = avi_test::build_avi(d);
    write_file("in.avi", std::string(file.begin(), file.end()));
    script_ = fake_script{};
    if (c.accepted) {
      ASSERT_EQ(run({"in.avi", "-o", "out.yuv"}), 0) << err_;
      EXPECT_EQ(script_.queries.at(0).width, c.header_w);
      EXPECT_EQ(script_.queries.at(0).height, c.header_h);
      EXPECT_EQ(read_file("out.yuv").size(), c.header_w * c.header_h * 3 / 2);
    } else {
      EXPECT_EXIT(run_uncaptured({"in.avi", "-o", "out.yuv"}), ::testing::ExitedWithCode(1),
                  "Warning: AVI: frame size differs from the stream header\n"
                  "Fatal: Failed to open input file\n");
      EXPECT_FALSE(fs::exists("out.yuv"));
    }
    fs::remove("out.yuv");
  }

  // An open refusal names its check.
  write_file("bad.avi", "RIFF\x10\0\0\0AVI LIST");
  EXPECT_EXIT(run_uncaptured({"bad.avi", "-o", "out.yuv"}), ::testing::ExitedWithCode(1),
              "Warning: AVI: [^\n]+\nFatal: Failed to open input file\n");
  // The first frame must carry a sequence header.
  avi_test::avi_desc d;
  d.frames = {{packet_test::inter_packet(1)}};
  bytes file = avi_test::build_avi(d);
  write_file("inter.avi", std::string(file.begin(), file.end()));
  EXPECT_EXIT(run_uncaptured({"inter.avi", "-o", "out.yuv"}), ::testing::ExitedWithCode(1),
              "Fatal: Decode error wrong stream header\n");
  EXPECT_FALSE(fs::exists("out.yuv"));

  // A chunk shorter than its packet: refused by the library with the usual
  // warning, and its header's reference count is not taken.
  header_desc h2, h4;
  h2.ref_count = 2;
  h4.ref_count = 4;
  h2.interlaced = true;
  h2.lower_field_first = true;
  bytes cut = packet_test::key_packet(h4, 2);
  cut.resize(cut.size() - 3);
  d.frames = {{packet_test::key_packet(h2, 1)}, {cut}, {packet_test::inter_packet(3)}};
  file = avi_test::build_avi(d);
  write_file("cut.avi", std::string(file.begin(), file.end()));
  script_ = fake_script{};
  ASSERT_EQ(run({"cut.avi", "-o", "out.y4m"}), 0) << err_;
  EXPECT_EQ(ref_counts(), std::vector<uint32_t>{2});
  EXPECT_EQ(script_.lengths,
            (std::vector<uint64_t>{d.frames[0].data.size(), cut.size(), d.frames[2].data.size()}));
  EXPECT_NE(err_.find("Warning: Decode error on frame 1"), std::string::npos) << err_;
  // The interlace letter comes from the first sequence header.
  EXPECT_EQ(read_file("out.y4m"), "YUV4MPEG2 C420jpeg W64 H48 F25:1 Ib A0:0\nFRAME\n" +
                                      pictures({1}) + "FRAME\n" + pictures({1}) + "FRAME\n" +
                                      pictures({3}));
}

// The built program with the real library: command line, usage and
// messages, the standard input, and a failing output.
#ifdef VUK1DEC_PROGRAM
const std::string program = VUK1DEC_PROGRAM;
const std::string banner = "\nDecoder: VUK-1 v2.07.0\n\n";

std::string usage_stderr() {
  return "Usage: " + program +
         " src_filename <options> -o dst_filename \n\nOptions:\n"
         "\nOutput File Patterns:\n\n"
         "  The -o argument specifies the name of the file(s) to write to. If the\n"
         "  argument does not include any escape characters, the output will be\n"
         "  written to a file. Otherwise, the filename will be calculated by\n"
         "  expanding the following escape characters:\n\n"
         "\t%w   - Frame width\n\t%h   - Frame height\n\n"
         "  If the -o option is not specified, the output will be\n"
         "  directed to stdout.\n"
         "\nExit Status:\n\n"
         "  0 when at least one picture of the input decoded (a packet that fails\n"
         "  is a warning, and the previous picture is written again); 1 when not\n"
         "  one did, and on every other error.\n";
}

const char option_list[] =
    "  -o <arg>, --output=<arg>             \tOutput filename, y4m or yuv raw\n"
    "            --limit=<arg>              \tStop decoding after n input frames\n"
    "            --no_out                   \tDon't write the decoded frames\n"
    "            --yv12                     \tOutput file is YV12 \n"
    "            --i420                     \tOutput file is I420 (default)\n"
    "            --i420p10                  \tOutput file is 10 bit I420\n"
    "            --i420p16                  \tOutput file is 16 bit I420\n"
    "            --out_yuv4mpeg             \tOutput file is YUV4MPEG2 container\n"
    "            --input_raw                \tInput file is raw VUK stream\n"
    "            --input_avi                \tInput file is avi container\n"
    "  -t <arg>, --threads=<arg>            \tMax number of threads to use\n"
    "  -v,       --verbose                  \tShow decoder parameters (accepted, no effect)\n"
    "            --help                     \tShow this help\n";

TEST(DecoderProgram, CommandLine) {
  const std::string usage = usage_stderr();
  const struct {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, 1, option_list, banner + usage},
      {{"in.vuk", "-x"}, 1, option_list, banner + "Error: Unrecognized option -x\n\n" + usage},
      {{"-t8", "in.vuk"}, 1, option_list, banner + "Error: Unrecognized option -t8\n\n" + usage},
      {{"in.vuk", "-t", "4294967296"},
       1,
       option_list,
       banner + "Option t: Value 4294967296 out of range for uint32_t\n\n" + usage},
      {{"in.vuk", "--limit"},
       1,
       option_list,
       banner + "Error: option limit requires argument.\n\n" + usage},
      {{"--help"},
       0,
       usage.substr(0, usage.find("\nOutput File")) + option_list +
           usage.substr(usage.find("\nOutput File")),
       banner},
      {{std::string(260, 'i')}, 1, option_list, banner + "Input filename too long.\n\n" + usage},
      {{"in.vuk", "-o", std::string(260, 'o')},
       1,
       option_list,
       banner + "Output filename too long.\n\n" + usage},
      {{"missing.vuk", "-t", "40", "-v", "--verbose"},
       1,
       "",
       banner + "Warning: option t ignored if thread num > 32\n\n" +
           "Warning: missing.vuk: No such file or directory\n" +
           "Fatal: Failed to open input file\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), program);
    const auto r = run_program(args);
    SCOPED_TRACE(args.size() > 1 ? args[1] : "no arguments");
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

class DecoderProgramFiles : public program_test::temp_folder_test {};

// The standard input as a raw stream, the standard output for "-", and a
// failed write (every picture and the final close are checked).
TEST_F(DecoderProgramFiles, StandardStreamsAndFailedWrites) {
  header_desc h;
  const std::string stream =
      packet_test::stream_of({packet_test::key_packet(h, 1), packet_test::inter_packet(2)});
  // The made-up packets do not decode with the real library: a picture is
  // written for each, and the run ends in failure.
  const std::string none_decoded =
      "Fatal: Not one picture of the input decoded (2 decode errors)\n";
  auto r = run_program({program, "-", "-o", "-"}, stream, dir_);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with(none_decoded)) << r.err;
  EXPECT_EQ(r.out.size(), 2 * pic_bytes);
  EXPECT_NE(r.err.find("Decode fr=2 "), std::string::npos) << r.err;
  // Raw video to the standard output without -o: here it is a pipe.
  r = run_program({program, "-", "--i420p10"}, stream, dir_);
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_TRUE(r.err.ends_with(none_decoded)) << r.err;
  EXPECT_EQ(r.out.size(), 4 * pic_bytes);
  for (const char* form : {"--out_yuv4mpeg", "--i420"}) {
    r = run_program({program, "-", "-o", "/dev/full", form}, stream, dir_);
    EXPECT_EQ(r.status, 1) << form;
    EXPECT_NE(r.err.find("Fatal: Failed to write output file\n"), std::string::npos) << r.err;
  }
  // The input is the output: refused before anything is written.
  write_file(dir_ + "/in.vuk", stream);
  r = run_program({program, "in.vuk", "-o", "in.vuk"}, "", dir_);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, banner + "Fatal: Output file is the input file\n");
  EXPECT_EQ(read_file(dir_ + "/in.vuk"), stream);
}

#ifdef VUK1ENC_PROGRAM
// The encoder program's own streams, raw and in AVI: every packet reaches
// the library and both inputs give the same pictures.
TEST_F(DecoderProgramFiles, EncoderStreamsRawAndAvi) {
  std::string clip = "YUV4MPEG2 W64 H48 F30:1 Ip A1:1 C420jpeg\n";
  for (int k = 0; k < 3; ++k)
    clip += "FRAME\n" + std::string(pic_bytes, static_cast<char>(40 + 60 * k));
  write_file(dir_ + "/clip.y4m", clip);
  const std::string encoder = VUK1ENC_PROGRAM;
  for (const char* out : {"clip.vuk", "clip.avi"}) {
    const auto r = run_program({encoder, "clip.y4m", "-o", out, "--keyint=0"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
  }
  std::string bodies[2];
  const char* inputs[2] = {"clip.vuk", "clip.avi"};
  for (int i = 0; i < 2; ++i) {
    const auto r =
        run_program({program, inputs[i], "-o", "-", "--out_yuv4mpeg", "-t", "2"}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Decode fr=3 "), std::string::npos) << r.err;
    const size_t line = r.out.find('\n');
    ASSERT_NE(line, std::string::npos);
    EXPECT_EQ(r.out.substr(0, line).rfind("YUV4MPEG2 C420jpeg W64 H48 F30:1 Ip ", 0), 0u)
        << r.out.substr(0, line);
    bodies[i] = r.out.substr(line);
  }
  EXPECT_EQ(bodies[0].size(), 1 + 3 * (6 + pic_bytes));
  EXPECT_TRUE(bodies[0] == bodies[1]);

  // Two encodes with 2 and 4 reference pictures back to back: the library
  // is stopped and set up again on the way.
  std::string joined;
  for (const char* refs : {"--ref_num=2", "--ref_num=4"}) {
    const auto r =
        run_program({encoder, "clip.y4m", "-o", "part.vuk", "--keyint=0", refs}, "", dir_);
    ASSERT_EQ(r.status, 0) << r.err;
    joined += read_file(dir_ + "/part.vuk");
  }
  write_file(dir_ + "/joined.vuk", joined);
  const auto r = run_program({program, "joined.vuk", "-o", "-"}, "", dir_);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.size(), 6 * pic_bytes);
}

// A 15 fps clip whose header says F1000000:66667: the raw stream stores 15:1
// with the encoder's warning, and the decoder's YUV4MPEG2 says F15:1.
TEST_F(DecoderProgramFiles, FrameRateThatDoesNotFitTheHeader) {
  std::string clip = "YUV4MPEG2 W64 H48 F1000000:66667 Ip A1:1 C420jpeg\n";
  for (int k = 0; k < 2; ++k) clip += "FRAME\n" + std::string(pic_bytes, static_cast<char>(90 + k));
  write_file(dir_ + "/clip.y4m", clip);
  const auto e =
      run_program({VUK1ENC_PROGRAM, "clip.y4m", "-o", "clip.vuk", "--keyint=0"}, "", dir_);
  ASSERT_EQ(e.status, 0) << e.err;
  EXPECT_NE(e.err.find("Warning: Frame rate 1000000:66667 does not fit the stream header; "
                       "stored as 15:1\n"),
            std::string::npos)
      << e.err;
  const auto r = run_program({program, "clip.vuk", "-o", "-", "--out_yuv4mpeg"}, "", dir_);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "YUV4MPEG2 C420jpeg W64 H48 F15:1 Ip A1:1");
}

// Key pictures only: the decoded pictures are the encoder's reconstruction
// file byte for byte, on one thread and on four, progressive and interlaced
// (either field first): both interleave the fields an interlaced picture
// codes one above the other, so the file also stays close to the source.
TEST_F(DecoderProgramFiles, PicturesEqualTheReconstruction) {
  struct recon_case {
    int w, h;
    const char* interlace;  // the YUV4MPEG2 tag
  };
  const recon_case cases[] = {{128, 128, "Ip"}, {66, 34, "It"}, {176, 144, "It"}, {176, 144, "Ib"}};
  for (const recon_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " " + c.interlace);
    const size_t bytes = static_cast<size_t>(c.w) * c.h * 3 / 2;
    std::string clip = "YUV4MPEG2 W" + std::to_string(c.w) + " H" + std::to_string(c.h) +
                       " F25:1 " + c.interlace + " A1:1 C420jpeg\n";
    std::string source;
    uint32_t noise = 55;
    for (int k = 0; k < 3; ++k) {
      std::string picture(bytes, '\0');
      for (size_t i = 0; i < picture.size(); ++i) {
        noise = noise * 1664525u + 1013904223u;
        const size_t x = i % c.w, y = i / c.w;
        picture[i] =
            static_cast<char>(x * 2 + y + 9 * k + (x > 40u + 8u * k ? 80 : 0) + (noise >> 28));
      }
      clip += "FRAME\n" + picture;
      source += picture;
    }
    write_file(dir_ + "/clip.y4m", clip);
    const std::string encoder = VUK1ENC_PROGRAM;
    // Key pictures only, and the default settings, whose stream holds
    // predicted pictures.
    for (const bool key_only : {true, false}) {
      SCOPED_TRACE(key_only ? "key pictures only" : "default settings");
      std::vector<std::string> encode = {encoder, "clip.y4m", "-o", "clip.vuk", "--recon=rec.yuv"};
      if (key_only) encode.push_back("--keyint=0");
      const auto e = run_program(encode, "", dir_);
      ASSERT_EQ(e.status, 0) << e.err;
      const std::string recon = read_file(dir_ + "/rec.yuv");
      ASSERT_EQ(recon.size(), 3 * bytes);
      // Key pictures' luma near the source (above 30 dB): field-stacked rows
      // lie tens of steps off on these vertical gradients.
      double squared = 0;
      for (int k = 0; k < 3; ++k)
        for (size_t i = 0; i < static_cast<size_t>(c.w) * c.h; ++i) {
          const double d = static_cast<uint8_t>(recon[k * bytes + i]) -
                           static_cast<double>(static_cast<uint8_t>(source[k * bytes + i]));
          squared += d * d;
        }
      if (key_only) {
        EXPECT_LT(squared / (3.0 * c.w * c.h), 64.0);
      }
      for (const char* threads : {"1", "4"}) {
        SCOPED_TRACE(threads);
        const auto r = run_program({program, "clip.vuk", "-o", "dec.yuv", "-t", threads}, "", dir_);
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find("decode errors"), std::string::npos) << r.err;
        EXPECT_TRUE(read_file(dir_ + "/dec.yuv") == recon);
      }
      // Through the standard input and output.
      const auto piped =
          run_program({program, "-", "-o", "-"}, read_file(dir_ + "/clip.vuk"), dir_);
      ASSERT_EQ(piped.status, 0) << piped.err;
      EXPECT_TRUE(piped.out == recon);
    }
  }
}
#endif
#endif

}  // namespace
}  // namespace vuk
