/*
 * Reads Markdown files line by line for the documentation tests: FencedBlocks collects the fenced
 * blocks of one file, UserDocuments lists the files to scan, and TableCells splits one table row.
 * The three are independent and keep no state between calls.
 */
#include "docs/markdown.h"

#include <algorithm>
#include <sstream>

#include "test_util.h"

namespace zep::test {

namespace fs = std::filesystem;

std::vector<FencedBlock> FencedBlocks(const fs::path& source_dir, const std::string& relative) {
  std::istringstream in(ReadFile(source_dir / relative));
  std::vector<FencedBlock> blocks;
  std::string line;
  int number = 0;
  bool inside = false;
  FencedBlock block;
  while (std::getline(in, line)) {
    ++number;
    const size_t indent = line.find_first_not_of(' ');
    // A fence is three backticks after any run of spaces. A tab-indented fence is not seen, and
    // any fence line closes an open block, even one with a word after it.
    const bool fence = indent != std::string::npos && line.compare(indent, 3, "```") == 0;
    if (!inside && fence) {
      block = FencedBlock{relative, number, line.substr(indent + 3), ""};
      inside = true;
    } else if (inside && fence) {
      // A block is kept only at its closing fence, so a block still open at the end of the file is
      // dropped.
      blocks.push_back(block);
      inside = false;
    } else if (inside) {
      block.text += line + "\n";
    }
  }
  return blocks;
}

std::vector<std::string> UserDocuments(const fs::path& source_dir) {
  std::vector<std::string> docs = {"README.md"};
  for (const auto& e : fs::directory_iterator(source_dir / "docs")) {
    if (e.path().extension() == ".md") docs.push_back("docs/" + e.path().filename().string());
  }
  for (const auto& e : fs::directory_iterator(source_dir / "examples")) {
    if (fs::exists(e.path() / "README.md")) {
      docs.push_back("examples/" + e.path().filename().string() + "/README.md");
    }
  }
  std::sort(docs.begin(), docs.end());
  return docs;
}

std::vector<std::string> TableCells(const std::string& line) {
  // Text after the last '|' is dropped: "| a | b" gives {"a"}.
  if (line.empty() || line.front() != '|') return {};
  std::vector<std::string> cells;
  std::string cell;
  for (size_t i = 1; i < line.size(); ++i) {
    if (line[i] == '|') {
      const size_t b = cell.find_first_not_of(' '), e = cell.find_last_not_of(' ');
      cells.push_back(b == std::string::npos ? "" : cell.substr(b, e - b + 1));
      cell.clear();
    } else {
      cell += line[i];
    }
  }
  return cells;
}

}  // namespace zep::test
