/*
 * Opens the input as an AVI file or a raw stream and delivers its packets one by one in
 * state.packet, with zero bytes behind them. On the raw path read_packet_header parses a head byte
 * by byte and keeps it, and read_raw_body puts it in front of the payload; on the AVI path the
 * frame index gives the size and the reader fetches the frame. Both report status, usable length
 * and the reference count asked for, and both need state.packet_limit set beforehand. Opening a
 * raw stream consumes its first head, so read_first_packet must run once before read_next_packet.
 */
#include "decoder/decoder_input.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/messages.h"
#include "core/stream_format.h"
#include "decoder/decoder_library.h"
#include "decoder/packet_head.h"

namespace vuk {

namespace {

// Returned as the input kind, so it has the value of decoder_input_raw; 0 is kept for a refusal.
constexpr uint32_t raw_opened = 3;
constexpr int tail_ok = 0;
constexpr int tail_short = 1;
constexpr int varint_ok = 0;
constexpr int varint_short = 1;
constexpr int varint_invalid = 2;

// Payload bytes read or skipped at a time: small packets take one read,
// and a payload's buffer doubles only as its bytes arrive.
constexpr uint64_t first_piece_bytes = 64 * 1024;

// One byte of the input, retained behind the head's earlier bytes; -1 at
// the end of the input.
int take_byte(decoder_app_state& state) {
  const int c = std::fgetc(state.input);
  if (c == EOF) return -1;
  raw_reader& raw = state.raw;
  if (raw.header_count < raw_header_room) raw.header[raw.header_count++] = static_cast<uint8_t>(c);
  return c;
}

// `count` bytes, retained; false when the input ends first.
bool take_bytes(decoder_app_state& state, uint8_t* to, int count) {
  for (int i = 0; i < count; ++i) {
    const int c = take_byte(state);
    if (c < 0) return false;
    to[i] = static_cast<uint8_t>(c);
  }
  return true;
}

// Low byte first: 0x7F 0x07 gives 0x077F, 1919.
uint32_t le16(const uint8_t* p) { return p[0] | uint32_t{p[1]} << 8; }

// The packet buffer holds at least `bytes` and the zero tail behind them.
void reserve_packet(decoder_app_state& state, uint64_t bytes) {
  const uint64_t need = bytes + packet_tail_bytes;
  // The buffer never shrinks, and realloc keeps its contents, which read_payload needs for the
  // head and the pieces already read. It may move, so pointers into it do not survive this call.
  if (state.packet_capacity >= need) return;
  void* grown = need <= SIZE_MAX ? std::realloc(state.packet, need) : nullptr;
  if (!grown) fatal("memory error");
  state.packet = static_cast<uint8_t*>(grown);
  state.packet_capacity = need;
}

// Needed for each packet, because the reused buffer may hold bytes of a longer earlier one. The
// caller must have reserved at least `length` bytes, which includes room for the tail.
void clear_tail(decoder_app_state& state, uint64_t length) {
  std::memset(state.packet + length, 0, packet_tail_bytes);
}

// Reads `count` payload bytes behind `at` in pieces, growing the buffer as
// they arrive; false when the input ends first.
bool read_payload(decoder_app_state& state, uint64_t at, uint64_t count) {
  uint64_t got = 0;
  while (got < count) {
    // A payload of 200000 bytes arrives as 65536, 65536 and 68928. A head that claims gigabytes in
    // a short file thus costs memory only in proportion to the bytes that really came.
    const uint64_t piece = std::min(count - got, std::max(first_piece_bytes, got));
    reserve_packet(state, at + got + piece);
    const size_t n = std::fread(state.packet + at + got, 1, piece, state.input);
    got += n;
    // A read error gives a short count as well and is treated like the end of the input.
    if (n < piece) return false;
  }
  return true;
}

// Reads and drops `count` bytes; false when the input ends first.
bool skip_payload(decoder_app_state& state, uint64_t count) {
  // The bytes are read rather than seeked over, since the input may be standard input.
  uint8_t sink[16384];
  while (count > 0) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(count, sizeof sink));
    if (std::fread(sink, 1, piece, state.input) < piece) return false;
    count -= piece;
  }
  return true;
}

// Only the payload is skipped: the packet's first bytes still go to the library, and the packet
// keeps its place in the count.
void warn_too_large(const decoder_app_state& state, uint64_t bytes) {
  warn("Packet %u too large (%llu bytes), skipped", state.frame_counter,
       static_cast<unsigned long long>(bytes));
}

// The payload behind a raw head just read; the head goes first.
next_packet read_raw_body(decoder_app_state& state) {
  const raw_reader& raw = state.raw;
  const uint64_t head = raw.header_count;
  // Summed in 64 bits, as the payload size alone can be close to 2^32.
  const uint64_t total = head + raw.payload_size;
  next_packet p{packet_in_buffer, total, total, true, 0};
  reserve_packet(state, head);
  std::memcpy(state.packet, raw.header, head);
  if (total > state.packet_limit) {
    warn_too_large(state, total);
    // Only the head is handed over. The payload still has to be consumed, or the next head would
    // be read from the middle of it.
    p.length = head;
    p.whole = false;
    if (!skip_payload(state, raw.payload_size)) p.status = packet_input_cut;
  } else if (!read_payload(state, head, raw.payload_size)) {
    p.status = packet_input_cut;
  }
  // A cut packet is never handed over.
  if (p.status == packet_input_cut) return {packet_input_cut, 0, total, false, 0};
  clear_tail(state, p.length);
  // A one-byte packet leaves raw.key as an earlier packet set it, so the head length is tested
  // too. Otherwise a stale key flag could repeat an old reference count.
  const bool keyed = head > 1 && raw.key;
  if (p.whole && keyed && raw.has_ref_count) p.ref_count = raw.ref_count;
  return p;
}

next_packet read_raw_packet(decoder_app_state& state) {
  switch (read_packet_header(state)) {
    case raw_head_read:
      return read_raw_body(state);
    case raw_head_end:
      // Only an end before the flags byte is a regular end; an end further into the head is
      // reported as a cut packet.
      return {packet_input_end, 0, 0, false, 0};
    case raw_head_cut:
      return {packet_input_cut, 0, 0, false, 0};
    default:
      return {packet_head_invalid, 0, 0, false, 0};
  }
}

next_packet read_avi_packet(decoder_app_state& state) {
  avi_reader& avi = state.avi;
  if (avi.next_frame >= avi.frames_indexed) return {packet_input_end, 0, 0, false, 0};
  const uint64_t size = avi_frame_entry(avi, avi.next_frame).size;
  next_packet p{packet_in_buffer, size, size, true, 0};
  // A frame above the limit: its first bytes, as long as the longest head.
  const bool large = size > state.packet_limit;
  const uint64_t take = large ? std::min<uint64_t>(size, raw_header_max) : size;
  reserve_packet(state, take);
  uint32_t got = 0, key = 0;
  // For a frame above the limit the reader answers avi_frame_large, which passes here like
  // avi_frame_read. Only avi_frames_end, which also covers a failed read, ends the input.
  if (avi_reader_read_frame(avi, state.packet, take, &got, &key) == avi_frames_end) {
    return {packet_input_end, 0, 0, false, 0};
  }
  clear_tail(state, take);
  if (large) {
    warn_too_large(state, size);
    p.length = take;
    p.whole = false;
    return p;
  }
  stream_header_info info;
  const int32_t kind = state.library->parse_vuk_header(state.packet, &info);
  // A chunk shorter than its packet goes to the library as it is, which
  // refuses it; bytes behind a complete packet are ignored there.
  if (kind != packet_invalid && info.packet_length > size) p.whole = false;
  if (p.whole && kind == packet_with_header && info.has_ref_count) p.ref_count = info.ref_count;
  return p;
}

uint32_t open_avi_input(decoder_app_state& state) {
  // "-" too is a file here: the reader seeks.
  const char* cause = nullptr;
  std::FILE* file = open_program_file(state.input_name, "rb", nullptr, &cause);
  if (!file) {
    warn_file_cause(state.input_name, nullptr, cause);
    return 0;
  }
  state.input = file;
  const avi_reader& avi = state.avi;
  if (avi_reader_open(state.avi, file) != avi_opened) {
    warn("AVI: %s", avi.failure ? avi.failure : "unreadable file");
    return 0;
  }
  // A salvaged index is no refusal: the warning tells what was lacking, and decoding goes on with
  // the frames found.
  if (avi.salvaged) {
    if (avi.walk_stop) {
      warn("AVI: %s; %u frames read from the movi lists, which end in %s at byte %llu", avi.failure,
           avi.frames_indexed, avi.walk_stop, static_cast<unsigned long long>(avi.walk_stop_at));
    } else {
      warn("AVI: %s; %u frames read from the movi lists", avi.failure, avi.frames_indexed);
    }
  }
  // A provisional size for the first checks and the packet limit; the first packet's sequence
  // header replaces it later.
  state.settings.width = state.avi.width;
  state.settings.height = state.avi.height;
  return decoder_input_avi;
}

}  // namespace

uint32_t open_decoder_input(decoder_app_state& state) {
  uint32_t kind = state.input_option;
  // The name decides only when no option did. ".avi" in any letter case selects the AVI reader,
  // ".mkv" is refused, and other names, "-" or one without an extension included, are read as raw.
  if (kind == decoder_input_by_name) {
    const char* extension = file_name_extension(state.input_name);
    if (extension && strcasecmp(extension, ".mkv") == 0) return 0;
    kind = extension && strcasecmp(extension, ".avi") == 0 ? decoder_input_avi : decoder_input_raw;
  }
  return kind == decoder_input_avi ? open_avi_input(state) : raw_reader_open(state);
}

uint32_t raw_reader_open(decoder_app_state& state) {
  const char* cause = nullptr;
  state.input = open_program_file(state.input_name, "rb", stdin, &cause);
  if (!state.input) {
    warn_file_cause(state.input_name, stdin, cause);
    return 0;
  }
  const int head = read_packet_header(state);
  if (head == raw_head_end && state.raw.header_count == 0) {
    // Nothing at all could be read: the stream's error flag tells a failed read from an empty
    // input.
    warn_file_cause(state.input_name, stdin,
                    std::ferror(state.input) ? std::strerror(errno) : empty_input_cause);
  }
  if (head != raw_head_read) return 0;
  const raw_reader& raw = state.raw;
  // A raw stream begins with a packet that carries a sequence header.
  if (raw.header_count == 1 || !raw.key) return 0;
  state.settings.width = raw.width;
  state.settings.height = raw.height;
  // The AVI reader's fields hold the rate for raw input too. Without a rate in the header they
  // stay as they were.
  if (raw.has_frame_rate) {
    state.avi.rate = raw.rate;
    state.avi.scale = raw.scale;
  }
  // The input now stands at the first payload byte, with the head kept in raw.header for
  // read_raw_body.
  return raw_opened;
}

int read_packet_header(decoder_app_state& state) {
  raw_reader& raw = state.raw;
  raw.header_count = 0;
  raw.payload_size = 0;
  const int flags = take_byte(state);
  if (flags < 0) return raw_head_end;
  if (flags & flags_reserved_mask) return raw_head_invalid;
  // Returns before raw.key is touched and with a payload size of 0, so read_raw_body delivers just
  // this byte.
  if (is_one_byte_packet(static_cast<uint8_t>(flags))) return raw_head_read;
  raw.key = (flags & flags_key) ? 1 : 0;
  if (raw.key) {
    uint8_t magic[4];
    if (!take_bytes(state, magic, 4)) return raw_head_cut;
    if (std::memcmp(magic, header_magic, sizeof magic) != 0) return raw_head_invalid;
    if (read_sequence_header_tail(state) != tail_ok) return raw_head_cut;
  }
  switch (read_size_varint(state)) {
    case varint_ok:
      return raw_head_read;
    case varint_short:
      return raw_head_cut;
    default:
      return raw_head_invalid;
  }
}

// Parsed by the library's header reader, so the program and the library
// read one layout.
int read_sequence_header_tail(decoder_app_state& state) {
  raw_reader& raw = state.raw;
  uint8_t h[max_sequence_header_bytes];
  // The caller has consumed the magic. Its room in `h` stays free so that the library's header
  // offsets apply unchanged.
  uint8_t* const after_magic = h + header_width_offset;
  if (!take_bytes(state, after_magic, min_sequence_header_bytes - header_width_offset))
    return tail_short;
  // The flag word lies within the minimum part and gives the full length, so the optional fields
  // can only be read after it.
  const uint32_t length = sequence_header_length(le16(h + header_flags_offset));
  // Without optional fields the count is 0, and take_bytes succeeds without reading.
  if (!take_bytes(state, h + min_sequence_header_bytes,
                  static_cast<int>(length) - min_sequence_header_bytes))
    return tail_short;
  // Absent fields keep the last header's frame rate and reference count; the
  // aspect falls back to 1:1.
  sequence_header_record r{};
  r.fps_num = raw.rate;
  r.fps_den = raw.scale;
  r.aspect_x = r.aspect_y = 1;
  r.ref_count = raw.ref_count;
  parse_sequence_header_fields(r, h, length);
  // The header stores the size less one: 1919 means 1920, and the range is 1 to 65536.
  raw.width = le16(h + header_width_offset) + 1;
  raw.height = le16(h + header_height_offset) + 1;
  raw.colour_space = r.colour_space;
  raw.lower_field_first = r.lower_field_first;
  raw.interlaced = r.interlaced;
  raw.has_frame_rate = r.has_frame_rate;
  raw.has_aspect = r.has_aspect;
  raw.has_ref_count = r.has_ref_count;
  raw.rate = r.fps_num;
  raw.scale = r.fps_den;
  raw.aspect_num = r.aspect_x;
  raw.aspect_den = r.aspect_y;
  raw.ref_count = r.ref_count;
  return tail_ok;
}

int read_size_varint(decoder_app_state& state) {
  uint8_t bytes[max_leb128_bytes];
  for (int count = 0; count < max_leb128_bytes; ++count) {
    const int c = take_byte(state);
    if (c < 0) return varint_short;
    bytes[count] = static_cast<uint8_t>(c);
    // Parsed again after each byte, so that no payload byte is consumed: 0xE5 0x8E 0x26 ends at
    // its third byte, the first without the top bit, and gives 624485.
    const leb128_field f = read_leb128(bytes, static_cast<size_t>(count) + 1);
    if (f.status == leb128_status::ok) {
      state.raw.payload_size = f.value;
      return varint_ok;
    }
    if (f.status == leb128_status::invalid) return varint_invalid;
  }
  // The longest allowed field passed without an ending byte.
  return varint_invalid;
}

// The AVI reader leaves the file open, so it is closed here and the reader then releases only its
// index. The cleared pointers keep a second call from closing or freeing twice.
void close_decoder_input(decoder_app_state& state) {
  if (state.input) std::fclose(state.input);
  state.input = nullptr;
  std::free(state.packet);
  state.packet = nullptr;
  state.packet_capacity = 0;
  if (state.input_kind == decoder_input_avi) avi_reader_close(state.avi);
}

uint64_t packet_limit_for(uint32_t width, uint32_t height) {
  const uint64_t coded =
      ((uint64_t{width} + 15) & ~uint64_t{15}) * ((uint64_t{height} + 15) & ~uint64_t{15});
  // The largest packet the raw format can express: a 32-bit payload size plus the longest head.
  const uint64_t format_bound = uint64_t{UINT32_MAX} + raw_header_max;
  // Allows 64 bytes per pixel of the size rounded up to 16, plus 1 MiB. For 1920x1080 that is 64 *
  // 1920 * 1088 + 1048576 = 134742016 bytes.
  return std::min(64 * coded + (uint64_t{1} << 20), format_bound);
}

next_packet read_next_packet(decoder_app_state& state) {
  return state.input_kind == decoder_input_avi ? read_avi_packet(state) : read_raw_packet(state);
}

// Raw input continues with the body, because raw_reader_open already took the head;
// read_raw_packet would take payload bytes for a new head. AVI input has no such difference.
next_packet read_first_packet(decoder_app_state& state) {
  return state.input_kind == decoder_input_avi ? read_avi_packet(state) : read_raw_body(state);
}

}  // namespace vuk
