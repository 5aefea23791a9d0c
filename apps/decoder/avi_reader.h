// AVI input of the decoder program: finds the one VUK-1 video stream (handler
// "VUK1" or "vuk1") in the header list, builds an index of its frames (file
// offset, size, key flag) from the OpenDML super index and its ix00 blocks or
// from the legacy idx1 index, and reads frames by number, seeking to each.
//
// The file is untrusted: every size, count and offset is checked against the
// bytes that hold it and against the file before it is used, all positions
// are 64-bit, and every allocation is bounded by the file's size. The reader
// prints nothing; on a refusal `failure` names the check that failed, for the
// program's message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vuk {

struct avi_index_entry {
  uint64_t offset;  // file offset of the frame's data, behind its chunk header
  uint32_t size;    // bytes
  uint32_t key;     // 1 = key frame
};

constexpr uint32_t avi_header_list_max = 32768;  // bytes of the "hdrl" list
constexpr uint32_t avi_header_list_min = 56;
constexpr uint32_t avi_block_shift = 13;
constexpr uint32_t avi_block_entries = 1u << avi_block_shift;  // index entries per block
constexpr uint32_t avi_max_blocks = 238;
constexpr uint32_t avi_max_frames = avi_max_blocks * avi_block_entries;  // 1,949,696
// The largest standard index block the encoder writes: its index header and
// 8192 entries of 8 bytes (the chunk's own 8-byte head not counted).
constexpr uint32_t avi_max_ix_bytes = 24 + 8 * avi_block_entries;

struct avi_reader {
  uint8_t header[avi_header_list_max];  // the "hdrl" list after its type, from "avih" on
  avi_index_entry* blocks[avi_max_blocks];
  uint32_t width;  // the main header's picture size
  uint32_t height;
  uint32_t rate;  // the stream header's frame rate, rate / scale
  uint32_t scale;
  uint32_t frame_count;  // the stream header's length
  uint32_t next_frame;
  std::FILE* file;
  uint32_t opendml;         // 1 when the index came from an "indx" super index
  uint32_t stream_found;    // 1 once the VUK-1 video stream header was seen
  uint32_t stream_counter;  // stream headers seen so far
  uint32_t chunk_id;        // fourcc of the stream's data chunks ("00dc", "01dc", ...)
  uint32_t block_count;     // index blocks allocated
  uint32_t frames_indexed;  // index entries filled
  uint64_t file_size;
  uint64_t riff_end;    // end of the first RIFF, within the file
  const char* failure;  // the check that refused the file, or null
  // A file whose index is missing or stops short (a killed or cut encode)
  // is read by walking its movi lists: `failure` then says what the index
  // lacked, `walk_stop` what ended the walk before the file's end (null when
  // it reached the end) and `walk_stop_at` where.
  uint32_t index_short;
  uint32_t salvaged;
  const char* walk_stop;
  uint64_t walk_stop_at;
};

// Results of avi_reader_open.
enum avi_open_result : int {
  avi_opened = 0,
  avi_not_avi = -1,      // not an AVI file, or an unusable header list
  avi_no_stream = -2,    // no VUK-1 video stream
  avi_index_error = -3,  // the stream's index is missing or damaged
};

// Results of avi_reader_read_frame.
enum avi_read_result : int {
  avi_frame_read = 0,
  avi_frames_end = 1,   // after the last frame, or the frame could not be read
  avi_frame_large = 2,  // the frame is larger than the buffer: only its first bytes were read
};

// Clears the reader, checks the headers, finds the stream and builds its
// index. The file must be seekable and is left open in every case; on a
// refusal the index is released and `failure` says why. A missing or short
// index, and a stream length of 0, give way to a walk of the movi lists
// (`salvaged`); a file with a valid index reads as its index says.
int avi_reader_open(avi_reader& r, std::FILE* file);

// Walks the chunks of one "strl" list (its contents behind the type): takes
// the VUK-1 stream header's fields, and builds the index from the stream's
// OpenDML super index when the list holds one. 1 when the list was walked
// (whether or not the stream is in it); 0 when the stream's fields or its
// OpenDML index are unusable; -1 when the list's chunks overrun it.
int avi_reader_parse_stream(avi_reader& r, const uint8_t* list, uint32_t size);

// Reads the next frame into `buffer`, which holds `capacity` bytes; `size`
// receives the frame's real size and `key` its key flag. A frame larger than
// the buffer fills it with the frame's first bytes and counts as read.
int avi_reader_read_frame(avi_reader& r, uint8_t* buffer, size_t capacity, uint32_t* size,
                          uint32_t* key);

// Releases the index. 0.
int avi_reader_close(avi_reader& r);
void avi_reader_free_index(avi_reader& r);

// The entry of frame n (n below frames_indexed).
inline const avi_index_entry& avi_frame_entry(const avi_reader& r, uint32_t n) {
  return r.blocks[n >> avi_block_shift][n & (avi_block_entries - 1)];
}

}  // namespace vuk
