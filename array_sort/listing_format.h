// The lines of a listing, "index::\tvalue\n", formatted into a caller's
// buffer as fast as the output path allows: eight digits of a value at once
// by multiply-and-shift, and the leading digits of the index converted once
// for a hundred consecutive lines.
#pragma once

#include <cstddef>

namespace array_sort {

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

}  // namespace array_sort
