/*
 * Implements the shared test helpers: a temporary folder made by mkdtemp and removed with its
 * whole content on destruction, binary whole-file writing and reading that report failures through
 * gtest, and folder lookups that prefer environment variables over the current working folder.
 */
#include "test_util.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace zep::test {

TempDir::TempDir() {
  // mkdtemp overwrites the trailing XXXXXX in place, so the template must be a writable buffer.
  std::string tmpl = (std::filesystem::temp_directory_path() / "zeptest-XXXXXX").string();
  if (mkdtemp(tmpl.data()) == nullptr) {
    ADD_FAILURE() << "cannot create a temporary folder";
  }
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Every filesystem call takes ec, so failures stop the walk or are ignored instead of throwing
  // from the destructor.
  std::error_code ec;
  // Make everything writable first so that read-only fixtures go too.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ec);
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::File(const std::string& name) const { return (path_ / name).string(); }

void WriteFile(const std::filesystem::path& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  // ASSERT_TRUE returns only from this void helper, so the calling test keeps running.
  ASSERT_TRUE(out) << "cannot write " << path;
  out << content;
}

std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // EXPECT_TRUE does not stop execution, so an unreadable file yields an empty string.
  EXPECT_TRUE(in) << "cannot read " << path;
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::filesystem::path BinaryDir() {
  if (const char* d = std::getenv("ZEP_TEST_BINARY_DIR")) return d;
  return std::filesystem::current_path();
}

std::filesystem::path SourceDir() {
  if (const char* d = std::getenv("ZEP_TEST_SOURCE_DIR")) return d;
  return std::filesystem::current_path();
}

}  // namespace zep::test
