#include "checked_write.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace checked_write {

namespace {

// The one loop: `writeRest(done)` makes one call for the bytes after the
// first `done` and gives what the call gave.
template <typename WriteRest>
WriteOutcome writeUntilDone(std::size_t size, WriteRest writeRest) {
  WriteOutcome outcome{0, 0};
  while (outcome.written < size) {
    const ssize_t moved = writeRest(outcome.written);
    if (moved < 0 && errno == EINTR) continue;
    if (moved <= 0) {
      outcome.error = moved < 0 ? errno : EIO;
      break;
    }
    outcome.written += std::size_t(moved);
  }
  return outcome;
}

}  // namespace

WriteOutcome writeWhole(int descriptor, const void* bytes, std::size_t size) {
  const auto* const start = static_cast<const char*>(bytes);
  return writeUntilDone(
      size, [&](std::size_t done) { return ::write(descriptor, start + done, size - done); });
}

WriteOutcome writeWholeAt(int descriptor, const void* bytes, std::size_t size, off_t offset) {
  const auto* const start = static_cast<const char*>(bytes);
  return writeUntilDone(size, [&](std::size_t done) {
    return ::pwrite(descriptor, start + done, size - done, offset + off_t(done));
  });
}

WriteOutcome writeWholeParts(int descriptor, iovec* parts, int count) {
  std::size_t size = 0;
  for (int i = 0; i < count; ++i) size += parts[i].iov_len;
  std::size_t skipped = 0;  // the bytes of `parts` already moved past
  return writeUntilDone(size, [&](std::size_t done) {
    // Skips the parts written whole, then the written start of the next.
    for (; count > 0 && done - skipped >= parts->iov_len; --count, ++parts) {
      skipped += parts->iov_len;
    }
    parts->iov_base = static_cast<char*>(parts->iov_base) + (done - skipped);
    parts->iov_len -= done - skipped;
    skipped = done;
    return ::writev(descriptor, parts, std::min(count, IOV_MAX));
  });
}

void reportLostStandardOutput(int error) {
  std::fprintf(stderr, "ERROR: Standard output could not be written: %s\n", std::strerror(error));
  std::fflush(stderr);
}

}  // namespace checked_write
