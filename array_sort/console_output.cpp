#include "console_output.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "checked_write.h"

void ConsoleOutput::fail(int error) {
  good_ = false;
  // The report names a reason, never "Success".
  error_ = error != 0 ? error : EIO;
}

void ConsoleOutput::flush() {
  if (good_ && next_ > buffer_) {
    const WriteOutcome outcome = writeWhole(descriptor_, buffer_, std::size_t(next_ - buffer_));
    if (outcome.error != 0) fail(outcome.error);
  }
  next_ = buffer_;
}

void ConsoleOutput::writeParts(iovec* parts, int count) {
  flush();
  if (!good_) return;
  const WriteOutcome outcome = writeWholeParts(descriptor_, parts, count);
  if (outcome.error != 0) fail(outcome.error);
}

void ConsoleOutput::write(std::string_view text) {
  while (text.size() > room()) {
    const std::size_t part = room();
    std::copy_n(text.data(), part, next_);
    next_ += part;
    text.remove_prefix(part);
    flush();
  }
  next_ = std::copy_n(text.data(), text.size(), next_);
}

ConsoleOutput& standardOutput() {
  static ConsoleOutput output;
  return output;
}

void endWithError(std::string_view line) {
  ConsoleOutput& out = standardOutput();
  out.write(line);
  out.write("\n");
  out.flush();
  std::exit(1);
}

void endIfOutputLost() {
  const ConsoleOutput& out = standardOutput();
  if (out.good()) return;
  reportLostStandardOutput(out.error());
  std::exit(1);
}
