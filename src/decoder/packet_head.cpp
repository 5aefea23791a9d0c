// Packets enter the decoder here: everything after this file may rely on a
// head that read_packet_head accepted.
#include "decoder/packet_head.h"

#include <cstring>

#include "core/geometry.h"

namespace vuk {

namespace {

// Low byte first: 0x80 0x07 gives 0x0780, 1920. The caller has made sure that both bytes may be
// read.
uint32_t get16(const uint8_t* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }

// Reads bytes in order from [at, end).
struct byte_reader {
  const uint8_t* at;
  const uint8_t* end;
  size_t left() const { return static_cast<size_t>(end - at); }
  // Moves past the field only on success; on failure both value and position stay as they were. A
  // field cut off by the end counts as a failure just like a malformed one.
  bool leb128(uint32_t& value) {
    const leb128_field f = read_leb128(at, left());
    if (f.status != leb128_status::ok) return false;
    value = f.value;
    at += f.bytes;
    return true;
  }
};

constexpr uint8_t flags_key_and_intra = flags_key | flags_intra;

// The checks a sequence header's own fields must pass.
bool header_acceptable(const packet_head& head, uint32_t flag_word) {
  if (!picture_size_acceptable(head.width, head.height)) return false;
  if (header_log2_partitions.get(flag_word) > max_log2_partitions) return false;
  // The count is judged only when the header carries one. Without the flag, ref_count is whatever
  // the record held before, which is 0 when the probe calls.
  return !(flag_word & header_has_ref_count) ||
         (head.header.ref_count >= 1 && head.header.ref_count <= uint32_t{max_ref_num});
}

}  // namespace

// Gathers 7-bit groups, lowest first: 0xAC 0x02 gives 44 + (2 << 7) = 300 in 2 bytes.
leb128_field read_leb128(const uint8_t* bytes, size_t count) {
  uint32_t value = 0;
  for (uint32_t i = 0; i < static_cast<uint32_t>(max_leb128_bytes); ++i) {
    // Tested before the byte is touched, so nothing beyond count is read; a count of 0 is
    // incomplete at once.
    if (i == count) return {leb128_status::incomplete, 0, i};
    const uint8_t b = bytes[i];
    const uint32_t group = b & static_cast<uint8_t>(~leb128_more);
    // Reaches 28 at the fifth byte, where a group of 0x0F still fits and 0x10 is refused. The
    // byte-position test below comes first, so the shift by 32 - shift is never evaluated for the
    // first byte, where it would be by 32.
    const int shift = leb128_group_bits * static_cast<int>(i);
    // The fifth byte carries bits 28..31: no continuation, no higher bits.
    if (i + 1 == static_cast<uint32_t>(max_leb128_bytes) &&
        ((b & leb128_more) || (group >> (32 - shift)) != 0))
      return {leb128_status::invalid, 0, i + 1};
    value |= group << shift;
    // Padded forms are accepted: 0x80 0x00 is 0 in 2 bytes. A field's length must therefore come
    // from bytes, not from its value.
    if (!(b & leb128_more)) return {leb128_status::ok, value, i + 1};
  }
  return {leb128_status::invalid, 0, static_cast<uint32_t>(max_leb128_bytes)};
}

// The terms stand in the order in which parse_sequence_header_fields steps over the optional
// fields; a change to one must be made in both, because this length is that function's only bounds
// check.
uint32_t sequence_header_length(uint32_t word) {
  return min_sequence_header_bytes +
         (colour_space_has_byte(header_colour_space.get(word)) ? header_colour_byte_bytes : 0) +
         (word & header_has_frame_rate ? header_frame_rate_bytes : 0) +
         (word & header_has_aspect ? header_aspect_bytes : 0) +
         (word & header_has_ref_count ? header_ref_count_bytes : 0);
}

uint32_t parse_sequence_header_fields(sequence_header_record& r, const uint8_t* header,
                                      size_t available) {
  // The flag word lies in the fixed part, so that much must be present before the full length can
  // be worked out. Both length checks come ahead of the first store, so a return of 0 leaves the
  // record untouched.
  if (available < static_cast<size_t>(min_sequence_header_bytes)) return 0;
  const uint32_t word = get16(header + header_flags_offset);
  const bool colour_byte = colour_space_has_byte(header_colour_space.get(word));
  const uint32_t length = sequence_header_length(word);
  if (available < length) return 0;

  r.colour_space = header_colour_space.get(word);
  r.aux_value = header_aux_value.get(word);
  r.bit_depth = header_bit_depth.get(word);
  r.lower_field_first = header_lower_field_first.get(word);
  r.log2_partitions = header_log2_partitions.get(word);
  r.interlaced = header_interlaced.get(word);
  r.has_frame_rate = (word & header_has_frame_rate) ? 1 : 0;
  r.has_aspect = (word & header_has_aspect) ? 1 : 0;
  r.has_ref_count = (word & header_has_ref_count) ? 1 : 0;
  r.nominal_range = header_nominal_range.get(word);
  // From here p steps over the optional fields that are present, so each block must advance by its
  // field's full size or the later ones are read from the wrong place.
  const uint8_t* p = header + min_sequence_header_bytes;
  if (colour_byte) {
    r.transfer = colour_byte_transfer.get(*p);
    r.primaries = colour_byte_primaries.get(*p);
    p += header_colour_byte_bytes;
  }
  if (r.has_frame_rate) {
    r.fps_num = get16(p);
    r.fps_den = get16(p + 2);
    p += header_frame_rate_bytes;
  }
  if (r.has_aspect) {
    r.aspect_x = p[0];
    r.aspect_y = p[1];
    p += header_aspect_bytes;
  }
  if (r.has_ref_count) r.ref_count = *p;
  return length;
}

int32_t read_packet_head(const uint8_t* packet, size_t length, uint32_t log2_partitions,
                         packet_head& head) {
  // Set first so that each early refusal leaves the head marked invalid, whatever an earlier
  // packet stored there.
  head.kind = packet_invalid;
  if (!packet || length < 1) return packet_invalid;
  byte_reader in{packet, packet + length};
  const uint8_t flags = *in.at++;
  head.flags = flags;
  if (flags & flags_reserved_mask) return packet_invalid;
  // Leaves before the sizes, total and partition count are set; for this kind only flags and kind
  // are meaningful.
  if (is_one_byte_packet(flags)) return head.kind = packet_one_byte;
  if ((flags & flags_key_and_intra) == flags_key_and_intra) return packet_invalid;

  head.header_bytes = 0;
  uint32_t log2p = log2_partitions;
  if (flags & flags_key) {
    // The length test guards the comparison and also the width, height and flag word read below,
    // all within the fixed part.
    if (in.left() < static_cast<size_t>(min_sequence_header_bytes) ||
        std::memcmp(in.at + header_magic_offset, header_magic, sizeof(header_magic)) != 0)
      return packet_invalid;
    // The field holds the width less one, so 1919 means 1920 and a width of 0 cannot be expressed.
    head.width = get16(in.at + header_width_offset) + 1;
    head.height = get16(in.at + header_height_offset) + 1;
    head.header_bytes = parse_sequence_header_fields(head.header, in.at, in.left());
    if (head.header_bytes == 0) return packet_invalid;
    if (!header_acceptable(head, get16(in.at + header_flags_offset))) return packet_invalid;
    log2p = head.header.log2_partitions;
    in.at += head.header_bytes;
  }
  // A header's own count has passed this limit already; the test is for the caller's
  // log2_partitions. It must precede the shift and the loop that fills sizes.
  if (log2p > static_cast<uint32_t>(max_log2_partitions)) return packet_invalid;

  if (!in.leb128(head.total)) return packet_invalid;
  head.after_total = static_cast<uint64_t>(in.at - packet);
  head.partitions = 1u << log2p;
  const uint8_t* fields = in.at;
  // 64 bits wide, so seven sizes near the 32-bit limit cannot wrap round and slip under the total.
  uint64_t sum = 0;
  // The last partition has no size field, so a single partition reads none.
  for (uint32_t i = 0; i + 1 < head.partitions; ++i) {
    if (!in.leb128(head.sizes[i])) return packet_invalid;
    sum += head.sizes[i];
  }
  // Measured from the reader's position, which counts padded fields correctly. With a total of
  // 100, sizes 20, 30 and 40 and three one-byte fields take 93, leaving 7 bytes for the fourth
  // partition.
  head.size_field_bytes = static_cast<uint32_t>(in.at - fields);
  // The sizes and their fields must fit the total; the last partition takes
  // the rest, which may be nothing.
  if (sum + head.size_field_bytes > head.total) return packet_invalid;
  return head.kind = (flags & flags_key) ? packet_with_header : packet_without_header;
}

int32_t probe_packet_header(const uint8_t* packet, stream_header_info* info) {
  if (!info) return packet_invalid;
  *info = stream_header_info{};
  if (!packet) return packet_invalid;
  // Zeroed because the parser leaves absent optional fields alone; they then reach info as 0.
  packet_head head{};
  // The true length is unknown here, so the whole window must be readable. Passing 0 means one
  // partition when there is no header: no size fields are read then, and the packet length, which
  // needs only the total, is unaffected.
  const int32_t kind = read_packet_head(packet, header_probe_window, 0, head);
  if (kind == packet_invalid) return packet_invalid;
  if (kind == packet_one_byte) {
    info->one_byte = 1;
    info->one_byte_value = static_cast<uint32_t>(head.flags >> flags_one_byte_value_shift);
    info->packet_length = 1;
    return kind;
  }
  // The length must fit its 32-bit word; callers compare it with what they hold.
  const uint64_t length = head.after_total + head.total;
  // The sum is 64-bit: 6 bytes up to the end of the total field plus a total of 4294967290 makes
  // 4294967296, one too many. Info is still all zeros at this point.
  if (length > UINT32_MAX) return packet_invalid;

  info->ref_level =
      static_cast<uint32_t>((head.flags & flags_ref_level_mask) >> flags_ref_level_shift);
  info->key_frame = (head.flags & flags_key) ? 1 : 0;
  info->intra_frame = (head.flags & flags_intra) ? 1 : 0;
  info->flags_bit7 = (head.flags & flags_bit7) ? 1 : 0;
  info->packet_length = static_cast<uint32_t>(length);
  // Without a header the size and format fields stay zero, as the stream's earlier header is not
  // known here.
  if (kind == packet_without_header) return kind;

  const sequence_header_record& r = head.header;
  info->width = head.width;
  info->height = head.height;
  info->fps_num = r.fps_num;
  info->fps_den = r.fps_den;
  info->aspect_x = r.aspect_x;
  info->aspect_y = r.aspect_y;
  info->lower_field_first = r.lower_field_first;
  info->log2_partitions = r.log2_partitions;
  info->colour_space = r.colour_space;
  info->aux_value = r.aux_value;
  info->bit_depth = r.bit_depth;
  info->interlaced = r.interlaced;
  info->has_frame_rate = r.has_frame_rate;
  info->has_aspect = r.has_aspect;
  info->has_ref_count = r.has_ref_count;
  info->ref_count = r.ref_count;
  const bool colour_byte = colour_space_has_byte(r.colour_space);
  // An absent colour byte is reported by its own code, not by the zero left in the record.
  info->transfer = colour_byte ? r.transfer : colour_code_without_byte;
  info->primaries = colour_byte ? r.primaries : colour_code_without_byte;
  info->nominal_range = r.nominal_range;
  return kind;
}

}  // namespace vuk
