// How a listing is cut into pages of consecutive lines, the unit that one
// thread formats into one buffer and that is written with one call or
// part of one.
#pragma once

#include <algorithm>
#include <cstddef>

#include "listing_format.h"

namespace array_sort {

// Lines of one page.
inline constexpr int kListingPageLines = 8192;
// The buffer that holds the longest page.
inline constexpr std::size_t kListingPageCapacity =
    kListingPageLines * kLongestListingLine + kListingSlack;

inline int listingPageCount(int length) {
  return length / kListingPageLines + (length % kListingPageLines != 0);
}

// The lines of page `page` of a listing of `length` lines.
struct PageLines {
  int first;
  int count;
};
inline PageLines linesOfPage(int page, int length) {
  const int first = page * kListingPageLines;
  return {first, std::min(length - first, kListingPageLines)};
}

}  // namespace array_sort
