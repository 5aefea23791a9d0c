// A stdio stream over memory whose writes or seeks start failing once a
// chosen number of bytes has been written, or that fails one chosen access
// alone, with a log of every access, for testing code that must check each
// write and seek.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

namespace vuk::file_test {

struct mem_access {
  bool seek;
  uint64_t written_before;  // bytes accepted before this access
  uint64_t offset;          // where it wrote, or where it moved to
  size_t length;            // bytes asked for (0 for a seek)
  uint8_t head[4];          // first bytes written
  int call;                 // mem_file::call when it happened
};

struct mem_file {
  std::vector<uint8_t> bytes;
  uint64_t pos = 0;
  uint64_t written = 0;                // every byte accepted, rewrites included
  uint64_t write_budget = UINT64_MAX;  // writes fail once this many bytes were accepted
  uint64_t seek_budget = UINT64_MAX;   // seeks fail once this many bytes were accepted
  size_t failing_access = SIZE_MAX;    // this access of the log fails, and no other
  int call = 0;                        // set by the test to tag the log
  std::vector<mem_access> log;
  std::FILE* stream = nullptr;

  // Unbuffered streams hand every fwrite straight to the memory, so a
  // failure shows in the call that caused it.
  explicit mem_file(bool buffered) {
    stream = fopencookie(this, "w", {nullptr, &write_fn, &seek_fn, nullptr});
    if (stream && !buffered) std::setvbuf(stream, nullptr, _IONBF, 0);
  }
  mem_file(const mem_file&) = delete;
  mem_file& operator=(const mem_file&) = delete;
  ~mem_file() {
    if (stream) std::fclose(stream);
  }

  static ssize_t write_fn(void* cookie, const char* buf, size_t n) {
    auto& m = *static_cast<mem_file*>(cookie);
    mem_access a{false, m.written, m.pos, n, {}, m.call};
    std::memcpy(a.head, buf, n < 4 ? n : 4);
    m.log.push_back(a);
    const uint64_t room = m.written < m.write_budget ? m.write_budget - m.written : 0;
    size_t take = n < room ? n : static_cast<size_t>(room);
    if (m.log.size() - 1 == m.failing_access) take = 0;
    // A cookie write reports an error by writing nothing: the C library
    // takes a negative count as a byte count and corrupts its own buffer.
    if (take == 0) return 0;
    if (m.bytes.size() < m.pos + take) m.bytes.resize(m.pos + take);
    std::memcpy(m.bytes.data() + m.pos, buf, take);
    m.pos += take;
    m.written += take;
    return static_cast<ssize_t>(take);
  }
  static int seek_fn(void* cookie, off64_t* offset, int whence) {
    auto& m = *static_cast<mem_file*>(cookie);
    int64_t to = *offset;
    if (whence == SEEK_CUR) to += static_cast<int64_t>(m.pos);
    if (whence == SEEK_END) to += static_cast<int64_t>(m.bytes.size());
    m.log.push_back({true, m.written, static_cast<uint64_t>(to), 0, {}, m.call});
    if (m.written >= m.seek_budget || to < 0 || m.log.size() - 1 == m.failing_access) return -1;
    m.pos = static_cast<uint64_t>(to);
    *offset = to;
    return 0;
  }
};

}  // namespace vuk::file_test
