// Standard output held back: the record announces what it did as it does
// it, and a store must not let that reach the operator before the change
// is kept. Below both the console and the stores, which use it.
#pragma once

#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

namespace console {

// While it lives, what is written to std::cout is kept here instead of
// reaching the console. std::cout gets its own buffer back however the
// scope is left, so it never points at a destroyed one.
class CapturedOutput {
 public:
  CapturedOutput() : console_(std::cout.rdbuf(&captured_)) {}
  ~CapturedOutput() { std::cout.rdbuf(console_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;

  std::string text() const { return captured_.str(); }

 private:
  // A buffer alone, without a stream of its own around it: every seat
  // decision makes one. Declared first: it must exist before the swap.
  std::stringbuf captured_;
  std::streambuf* const console_;
};

}  // namespace console
