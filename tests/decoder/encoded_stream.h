// Streams from the encoder library with the encoder's reconstruction of each
// picture, and the decoder's picture in the same form, so that a test can
// hold the decoder to the encoder bit for bit whatever analysis the encoder
// runs.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "convert/output_converter.h"
#include "core/frame_pool.h"
#include "encoder/encoder_handle.h"
#include "encoder/program_queries.h"
#include "tests/encoder/encoder_test_util.h"
#include "vuk1enc.h"

namespace vuk::coded_test {

// The visible area of a picture's three level-0 planes, rows packed: luma
// w x h, then the chroma planes by position (Cr, Cb) at w/2 x h/2.
struct visible_planes {
  std::vector<int16_t> plane[3];
  bool operator==(const visible_planes&) const = default;
};

inline visible_planes visible_of(frame_planes* frame, const reference_list& geometry, int32_t w,
                                 int32_t h) {
  visible_planes out;
  for (int p = 0; p < 3; ++p) {
    const int32_t pw = p == 0 ? w : w / 2;
    const int32_t ph = p == 0 ? h : h / 2;
    const uint32_t pitch = p == 0 ? geometry.luma_pitch : geometry.chroma_pitch;
    out.plane[p].resize(static_cast<size_t>(pw) * ph);
    for (int32_t y = 0; y < ph; ++y) {
      std::memcpy(&out.plane[p][static_cast<size_t>(y) * pw], frame->planes[p][0] + y * pitch,
                  static_cast<size_t>(pw) * sizeof(int16_t));
    }
  }
  return out;
}

// Bytes of a picture of w x h in I420 code 6 (8-bit) or 10 (16-bit).
inline size_t i420_bytes(int32_t w, int32_t h, int32_t code) {
  const size_t samples = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(w / 2) * (h / 2);
  return code == 10 ? 2 * samples : samples;
}

// A picture with content everywhere: gradients, an edge that moves with k
// and a fixed texture, so that every node size and mode has work.
inline std::vector<uint8_t> source_picture(int32_t w, int32_t h, int k) {
  std::vector<uint8_t> p(static_cast<size_t>(w) * h * 3 / 2);
  uint32_t noise = 0x9E3779B9u * static_cast<uint32_t>(k + 1);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      noise = noise * 1664525u + 1013904223u;
      const int edge = x > (w / 3 + 4 * k) % w ? 70 : 0;
      const int texture = ((x / 4 + y / 4) & 1) * 24 + static_cast<int>(noise >> 29);
      p[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>(x * 2 + y + k * 3 + edge + texture);
    }
  }
  for (size_t i = static_cast<size_t>(w) * h; i < p.size(); ++i) {
    p[i] = static_cast<uint8_t>(128 + ((i * 7 + k * 13) % 61) - 30);
  }
  return p;
}

struct coded_picture {
  std::vector<uint8_t> packet;
  visible_planes recon;
  std::vector<uint8_t> recon8;   // the encoder's own reconstruction copy (code 6)
  std::vector<uint8_t> recon16;  // the reconstruction through the code-10 converter
};

// The packet's kind from its flags byte: 'K' key, 'I' intra, 'P' predicted.
inline char packet_kind(const coded_picture& c) {
  return c.packet[0] & 0x20 ? 'K' : c.packet[0] & 0x40 ? 'I' : 'P';
}

// Encoder settings for a stream: I420 input, fixed quality `viz_dist`, the
// partition count chosen by the caller, key-frame interval 0.
inline encoder_settings stream_settings(int32_t w, int32_t h, int32_t log2_partitions,
                                        int32_t viz_dist = 60, int32_t threads = 1) {
  encoder_settings s = enc_test::small_settings(w, h, threads);
  s.input_format = VUK1ENC_INPUT_I420;
  s.comp_mode = VUK1ENC_MODE_FIXED_QUALITY;
  s.viz_dist = viz_dist;
  s.auto_partitions = 0;
  s.log2_partitions = log2_partitions;
  s.keyint = 0;
  return s;
}

// The I420 picture k of a clip.
using picture_source = std::function<std::vector<uint8_t>(int k)>;

// Encodes `frames` pictures of `source`; each packet with the reconstruction
// the encoder holds right after coding it.
inline std::vector<coded_picture> encode_clip(const encoder_settings& s, int frames,
                                              const picture_source& source,
                                              const encoder_stage_ops* ops = nullptr) {
  std::vector<coded_picture> out;
  enc_test::encoder_under_test e;
  if (!e.h) return out;
  if (ops) set_encoder_stage_ops(e.h, ops);
  if (e.start(s) != 1) return out;
  std::vector<uint8_t> packet(vuk1enc_packet_bound(s.width, s.height, 3));
  output_converter_slot slot{};
  init_output_converter(&slot, e.h->settings.width, e.h->settings.height,
                        static_cast<int32_t>(e.h->width_pad), static_cast<int32_t>(e.h->height_pad),
                        1, 0);
  select_output_format(&slot, 10);
  for (int k = 0; k < frames; ++k) {
    const std::vector<uint8_t> picture = source(k);
    int32_t key = 0;
    const uint32_t length = ve_process_enc_frame(e.h, picture.data(), &key, packet.data());
    if (length == 0) return {};
    coded_picture c;
    c.packet.assign(packet.begin(), packet.begin() + length);
    frame_planes* frame = get_current_frame(&e.h->pool);
    c.recon = visible_of(frame, e.h->pool.list, s.width, s.height);
    const uint8_t* recon = nullptr;
    const uint32_t n8 = get_recon_frame(e.h, &recon);
    c.recon8.assign(recon, recon + n8);
    c.recon16.resize(i420_bytes(s.width, s.height, 10));
    run_output_converter(&slot, c.recon16.data(), frame);
    out.push_back(std::move(c));
  }
  return out;
}

// Encodes `frames` pictures of source_picture.
inline std::vector<coded_picture> encode_stream(const encoder_settings& s, int frames,
                                                const encoder_stage_ops* ops = nullptr) {
  return encode_clip(
      s, frames, [&s](int k) { return source_picture(s.width, s.height, k); }, ops);
}

}  // namespace vuk::coded_test
