// libFuzzer entry for the decoder program's AVI reader (built where the
// compiler offers libFuzzer).
#include <cstddef>
#include <cstdint>

#include "tests/apps/decoder/avi_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vuk::avi_fuzz::run_reader_case(data, size);
  return 0;
}
