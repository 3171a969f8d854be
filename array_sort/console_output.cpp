// array_sort's buffered standard output, and the two ways a run ends on a
// failure: an error line, or a lost standard output.
#include "console_output.h"

#include <algorithm>
#include <cstdlib>

#include "checked_write.h"

namespace array_sort {

// A checked write that failed gives its errno, never 0, so the first one
// is kept and nothing more is written.
void ConsoleOutput::flush() {
  if (good() && next_ > buffer_) {
    error_ = checked_write::writeWhole(descriptor_, buffer_, std::size_t(next_ - buffer_)).error;
  }
  next_ = buffer_;
}

void ConsoleOutput::writeParts(iovec* parts, int count) {
  flush();
  if (good()) error_ = checked_write::writeWholeParts(descriptor_, parts, count).error;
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
  checked_write::reportLostStandardOutput(out.error());
  std::exit(1);
}

}  // namespace array_sort
