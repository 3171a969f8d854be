#include "console_output.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

void ConsoleOutput::fail(int error) {
  good_ = false;
  // A write that takes nothing and reports no error would repeat forever.
  error_ = error != 0 ? error : EIO;
}

void ConsoleOutput::flush() {
  const char* pending = buffer_;
  while (good_ && pending < next_) {
    const ssize_t written = ::write(descriptor_, pending, std::size_t(next_ - pending));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fail(written < 0 ? errno : 0);
      break;
    }
    pending += written;
  }
  next_ = buffer_;
}

void ConsoleOutput::writeParts(iovec* parts, int count) {
  flush();
  while (good_ && count > 0) {
    const ssize_t written = ::writev(descriptor_, parts, std::min(count, IOV_MAX));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      fail(written < 0 ? errno : 0);
      break;
    }
    // Skips the parts written whole, then the written start of the next.
    auto left = std::size_t(written);
    while (count > 0 && left >= parts->iov_len) {
      left -= parts->iov_len;
      ++parts;
      --count;
    }
    if (count > 0) {
      parts->iov_base = static_cast<char*>(parts->iov_base) + left;
      parts->iov_len -= left;
    }
  }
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
  const std::string line =
      "ERROR: Standard output could not be written: " + std::string(std::strerror(out.error())) +
      "\n";
  // Standard error is the only place left to say it; if that fails too,
  // the exit status still tells.
  [[maybe_unused]] const ssize_t ignored = ::write(STDERR_FILENO, line.data(), line.size());
  std::exit(1);
}
