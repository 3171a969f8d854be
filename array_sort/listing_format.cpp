#include "listing_format.h"

#include <charconv>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::uint64_t kAsciiZeros = 0x3030303030303030ull;

// The eight decimal digits of a value below 10^8, one per byte, the most
// significant in the lowest byte (so that storing the word little-endian
// writes them in reading order). Each step divides all lanes at once: by
// 10^4 in two 32-bit lanes, by 100 in four 16-bit lanes, by 10 in eight
// bytes, with multipliers that are exact for the lanes' ranges.
std::uint64_t eightDigits(std::uint32_t value) {
  const std::uint64_t merged = (value / 10000) | (std::uint64_t{value % 10000} << 32);
  const std::uint64_t hundreds = ((merged * 10486) >> 20) & 0x0000007F0000007Full;
  const std::uint64_t pairs = ((merged - 100 * hundreds) << 16) + hundreds;
  const std::uint64_t tens = ((pairs * 103) >> 10) & 0x000F000F000F000Full;
  return tens + ((pairs - 10 * tens) << 8);
}

char* putWord(char* out, std::uint64_t word, int length) {
  std::memcpy(out, &word, sizeof word);
  return out + length;
}

// The value without leading zeros. rand() values are never negative; other
// values take the library's path.
char* putValue(char* out, int value) {
  if (value < 0) return std::to_chars(out, out + 11, value).ptr;
  const auto digits = std::uint32_t(value);
  if (digits >= 100'000'000) {
    const std::uint32_t high = digits / 100'000'000;  // 1 to 21
    if (high >= 10) *out++ = char('0' + high / 10);
    *out++ = char('0' + high % 10);
    return putWord(out, eightDigits(digits % 100'000'000) + kAsciiZeros, 8);
  }
  if (digits == 0) {
    *out = '0';
    return out + 1;
  }
  const std::uint64_t word = eightDigits(digits);
  const int leadingZeros = __builtin_ctzll(word) / 8;
  return putWord(out, (word + kAsciiZeros) >> (8 * leadingZeros), 8 - leadingZeros);
}

// The index of the current line as text, counted up in place.
class IndexText {
 public:
  explicit IndexText(int first) {
    length_ = int(std::to_chars(digits_, digits_ + sizeof digits_, first).ptr - digits_);
  }
  char* put(char* out) const {
    std::memcpy(out, digits_, 16);
    return out + length_;
  }
  void increment() {
    for (int i = length_ - 1; i >= 0; --i) {
      if (digits_[i] != '9') {
        ++digits_[i];
        return;
      }
      digits_[i] = '0';
    }
    // Every digit was a nine: one more digit, a leading one.
    std::memmove(digits_ + 1, digits_, std::size_t(length_));
    digits_[0] = '1';
    ++length_;
  }

 private:
  char digits_[16] = {};
  int length_ = 0;
};

}  // namespace

char* formatListingLines(const int* block, int first, int end, char* out) {
  IndexText index(first);
  for (int i = first; i < end; ++i) {
    out = index.put(out);
    std::memcpy(out, "::\t", 3);
    out = putValue(out + 3, block[i]);
    *out++ = '\n';
    index.increment();
  }
  return out;
}
