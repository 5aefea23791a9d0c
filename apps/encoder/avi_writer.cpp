#include "avi_writer.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>

namespace vuk {

namespace {

// Fields of the header image that change after open.
constexpr size_t riff_size_at = 4;
constexpr size_t avih_frames_at = 48;
constexpr size_t strh_length_at = 140;
constexpr size_t index_chunk_at = 212;  // "JUNK", or "indx" once the file is OpenDML
constexpr size_t super_header_at = 220;
constexpr size_t super_used_at = 224;
constexpr size_t super_entries_at = 244;
constexpr size_t dmlh_frames_at = 4040;
constexpr size_t movi_size_at = 4100;
// idx1 offsets and movi list sizes count from the "movi" fourcc of the first RIFF.
constexpr uint64_t movi_code_at = 4104;

// An index block in memory: the ix00 chunk header, the 24-byte standard index
// header, then 8-byte entries.
constexpr size_t block_used_at = 12;
constexpr size_t block_entries_at = 32;
constexpr uint32_t not_key_bit = 0x80000000u;

constexpr uint32_t idx1_entry_bytes = 16;
constexpr uint32_t idx1_key_flag = 0x10;
// The first RIFF holds at most one frame more than the switch allows.
constexpr uint32_t max_plain_frames = avi_default_limits.plain_frames + 1;

// Every size field stays within 32 bits at the default limits, hence at any
// lower ones: the largest AVIX RIFF is its limit plus one largest chunk plus
// every full ix00 block (written into the last one at close), and the first
// RIFF is its limit plus one largest chunk plus its idx1.
constexpr uint64_t largest_chunk = 8 + uint64_t{avi_max_packet_bytes} + 1;
constexpr uint64_t largest_block_chunk =
    block_entries_at + 8 * uint64_t{avi_default_limits.block_entries};
static_assert(avi_default_limits.avix_bytes + largest_chunk +
                      avi_default_limits.super_entries * largest_block_chunk - 8 <=
                  UINT32_MAX,
              "an AVIX RIFF size must fit 32 bits");
static_assert(avi_default_limits.plain_bytes + largest_chunk + 8 +
                      idx1_entry_bytes * uint64_t{max_plain_frames} <=
                  UINT32_MAX,
              "the first RIFF's size and chunk offsets must fit 32 bits");
static_assert(sizeof(off_t) == 8, "file positions are 64-bit");

const uint8_t zero_byte = 0;

void put16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void put32(uint8_t* p, uint32_t v) {
  put16(p, v);
  put16(p + 2, v >> 16);
}
void put64(uint8_t* p, uint64_t v) {
  put32(p, static_cast<uint32_t>(v));
  put32(p + 4, static_cast<uint32_t>(v >> 32));
}
uint32_t get32(const uint8_t* p) {
  return p[0] | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
void put_code(uint8_t* p, const char (&code)[5]) { std::memcpy(p, code, 4); }

bool limits_in_range(const avi_limits& l) {
  const avi_limits& d = avi_default_limits;
  return l.plain_frames <= d.plain_frames && l.plain_bytes <= d.plain_bytes &&
         l.avix_bytes <= d.avix_bytes && l.block_entries >= 1 &&
         l.block_entries <= d.block_entries && l.super_entries >= 1 &&
         l.super_entries <= d.super_entries && l.block_span >= 1 && l.block_span <= d.block_span;
}

void build_header_image(uint8_t* h, const avi_stream_format& f) {
  std::memset(h, 0, avi_header_bytes);
  const uint64_t area = uint64_t{f.width} * f.height;
  put_code(h, "RIFF");
  put_code(h + 8, "AVI ");
  put_code(h + 12, "LIST");
  put32(h + 16, 4076);
  put_code(h + 20, "hdrl");
  put_code(h + 24, "avih");
  put32(h + 28, 56);
  put32(h + 32, static_cast<uint32_t>(uint64_t{f.rate_den} * 1000000 / f.rate_num));
  put32(h + 36, static_cast<uint32_t>(uint64_t{f.width} * f.rate_num * f.height / f.rate_den));
  put32(h + 44, 0x10);  // has an index
  put32(h + 56, 1);     // streams
  put32(h + 64, f.width);
  put32(h + 68, f.height);
  put_code(h + 88, "LIST");
  put32(h + 92, 3924);
  put_code(h + 96, "strl");
  put_code(h + 100, "strh");
  put32(h + 104, 56);
  put_code(h + 108, "vids");
  put_code(h + 112, "vuk1");
  put32(h + 128, f.rate_den);  // scale
  put32(h + 132, f.rate_num);  // rate
  put32(h + 144, static_cast<uint32_t>(2 * area));
  put32(h + 148, 10000);  // quality
  put16(h + 160, f.width);
  put16(h + 162, f.height);
  put_code(h + 164, "strf");
  put32(h + 168, 40);
  put32(h + 172, 40);
  put32(h + 176, f.width);
  put32(h + 180, f.height);
  put16(h + 184, 1);  // planes
  put_code(h + 188, "VUK1");
  put32(h + 192, static_cast<uint32_t>(3 * area));
  put_code(h + index_chunk_at, "JUNK");
  put32(h + 216, 3800);
  put_code(h + 4020, "LIST");
  put32(h + 4024, 68);
  put_code(h + 4028, "odml");
  put_code(h + 4032, "dmlh");
  put32(h + 4036, 56);
  put_code(h + 4096, "LIST");
  put_code(h + movi_code_at, "movi");
}

// Every file access goes through these two: a failure makes the writer
// failed for good, and nothing is written after it. The stream's error flag
// is read as well: an unbuffered stream can count a failed write as written.
bool put_bytes(avi_writer& w, const void* p, size_t n) {
  if (w.failed) return false;
  if (n != 0 && (std::fwrite(p, 1, n, w.file) != n || std::ferror(w.file))) w.failed = 1;
  return !w.failed;
}
bool seek_to(avi_writer& w, uint64_t pos) {
  if (w.failed) return false;
  if (fseeko(w.file, static_cast<off_t>(pos), SEEK_SET) != 0) w.failed = 1;
  return !w.failed;
}

void free_blocks(avi_writer& w) {
  for (uint32_t i = 0; i < w.block_count; ++i) {
    std::free(w.blocks[i]);
    w.blocks[i] = nullptr;
  }
  w.block_count = 0;
}

// Starts the block whose first chunk's data lie at `base`.
int start_block(avi_writer& w, uint64_t base) {
  if (w.block_count == w.limits.super_entries) return avi_file_full;
  auto* b =
      static_cast<uint8_t*>(std::calloc(1, block_entries_at + 8 * size_t{w.limits.block_entries}));
  if (!b) {
    w.failed = 1;
    return avi_write_failed;
  }
  put_code(b, "ix00");
  put16(b + 8, 2);  // entry size in 32-bit words
  b[11] = 1;        // index of chunks
  put_code(b + 16, "00dc");
  put64(b + 20, base);
  w.blocks[w.block_count++] = b;
  w.block_base = base;
  w.block_used = 0;
  return avi_written;
}

// Writes idx1 for the frames so far and closes the first RIFF's sizes in the
// header image. Only in the plain form, where every entry lies within 4 GiB
// of offset 0 and the frames number at most max_plain_frames.
bool end_first_riff(avi_writer& w) {
  uint8_t idx1[8 + idx1_entry_bytes * max_plain_frames];
  const uint32_t n = w.frame_count;
  if (n > max_plain_frames) w.failed = 1;  // the switch limits rule it out
  if (w.failed) return false;
  put_code(idx1, "idx1");
  put32(idx1 + 4, idx1_entry_bytes * n);
  uint8_t* e = idx1 + 8;
  for (uint32_t i = 0; i < w.block_count; ++i) {
    const uint8_t* b = w.blocks[i];
    const uint64_t base = get32(b + 20) | uint64_t{get32(b + 24)} << 32;
    for (uint32_t k = 0; k < get32(b + block_used_at); ++k, e += idx1_entry_bytes) {
      const uint8_t* s = b + block_entries_at + 8 * size_t{k};
      const uint32_t size = get32(s + 4);
      // A chunk header lies 8 bytes before its data.
      const uint64_t chunk_offset = base + get32(s) - 8 - movi_code_at;
      put_code(e, "00dc");
      put32(e + 4, size & not_key_bit ? 0 : idx1_key_flag);
      put32(e + 8, static_cast<uint32_t>(chunk_offset));
      put32(e + 12, size & ~not_key_bit);
    }
  }
  const uint64_t movi_bytes = w.position - movi_code_at;
  if (!put_bytes(w, idx1, 8 + idx1_entry_bytes * size_t{n})) return false;
  w.position += 8 + idx1_entry_bytes * uint64_t{n};
  put32(w.header + movi_size_at, static_cast<uint32_t>(movi_bytes));
  put32(w.header + riff_size_at, static_cast<uint32_t>(w.position - 8));
  put32(w.header + avih_frames_at, n);
  return true;
}

// Opens an AVIX RIFF at the current position, its sizes still 0.
bool open_avix(avi_writer& w) {
  w.avix_start = w.position;
  put32(w.avix_header + 4, 0);
  put32(w.avix_header + 16, 0);
  if (!put_bytes(w, w.avix_header, sizeof w.avix_header)) return false;
  w.position += sizeof w.avix_header;
  return true;
}

// Writes the current AVIX RIFF's final sizes at its start; the file is left
// positioned there.
bool finish_avix(avi_writer& w) {
  const uint64_t bytes = w.position - w.avix_start;
  put32(w.avix_header + 4, static_cast<uint32_t>(bytes - 8));
  put32(w.avix_header + 16, static_cast<uint32_t>(bytes - 20));
  return seek_to(w, w.avix_start) && put_bytes(w, w.avix_header, sizeof w.avix_header);
}

// Writes every index block as an ix00 chunk at the end of the last movi list
// and names it in the super index.
bool write_index_blocks(avi_writer& w) {
  put32(w.header + super_used_at, w.block_count);
  for (uint32_t i = 0; i < w.block_count; ++i) {
    uint8_t* b = w.blocks[i];
    const uint32_t used = get32(b + block_used_at);
    const uint32_t chunk_bytes = block_entries_at + 8 * used;
    put32(b + 4, chunk_bytes - 8);
    uint8_t* s = w.header + super_entries_at + 16 * size_t{i};
    put64(s, w.position);
    put32(s + 8, chunk_bytes);
    put32(s + 12, used);  // duration in frames
    if (!put_bytes(w, b, chunk_bytes)) return false;
    w.position += chunk_bytes;
  }
  return true;
}

}  // namespace

int avi_writer_open(avi_writer& w, std::FILE* file, const avi_stream_format& format,
                    const avi_limits& limits) {
  w = avi_writer{};
  if (!file || format.rate_num == 0 || format.rate_den == 0 || !limits_in_range(limits)) return 0;
  w.file = file;
  w.limits = limits;
  build_header_image(w.header, format);
  put_code(w.avix_header, "RIFF");
  put_code(w.avix_header + 8, "AVIX");
  put_code(w.avix_header + 12, "LIST");
  put_code(w.avix_header + 20, "movi");
  w.position = avi_header_bytes;
  if (seek_to(w, 0) && put_bytes(w, w.header, avi_header_bytes) &&
      start_block(w, w.position + 8) == avi_written)
    return 1;
  free_blocks(w);
  w.file = nullptr;
  return 0;
}

int avi_writer_write_frame(avi_writer& w, const uint8_t* packet, size_t size, int key) {
  if (!w.file || w.failed) return avi_write_failed;
  if (size > avi_max_packet_bytes) return avi_packet_too_large;
  // Blocks are counted rather than derived from the frame number: one also
  // ends early when this chunk's data would lie beyond its 32-bit offsets.
  const uint64_t data_at = w.position + 8;
  if (w.block_used == w.limits.block_entries || data_at - w.block_base >= w.limits.block_span) {
    const int r = start_block(w, data_at);
    if (r != avi_written) return r;
  }
  uint8_t chunk_header[8];
  put_code(chunk_header, "00dc");
  put32(chunk_header + 4, static_cast<uint32_t>(size));
  const uint64_t data_end = data_at + size;
  if (!put_bytes(w, chunk_header, 8) || !put_bytes(w, packet, size) ||
      ((data_end & 1) && !put_bytes(w, &zero_byte, 1)))
    return avi_write_failed;

  uint8_t* b = w.blocks[w.block_count - 1];
  uint8_t* e = b + block_entries_at + 8 * size_t{w.block_used};
  put32(e, static_cast<uint32_t>(data_at - w.block_base));
  put32(e + 4, static_cast<uint32_t>(size) | (key ? 0 : not_key_bit));
  put32(b + block_used_at, ++w.block_used);
  ++w.frame_count;
  w.position = data_end + (data_end & 1);

  if (!w.opendml) {
    // The size estimate of the first RIFF takes the chunk offset before any pad byte.
    const uint64_t chunk_offset = data_end - movi_code_at;
    if (w.frame_count > w.limits.plain_frames ||
        avi_header_bytes + chunk_offset + idx1_entry_bytes * uint64_t{w.frame_count} >
            w.limits.plain_bytes)
      return avi_writer_begin_avix(w);
    return avi_written;
  }
  if (w.position - w.avix_start > w.limits.avix_bytes &&
      !(finish_avix(w) && seek_to(w, w.position) && open_avix(w)))
    return avi_write_failed;
  return avi_written;
}

int avi_writer_begin_avix(avi_writer& w) {
  if (!w.file || w.failed) return avi_write_failed;
  if (w.opendml) return avi_written;
  if (!end_first_riff(w)) return avi_write_failed;
  uint8_t* s = w.header + super_header_at;
  put_code(w.header + index_chunk_at, "indx");
  put16(s, 4);  // entry size in 32-bit words; subtype and type 0: an index of indexes
  put32(s + 4, w.block_count);
  put_code(s + 8, "00dc");
  w.opendml = 1;
  return open_avix(w) ? avi_written : avi_write_failed;
}

int avi_writer_close(avi_writer& w) {
  if (!w.file) return avi_write_failed;
  if (!w.failed) {
    put32(w.header + strh_length_at, w.frame_count);
    put32(w.header + dmlh_frames_at, w.frame_count);
    const bool ended = w.opendml ? write_index_blocks(w) && finish_avix(w) : end_first_riff(w);
    // The flush brings out a failure that a buffered stream still holds.
    if (ended && seek_to(w, 0) && put_bytes(w, w.header, avi_header_bytes) &&
        (std::fflush(w.file) != 0 || std::ferror(w.file)))
      w.failed = 1;
  }
  free_blocks(w);
  w.file = nullptr;
  return w.failed ? avi_write_failed : avi_written;
}

}  // namespace vuk
