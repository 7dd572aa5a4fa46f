// Helpers shared by every test: temporary folders that clean up after
// themselves, small file writers, and the locations of the build and sources.
#ifndef ZEPPROC_TESTS_TEST_UTIL_H_
#define ZEPPROC_TESTS_TEST_UTIL_H_

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zepproc/error.hpp"
#include "zepproc/object.hpp"

namespace zep::test {

// A fresh folder under the system's temporary folder, removed with its
// content when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // path() / name, as text.
  std::string File(const std::string& name) const;

 private:
  std::filesystem::path path_;
};

// Writes `content` to `path` exactly (binary), replacing the file.
void WriteFile(const std::filesystem::path& path, const std::string& content);
// The whole content of a file; fails the test when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The build folder and the source folder (from the test environment, falling
// back to the folders fixed at build time).
std::filesystem::path BinaryDir();
std::filesystem::path SourceDir();

// A fixture for tests that must leave as many objects alive as they found.
class LiveObjectCheck : public testing::Test {
 protected:
  ~LiveObjectCheck() override {
    EXPECT_EQ(Object::LiveCount(), live_at_start_) << "the test leaked objects";
  }

 private:
  long live_at_start_ = Object::LiveCount();
};

// The error that `f` throws; a test failure when it throws none.
template <class F>
Error ErrorOf(F f) {
  try {
    f();
  } catch (const Error& e) {
    return e;
  }
  ADD_FAILURE() << "no error";
  return Error(0, "", "");
}

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_TEST_UTIL_H_
