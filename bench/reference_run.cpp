// The job of array_sort done the direct way, as a yardstick for whole runs:
// std::sort in place and std::to_chars into a 1 MiB buffer.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <string_view>
#include <vector>

namespace {

constexpr std::size_t kBufferSize = 1 << 20;
char* const buffer = new char[kBufferSize];
// The first `used` bytes of the buffer wait to be written; the count stays at or below
// kBufferSize.
std::size_t used = 0;

void flush() {
  for (std::size_t done = 0; done < used;) {
    // A write may take fewer bytes than it was offered, so the loop goes on from `done`. An error
    // or a write of nothing ends the process with status 1.
    const ssize_t n = ::write(1, buffer + done, used - done);
    if (n <= 0) std::exit(1);
    done += std::size_t(n);
  }
  used = 0;
}

void put(std::string_view text) {
  if (used + text.size() > kBufferSize) flush();
  std::copy(text.begin(), text.end(), buffer + used);
  used += text.size();
}

void putListing(const int* block, int length) {
  put("\n\n");
  for (int i = 0; i < length; ++i) {
    // With a 32-bit int a line takes at most 10 digits of index, 3 separator characters, 11 of
    // value and a newline, 25 in all. The 32 bytes kept free therefore let the std::to_chars
    // results go unchecked.
    if (used + 32 > kBufferSize) flush();
    char* next = std::to_chars(buffer + used, buffer + kBufferSize, i).ptr;
    next = std::copy_n("::\t", 3, next);
    next = std::to_chars(next, buffer + kBufferSize, block[i]).ptr;
    *next++ = '\n';
    used = std::size_t(next - buffer);
  }
  put("\n\n");
  flush();
}

}  // namespace

int main() {
  put("Please type the number of the elements that you\nwant to have the array\n");
  // The prompt sits in this program's own buffer, which reading std::cin does not flush, so it
  // must be sent before the read blocks.
  flush();
  int length = 0;
  if (!(std::cin >> length) || length < 0) return 1;
  int* block = new int[std::size_t(length)];
  std::srand(unsigned(std::time(nullptr)));
  for (int i = 0; i < length; ++i) block[i] = std::rand();
  putListing(block, length);
  // A length of 0 or 1 counts as sorted and skips the second listing.
  if (std::is_sorted(block, block + length)) {
    put("The array is already sorted\n");
  } else {
    put("The new sorted array is the following:\n");
    flush();
    std::sort(block, block + length);
    putListing(block, length);
  }
  put("Please insert any number to finish:\n");
  flush();
  int finish = 0;
  std::cin >> finish;
  delete[] block;
  return 0;
}
