// Built from src/core and the shared part of src/entropy only (no encoder
// objects): it fails to link if the shared part calls into the encoder-only
// part, and it decodes a fixed stream to show the part works on its own.
#include <cstdio>

#include "tests/entropy/golden_stream.h"

int main() {
  if (!vuk::testing_entropy::decode_golden_stream()) {
    std::fprintf(stderr, "the shared entropy part did not decode the fixed stream\n");
    return 1;
  }
  return 0;
}
