// Fuzz body of the decoder library: one input is a run of packets, each
// behind a two-byte little-endian length (cut to what is left), decoded in
// order by one decoder per process (176x144, four threads, 16-bit output).
// Every packet lies in a heap block of its exact size and the picture buffer
// ends flush with its allocation, so that a read or write past either is an
// AddressSanitizer report. A call that reports an error must leave the
// picture buffer as it was; a broken promise traps.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "tests/decoder/decoder_test_util.h"
#include "vuk1dec.h"

namespace vuk::decoder_fuzz {

constexpr uint32_t fuzz_width = 176;
constexpr uint32_t fuzz_height = 144;
constexpr uint32_t fuzz_threads = 4;
constexpr size_t fuzz_picture_bytes = 2 * (fuzz_width * fuzz_height * 3 / 2);
constexpr uint8_t fuzz_fill = 0x5A;

class fuzz_decoder {
 public:
  fuzz_decoder() : block_(vd_get_h_size()) {
    handle_ = vd_inits_handle(block_.data(), nullptr);
    decoder_settings s = dec_test::small_settings(fuzz_width, fuzz_height, fuzz_threads);
    s.output_format = VUK1DEC_OUTPUT_I420_16;
    s.ref_count = 4;
    const uint64_t size = vd_get_cur_mem_size(handle_, &s);
    if (size == 0) __builtin_trap();
    work_.resize(size);
    if (vd_init_mem_data(handle_, work_.data()) != 1) __builtin_trap();
  }
  ~fuzz_decoder() { vd_stop_decoder(handle_); }
  fuzz_decoder(const fuzz_decoder&) = delete;
  fuzz_decoder& operator=(const fuzz_decoder&) = delete;

  // Decodes one packet into a fresh picture buffer; returns the result.
  uint32_t decode(const uint8_t* bytes, size_t size) {
    std::unique_ptr<uint8_t[]> packet(new uint8_t[size == 0 ? 1 : size]);
    if (size != 0) std::memcpy(packet.get(), bytes, size);
    std::unique_ptr<uint8_t[]> picture(new uint8_t[fuzz_picture_bytes]);
    std::memset(picture.get(), fuzz_fill, fuzz_picture_bytes);
    const uint32_t result = vd_process_dec_frame(handle_, size == 0 ? nullptr : packet.get(), size,
                                                 nullptr, picture.get());
    if (result != 0) {
      for (size_t i = 0; i < fuzz_picture_bytes; ++i) {
        if (picture[i] != fuzz_fill) __builtin_trap();
      }
    }
    return result;
  }

 private:
  std::vector<uint8_t> block_;
  std::vector<uint8_t> work_;
  void* handle_ = nullptr;
};

inline fuzz_decoder& process_decoder() {
  static fuzz_decoder decoder;
  return decoder;
}

// Splits `data` into packets and decodes them; returns how many decoded.
inline int run_packets(const uint8_t* data, size_t size) {
  fuzz_decoder& decoder = process_decoder();
  int decoded = 0;
  size_t at = 0;
  while (at + 2 <= size) {
    size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
    at += 2;
    if (length > size - at) length = size - at;
    if (decoder.decode(data + at, length) == 0) ++decoded;
    at += length;
  }
  return decoded;
}

// The framing of run_packets for a list of packets.
inline std::vector<uint8_t> frame_packets(const std::vector<std::vector<uint8_t>>& packets) {
  std::vector<uint8_t> out;
  for (const std::vector<uint8_t>& p : packets) {
    const size_t n = p.size() > 0xFFFF ? 0xFFFF : p.size();
    out.push_back(static_cast<uint8_t>(n & 0xFF));
    out.push_back(static_cast<uint8_t>(n >> 8));
    out.insert(out.end(), p.begin(), p.begin() + static_cast<std::ptrdiff_t>(n));
  }
  return out;
}

}  // namespace vuk::decoder_fuzz
