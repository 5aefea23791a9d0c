// Builds small AVI files in memory for the reader's tests: a header list with
// any number of stream lists, a movi list with the frames of every stream,
// and an idx1 index (offsets from "movi" or from the file start) or an
// OpenDML super index with its ix00 blocks. The layout record gives the
// position of every field a corruption case changes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace vuk::avi_test {

using bytes = std::vector<uint8_t>;

inline void put16(bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void put32(bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
inline void put64(bytes& b, uint64_t v) {
  put32(b, uint32_t(v));
  put32(b, uint32_t(v >> 32));
}
inline void put_code(bytes& b, const char* code) { b.insert(b.end(), code, code + 4); }
inline void set32(bytes& b, uint64_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
inline void set16(bytes& b, uint64_t at, uint32_t v) {
  b[at] = uint8_t(v);
  b[at + 1] = uint8_t(v >> 8);
}
inline uint32_t get32(const bytes& b, uint64_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 |
         uint32_t(b[at + 3]) << 24;
}

struct stream_desc {
  const char* type = "vids";
  const char* handler = "VUK1";
  uint32_t length = 0;  // 0: the number of this stream's frames
  uint32_t scale = 1;
  uint32_t rate = 25;
};

struct frame_desc {
  bytes data;
  bool key = true;
  uint32_t stream = 0;
};

enum class index_kind { idx1_from_movi, idx1_from_file, opendml };

struct avi_desc {
  uint32_t width = 64;
  uint32_t height = 48;
  std::vector<stream_desc> streams = {stream_desc{}};
  std::vector<frame_desc> frames;
  index_kind index = index_kind::idx1_from_movi;
  uint32_t our_stream = 0;                 // the VUK-1 stream (its list holds the super index)
  std::vector<uint32_t> frames_per_block;  // OpenDML: frames of the stream in each ix00
  uint32_t avih_bytes = 56;
};

// Where the fields are, for the corruption cases.
struct avi_layout {
  uint64_t riff_size = 4;
  uint64_t hdrl_size = 16;
  uint64_t avih = 0;                 // the avih chunk's head
  std::vector<uint64_t> strl;        // each stream list's head
  std::vector<uint64_t> strh;        // each stream header chunk's head
  uint64_t indx = 0;                 // super index chunk head (OpenDML)
  uint64_t movi_type = 0;            // the "movi" code
  uint64_t idx1 = 0;                 // idx1 chunk head
  std::vector<uint64_t> ix;          // each ix00 chunk head
  std::vector<uint64_t> frame_data;  // data of each frame of the stream in the index
};

inline std::string chunk_code(uint32_t stream, bool video) {
  std::string s = "00dc";
  s[0] = char('0' + stream / 10);
  s[1] = char('0' + stream % 10);
  if (!video) s.replace(2, 2, "wb");
  return s;
}

inline bytes build_avi(const avi_desc& d, avi_layout* out = nullptr) {
  avi_layout lay;
  bytes f;
  put_code(f, "RIFF");
  put32(f, 0);
  put_code(f, "AVI ");
  put_code(f, "LIST");
  put32(f, 0);
  put_code(f, "hdrl");
  lay.avih = f.size();
  put_code(f, "avih");
  put32(f, d.avih_bytes);
  for (uint32_t i = 0; i < d.avih_bytes / 4; ++i) {
    const uint32_t v = i == 8   ? d.width
                       : i == 9 ? d.height
                       : i == 4 ? uint32_t(d.frames.size())
                                : 0;
    put32(f, v);
  }
  const size_t ix_count = d.frames_per_block.size();
  for (uint32_t s = 0; s < d.streams.size(); ++s) {
    const stream_desc& sd = d.streams[s];
    uint32_t count = 0;
    for (const auto& fr : d.frames) count += fr.stream == s;
    lay.strl.push_back(f.size());
    put_code(f, "LIST");
    const uint64_t strl_size = f.size();
    put32(f, 0);
    put_code(f, "strl");
    lay.strh.push_back(f.size());
    put_code(f, "strh");
    put32(f, 56);
    put_code(f, sd.type);
    put_code(f, sd.handler);
    put32(f, 0);  // flags
    put32(f, 0);  // priority, language
    put32(f, 0);  // initial frames
    put32(f, sd.scale);
    put32(f, sd.rate);
    put32(f, 0);                              // start
    put32(f, sd.length ? sd.length : count);  // length
    for (int i = 0; i < 5; ++i) put32(f, 0);
    put_code(f, "strf");
    put32(f, 40);
    for (int i = 0; i < 10; ++i) put32(f, 0);
    if (d.index == index_kind::opendml && s == d.our_stream) {
      lay.indx = f.size();
      put_code(f, "indx");
      put32(f, uint32_t(24 + 16 * ix_count));
      put16(f, 4);
      f.push_back(0);
      f.push_back(0);
      put32(f, uint32_t(ix_count));
      put_code(f, chunk_code(s, true).c_str());
      for (int i = 0; i < 3; ++i) put32(f, 0);
      for (size_t i = 0; i < ix_count; ++i) {
        put64(f, 0);
        put32(f, 0);
        put32(f, d.frames_per_block[i]);
      }
    }
    set32(f, strl_size, uint32_t(f.size() - strl_size - 4));
  }
  set32(f, lay.hdrl_size, uint32_t(f.size() - lay.hdrl_size - 4));

  // The movi list: every frame as a chunk of its stream (pad byte after odd
  // data, as the writer does).
  put_code(f, "LIST");
  const uint64_t movi_size = f.size();
  put32(f, 0);
  lay.movi_type = f.size();
  put_code(f, "movi");
  const uint32_t ours = d.our_stream;
  std::vector<uint64_t> heads;
  for (const auto& fr : d.frames) {
    heads.push_back(f.size());
    const bool video = std::strcmp(d.streams[fr.stream].type, "vids") == 0;
    put_code(f, chunk_code(fr.stream, video).c_str());
    put32(f, uint32_t(fr.data.size()));
    if (fr.stream == ours) lay.frame_data.push_back(f.size());
    f.insert(f.end(), fr.data.begin(), fr.data.end());
    if (fr.data.size() & 1) f.push_back(0);
  }
  set32(f, movi_size, uint32_t(f.size() - movi_size - 4));

  if (d.index != index_kind::opendml) {
    lay.idx1 = f.size();
    put_code(f, "idx1");
    put32(f, uint32_t(16 * d.frames.size()));
    const uint64_t base = d.index == index_kind::idx1_from_movi ? lay.movi_type : 0;
    for (size_t i = 0; i < d.frames.size(); ++i) {
      const auto& fr = d.frames[i];
      const bool video = std::strcmp(d.streams[fr.stream].type, "vids") == 0;
      put_code(f, chunk_code(fr.stream, video).c_str());
      put32(f, fr.key ? 0x10 : 0);
      put32(f, uint32_t(heads[i] - base));
      put32(f, uint32_t(fr.data.size()));
    }
  } else {
    // One ix00 per block, over the stream's frames in order.
    size_t next = 0;
    std::vector<size_t> ours_idx;
    for (size_t i = 0; i < d.frames.size(); ++i)
      if (d.frames[i].stream == ours) ours_idx.push_back(i);
    for (size_t b = 0; b < ix_count; ++b) {
      const uint32_t n = d.frames_per_block[b];
      const uint64_t base = next < ours_idx.size() ? heads[ours_idx[next]] + 8 : 0;
      lay.ix.push_back(f.size());
      put_code(f, "ix00");
      put32(f, 24 + 8 * n);
      put16(f, 2);
      f.push_back(0);
      f.push_back(1);
      put32(f, n);
      put_code(f, chunk_code(ours, true).c_str());
      put64(f, base);
      put32(f, 0);
      for (uint32_t k = 0; k < n && next < ours_idx.size(); ++k, ++next) {
        const auto& fr = d.frames[ours_idx[next]];
        put32(f, uint32_t(heads[ours_idx[next]] + 8 - base));
        put32(f, uint32_t(fr.data.size()) | (fr.key ? 0 : 0x80000000u));
      }
      const uint64_t entry = lay.indx + 8 + 24 + 16 * b;
      set32(f, entry, uint32_t(lay.ix.back()));
      set32(f, entry + 4, uint32_t(lay.ix.back() >> 32));
      set32(f, entry + 8, 8 + 24 + 8 * n);
    }
  }
  set32(f, lay.riff_size, uint32_t(f.size() - 8));
  if (out) *out = lay;
  return f;
}

// Frames of distinct contents: frame i of `n`, `size_of(i)` bytes.
inline bytes frame_bytes(uint32_t i, uint32_t size) {
  bytes b(size);
  for (uint32_t k = 0; k < size; ++k) b[k] = uint8_t(i * 31 + k * 7 + 1);
  return b;
}

}  // namespace vuk::avi_test
