// The blocks of a page of the documentation, in order, as an administrator
// meets them: shell blocks whose first line says where they run ("# on
// db1.agency.example", "# at an office"), and plain blocks (a file's lines,
// a message).
#pragma once

#include <fstream>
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

// The host names of the agency's machines in the words, in order: each a
// run of lower-case letters and digits right before ".agency.example".
// (A plain scan: GCC 12's std::regex warns of itself at -O1 with the
// sanitizers, and warnings are errors.)
inline std::vector<std::string> hostsNamedIn(const std::string& words) {
  static const std::string kDomain = ".agency.example";
  const auto isNameCharacter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
  };
  std::vector<std::string> hosts;
  for (std::size_t at = words.find(kDomain); at != std::string::npos;
       at = words.find(kDomain, at + kDomain.size())) {
    std::size_t from = at;
    while (from > 0 && isNameCharacter(words[from - 1])) --from;
    if (from < at) hosts.push_back(words.substr(from, at + kDomain.size() - from));
  }
  return hosts;
}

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
      block.hosts = hostsNamedIn(block.where);
      continue;
    }
    block.lines.push_back(line);
    block.text += line + "\n";
  }
  return blocks;
}

}  // namespace page_blocks
