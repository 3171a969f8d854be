// Standard output of array_sort: one fixed buffer written to descriptor 1
// when it fills or when a prompt must be seen, so that a listing of ten
// million lines costs a few hundred system calls instead of millions.
#pragma once

#include <charconv>
#include <cstddef>
#include <string_view>

class ConsoleOutput {
 public:
  ConsoleOutput() = default;
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  void write(std::string_view text);

  void writeNumber(int value) {
    if (room() < kLongestNumber) flush();
    next_ = std::to_chars(next_, end_, value).ptr;
  }

  // One listing line, "index::\tvalue\n", formatted in place.
  void writeListingLine(int index, int value) {
    if (room() < kLongestLine) flush();
    next_ = std::to_chars(next_, end_, index).ptr;
    *next_++ = ':';
    *next_++ = ':';
    *next_++ = '\t';
    next_ = std::to_chars(next_, end_, value).ptr;
    *next_++ = '\n';
  }

  // Hands everything buffered to the operating system.
  void flush();
  // False once a write to standard output has failed; nothing more is
  // written after that.
  bool good() const { return good_; }

 private:
  static constexpr std::size_t kCapacity = 256 * 1024;
  static constexpr std::size_t kLongestNumber = 11;  // "-2147483648"
  static constexpr std::size_t kLongestLine = 2 * kLongestNumber + 4;

  std::size_t room() const { return std::size_t(end_ - next_); }

  char buffer_[kCapacity];
  char* next_ = buffer_;
  char* const end_ = buffer_ + kCapacity;
  bool good_ = true;
};

// The one writer of the process's standard output.
ConsoleOutput& standardOutput();

// Writes the line to standard output and ends the run with status 1.
[[noreturn]] void endWithError(std::string_view line);
