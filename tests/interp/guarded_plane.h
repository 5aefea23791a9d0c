// A source plane whose only accessible samples are one rectangle, for
// proving how far a kernel reads.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <random>

#include "tests/interp/interp_test_util.h"

namespace vuk::interp_test {

// A plane whose only accessible samples are a rectangle: each row sits on its
// own page with a no-access page after it, the rows above and below are
// no-access, and the rows start on a page start (left edge against the guard)
// or end on a page end (right edge against the guard).
class guarded_plane {
 public:
  explicit guarded_plane(int max_rows)
      : page_(size_t(sysconf(_SC_PAGESIZE))),
        slots_(max_rows + 2),
        bytes_(size_t(slots_) * 2 * page_) {
    base_ =
        static_cast<uint8_t*>(mmap(nullptr, bytes_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (base_ == MAP_FAILED) base_ = nullptr;
  }
  ~guarded_plane() {
    if (base_) munmap(base_, bytes_);
  }
  guarded_plane(const guarded_plane&) = delete;
  guarded_plane& operator=(const guarded_plane&) = delete;

  bool ok() const { return base_ != nullptr; }
  int32_t stride() const { return int32_t(page_); }  // two pages of samples

  // Opens `rows` x `cols` samples (fills them from rng) and returns the
  // rectangle's top-left sample.
  int16_t* open(int rows, int cols, bool flush_right, std::mt19937& rng) {
    if (mprotect(base_, bytes_, PROT_NONE) != 0) return nullptr;
    const size_t col0 = flush_right ? page_ / 2 - size_t(cols) : 0;
    for (int r = 0; r < rows; ++r) {
      uint8_t* row_page = base_ + size_t(r + 1) * 2 * page_;
      if (mprotect(row_page, page_, PROT_READ | PROT_WRITE) != 0) return nullptr;
      auto* s = reinterpret_cast<int16_t*>(row_page) + col0;
      for (int c = 0; c < cols; ++c) s[c] = draw(rng, fill::full_range);
    }
    return reinterpret_cast<int16_t*>(base_ + 2 * page_) + col0;
  }

 private:
  size_t page_;
  int slots_;
  size_t bytes_;
  uint8_t* base_ = nullptr;
};

}  // namespace vuk::interp_test
