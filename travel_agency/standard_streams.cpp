// std::cout writes to descriptor 1 itself, rather than through stdio, so
// that the reason a write failed is known when the console reports it.
#include "standard_streams.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <iostream>
#include <streambuf>

#include "checked_write.h"

namespace console {

namespace {

// Everything is written out at each flush (every end of line flushes) and
// when the buffer is full. After a failed write, output is dropped and
// every flush fails, which leaves std::cout failed too.
class StandardOutputBuffer : public std::streambuf {
 public:
  StandardOutputBuffer() : previous_(std::cout.rdbuf(this)) { resetArea(); }
  // Runs at exit: what is still held goes out, and std::cout gets back a
  // buffer that outlives this one.
  ~StandardOutputBuffer() override {
    sync();
    std::cout.rdbuf(previous_);
  }
  StandardOutputBuffer(const StandardOutputBuffer&) = delete;
  StandardOutputBuffer& operator=(const StandardOutputBuffer&) = delete;

  std::optional<int> failure() const { return failure_; }

 protected:
  int_type overflow(int_type character) override {
    if (sync() != 0) return traits_type::eof();
    if (traits_type::eq_int_type(character, traits_type::eof())) return traits_type::not_eof(0);
    *pptr() = traits_type::to_char_type(character);
    pbump(1);
    return character;
  }

  int sync() override {
    if (!failure_) {
      const checked_write::WriteOutcome outcome = checked_write::writeWhole(STDOUT_FILENO, pbase(), std::size_t(pptr() - pbase()));
      if (outcome.error != 0) failure_ = outcome.error;
    }
    resetArea();
    return failure_ ? -1 : 0;
  }

 private:
  void resetArea() { setp(area_, area_ + sizeof area_); }

  char area_[4096];
  std::streambuf* const previous_;
  std::optional<int> failure_;
};

StandardOutputBuffer* standardOutput = nullptr;

void openIfClosed(int descriptor) {
  if (::fcntl(descriptor, F_GETFD) != -1 || errno != EBADF) return;
  // open gives the lowest free number, which is this one: the lower ones
  // are open by now. Without /dev/null there is nowhere safe to go on and
  // nothing to tell.
  if (::open("/dev/null", O_RDWR) != descriptor) std::_Exit(1);
}

}  // namespace

void prepareStandardStreams() {
  for (int descriptor : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) openIfClosed(descriptor);
  // Static, so that it is destroyed at exit, before the standard streams are.
  static StandardOutputBuffer buffer;
  standardOutput = &buffer;
}

std::optional<int> standardOutputFailure() {
  if (standardOutput == nullptr) return std::nullopt;
  return standardOutput->failure();
}

}  // namespace console
