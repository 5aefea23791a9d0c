// Writes valid AVI files of every index kind into the folder given, as the
// starting corpus of the AVI reader's fuzzer: from nothing it would spend its
// runs finding the header's magic codes and sizes.
#include <cstdio>
#include <string>

#include "tests/apps/decoder/riff_builder.h"

using namespace vuk::avi_test;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  std::vector<avi_desc> descs;
  for (index_kind kind :
       {index_kind::idx1_from_movi, index_kind::idx1_from_file, index_kind::opendml}) {
    avi_desc d;
    d.index = kind;
    for (uint32_t i = 0; i < 5; ++i) d.frames.push_back({frame_bytes(i, 7 + i), i % 2 == 0, 0});
    if (kind == index_kind::opendml) d.frames_per_block = {3, 2};
    descs.push_back(d);
    d.streams = {{"auds", "\0\0\0\0", 0, 1, 48000}, {}};
    d.our_stream = 1;
    for (auto& f : d.frames) f.stream = 1;
    d.frames.push_back({frame_bytes(9, 5), true, 0});
    descs.push_back(d);
  }
  for (size_t i = 0; i < descs.size(); ++i) {
    const bytes f = build_avi(descs[i]);
    const std::string name = std::string(argv[1]) + "/seed" + std::to_string(i);
    std::FILE* out = std::fopen(name.c_str(), "wb");
    if (!out || std::fwrite(f.data(), 1, f.size(), out) != f.size() || std::fclose(out) != 0)
      return 1;
  }
  return 0;
}
