// Standard output of array_sort: one fixed buffer written to descriptor 1
// (or another, for tests) when it fills or when a prompt must be seen, so
// that a listing of ten million lines costs a few hundred system calls
// instead of millions. Pages formatted elsewhere are handed to the kernel
// straight from their own buffers, several at a time.
#pragma once

#include <sys/uio.h>
#include <unistd.h>

#include <cstddef>
#include <string_view>

namespace array_sort {

class ConsoleOutput {
 public:
  explicit ConsoleOutput(int descriptor = STDOUT_FILENO) : descriptor_(descriptor) {}
  ConsoleOutput(const ConsoleOutput&) = delete;
  ConsoleOutput& operator=(const ConsoleOutput&) = delete;

  void write(std::string_view text);
  // Hands everything buffered to the operating system.
  void flush();
  // Flushes, then writes the parts in order with as few calls as it can,
  // continuing after short writes.
  void writeParts(iovec* parts, int count);

  // False once a write has failed; nothing more is written after that.
  bool good() const { return error_ == 0; }
  // The errno of the failed write (0 while good).
  int error() const { return error_; }

 private:
  static constexpr std::size_t kCapacity = 256 * 1024;

  std::size_t room() const { return std::size_t(end_ - next_); }

  const int descriptor_;
  char buffer_[kCapacity];
  char* next_ = buffer_;
  char* const end_ = buffer_ + kCapacity;
  int error_ = 0;
};

// The one writer of the process's standard output.
ConsoleOutput& standardOutput();

// Writes the line to standard output and ends the run with status 1.
[[noreturn]] void endWithError(std::string_view line);

// Ends the run with status 1, after a line on standard error that names the
// failure, once standard output can no longer be written: whatever came
// after would be lost, so the run does no more work and reads no more.
// Called only where no other thread is running.
void endIfOutputLost();

}  // namespace array_sort
