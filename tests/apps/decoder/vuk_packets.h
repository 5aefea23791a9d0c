// Builds packets of the compressed stream for the decoder program's tests:
// key packets with any mix of the sequence header's optional fields, packets
// without a header and one-byte packets, each with one partition whose
// payload bytes say which packet it is.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vuk::packet_test {

using bytes = std::vector<uint8_t>;

struct header_desc {
  uint32_t width = 64;
  uint32_t height = 48;
  uint32_t colour_space = 1;  // 5 and 6 add the colour byte
  bool interlaced = false;
  bool lower_field_first = false;
  bool frame_rate = false;
  uint32_t rate = 30;
  uint32_t scale = 1;
  bool aspect = false;
  uint8_t aspect_num = 4;
  uint8_t aspect_den = 3;
  uint32_t ref_count = 0;  // 0: no reference-count field
};

inline void put_le16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}

inline void put_leb128(bytes& b, uint32_t v) {
  do {
    const uint8_t low = v & 0x7F;
    v >>= 7;
    b.push_back(v ? low | 0x80 : low);
  } while (v);
}

// The head of a key packet: flags byte, sequence header (one partition).
inline bytes key_head(const header_desc& h) {
  bytes b{0x20, 'V', 'U', 'K', '1'};
  put_le16(b, h.width - 1);
  put_le16(b, h.height - 1);
  const uint32_t word = h.colour_space | (h.lower_field_first ? 1u << 8 : 0) |
                        (h.interlaced ? 1u << 12 : 0) | (h.frame_rate ? 1u << 13 : 0) |
                        (h.aspect ? 1u << 14 : 0) | (h.ref_count ? 1u << 15 : 0);
  put_le16(b, word);
  if (h.colour_space == 5 || h.colour_space == 6) b.push_back(0x09);
  if (h.frame_rate) {
    put_le16(b, h.rate);
    put_le16(b, h.scale);
  }
  if (h.aspect) {
    b.push_back(h.aspect_num);
    b.push_back(h.aspect_den);
  }
  if (h.ref_count) b.push_back(uint8_t(h.ref_count));
  return b;
}

// The payload: `size` bytes, all `mark`.
inline bytes with_payload(bytes head, uint32_t size, uint8_t mark) {
  put_leb128(head, size);
  head.insert(head.end(), size, mark);
  return head;
}

inline bytes key_packet(const header_desc& h, uint8_t mark, uint32_t size = 20) {
  return with_payload(key_head(h), size, mark);
}

// A packet without a header (flags byte 0x08: reference level 1).
inline bytes inter_packet(uint8_t mark, uint32_t size = 12) {
  return with_payload(bytes{0x08}, size, mark);
}

inline bytes one_byte_packet() { return bytes{0x04}; }

inline std::string stream_of(const std::vector<bytes>& packets) {
  std::string s;
  for (const bytes& p : packets) s.append(p.begin(), p.end());
  return s;
}

}  // namespace vuk::packet_test
