/*
 * Runs the AVI reader on files held in memory and checks what it opens, refuses, salvages and
 * reads. Most tests describe a file in an avi_desc and let build_avi make its bytes and report the
 * position of its fields in an avi_layout; a case may then overwrite or cut the bytes at those
 * positions. The result goes to `opened`, which opens the reader on it, and expect_frames reads it
 * to the end and compares the frames. Other tests take their files from the encoder's avi_writer,
 * whole or cut, and the last one feeds randomly edited files to run_reader_case.
 */
#include "decoder/avi_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include "encoder/avi_writer.h"
#include "tests/apps/decoder/avi_fuzz_body.h"
#include "tests/apps/decoder/riff_builder.h"
#include "tests/apps/encoder/mem_file.h"

namespace vuk {
namespace {

using avi_test::avi_desc;
using avi_test::avi_layout;
using avi_test::build_avi;
using avi_test::bytes;
using avi_test::frame_bytes;
using avi_test::index_kind;
using avi_test::set16;
using avi_test::set32;

// A reader over a byte image of a file.
struct opened {
  // The stream reads straight from this buffer, so it must stay unchanged and alive until the
  // stream is closed.
  bytes file;
  std::FILE* stream = nullptr;
  std::unique_ptr<avi_reader> reader = std::make_unique<avi_reader>();
  int result = 0;

  // The bytes are moved into the member first, because fmemopen keeps the address it is given. The
  // outcome is stored rather than asserted, so that tests can also expect a refusal.
  explicit opened(bytes f) : file(std::move(f)) {
    stream = fmemopen(file.data(), file.size(), "rb");
    result = avi_reader_open(*reader, stream);
  }
  // The reader is closed while its stream is still open, and also after a refused open. The stream
  // belongs to this struct, which closes it last.
  ~opened() {
    avi_reader_close(*reader);
    if (stream) std::fclose(stream);
  }
  // Turns a null reason into "" so that callers can search it. A reason may be present even when
  // the file opened, as it is after a salvage.
  std::string failure() const { return reader->failure ? reader->failure : ""; }
};

// Packs the first four characters the way get32 reads them from a file, so the result compares
// directly with a chunk id. The string needs at least four characters.
uint32_t code_of(const std::string& s) {
  return avi_test::get32(bytes(s.begin(), s.begin() + 4), 0);
}

// What one read must deliver; `key` is 0 or 1, as the reader reports it.
struct expected_frame {
  bytes data;
  uint32_t key;
};

// Every frame read in order equals what was stored, then the end.
void expect_frames(opened& o, const std::vector<expected_frame>& frames) {
  // A fatal assertion here ends only this helper; the calling test goes on to its next statement.
  ASSERT_EQ(o.result, avi_opened) << o.failure();
  ASSERT_EQ(o.reader->frames_indexed, frames.size());
  // Larger than any frame passed to this helper, so avi_frame_large never is the right answer
  // here.
  bytes buf(70000);
  for (size_t i = 0; i < frames.size(); ++i) {
    // The key starts at 9, which is neither valid value, so a reader that leaves it unset fails
    // the comparison.
    uint32_t size = 0, key = 9;
    ASSERT_EQ(avi_reader_read_frame(*o.reader, buf.data(), buf.size(), &size, &key), avi_frame_read)
        << "frame " << i;
    ASSERT_EQ(size, frames[i].data.size()) << "frame " << i;
    EXPECT_EQ(key, frames[i].key) << "frame " << i;
    EXPECT_TRUE(std::equal(frames[i].data.begin(), frames[i].data.end(), buf.begin()))
        << "frame " << i;
  }
  uint32_t size = 0, key = 0;
  // Asked twice, because the end must hold: a further call may not start over or return another
  // frame.
  EXPECT_EQ(avi_reader_read_frame(*o.reader, buf.data(), buf.size(), &size, &key), avi_frames_end);
  EXPECT_EQ(avi_reader_read_frame(*o.reader, buf.data(), buf.size(), &size, &key), avi_frames_end);
}

// n frames of the stream, odd and even sizes, every third a key frame.
avi_desc plain_desc(uint32_t n) {
  avi_desc d;
  // The sizes run 1, 14, 27, 40, 13 and so on. Odd ones matter because RIFF pads a chunk to an
  // even length without counting the pad byte in its size.
  for (uint32_t i = 0; i < n; ++i)
    d.frames.push_back({frame_bytes(i, i * 13 % 40 + 1), i % 3 == 0, 0});
  return d;
}

// The frames of one stream in file order, with the key flags of the description. This fits files
// read by their index; a walk takes the flags from the packets, for which walked_frames is used.
std::vector<expected_frame> frames_of(const avi_desc& d, uint32_t stream) {
  std::vector<expected_frame> out;
  for (const auto& f : d.frames)
    if (f.stream == stream) out.push_back({f.data, f.key ? 1u : 0u});
  return out;
}

// Audio first, the VUK-1 stream second ("01dc"), their chunks interleaved.
avi_desc second_stream_desc(index_kind index) {
  avi_desc d;
  // The empty braces leave the second stream at its defaults, which describe a stream the reader
  // accepts.
  d.streams = {{"auds", "\0\0\0\0", 0, 1, 48000}, {}};
  d.our_stream = 1;
  d.index = index;
  for (uint32_t i = 0; i < 6; ++i) {
    d.frames.push_back({frame_bytes(100 + i, 10 + i), true, 0});
    d.frames.push_back({frame_bytes(i, 20 + 3 * i), i % 2 == 0, 1});
  }
  // The blocks count only the six frames of our stream, 4 + 2, and not the six audio chunks
  // between them.
  if (index == index_kind::opendml) d.frames_per_block = {4, 2};
  return d;
}

// Seven frames in two index blocks of 4 and 3. The corruption cases rely on these counts: a
// duration of 2 in the second entry, for example, is exactly one short.
avi_desc opendml_desc() {
  avi_desc d = plain_desc(7);
  d.index = index_kind::opendml;
  d.frames_per_block = {4, 3};
  return d;
}

TEST(AviReader, ReadsEveryIndexKind) {
  struct row {
    const char* name;
    avi_desc desc;
    // The number of our stream in the file; it decides both the chunk id and which frames are
    // expected.
    uint32_t stream;
  };
  avi_desc from_file = plain_desc(5);
  from_file.index = index_kind::idx1_from_file;
  avi_desc lower_handler = plain_desc(2);
  lower_handler.streams[0].handler = "vuk1";
  const row rows[] = {
      {"idx1 from movi", plain_desc(5), 0},
      {"idx1 from the file start", from_file, 0},
      {"handler in lower case", lower_handler, 0},
      {"second stream, idx1", second_stream_desc(index_kind::idx1_from_movi), 1},
      {"OpenDML, two blocks", opendml_desc(), 0},
      {"second stream, OpenDML", second_stream_desc(index_kind::opendml), 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    avi_layout lay;
    opened o(build_avi(r.desc, &lay));
    ASSERT_EQ(o.result, avi_opened) << o.failure();
    EXPECT_EQ(o.reader->width, 64u);
    EXPECT_EQ(o.reader->height, 48u);
    EXPECT_EQ(o.reader->rate, 25u);
    EXPECT_EQ(o.reader->scale, 1u);
    EXPECT_EQ(o.reader->opendml, r.desc.index == index_kind::opendml ? 1u : 0u);
    EXPECT_EQ(o.reader->chunk_id, code_of(avi_test::chunk_code(r.stream, true)));
    // Whether the index counts its offsets from "movi", from the file start or from a block's
    // base, the reader's entries must come out as the positions the builder recorded.
    for (uint32_t i = 0; i < o.reader->frames_indexed; ++i)
      EXPECT_EQ(avi_frame_entry(*o.reader, i).offset, lay.frame_data[i]) << i;
    expect_frames(o, frames_of(r.desc, r.stream));
  }
}

TEST(AviReader, StreamsThatAreNotOurs) {
  avi_desc audio = plain_desc(3);
  audio.streams[0] = {"auds", "\0\0\0\0", 0, 1, 48000};
  avi_desc other = plain_desc(3);
  // Only the handler code differs here, so this shows that the stream type alone is not enough for
  // a match.
  other.streams[0].handler = "XVK1";
  for (const avi_desc* d : {&audio, &other}) {
    opened o(build_avi(*d));
    EXPECT_EQ(o.result, avi_no_stream);
    EXPECT_EQ(o.reader->block_count, 0u);
  }
}

// The two-digit chunk id: stream 11 gets "11dc" (a single digit would give
// "0;dc").
TEST(AviReader, ChunkIdOfTheTwelfthStream) {
  avi_desc d;
  // Eleven audio streams take the numbers 0 to 10, which makes the next one number 11.
  d.streams.assign(11, {"auds", "\0\0\0\0", 0, 1, 8000});
  d.streams.push_back({});
  d.our_stream = 11;
  for (uint32_t i = 0; i < 3; ++i) d.frames.push_back({frame_bytes(i, 9), true, 11});
  opened o(build_avi(d));
  ASSERT_EQ(o.result, avi_opened) << o.failure();
  EXPECT_EQ(o.reader->chunk_id, code_of("11dc"));
  expect_frames(o, frames_of(d, 11));
}

TEST(AviReader, LargeFrameFillsTheBufferAndCountsAsRead) {
  avi_desc d;
  d.frames = {{frame_bytes(0, 100), true, 0}, {frame_bytes(1, 10), false, 0}};
  opened o(build_avi(d));
  ASSERT_EQ(o.result, avi_opened);
  // The 16 bytes after the stated capacity of 64 are a guard: the first of them must still be 0xEE
  // after the read.
  bytes buf(64 + 16, 0xEE);
  uint32_t size = 0, key = 0;
  EXPECT_EQ(avi_reader_read_frame(*o.reader, buf.data(), 64, &size, &key), avi_frame_large);
  // The size reported is that of the whole frame, 100, although only 64 bytes were stored, so a
  // caller can tell how much is missing.
  EXPECT_EQ(size, 100u);
  EXPECT_EQ(key, 1u);
  EXPECT_TRUE(std::equal(buf.begin(), buf.begin() + 64, d.frames[0].data.begin()));
  EXPECT_EQ(buf[64], 0xEE);
  // The large frame has been consumed: the next call returns the second frame and does not offer
  // the first again.
  EXPECT_EQ(avi_reader_read_frame(*o.reader, buf.data(), 64, &size, &key), avi_frame_read);
  EXPECT_EQ(size, 10u);
  EXPECT_EQ(key, 0u);
}

// One case per check: a change to a valid file and the result it must give.
struct corruption {
  const char* name;
  // A function rather than a value, so each case builds its own description when it runs.
  std::function<avi_desc()> desc;
  // Receives the positions of the unchanged file. A change that resizes the bytes must not use
  // positions beyond the new end.
  std::function<void(bytes&, const avi_layout&)> change;
  int result;
  const char* failure;  // part of the reason the reader gives
};

const std::vector<corruption>& corruptions() {
  auto plain = [] { return plain_desc(4); };
  auto odml = [] { return opendml_desc(); };
  // Large enough that a block above the writer's largest lies within it.
  auto large_odml = [] {
    // The frame of 70,000 bytes makes the file longer than the 65,576 bytes claimed for a block
    // further down, so that the claim does not fail merely for passing the file's end.
    avi_desc d = opendml_desc();
    d.frames[0].data = frame_bytes(0, 70000);
    return d;
  };
  // Changes 32 bits of an ix chunk, with `at` counted from its 8-byte head: 8 + 4 is the entry
  // count and 8 + 24 the first entry. The returned function captures by copy, since it outlives
  // these parameters.
  auto ix_field = [](size_t block, uint64_t at, uint32_t v) {
    return [=](bytes& f, const avi_layout& l) { set32(f, l.ix[block] + at, v); };
  };
  // Changes 32 bits of a super index entry. Entries of 16 bytes follow the 8-byte head and 24
  // bytes of header; within one, 0 and 4 are the halves of the block's offset, 8 its size and 12
  // its duration. Entry 1 at 12 is therefore byte 8 + 24 + 16 + 12 = 60 of the chunk.
  auto indx_entry = [](size_t entry, uint64_t at, uint32_t v) {
    return [=](bytes& f, const avi_layout& l) { set32(f, l.indx + 8 + 24 + 16 * entry + at, v); };
  };
  static const std::vector<corruption> cases = {
      {"file ends within the RIFF head", plain, [](bytes& f, const avi_layout&) { f.resize(23); },
       avi_not_avi, "RIFF"},
      {"not RIFF", plain, [](bytes& f, const avi_layout&) { f[0] = 'X'; }, avi_not_avi, "RIFF"},
      {"not AVI", plain, [](bytes& f, const avi_layout&) { f[11] = 'X'; }, avi_not_avi, "RIFF"},
      {"no hdrl", plain, [](bytes& f, const avi_layout&) { f[20] = 'X'; }, avi_not_avi, "RIFF"},
      {"header list of 55 bytes", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.hdrl_size, 55); }, avi_not_avi,
       "header list size"},
      {"header list of 32,769 bytes", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.hdrl_size, 32769); }, avi_not_avi,
       "header list size"},
      {"header list past the file", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.hdrl_size, uint32_t(f.size())); },
       avi_not_avi, "header list size"},
      {"no avih", plain, [](bytes& f, const avi_layout& l) { f[l.avih] = 'X'; }, avi_not_avi,
       "main header"},
      {"avih of 39 bytes", plain, [](bytes& f, const avi_layout& l) { set32(f, l.avih + 4, 39); },
       avi_not_avi, "main header"},
      {"avih larger than the list", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.avih + 4, 0xFFFFFFF8); }, avi_not_avi,
       "main header"},
      {"odd width", plain, [](bytes& f, const avi_layout& l) { set32(f, l.avih + 8 + 32, 63); },
       avi_not_avi, "picture size"},
      {"zero height", plain, [](bytes& f, const avi_layout& l) { set32(f, l.avih + 8 + 36, 0); },
       avi_not_avi, "picture size"},
      {"width 16386", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.avih + 8 + 32, 16386); }, avi_not_avi,
       "picture size"},
      {"LIST of size 0", plain, [](bytes& f, const avi_layout& l) { set32(f, l.strl[0] + 4, 0); },
       avi_not_avi, "overruns"},
      {"LIST of size 3", plain, [](bytes& f, const avi_layout& l) { set32(f, l.strl[0] + 4, 3); },
       avi_not_avi, "overruns"},
      {"stream list past the header list", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.strl[0] + 4, 0xFFFFFFF8); }, avi_not_avi,
       "overruns"},
      {"chunk of 0xFFFFFFF8 bytes in a stream list", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.strh[0] + 4, 0xFFFFFFF8); }, avi_not_avi,
       "overruns"},
      {"strh of 35 bytes", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.strh[0] + 4, 35); }, avi_not_avi,
       "stream header too short"},
      {"length 2,000,000 in a small file", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.strh[0] + 8 + 32, 2000000); },
       avi_index_error, "frame count"},
      {"length above file size / 8", plain,
       [](bytes& f, const avi_layout& l) {
         // One more than the limit of size / 8, so the smallest length that must be refused.
         set32(f, l.strh[0] + 8 + 32, uint32_t(f.size() / 8 + 1));
       },
       avi_index_error, "frame count"},
      // idx1
      {"idx1 first entry pointing nowhere", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.idx1 + 8 + 8, 3); }, avi_index_error,
       "point at no chunk"},
      {"frame data ends past the file (idx1)", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.idx1 + 8 + 16 * 2 + 12, 0x7FFFFFF0); },
       avi_index_error, "outside the file"},
      {"top-level LIST of size 2", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.movi_type - 4, 2); }, avi_index_error,
       "LIST chunk shorter"},
      // super index
      {"super index durations one short", odml, indx_entry(1, 12, 2), avi_index_error,
       "durations differ"},
      {"super index durations wrapping in 32 bits", odml,
       [](bytes& f, const avi_layout& l) {
         // Added in 64 bits the durations give 4294967303, which differs from the stream's 7
         // frames. A 32-bit sum would wrap to 7 and pass.
         set32(f, l.indx + 8 + 24 + 12, 0xFFFFFFFF);
         set32(f, l.indx + 8 + 24 + 16 + 12, 8);  // 0xFFFFFFFF + 8 = 7 in 32 bits
       },
       avi_index_error, "durations differ"},
      {"super index of 00dc in the second stream",
       [] { return second_stream_desc(index_kind::opendml); },
       [](bytes& f, const avi_layout& l) { set32(f, l.indx + 8 + 8, code_of("00dc")); },
       avi_index_error, "another stream"},
      {"super index with 3 longs per entry", odml,
       [](bytes& f, const avi_layout& l) { set16(f, l.indx + 8, 3); }, avi_index_error,
       "super index header"},
      {"super index of type 1", odml, [](bytes& f, const avi_layout& l) { f[l.indx + 8 + 3] = 1; },
       avi_index_error, "super index header"},
      {"super index without entries", odml,
       [](bytes& f, const avi_layout& l) { set32(f, l.indx + 8 + 4, 0); }, avi_index_error,
       "entry count"},
      {"super index entries beyond its chunk", odml,
       [](bytes& f, const avi_layout& l) { set32(f, l.indx + 8 + 4, 3); }, avi_index_error,
       "entry count"},
      {"ix00 of size 7", odml, indx_entry(0, 8, 7), avi_index_error, "size out of range"},
      {"ix00 larger than any block", large_odml,
       [](bytes& f, const avi_layout& l) {
         // Points the block at a place from which the claimed size still fits in the file, which
         // leaves the block size limit as the reason to refuse.
         set32(f, l.indx + 8 + 24, uint32_t(l.movi_type));  // well inside the file
         // The largest block has 8 + 24 + 8 * 8192 = 65,568 bytes; this is one 8-byte entry more.
         set32(f, l.indx + 8 + 24 + 8, 8 + 24 + 8 * 8192 + 8);
       },
       avi_index_error, "size out of range"},
      {"ix00 with 4 longs per entry", odml, ix_field(0, 8, 4), avi_index_error,
       "standard index header"},
      {"ix00 of type 0", odml, [](bytes& f, const avi_layout& l) { f[l.ix[1] + 8 + 3] = 0; },
       avi_index_error, "standard index header"},
      {"ix00 of another chunk id", odml, ix_field(1, 8 + 8, 0x63643130), avi_index_error,
       "standard index header"},
      {"ix00 with fewer entries than its duration", odml, ix_field(0, 8 + 4, 3), avi_index_error,
       "entry count"},
      {"ix00 entries beyond its chunk", odml, ix_field(0, 8 + 4, 5), avi_index_error,
       "entry count"},
      {"frame data ends past the file (ix00)", odml, ix_field(1, 8 + 24 + 8 + 4, 0x7FFFFFF0),
       avi_index_error, "outside the file"},
      {"ix00 base offset past the file", odml,
       [](bytes& f, const avi_layout& l) { set32(f, l.ix[0] + 8 + 12 + 4, 0xFFFFFFFF); },
       avi_index_error, "outside the file"},
  };
  return cases;
}

TEST(AviReader, EveryCheckRefusesItsCorruption) {
  for (const corruption& c : corruptions()) {
    SCOPED_TRACE(c.name);
    avi_layout lay;
    bytes f = build_avi(c.desc(), &lay);
    {
      // The unchanged file must open first; otherwise a refusal below could come from the builder
      // and prove nothing about the check.
      opened clean(f);
      ASSERT_EQ(clean.result, avi_opened) << "the file before the change: " << clean.failure();
    }
    c.change(f, lay);
    opened o(f);
    EXPECT_EQ(o.result, c.result);
    // Many checks share a result code, so the reason is what shows that the intended one refused
    // the file.
    EXPECT_NE(o.failure().find(c.failure), std::string::npos) << o.failure();
    // A refusal must leave no index behind, the same rule run_reader_case traps on.
    EXPECT_EQ(o.reader->block_count, 0u);
    EXPECT_EQ(o.reader->frames_indexed, 0u);
  }
}

// The fixed-size header list buffer holds lists up to 32,768 bytes: a list
// of exactly that size is read (a JUNK chunk pads it).
TEST(AviReader, HeaderListOfTheLargestSize) {
  avi_desc d = plain_desc(3);
  avi_layout lay;
  bytes f = build_avi(d, &lay);
  const uint32_t list = avi_test::get32(f, lay.hdrl_size);
  // Leaves room for the 8-byte head of the JUNK chunk. A list of 200 bytes, for example, gets
  // 32,560 bytes of padding, and 200 + 8 + 32,560 = 32,768.
  const uint32_t pad = 32768 - list - 8;
  bytes junk;
  avi_test::put_code(junk, "JUNK");
  avi_test::put32(junk, pad);
  junk.resize(junk.size() + pad);
  // The list's size counts from just after its size field, so this position is the end of the list
  // and the padding becomes its last chunk.
  f.insert(f.begin() + lay.hdrl_size + 4 + list, junk.begin(), junk.end());
  set32(f, lay.hdrl_size, 32768);
  // Set after the insertion, as it depends on the new length. Both size fields lie before the
  // inserted bytes, so their recorded positions still hold.
  set32(f, lay.riff_size, uint32_t(f.size() - 8));
  // idx1 offsets count from "movi", which moved with everything else.
  opened o(f);
  expect_frames(o, frames_of(d, 0));
}

// Files of the encoder's AVI writer, every layout of it, read back.
struct written_case {
  const char* name;
  uint32_t frames;
  void (*limit)(avi_limits&);
};

// Also serves as a mark: ReadsWhatTheWriterWrote compares `limit` with this function to learn
// whether the limits were changed.
void no_change(avi_limits&) {}
void blocks_of_16(avi_limits& l) { l.block_entries = 16; }
void short_block_by_span(avi_limits& l) { l.block_span = 4032; }
void avix_rollover(avi_limits& l) {
  l.plain_frames = 10;
  l.avix_bytes = 3000;
  l.block_entries = 16;
}
void super_index_full(avi_limits& l) {
  l.plain_frames = 10;
  l.block_entries = 8;
  l.super_entries = 3;
}

TEST(AviReader, ReadsWhatTheWriterWrote) {
  const written_case cases[] = {
      {"3 frames, plain", 3, no_change},    {"102 frames, OpenDML switch", 102, no_change},
      {"blocks of 16", 150, blocks_of_16},  {"short block by the span", 120, short_block_by_span},
      {"AVIX rollover", 80, avix_rollover}, {"closed at a full super index", 60, super_index_full},
  };
  for (const written_case& c : cases) {
    SCOPED_TRACE(c.name);
    file_test::mem_file out(true);
    auto w = std::make_unique<avi_writer>();
    avi_limits lim = avi_default_limits;
    c.limit(lim);
    ASSERT_EQ(avi_writer_open(*w, out.stream, {176, 144, 30000, 1001}, lim), 1);
    std::vector<expected_frame> written;
    for (uint32_t i = 0; i < c.frames; ++i) {
      const bytes p = frame_bytes(i, i * 37 % 120 + 1);
      const int key = i % 5 == 0;
      const int r = avi_writer_write_frame(*w, p.data(), p.size(), key);
      // A full file is a valid end. The refused frame is not added to `written`, and the frames
      // accepted before it must still read back after the close.
      if (r == avi_file_full) break;
      ASSERT_EQ(r, avi_written);
      written.push_back({p, uint32_t(key)});
    }
    ASSERT_EQ(avi_writer_close(*w), avi_written);
    // Pushes out what stdio may still hold, so that `out.bytes` is the complete file before it is
    // copied.
    std::fflush(out.stream);
    opened o(out.bytes);
    ASSERT_EQ(o.result, avi_opened) << o.failure();
    EXPECT_EQ(o.reader->width, 176u);
    EXPECT_EQ(o.reader->height, 144u);
    EXPECT_EQ(o.reader->rate, 30000u);
    EXPECT_EQ(o.reader->scale, 1001u);
    // OpenDML is expected above 100 frames or with changed limits: 102 frames give 1, 3 frames
    // give 0, and 80 frames with avix_rollover give 1.
    EXPECT_EQ(o.reader->opendml, c.frames > 100 || c.limit != no_change ? 1u : 0u);
    expect_frames(o, written);
  }
}

// The frames a walk of the movi lists reads: a chunk's key flag is its
// packet's (bit 5 of the flags byte).
std::vector<expected_frame> walked_frames(const avi_desc& d, uint32_t stream) {
  // The flag in the description is ignored here. A first byte of 0x20 gives key 1 and 0x5F gives
  // 0, whatever the index said. Each frame needs at least one byte.
  std::vector<expected_frame> out;
  for (const auto& f : d.frames)
    if (f.stream == stream) out.push_back({f.data, uint32_t(f.data[0] >> 5 & 1)});
  return out;
}

// An index that is missing or stops short, and a stream length of 0, give
// way to a walk of the movi lists that reads every frame in the file; the
// reason stays in `failure`.
TEST(AviReader, AShortIndexGivesWayToTheWalk) {
  auto plain = [] { return plain_desc(4); };
  auto odml = [] { return opendml_desc(); };
  auto interleaved = [] { return second_stream_desc(index_kind::idx1_from_movi); };
  const struct {
    const char* name;
    std::function<avi_desc()> desc;
    std::function<void(bytes&, const avi_layout&)> change;
    // Part of the reason the index was given up, which must remain readable although the open
    // succeeds.
    const char* failure;
    const char* stop;  // what ended the walk before the file's end, if anything
  } cases[] = {
      {"length 0", plain, [](bytes& f, const avi_layout& l) { set32(f, l.strh[0] + 8 + 32, 0); },
       "length 0", nullptr},
      {"length 0, other streams' chunks between", interleaved,
       [](bytes& f, const avi_layout& l) { set32(f, l.strh[1] + 8 + 32, 0); }, "length 0", nullptr},
      {"idx1 with fewer entries of the stream than its length", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.strh[0] + 8 + 32, 5); }, "fewer frames",
       nullptr},
      {"no idx1", plain, [](bytes& f, const avi_layout& l) { f.resize(l.idx1); }, "no idx1",
       nullptr},
      {"idx1 of size -16", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.idx1 + 4, uint32_t(-16)); },
       "cut by the file's end", "a cut chunk"},
      {"idx1 past the file", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.idx1 + 4, uint32_t(f.size())); },
       "cut by the file's end", "a cut chunk"},
      {"idx1 cut inside", plain, [](bytes& f, const avi_layout& l) { f.resize(l.idx1 + 20); },
       "cut by the file's end", "a cut chunk"},
      {"idx1 of 8 bytes", plain, [](bytes& f, const avi_layout& l) { set32(f, l.idx1 + 4, 8); },
       "without entries", "a malformed chunk"},
      {"first RIFF ends before idx1", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.riff_size, uint32_t(l.idx1 - 8)); },
       "no idx1", nullptr},
      {"RIFF and movi sizes 0", plain,
       [](bytes& f, const avi_layout& l) {
         // With both sizes 0 the lists state no end of their own, and the walk must still reach
         // the last frame in the file.
         set32(f, l.riff_size, 0);
         set32(f, l.movi_type - 4, 0);
       },
       "no idx1", nullptr},
      {"top-level chunk size wrapping past the RIFF", plain,
       [](bytes& f, const avi_layout& l) { set32(f, l.movi_type - 4, 0xFFFFFFF8); }, "no idx1",
       nullptr},
      {"ix00 past the file", odml,
       [](bytes& f, const avi_layout& l) { set32(f, l.indx + 8 + 24 + 16 + 0, 0x7FFFFFF0); },
       "outside the file", nullptr},
      {"ix00 cut off", odml, [](bytes& f, const avi_layout& l) { f.resize(l.ix[1] + 30); },
       "outside the file", "a cut chunk"},
      {"ix00 above 4 GiB", odml,
       [](bytes& f, const avi_layout& l) { set32(f, l.indx + 8 + 24 + 16 + 4, 1); },
       "outside the file", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    avi_layout lay;
    // Kept beyond the build, because the expected frames are derived from it after the file has
    // been changed.
    const avi_desc d = c.desc();
    bytes f = build_avi(d, &lay);
    c.change(f, lay);
    opened o(f);
    ASSERT_EQ(o.result, avi_opened) << o.failure();
    // Shows that the frames came from the walk; the open result is the same as for a file read by
    // its index.
    EXPECT_EQ(o.reader->salvaged, 1u);
    EXPECT_NE(o.failure().find(c.failure), std::string::npos) << o.failure();
    // Null means the walk came to its end without meeting a bad chunk. Where one is expected, the
    // frames before it must still all be read.
    if (c.stop) {
      ASSERT_NE(o.reader->walk_stop, nullptr);
      EXPECT_STREQ(o.reader->walk_stop, c.stop);
    } else {
      EXPECT_EQ(o.reader->walk_stop, nullptr) << o.reader->walk_stop;
    }
    expect_frames(o, walked_frames(d, d.our_stream));
  }
}

// A damaged index that is not short stays refused, and so does a walk that
// finds no frame.
TEST(AviReader, TheWalkNeedsFrames) {
  avi_layout lay;
  bytes f = build_avi(plain_desc(3), &lay);
  // A length of 0 is what sends the reader to the walk; the frames are then wiped so that the walk
  // finds none.
  set32(f, lay.strh[0] + 8 + 32, 0);
  // Clears from just after the "movi" code up to idx1, so the list and the index keep their places
  // while the chunks between are gone.
  for (uint64_t at = lay.movi_type + 4; at < lay.idx1; ++at) f[at] = 0;  // no chunk left
  opened o(f);
  // The result and the reason are those of the index, since the walk had nothing to offer in its
  // place.
  EXPECT_EQ(o.result, avi_index_error);
  EXPECT_NE(o.failure().find("length 0"), std::string::npos) << o.failure();
  EXPECT_EQ(o.reader->block_count, 0u);
}

// A killed encode: the file as the writer leaves it before closing (no
// index on the disk, sizes and length 0), cut after frame k and inside frame
// k + 1, reads k whole frames; a closed file that lost its index at the end
// reads every frame. Plain files, and OpenDML files with AVIX rollovers.
TEST(AviReader, KilledAndCutEncodes) {
  const written_case layouts[] = {{"plain", 30, no_change}, {"AVIX rollovers", 80, avix_rollover}};
  for (const written_case& layout : layouts) {
    SCOPED_TRACE(layout.name);
    file_test::mem_file out(false);
    auto w = std::make_unique<avi_writer>();
    avi_limits lim = avi_default_limits;
    layout.limit(lim);
    ASSERT_EQ(avi_writer_open(*w, out.stream, {176, 144, 25, 1}, lim), 1);
    std::vector<expected_frame> written;
    std::vector<uint64_t> ends;  // the file's length after each frame
    for (uint32_t i = 0; i < layout.frames; ++i) {
      // Sizes start at 2, so each frame has a byte after the flags byte and can be cut inside its
      // data.
      bytes p = frame_bytes(i, i * 37 % 120 + 2);
      const uint32_t key = i % 7 == 0;
      // The flag written into the packet equals the one given to the writer. The same expected
      // frames therefore serve for a walk, which reads the packet, and for the index.
      p[0] = uint8_t(key << 5);  // the flags byte of a packet
      ASSERT_EQ(avi_writer_write_frame(*w, p.data(), p.size(), int(key)), avi_written);
      written.push_back({p, key});
      // Relies on each frame having reached `out.bytes` by the time the write returns; a frame
      // still buffered would give a length that is too small.
      ends.push_back(out.bytes.size());
    }
    // Copied before the close, which would fill in the sizes and lengths and write the index.
    const bytes killed = out.bytes;
    // Both small counts and counts just past the 10 plain frames of avix_rollover. The last one is
    // frames - 1 because frame k itself must exist to be cut.
    for (const uint32_t k : {1u, 2u, 11u, 12u, 45u, layout.frames - 1}) {
      // The plain layout has 30 frames, so 45 applies only to the longer one.
      if (k >= layout.frames) continue;
      const std::vector<expected_frame> first(written.begin(), written.begin() + k);
      const uint64_t next = ends[k - 1];  // frame k's chunk starts here
      const uint64_t size = written[k].data.size();
      // Cuts at the chunk's start, inside its 8-byte head, in the middle of its data and one byte
      // before its end. For 40 bytes of data these are +0, +5, +28 and +47.
      for (const uint64_t cut : {next, next + 5, next + 8 + size / 2, next + 8 + size - 1}) {
        SCOPED_TRACE(::testing::Message() << "cut after frame " << k << " at +" << cut - next);
        opened o(bytes(killed.begin(), killed.begin() + cut));
        ASSERT_EQ(o.result, avi_opened) << o.failure();
        EXPECT_EQ(o.reader->salvaged, 1u);
        // A cut between chunks looks like a normal end, so the walk reports no stop. Any other cut
        // must be reported at the start of the incomplete chunk, after k whole frames.
        if (cut == next) {
          EXPECT_EQ(o.reader->walk_stop, nullptr) << o.reader->walk_stop;
        } else {
          ASSERT_NE(o.reader->walk_stop, nullptr);
          EXPECT_STREQ(o.reader->walk_stop, "a cut chunk");
          EXPECT_EQ(o.reader->walk_stop_at, next);
        }
        expect_frames(o, first);
      }
    }
    ASSERT_EQ(avi_writer_close(*w), avi_written);
    // Closed, then cut where the frames end: idx1, or every ix00, is gone.
    opened o(bytes(out.bytes.begin(), out.bytes.begin() + ends.back()));
    ASSERT_EQ(o.result, avi_opened) << o.failure();
    EXPECT_EQ(o.reader->salvaged, 1u);
    EXPECT_EQ(o.reader->walk_stop, nullptr) << o.reader->walk_stop;
    expect_frames(o, written);
    // Whole, it reads by its index.
    opened whole(out.bytes);
    // An intact index must be used, although a walk would find the same frames.
    EXPECT_EQ(whole.reader->salvaged, 0u);
    expect_frames(whole, written);
  }
}

// Damaged files of every kind: the reader never reads or writes outside its
// buffers, never reads past its index and releases the index on a refusal
// (the sanitizer builds make a stray access fail the test).
TEST(AviReader, SurvivesMutatedFiles) {
  // One valid file for each pairing of index form and stream position, so that the edits reach the
  // code for all of them.
  std::vector<bytes> seeds;
  seeds.push_back(build_avi(plain_desc(6)));
  seeds.push_back(build_avi(opendml_desc()));
  seeds.push_back(build_avi(second_stream_desc(index_kind::idx1_from_movi)));
  seeds.push_back(build_avi(second_stream_desc(index_kind::opendml)));
  // A fixed seed: the standard defines this generator's sequence, so a failing run can be
  // repeated.
  std::mt19937 rng(56);
  uint64_t sum = 0;
  for (int run = 0; run < 20000; ++run) {
    // Each run edits a fresh copy, taking the four files in turn, so damage does not build up from
    // run to run.
    bytes f = seeds[run % seeds.size()];
    const int edits = 1 + int(rng() % 4);
    for (int e = 0; e < edits; ++e) {
      // The size is never 0 here, because the cut below keeps at least one byte; otherwise the
      // remainder would divide by zero.
      const size_t at = rng() % f.size();
      switch (rng() % 4) {
        case 0:
          f[at] = uint8_t(rng());
          break;
        case 1:
          f[at] ^= uint8_t(1u << (rng() % 8));
          break;
        case 2:
          // The position is held to the last four bytes, so 98 in a file of 100 becomes 96. The
          // size test keeps the subtraction from wrapping in a file shorter than 4 bytes.
          if (f.size() >= 4) set32(f, std::min(at, f.size() - 4), uint32_t(rng()));
          break;
        case 3:
          // Keeps the byte at `at` and drops everything after it. Later edits of the same run work
          // on the shorter file.
          f.resize(at + 1);
          break;
      }
    }
    // Broken rules show up as a trap inside this call and not as a failed expectation.
    sum += avi_fuzz::run_reader_case(f.data(), f.size());
  }
  // A sum other than 0 shows that some of the edited files still opened and gave frames, so the
  // runs went beyond the opening checks.
  EXPECT_NE(sum, 0u);
}

}  // namespace
}  // namespace vuk
