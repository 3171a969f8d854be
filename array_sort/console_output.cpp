#include "console_output.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

void ConsoleOutput::flush() {
  const char* pending = buffer_;
  while (good_ && pending < next_) {
    const ssize_t written = ::write(STDOUT_FILENO, pending, std::size_t(next_ - pending));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      good_ = false;
      break;
    }
    pending += written;
  }
  next_ = buffer_;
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
