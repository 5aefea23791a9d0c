// Packets for the decoder's tests, built byte by byte: a flags byte, an
// optional sequence header and a partition container whose fields may be
// longer than needed or wrong on purpose.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace vuk::dec_test {

using bytes = std::vector<uint8_t>;

inline bytes cat(std::initializer_list<bytes> parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// LEB128 of v in at least `min_bytes` bytes (zero groups padded with bit 7).
inline bytes leb(uint64_t v, int min_bytes = 1) {
  bytes out;
  do {
    out.push_back(static_cast<uint8_t>(v & 0x7F));
    v >>= 7;
  } while (v != 0 || static_cast<int>(out.size()) < min_bytes);
  for (size_t i = 0; i + 1 < out.size(); ++i) out[i] |= 0x80;
  return out;
}

inline bytes filler_bytes(size_t n) { return bytes(n, 0x5C); }

inline bytes le16(uint32_t v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }

// Flag-word bits.
constexpr uint32_t fw_frame_rate = 1u << 13;
constexpr uint32_t fw_aspect = 1u << 14;
constexpr uint32_t fw_ref_count = 1u << 15;
constexpr uint32_t fw_log2(uint32_t log2p) { return log2p << 9; }

// A sequence header for a width x height picture; `optional` follows the
// flag word as given.
inline bytes header(uint32_t width, uint32_t height, uint32_t word, bytes optional = {}) {
  return cat({{'V', 'U', 'K', '1'}, le16(width - 1), le16(height - 1), le16(word), optional});
}

// A container of the given partition bytes: T, the P-1 size fields, data.
inline bytes container(const std::vector<bytes>& partitions) {
  bytes fields, data;
  for (size_t i = 0; i < partitions.size(); ++i) {
    if (i + 1 < partitions.size()) fields = cat({fields, leb(partitions[i].size())});
    data = cat({data, partitions[i]});
  }
  return cat({leb(fields.size() + data.size()), fields, data});
}

// Partition i of n bytes, each byte distinct from the other partitions'.
inline bytes partition_bytes(size_t i, size_t n) {
  bytes b(n);
  for (size_t j = 0; j < n; ++j) b[j] = static_cast<uint8_t>(i * 41 + j * 7 + 3);
  return b;
}

inline std::vector<bytes> partitions_of(const std::vector<size_t>& sizes) {
  std::vector<bytes> out;
  for (size_t n : sizes) out.push_back(partition_bytes(out.size(), n));
  return out;
}

// A key packet for width x height in log2p partitions of the given sizes.
inline bytes key_packet(uint32_t width, uint32_t height, uint32_t log2p,
                        const std::vector<size_t>& sizes, uint8_t flags = 0x20) {
  return cat({{flags}, header(width, height, fw_log2(log2p)), container(partitions_of(sizes))});
}

// A key packet of 1 << log2p one-byte partitions.
inline bytes small_key_packet(uint32_t width, uint32_t height, uint32_t log2p) {
  return key_packet(width, height, log2p, std::vector<size_t>(size_t{1} << log2p, 1));
}

}  // namespace vuk::dec_test
