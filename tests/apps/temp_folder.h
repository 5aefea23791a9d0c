// A test's own folder under /tmp, removed after the test, with a record of
// every entry's bytes and modification time for checking that a run left
// existing files alone.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>

namespace vuk::program_test {

struct file_state {
  std::string bytes;
  timespec mtime;
};

// Every entry below `dir` with its bytes (regular files) and modification
// time, by path.
inline std::map<std::string, file_state> folder_snapshot(const std::string& dir) {
  std::map<std::string, file_state> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    struct stat st;
    lstat(e.path().c_str(), &st);
    std::string bytes;
    if (S_ISREG(st.st_mode)) {
      std::FILE* f = std::fopen(e.path().c_str(), "rb");
      char buf[256];
      size_t n;
      while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
      std::fclose(f);
    }
    files[e.path().string()] = {bytes, st.st_mtim};
  }
  return files;
}

// The two snapshots list the same entries with the same bytes and times.
inline void expect_same_folder(const std::map<std::string, file_state>& before,
                               const std::map<std::string, file_state>& after) {
  ASSERT_EQ(after.size(), before.size());
  for (const auto& [name, state] : before) {
    ASSERT_EQ(after.count(name), 1u) << name;
    const file_state& now = after.at(name);
    EXPECT_EQ(now.bytes, state.bytes) << name;
    EXPECT_EQ(now.mtime.tv_sec, state.mtime.tv_sec) << name;
    EXPECT_EQ(now.mtime.tv_nsec, state.mtime.tv_nsec) << name;
  }
}

// Fixture base: SetUp makes dir_ (and, when `enter`, makes it the working
// directory until TearDown).
class temp_folder_test : public ::testing::Test {
 protected:
  explicit temp_folder_test(bool enter = false) : enter_(enter) {}
  void SetUp() override {
    char tmpl[] = "/tmp/vuk_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    if (enter_) {
      old_dir_ = std::filesystem::current_path();
      std::filesystem::current_path(dir_);
    }
  }
  void TearDown() override {
    if (enter_) std::filesystem::current_path(old_dir_);
    std::filesystem::remove_all(dir_);
  }

  std::string dir_;

 private:
  bool enter_;
  std::filesystem::path old_dir_;
};

}  // namespace vuk::program_test
