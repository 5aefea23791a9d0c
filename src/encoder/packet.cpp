/*
 * Builds the parts of a packet around the entropy-coded partitions: flags byte, sequence header
 * and container. frame_packet_length adds up the sizes that write_partition_container will write,
 * so a caller can drop a frame before touching the buffer. A change to the container's layout has
 * to be made in both, and in the bound of max_packet_bytes. Apart from the total stored in the
 * partition table, nothing is kept between calls.
 */
#include "encoder/packet.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace vuk {

namespace {

void put16(uint8_t* dst, uint32_t v) {
  dst[0] = static_cast<uint8_t>(v);
  dst[1] = static_cast<uint8_t>(v >> 8);
}

bool is_partition_count(int p) { return p == 1 || p == 2 || p == 4 || p == 8; }

// |p/q - a/b| scaled by q·b, the numerator of the distance.
unsigned __int128 rate_distance(uint64_t p, uint64_t q, uint64_t a, uint64_t b) {
  // With terms below 2^31 and fractions of 16-bit terms the products stay below 2^47. The larger
  // is put first because the difference is unsigned.
  const uint64_t pb = p * b, aq = a * q;
  return pb > aq ? pb - aq : aq - pb;
}

// True when p1/q1 lies strictly nearer a/b than p2/q2.
bool nearer(uint64_t p1, uint64_t q1, uint64_t p2, uint64_t q2, uint64_t a, uint64_t b) {
  // Cross-multiplying by the denominators avoids division and rounding; a tie returns false.
  return rate_distance(p1, q1, a, b) * q2 < rate_distance(p2, q2, a, b) * q1;
}

}  // namespace

uint8_t compose_flags_byte(uint32_t ref_level, uint32_t key, uint32_t intra) {
  const bool k = key != 0;
  const bool i = intra != 0 && !k;
  return static_cast<uint8_t>((ref_level << flags_ref_level_shift & flags_ref_level_mask) |
                              (k ? flags_key : 0) | (i ? flags_intra : 0));
}

int leb128_size(uint32_t value) {
  int n = 1;
  while (value >= 0x80) {
    value >>= 7;
    ++n;
  }
  return n;
}

int write_leb128(uint8_t* dst, uint32_t value) {
  int n = 0;
  while (value >= 0x80) {
    // The cast keeps eight bits and the OR overwrites the top one, which the shift by 7 still
    // leaves for the next byte. 300 becomes 0xAC 0x02.
    dst[n++] = static_cast<uint8_t>(value | 0x80);
    value >>= 7;
  }
  dst[n++] = static_cast<uint8_t>(value);
  return n;
}

bool header_frame_rate_pair(int32_t fps_rate, int32_t fps_scale, uint16_t& rate, uint16_t& scale) {
  if (fps_rate < 1 || fps_scale < 1) return false;
  constexpr uint64_t n = max_header_rate_term;
  uint64_t a = static_cast<uint64_t>(fps_rate);
  uint64_t b = static_cast<uint64_t>(fps_scale);
  // A pair that fits is kept unreduced, so 50/2 stays 50/2, while 90000/3000 becomes 30/1.
  if (a > n || b > n) {
    const uint64_t g = std::gcd(a, b);
    a /= g;
    b /= g;
  }
  if (a <= n && b <= n) {
    rate = static_cast<uint16_t>(a);
    scale = static_cast<uint16_t>(b);
    return true;
  }
  uint64_t p = n, q = 1;  // beyond the largest rate the fields hold
  // These strict bounds make sure that a convergent with both terms at least 1 fits before the
  // loop breaks, so neither field can end up 0.
  if (a < n * b && n * a > b) {
    // Continued fraction of a/b: convergents while both terms fit, then the
    // nearer of the last convergent and the largest semiconvergent that fits.
    uint64_t p0 = 0, q0 = 1, p1 = 1, q1 = 0;
    for (uint64_t num = a, den = b; den != 0;) {
      const uint64_t t = num / den;
      const uint64_t p2 = t * p1 + p0, q2 = t * q1 + q0;
      if (p2 > n || q2 > n) {
        // k is the largest partial step that keeps both terms within n; a zero term sets no limit.
        // For 2997003/100000 the last convergent that fits is 30000/1001, after 19001/634. The
        // next t is 32, but k is 1, giving 49001/1635, which is farther away, so 30000/1001 stays.
        const uint64_t k = std::min(p1 ? (n - p0) / p1 : t, q1 ? (n - q0) / q1 : t);
        const uint64_t ps = k * p1 + p0, qs = k * q1 + q0;
        if (k >= 1 && nearer(ps, qs, p1, q1, a, b)) {
          p1 = ps;
          q1 = qs;
        }
        break;
      }
      p0 = p1;
      q0 = q1;
      p1 = p2;
      q1 = q2;
      const uint64_t rest = num - t * den;
      num = den;
      den = rest;
    }
    p = p1;
    q = q1;
  } else if (n * a <= b) {
    p = 1;  // below the smallest rate the fields hold
    q = n;
  }
  rate = static_cast<uint16_t>(p);
  scale = static_cast<uint16_t>(q);
  return true;
}

int write_sequence_header(uint8_t* dst, const encoder_settings& s, int32_t width_pad,
                          int32_t height_pad) {
  uint16_t rate = 0;
  uint16_t scale = 0;
  // A rejected pair leaves out both the flag and the four bytes, so they always agree.
  const bool frame_rate =
      s.header_frame_rate && header_frame_rate_pair(s.fps_rate, s.fps_scale, rate, scale);
  const bool aspect = s.aspect_x != 0 && s.aspect_y != 0;
  const int32_t ref_num = std::clamp(s.ref_num, 1, max_ref_num);
  const uint32_t colour_space = header_colour_space.get(static_cast<uint32_t>(s.collor_space));

  uint32_t flags = header_colour_space.put(colour_space) |
                   header_aux_value.put(static_cast<uint32_t>(s.header_aux_code)) |
                   header_bit_depth.put(static_cast<uint32_t>(s.bit_depth_code)) |
                   header_nominal_range.put(static_cast<uint32_t>(s.nominal_range)) |
                   header_lower_field_first.put(static_cast<uint32_t>(s.lower_field_first)) |
                   header_log2_partitions.put(static_cast<uint32_t>(s.log2_partitions)) |
                   header_interlaced.put(static_cast<uint32_t>(s.interlaced));
  if (frame_rate) flags |= header_has_frame_rate;
  if (aspect) flags |= header_has_aspect;
  if (ref_num >= 2) flags |= header_has_ref_count;

  std::memcpy(dst + header_magic_offset, header_magic, sizeof(header_magic));
  // Sizes exclude the padding and are stored less one, so 65536 still fits 16 bits. A coded height
  // of 1088 with 8 padding rows is written as 1079.
  put16(dst + header_width_offset, static_cast<uint32_t>(s.width - width_pad - 1));
  put16(dst + header_height_offset, static_cast<uint32_t>(s.height - height_pad - 1));
  put16(dst + header_flags_offset, flags);
  // The optional fields follow in a fixed order without markers; their presence shows only in the
  // flags, so order and flags must change together.
  int n = min_sequence_header_bytes;
  if (colour_space_has_byte(colour_space)) {
    dst[n++] = static_cast<uint8_t>((s.video_transfer_function & 7) | (s.video_primaries & 7) << 3);
  }
  if (frame_rate) {
    put16(dst + n, rate);
    put16(dst + n + 2, scale);
    n += 4;
  }
  if (aspect) {
    dst[n++] = static_cast<uint8_t>(s.aspect_x);
    dst[n++] = static_cast<uint8_t>(s.aspect_y);
  }
  if (ref_num >= 2) dst[n++] = static_cast<uint8_t>(ref_num);
  return n;
}

size_t write_partition_container(uint8_t* dst, partition_table& table, int partitions) {
  if (!is_partition_count(partitions)) return 0;
  // The size fields are built aside because the total precedes them and counts their bytes. Sizes
  // 300 and 50 give a 2-byte field, a total of 352 and 354 bytes written; the last size follows as
  // 352 - 2 - 300 = 50.
  uint8_t size_fields[(max_partitions - 1) * max_leb128_bytes];
  int k = 0;
  uint64_t total = 0;
  for (int i = 0; i < partitions; ++i) {
    total += table.sizes[i];
    if (i + 1 < partitions) k += write_leb128(size_fields + k, table.sizes[i]);
  }
  total += static_cast<uint64_t>(k);
  if (total > UINT32_MAX) return 0;
  table.total = static_cast<uint32_t>(total);

  size_t n = static_cast<size_t>(write_leb128(dst, table.total));
  std::memcpy(dst + n, size_fields, static_cast<size_t>(k));
  n += static_cast<size_t>(k);
  for (int i = 0; i < partitions; ++i) {
    // An empty partition's data pointer is not handed to memcpy, which needs a valid one even for
    // length 0.
    if (table.sizes[i] == 0) continue;
    std::memcpy(dst + n, table.data[i], table.sizes[i]);
    n += table.sizes[i];
  }
  return n;
}

uint64_t frame_packet_length(const partition_table& table, int partitions, int header_bytes) {
  if (!is_partition_count(partitions)) return 0;
  uint64_t data = 0;
  uint64_t fields = 0;
  for (int i = 0; i < partitions; ++i) {
    // A real packet has at least its flags byte, so 0 is free to mean a dropped frame.
    if (table.overflow[i]) return 0;
    data += table.sizes[i];
    if (i + 1 < partitions) fields += static_cast<uint64_t>(leb128_size(table.sizes[i]));
  }
  const uint64_t total = data + fields;
  if (total > UINT32_MAX) return 0;
  const uint64_t length = 1 + static_cast<uint64_t>(header_bytes) +
                          static_cast<uint64_t>(leb128_size(static_cast<uint32_t>(total))) + total;
  // The total can fit 32 bits while the bytes in front of it push the packet beyond them.
  return length > UINT32_MAX ? 0 : length;
}

uint64_t max_packet_bytes(int32_t coded_width, int32_t coded_height, int32_t log2_partitions) {
  const int p = 1 << std::clamp(log2_partitions, 0, 3);
  // The row spans of consecutive partitions add up to the picture's block
  // rows; each partition adds its fixed part (two extra rows and 512 bytes).
  const int64_t block_rows = (int64_t{coded_height} + 1) >> 4;
  const int64_t fixed = partition_output_bytes(0, coded_width);
  // The last call already includes one fixed part, so one is taken off to leave exactly p of them.
  const uint64_t data =
      static_cast<uint64_t>(p * fixed + partition_output_bytes(block_rows, coded_width) - fixed);
  const uint64_t fields = static_cast<uint64_t>(max_leb128_bytes) * (p - 1);
  // The cap loses nothing, since frame_packet_length refuses a larger total.
  const uint64_t total = std::min<uint64_t>(data + fields, UINT32_MAX);
  return 1 + max_sequence_header_bytes + max_leb128_bytes + total;
}

}  // namespace vuk
