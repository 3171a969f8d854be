// Makes one checked write of a fixed text into a file and prints what it
// did, for the tests to run under the fault library:
//   checked_write_probe write|pwrite|writev FILE
// write and writev write the text at the start of a new file; pwrite writes
// it at byte 4 of a file whose first four bytes are "....". Prints
// "written N, error E" (E the errno, 0 when all went).
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string_view>

#include "checked_write.h"

namespace {

constexpr std::string_view kText = "the first part, the second part, and the third part\n";

checked_write::WriteOutcome writeTheText(std::string_view call, int file) {
  if (call == "write") return checked_write::writeWhole(file, kText.data(), kText.size());
  if (call == "pwrite") {
    if (::write(file, "....", 4) != 4) return {0, -1};
    return checked_write::writeWholeAt(file, kText.data(), kText.size(), 4);
  }
  // Three parts, cut where short writes will fall inside and between them.
  char text[kText.size()];
  std::memcpy(text, kText.data(), kText.size());
  iovec parts[] = {{text, 15}, {text + 15, 17}, {text + 32, kText.size() - 32}};
  return checked_write::writeWholeParts(file, parts, 3);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const int file = ::open(argv[2], O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (file < 0) return 2;
  const checked_write::WriteOutcome outcome = writeTheText(argv[1], file);
  std::printf("written %zu, error %d\n", outcome.written, outcome.error);
  return ::close(file) == 0 ? 0 : 2;
}
