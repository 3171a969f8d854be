// The blocks of a page of the documentation, in order, as an administrator
// meets them: shell blocks whose first line says where they run ("# on
// db1.agency.example", "# at an office"), and plain blocks (a file's lines,
// a message).
#pragma once

#include <fstream>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace page_blocks {

struct Block {
  bool shell = false;
  std::string where;               // the first line's words after "# ", for a shell block
  std::vector<std::string> hosts;  // the host names in those words
  std::string text;                // the whole block but its first line, for a shell block
  std::vector<std::string> lines;  // the same, line by line
  std::string paragraph;           // the text in front of the block since the last one

  bool has(const std::string& part) const { return text.find(part) != std::string::npos; }
  bool runsOn(const std::string& host) const {
    for (const std::string& one : hosts) {
      if (one == host) return true;
    }
    return false;
  }
};

inline std::vector<Block> readBlocks(const std::string& page) {
  std::ifstream in(page);
  std::vector<Block> blocks;
  std::string line;
  std::string paragraph;
  bool inBlock = false;
  while (std::getline(in, line)) {
    if (!inBlock) {
      if (line == "```sh" || line == "```") {
        inBlock = true;
        Block block;
        block.shell = line == "```sh";
        block.paragraph = paragraph;
        blocks.push_back(std::move(block));
        paragraph.clear();
      } else {
        paragraph += line + "\n";
      }
      continue;
    }
    if (line == "```") {
      inBlock = false;
      continue;
    }
    Block& block = blocks.back();
    if (block.shell && block.where.empty() && block.lines.empty() && line.starts_with("# ")) {
      block.where = line.substr(2);
      static const std::regex host("[a-z0-9]+\\.agency\\.example");
      for (std::sregex_iterator it(block.where.begin(), block.where.end(), host), end; it != end;
           ++it) {
        block.hosts.push_back(it->str());
      }
      continue;
    }
    block.lines.push_back(line);
    block.text += line + "\n";
  }
  return blocks;
}

}  // namespace page_blocks
