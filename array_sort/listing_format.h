// The lines of a listing, "index::\tvalue\n", formatted into a caller's
// buffer as fast as the output path allows: eight digits of a value at once
// by multiply-and-shift, and the leading digits of the index converted once
// for a hundred consecutive lines.
#pragma once

#include <cstddef>
#include <cstdint>

// The most bytes one line takes: two ten-digit numbers with their signs,
// "::\t" and the newline.
inline constexpr std::size_t kLongestListingLine = 2 * 11 + 4;
// The formatter stores whole 8-byte words, so the buffer needs this much
// room after the last line.
inline constexpr std::size_t kListingSlack = 16;

// Writes the lines of `count` values, numbered from `firstIndex` on
// (firstIndex + count - 1 is still an int), to `out`, which has room for
// count * kLongestListingLine bytes plus kListingSlack; gives the end of
// what it wrote.
char* formatListingLines(const int* values, int firstIndex, int count, char* out);

// The bytes that formatListingLines writes for the same lines, found from
// the digit counts alone.
std::size_t listingBytes(const int* values, int firstIndex, int count);

// How many values print with each number of characters, the negative ones
// (2 to 11 with their sign) apart from the others (1 to 10). In ascending
// order the negative values come first, the longest first, then the
// others, the shortest first: so these counts tell the length of every
// line of a sorted listing.
struct ValueLengths {
  std::uint64_t negative[12] = {};
  std::uint64_t nonNegative[12] = {};
};
// Adds the lengths of `count` values to `lengths`.
void countValueLengths(const int* values, int count, ValueLengths& lengths);

// The characters of the indices from firstIndex to firstIndex + count - 1.
std::uint64_t indexCharacters(int firstIndex, int count);
