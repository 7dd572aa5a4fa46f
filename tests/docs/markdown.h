// Reading the repository's Markdown documents the way a reader does: their
// fenced blocks (```sh, ```ini, ...) and their headings and table rows, so
// that tests can run what the documents show and compare what they state.
#ifndef ZEPPROC_TESTS_DOCS_MARKDOWN_H_
#define ZEPPROC_TESTS_DOCS_MARKDOWN_H_

#include <filesystem>
#include <string>
#include <vector>

namespace zep::test {

struct FencedBlock {
  std::string file;      // relative to the source folder
  int line = 0;          // of the opening fence, from 1
  std::string language;  // the word after the fence; empty for none
  std::string text;      // the lines inside, each ending in '\n'
};

// Every fenced block of a Markdown file, in order.
std::vector<FencedBlock> FencedBlocks(const std::filesystem::path& source_dir,
                                      const std::string& relative);

// The user documents: README.md, docs/*.md and examples/*/README.md, relative
// to the source folder, sorted.
std::vector<std::string> UserDocuments(const std::filesystem::path& source_dir);

// The cells of a table row ("| a | b |" gives {"a", "b"}), trimmed; empty
// for a line that is no table row.
std::vector<std::string> TableCells(const std::string& line);

}  // namespace zep::test

#endif  // ZEPPROC_TESTS_DOCS_MARKDOWN_H_
