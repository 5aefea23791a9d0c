// AVI output of the encoder program: one video stream (handler "vuk1",
// compression "VUK1"), one packet per "00dc" chunk. A short file stays plain
// AVI with an idx1 index; past the switch limits it becomes OpenDML: the first
// RIFF gets its idx1 and a super index ("indx") in place of the JUNK chunk,
// later frames go into AVIX RIFFs, and ix00 standard index blocks written at
// close index every frame.
//
// The writer prints nothing and never ends the process: every call reports by
// its result, and every write and seek is checked. It needs a seekable file
// positioned anywhere (the header image lives at offset 0 and is patched at
// close); the caller opens and closes the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vuk {

// The header image that precedes the first chunk (the "movi" fourcc of the
// first RIFF ends it).
constexpr uint32_t avi_header_bytes = 4108;
// The largest packet an ix00 entry can record: bit 31 of its size is the
// not-a-key-frame flag.
constexpr uint32_t avi_max_packet_bytes = 0x7FFFFFFF;

// Thresholds of the layout. The defaults are the format's; each value may be
// lowered (tests do, to reach every branch with small files) but not raised,
// which keeps every size and offset field of the file within 32 bits.
struct avi_limits {
  uint32_t plain_frames;   // switch to OpenDML once the first RIFF holds more frames
  uint32_t plain_bytes;    // ... or once its estimated size passes this
  uint32_t avix_bytes;     // start a new AVIX RIFF once the current one passes this
  uint32_t block_entries;  // entries of one ix00 block, at least 1
  uint32_t super_entries;  // ix00 blocks the super index holds, at least 1
  uint64_t block_span;     // a block's chunk data lie less than this past its base, at least 1
};
inline constexpr avi_limits avi_default_limits = {100, 0xF00000, 0x7F000000, 8192, 236, 1ull << 32};

// Picture size and frame rate (numerator / denominator, both at least 1).
struct avi_stream_format {
  uint32_t width;
  uint32_t height;
  uint32_t rate_num;
  uint32_t rate_den;
};

// Results of avi_writer_write_frame, avi_writer_begin_avix and avi_writer_close.
enum avi_write_result : int {
  avi_written = 0,
  // A write, seek or allocation failed. The writer stays failed: every later
  // call reports this, and the file is not a usable AVI.
  avi_write_failed = -1,
  // The super index is full: the frame was not written. Closing still gives a
  // complete file with the frames written so far.
  avi_file_full = 1,
  // The packet is larger than avi_max_packet_bytes: it was not written, and
  // the writer goes on as before.
  avi_packet_too_large = 2,
};

struct avi_writer {
  uint8_t header[avi_header_bytes];  // written at open, rewritten at close
  // Standard index blocks, each one "ix00" chunk as written: chunk header,
  // index header, entries. Frames are indexed here from the first one on;
  // the plain form derives its idx1 from them.
  uint8_t* blocks[avi_default_limits.super_entries];
  uint64_t position;        // bytes written so far: the file offset of the next chunk
  uint64_t avix_start;      // file offset of the current AVIX RIFF
  uint64_t block_base;      // base offset of the current block
  uint32_t block_used;      // entries in use of the current block
  uint32_t block_count;     // blocks in use (the current one is the last)
  uint32_t frame_count;     // frames written
  uint32_t opendml;         // 1 after the switch
  uint32_t failed;          // 1 after a failed write, seek or allocation
  uint8_t avix_header[24];  // "RIFF", size, "AVIX", "LIST", size, "movi"
  std::FILE* file;          // null before open and after close
  avi_limits limits;
};

// Clears the writer, writes the header image at offset 0 and allocates the
// first index block. 1 on success; 0 when a seek or write fails, the block
// cannot be allocated, a rate term is 0 or a limit lies outside its range
// (nothing is left allocated then).
int avi_writer_open(avi_writer& w, std::FILE* file, const avi_stream_format& format,
                    const avi_limits& limits = avi_default_limits);

// Writes one packet as a "00dc" chunk (a zero pad byte after odd data, not
// counted in its size) and indexes it; `key` marks a key frame. Switches to
// OpenDML or starts a new AVIX RIFF after the frame when a limit says so.
int avi_writer_write_frame(avi_writer& w, const uint8_t* packet, size_t size, int key);

// The switch from plain AVI to OpenDML: writes idx1, turns the JUNK chunk
// into the super index and opens the first AVIX RIFF. Does nothing once the
// file is OpenDML.
int avi_writer_begin_avix(avi_writer& w);

// Writes the indexes, fixes every size and count, rewrites the header image
// and frees the index blocks, also after a failure (then it writes nothing).
// avi_written or avi_write_failed. The caller closes the file.
int avi_writer_close(avi_writer& w);

}  // namespace vuk
