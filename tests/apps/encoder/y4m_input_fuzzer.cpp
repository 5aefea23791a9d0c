// libFuzzer entry for the YUV4MPEG2 reader (built where the compiler offers
// libFuzzer).
#include <cstddef>
#include <cstdint>

#include "y4m_fuzz_body.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  vuk::y4m_fuzz::run_reader_case(data, size);
  return 0;
}
