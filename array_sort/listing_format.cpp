// The formatter of the listing's lines: eight digits of a value at once, and
// an index's hundreds converted once for a hundred lines.
#include "listing_format.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

namespace array_sort {

// The digits of a value are made in one 64-bit word, the first digit in
// its lowest byte, and stored with one copy of the word: in reading order
// only where the lowest byte is stored first.
static_assert(std::endian::native == std::endian::little,
              "the listing's digit words are laid out for a little-endian machine");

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

// The ASCII digits of a value from 1 to 10^8 - 1 without its leading
// zeros, in reading order from the lowest byte, and how many they are.
struct Digits {
  std::uint64_t word;
  int length;
};
Digits withoutLeadingZeros(std::uint32_t value) {
  const std::uint64_t word = eightDigits(value);
  const int leadingZeros = std::countr_zero(word) / 8;
  return {(word + kAsciiZeros) >> (8 * leadingZeros), 8 - leadingZeros};
}

// The value without leading zeros. rand() values are never negative; other
// values take the library's path.
char* putValue(char* out, int value) {
  if (value < 0) return std::to_chars(out, out + 11, value).ptr;
  const auto digits = std::uint32_t(value);
  if (digits >= 100'000'000) {
    // One or two leading digits, chosen without a branch: in a listing of
    // rand() values it would go either way about half of the time.
    const std::uint32_t high = digits / 100'000'000;  // 1 to 21
    const bool two = high >= 10;
    const char ones = char('0' + high % 10);
    out[0] = two ? char('0' + high / 10) : ones;
    out[1] = ones;
    return putWord(out + 1 + two, eightDigits(digits % 100'000'000) + kAsciiZeros, 8);
  }
  if (digits == 0) {
    *out = '0';
    return out + 1;
  }
  const Digits written = withoutLeadingZeros(digits);
  return putWord(out, written.word, written.length);
}

// "00" to "99".
constexpr char kPairs[201] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

char* putLine(char* out, int index, int value) {
  out = std::to_chars(out, out + 11, index).ptr;
  std::memcpy(out, "::\t", 3);
  out = putValue(out + 3, value);
  *out++ = '\n';
  return out;
}

}  // namespace

// Below index 100 a line is written the plain way. From there on the index
// is its hundreds, the same for up to a hundred consecutive lines and kept
// as one word of digits, and its last two digits from a table.
char* formatListingLines(const int* values, int firstIndex, int count, char* out) {
  // In 64 bits: the index after the last may be one past INT_MAX.
  const std::int64_t end = std::int64_t{firstIndex} + count;
  std::int64_t index = firstIndex;
  for (; index < end && index < 100; ++index) {
    out = putLine(out, int(index), values[index - firstIndex]);
  }
  while (index < end) {
    const std::int64_t hundreds = index / 100;
    const Digits prefix = withoutLeadingZeros(std::uint32_t(hundreds));
    const int* value = values + (index - firstIndex);
    const int* const stop = values + (std::min(end, (hundreds + 1) * 100) - firstIndex);
    for (int last = int(index % 100); value < stop; ++value, ++last) {
      out = putWord(out, prefix.word, prefix.length);
      std::memcpy(out, kPairs + 2 * last, 2);
      std::memcpy(out + 2, "::\t", 3);
      out = putValue(out + 5, *value);
      *out++ = '\n';
    }
    index = (hundreds + 1) * 100;
  }
  return out;
}

}  // namespace array_sort
