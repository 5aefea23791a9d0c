// Collects what the code under test writes to the standard error stream
// while the capture lives (the descriptor itself is redirected, so stdio and
// direct writes alike are caught).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

namespace vuk::program_test {

class stderr_capture {
 public:
  stderr_capture() {
    std::fflush(stderr);
    saved_ = dup(2);
    file_ = std::tmpfile();
    dup2(fileno(file_), 2);
  }
  stderr_capture(const stderr_capture&) = delete;
  stderr_capture& operator=(const stderr_capture&) = delete;
  ~stderr_capture() { restore(); }

  // Ends the capture and returns the text.
  std::string text() {
    restore();
    return text_;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stderr);
    dup2(saved_, 2);
    close(saved_);
    saved_ = -1;
    const long n = std::ftell(file_);
    text_.assign(n > 0 ? static_cast<size_t>(n) : 0, '\0');
    std::rewind(file_);
    if (!text_.empty() && std::fread(text_.data(), 1, text_.size(), file_) != text_.size()) {
      text_.clear();
    }
    std::fclose(file_);
  }

  int saved_ = -1;
  std::FILE* file_ = nullptr;
  std::string text_;
};

}  // namespace vuk::program_test
