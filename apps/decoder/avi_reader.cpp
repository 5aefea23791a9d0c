#include "decoder/avi_reader.h"

#include <sys/types.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/geometry.h"

namespace vuk {

static_assert(sizeof(off_t) == 8, "the reader needs 64-bit file positions");

namespace {

constexpr uint32_t fourcc(const char (&s)[5]) {
  return uint32_t(uint8_t(s[0])) | uint32_t(uint8_t(s[1])) << 8 | uint32_t(uint8_t(s[2])) << 16 |
         uint32_t(uint8_t(s[3])) << 24;
}

constexpr uint32_t code_riff = fourcc("RIFF");
constexpr uint32_t code_avi = fourcc("AVI ");
constexpr uint32_t code_list = fourcc("LIST");
constexpr uint32_t code_hdrl = fourcc("hdrl");
constexpr uint32_t code_avih = fourcc("avih");
constexpr uint32_t code_strl = fourcc("strl");
constexpr uint32_t code_strh = fourcc("strh");
constexpr uint32_t code_indx = fourcc("indx");
constexpr uint32_t code_vids = fourcc("vids");
constexpr uint32_t code_vuk1_upper = fourcc("VUK1");
constexpr uint32_t code_vuk1_lower = fourcc("vuk1");
constexpr uint32_t code_movi = fourcc("movi");
constexpr uint32_t code_idx1 = fourcc("idx1");
constexpr uint32_t code_avix = fourcc("AVIX");
constexpr uint32_t code_rec = fourcc("rec ");

// Field counts the chunks must hold before their fields are read.
constexpr uint32_t avih_min_bytes = 40;  // width and height are words 8 and 9
constexpr uint32_t strh_min_bytes = 36;  // the length is word 8
constexpr uint32_t indx_header_bytes = 24;
constexpr uint32_t indx_entry_bytes = 16;
constexpr uint32_t ix_header_bytes = 24;
constexpr uint32_t idx1_entry_bytes = 16;
constexpr uint32_t idx1_key_flag = 0x10;

uint16_t get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get64(const uint8_t* p) { return get32(p) | uint64_t(get32(p + 4)) << 32; }

bool seek_to(std::FILE* f, uint64_t pos) { return fseeko(f, off_t(pos), SEEK_SET) == 0; }
bool read_exact(std::FILE* f, void* dst, size_t n) { return std::fread(dst, 1, n, f) == n; }

bool refuse(avi_reader& r, const char* why) {
  if (!r.failure) r.failure = why;
  return false;
}

// A refusal because the index is missing or stops short, as a killed or cut
// encode leaves it: the frames may still be found by walking the file.
bool index_short(avi_reader& r, const char* why) {
  if (!r.failure) r.index_short = 1;
  return refuse(r, why);
}

// One step of a chunk walk over `n` bytes at `data`: the chunk at `pos` must
// have its head and its data inside. Returns its data size.
bool chunk_at(const uint8_t* data, uint64_t n, uint64_t pos, uint32_t* code, uint32_t* size) {
  if (pos + 8 > n) return false;
  *code = get32(data + pos);
  *size = get32(data + pos + 4);
  return *size <= n - pos - 8;
}

// The index grows one block at a time and only with frames that exist in
// the file, so its memory is bounded by the file's size.
bool add_frame(avi_reader& r, uint64_t offset, uint32_t size, uint32_t key) {
  if (r.frames_indexed >= r.frame_count) return refuse(r, "more index entries than frames");
  if (offset > r.file_size || size > r.file_size - offset)
    return refuse(r, "frame data outside the file");
  const uint32_t n = r.frames_indexed;
  const uint32_t block = n >> avi_block_shift;
  if (block >= r.block_count) {
    auto* b =
        static_cast<avi_index_entry*>(std::malloc(sizeof(avi_index_entry) * avi_block_entries));
    if (!b) return refuse(r, "out of memory for the index");
    r.blocks[r.block_count++] = b;
  }
  r.blocks[block][n & (avi_block_entries - 1)] = {offset, size, key};
  r.frames_indexed = n + 1;
  return true;
}

// The stream header of the stream: its rate, scale and length, and the
// two-digit chunk id of its data chunks.
bool take_stream_header(avi_reader& r, const uint8_t* d) {
  r.stream_found = 1;
  r.scale = get32(d + 20);
  r.rate = get32(d + 24);
  r.frame_count = get32(d + 32);
  const uint32_t n = r.stream_counter;
  if (n > 99) return refuse(r, "stream number above 99");
  r.chunk_id = uint32_t('0' + n / 10) | uint32_t('0' + n % 10) << 8 | fourcc("\0\0dc");
  if (r.frame_count == 0) return index_short(r, "stream length 0");
  // Every frame needs at least a chunk head in the file.
  if (r.frame_count > avi_max_frames || r.frame_count > r.file_size / 8)
    return refuse(r, "frame count beyond the file");
  return true;
}

// Reads the standard index of one super index entry into `buf` and takes
// `duration` frames from it.
bool take_standard_index(avi_reader& r, const uint8_t* entry, std::vector<uint8_t>& buf) {
  const uint64_t offset = get64(entry);
  const uint32_t size = get32(entry + 8);
  const uint32_t duration = get32(entry + 12);
  if (offset > r.file_size || size > r.file_size - offset)
    return index_short(r, "standard index outside the file");
  if (size < 8 + ix_header_bytes || size - 8 > avi_max_ix_bytes)
    return refuse(r, "standard index size out of range");
  const uint32_t bytes = size - 8;
  buf.resize(bytes);
  if (!seek_to(r.file, offset + 8) || !read_exact(r.file, buf.data(), bytes))
    return refuse(r, "standard index unreadable");
  const uint8_t* ix = buf.data();
  const uint32_t in_use = get32(ix + 4);
  if (get16(ix) != 2 || ix[3] != 1 || get32(ix + 8) != r.chunk_id)
    return refuse(r, "standard index header");
  if (in_use < duration || in_use > (bytes - ix_header_bytes) / 8)
    return refuse(r, "standard index entry count");
  const uint64_t base = get64(ix + 12);
  for (uint32_t i = 0; i < duration; ++i) {
    const uint8_t* e = ix + ix_header_bytes + 8 * uint64_t(i);
    const uint32_t raw = get32(e + 4);
    const uint64_t at = base + get32(e);
    if (at < base) return refuse(r, "frame data outside the file");
    if (!add_frame(r, at, raw & 0x7FFFFFFFu, (raw >> 31) ? 0 : 1)) return false;
  }
  return true;
}

// The OpenDML super index of the stream, then every standard index it names.
bool take_super_index(avi_reader& r, const uint8_t* d, uint32_t size) {
  if (size < indx_header_bytes) return refuse(r, "super index too short");
  const uint32_t in_use = get32(d + 4);
  if (get16(d) != 4 || d[3] != 0) return refuse(r, "super index header");
  if (get32(d + 8) != r.chunk_id) return refuse(r, "super index of another stream");
  if (in_use < 1 || in_use > (size - indx_header_bytes) / indx_entry_bytes)
    return refuse(r, "super index entry count");
  uint64_t frames = 0;  // 64 bits: a 32-bit sum could wrap into equality
  for (uint32_t i = 0; i < in_use; ++i)
    frames += get32(d + indx_header_bytes + indx_entry_bytes * uint64_t(i) + 12);
  if (frames != r.frame_count) return refuse(r, "super index durations differ from the length");
  const off_t back = ftello(r.file);
  if (back < 0) return refuse(r, "input not seekable");
  std::vector<uint8_t> buf;
  for (uint32_t i = 0; i < in_use; ++i)
    if (!take_standard_index(r, d + indx_header_bytes + indx_entry_bytes * uint64_t(i), buf))
      return false;
  if (r.frames_indexed != r.frame_count) return refuse(r, "index shorter than the stream");
  if (!seek_to(r.file, uint64_t(back))) return refuse(r, "input not seekable");
  return true;
}

// The legacy index: walk the top-level chunks of the first RIFF from `pos`
// to "idx1", then take the stream's entries in order.
bool take_idx1(avi_reader& r, uint64_t pos) {
  uint64_t movi = 0;
  uint8_t head[8];
  uint32_t size = 0;
  for (;;) {
    if (pos + 8 > r.riff_end) return index_short(r, "no idx1 index");
    if (!seek_to(r.file, pos) || !read_exact(r.file, head, 8))
      return index_short(r, "no idx1 index");
    const uint32_t code = get32(head);
    size = get32(head + 4);
    if (code == code_idx1) break;
    if (code == code_list) {
      uint8_t type[4];
      if (size < 4) return refuse(r, "LIST chunk shorter than its type");
      if (!read_exact(r.file, type, 4)) return index_short(r, "no idx1 index");
      if (get32(type) == code_movi) movi = pos + 8;
    }
    pos += 8 + uint64_t(size);
    if (pos >= r.riff_end) return index_short(r, "no idx1 index");
  }
  if (size < idx1_entry_bytes) return index_short(r, "idx1 without entries");
  if (pos + 8 + uint64_t(size) > r.file_size) return index_short(r, "idx1 cut by the file's end");
  std::vector<uint8_t> idx(size);
  if (!read_exact(r.file, idx.data(), size)) return refuse(r, "idx1 unreadable");
  const uint32_t entries = size / idx1_entry_bytes;

  // Offsets count from the "movi" list's type or from the file's start:
  // whichever place holds entry 0's chunk id.
  const uint32_t first_code = get32(idx.data());
  const uint64_t first_offset = get32(idx.data() + 8);
  auto code_at = [&](uint64_t at) {
    uint8_t probe[4];
    return at + 4 <= r.file_size && seek_to(r.file, at) && read_exact(r.file, probe, 4) &&
           get32(probe) == first_code;
  };
  uint64_t base;
  if (code_at(first_offset + movi))
    base = movi;
  else if (code_at(first_offset))
    base = 0;
  else
    return refuse(r, "idx1 offsets point at no chunk");

  for (uint32_t i = 0; i < entries && r.frames_indexed < r.frame_count; ++i) {
    const uint8_t* e = idx.data() + idx1_entry_bytes * uint64_t(i);
    if (get32(e) != r.chunk_id) continue;
    if (!add_frame(r, get32(e + 8) + base + 8, get32(e + 12),
                   (get32(e + 4) & idx1_key_flag) ? 1 : 0))
      return false;
  }
  if (r.frames_indexed != r.frame_count)
    return index_short(r, "idx1 holds fewer frames than the length");
  return true;
}

bool printable_code(const uint8_t* p) {
  for (int i = 0; i < 4; ++i)
    if (p[i] < 0x20 || p[i] > 0x7E) return false;
  return true;
}

// Where the data of the first "movi" list start: the top-level chunks from
// `pos` on, bounded by the file and not by the RIFF's size, which a killed
// encode leaves at 0. 0 when there is none.
uint64_t first_movi_data(avi_reader& r, uint64_t pos) {
  uint8_t head[12];
  while (pos + 12 <= r.file_size) {
    if (!seek_to(r.file, pos) || !read_exact(r.file, head, 12)) return 0;
    if (get32(head) == code_list && get32(head + 8) == code_movi) return pos + 12;
    pos += 8 + uint64_t(get32(head + 4));
  }
  return 0;
}

// The frames of a file without a usable index: the chunks of the movi lists
// in order, the first RIFF's and then each AVIX's, up to the file's end;
// chunks of other ids are passed over. Stops at the first chunk that is cut
// by the file's end or malformed, and says where in `walk_stop`.
void walk_movi_lists(avi_reader& r, uint64_t pos) {
  avi_reader_free_index(r);
  r.frame_count = avi_max_frames;  // the walk, not the stream header, counts
  r.salvaged = 1;
  uint8_t head[12];
  while (pos < r.file_size) {
    const uint64_t left = r.file_size - pos;
    r.walk_stop_at = pos;
    const size_t want = left < 12 ? size_t(left) : 12;
    if (left < 8 || !seek_to(r.file, pos) || !read_exact(r.file, head, want)) {
      r.walk_stop = "a cut chunk";
      break;
    }
    const uint32_t code = get32(head);
    const uint64_t size = get32(head + 4);
    if (!printable_code(head)) {
      r.walk_stop = "a malformed chunk";
      break;
    }
    // An AVIX RIFF, and a movi or rec list inside one: their chunks follow.
    if (code == code_riff || code == code_list) {
      if (want < 12) {
        r.walk_stop = "a cut chunk";
        break;
      }
      const uint32_t type = get32(head + 8);
      if (code == code_riff ? type == code_avix : type == code_movi || type == code_rec) {
        pos += 12;
        continue;
      }
      if (code == code_riff) {
        r.walk_stop = "a malformed chunk";
        break;
      }
    }
    if (size > left - 8) {
      r.walk_stop = "a cut chunk";
      break;
    }
    if (code == r.chunk_id) {
      // The packet's flags byte says whether it is a key frame.
      const uint32_t key = size >= 1 && want > 8 ? (head[8] >> 5) & 1 : 0;
      if (r.frames_indexed == avi_max_frames) {
        r.walk_stop = "the reader's frame limit";
        break;
      }
      if (!add_frame(r, pos + 8, uint32_t(size), key)) {
        r.walk_stop = "a frame the index has no room for";
        break;
      }
    }
    pos += 8 + size + (size & 1);
  }
  r.frame_count = r.frames_indexed;
  if (!r.walk_stop) r.walk_stop_at = r.file_size;
}

int fail_open(avi_reader& r, int result) {
  avi_reader_free_index(r);
  return result;
}

// An index that is missing or stops short gives way to the walk; any other
// index error, or a walk that finds no frame, refuses the file.
int salvage_or_refuse(avi_reader& r, uint64_t after_header_list) {
  const uint64_t movi = r.index_short ? first_movi_data(r, after_header_list) : 0;
  if (movi == 0) return fail_open(r, avi_index_error);
  walk_movi_lists(r, movi);
  if (r.frames_indexed == 0) return fail_open(r, avi_index_error);
  return avi_opened;
}

}  // namespace

int avi_reader_parse_stream(avi_reader& r, const uint8_t* list, uint32_t size) {
  const bool found_before = r.stream_found != 0;
  for (uint64_t pos = 0; pos < size;) {
    uint32_t code, n;
    if (!chunk_at(list, size, pos, &code, &n)) {
      refuse(r, "stream list chunk overruns the list");
      return -1;
    }
    const uint8_t* d = list + pos + 8;
    if (code == code_strh) {
      if (n < strh_min_bytes) {
        refuse(r, "stream header too short");
        return -1;
      }
      const bool ours = !r.stream_found && get32(d) == code_vids &&
                        (get32(d + 4) == code_vuk1_upper || get32(d + 4) == code_vuk1_lower);
      if (ours && !take_stream_header(r, d)) return 0;
      ++r.stream_counter;
    } else if (code == code_indx && r.stream_found && !found_before && !r.opendml) {
      r.opendml = 1;
      if (!take_super_index(r, d, n)) return 0;
    }
    pos += 8 + uint64_t(n);
  }
  return 1;
}

int avi_reader_open(avi_reader& r, std::FILE* file) {
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.file = file;
  if (!file) return refuse(r, "no input"), avi_not_avi;
  if (fseeko(file, 0, SEEK_END) != 0) return refuse(r, "input not seekable"), avi_not_avi;
  const off_t end = ftello(file);
  if (end < 0 || !seek_to(file, 0)) return refuse(r, "input not seekable"), avi_not_avi;
  r.file_size = uint64_t(end);

  uint8_t head[24];
  if (!read_exact(file, head, 24) || get32(head) != code_riff || get32(head + 8) != code_avi ||
      get32(head + 12) != code_list || get32(head + 20) != code_hdrl)
    return refuse(r, "not a RIFF AVI file with a header list"), avi_not_avi;
  r.riff_end = uint64_t(get32(head + 4)) + 8;
  if (r.riff_end > r.file_size) r.riff_end = r.file_size;

  const uint32_t list_size = get32(head + 16);
  if (list_size < avi_header_list_min || list_size > avi_header_list_max ||
      20 + uint64_t(list_size) > r.file_size)
    return refuse(r, "header list size out of range"), avi_not_avi;
  const uint32_t n = list_size - 4;
  if (!read_exact(file, r.header, n)) return refuse(r, "header list unreadable"), avi_not_avi;
  uint32_t code, avih_size;
  if (!chunk_at(r.header, n, 0, &code, &avih_size) || code != code_avih ||
      avih_size < avih_min_bytes)
    return refuse(r, "main header missing or too short"), avi_not_avi;
  r.width = get32(r.header + 8 + 32);
  r.height = get32(r.header + 8 + 36);
  if (!picture_size_acceptable(r.width, r.height))
    return refuse(r, "picture size out of range"), avi_not_avi;

  for (uint64_t pos = 8 + uint64_t(avih_size); pos < n;) {
    uint32_t size;
    if (!chunk_at(r.header, n, pos, &code, &size) || (code == code_list && size < 4))
      return refuse(r, "header list chunk overruns the list"), fail_open(r, avi_not_avi);
    if (code == code_list && get32(r.header + pos + 8) == code_strl) {
      const int walked = avi_reader_parse_stream(r, r.header + pos + 12, size - 4);
      if (walked < 0) return fail_open(r, avi_not_avi);
      if (walked == 1 && r.stream_found) break;
      if (walked == 0 && r.stream_found) return salvage_or_refuse(r, 20 + uint64_t(list_size));
    }
    pos += 8 + uint64_t(size);
  }
  if (!r.stream_found) return refuse(r, "no VUK-1 video stream"), fail_open(r, avi_no_stream);
  if (r.opendml || take_idx1(r, 20 + uint64_t(list_size))) return avi_opened;
  return salvage_or_refuse(r, 20 + uint64_t(list_size));
}

int avi_reader_read_frame(avi_reader& r, uint8_t* buffer, size_t capacity, uint32_t* size,
                          uint32_t* key) {
  if (r.next_frame >= r.frames_indexed) return avi_frames_end;
  const avi_index_entry& e = avi_frame_entry(r, r.next_frame);
  const size_t take = e.size < capacity ? e.size : capacity;
  if (!seek_to(r.file, e.offset) || !read_exact(r.file, buffer, take)) return avi_frames_end;
  *size = e.size;
  *key = e.key;
  ++r.next_frame;
  return take < e.size ? avi_frame_large : avi_frame_read;
}

void avi_reader_free_index(avi_reader& r) {
  for (uint32_t i = 0; i < r.block_count; ++i) std::free(r.blocks[i]);
  r.block_count = 0;
  r.frames_indexed = 0;
}

int avi_reader_close(avi_reader& r) {
  avi_reader_free_index(r);
  return 0;
}

}  // namespace vuk
