// The listing formatter against the library's own conversion of every
// index and value: digit counts at each power of ten, zeros inside a
// number, the extremes of int, and indices where their hundreds change.
#include "listing_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

// The code under test is array_sort's own.
using namespace array_sort;

namespace {

std::string plainLines(const std::vector<int>& values, int firstIndex) {
  std::string text;
  for (std::size_t i = 0; i < values.size(); ++i) {
    text += std::to_string(firstIndex + int(i)) + "::\t" + std::to_string(values[i]) + "\n";
  }
  return text;
}

std::string formatted(const std::vector<int>& values, int firstIndex) {
  std::string buffer(values.size() * kLongestListingLine + kListingSlack, '\0');
  char* const end =
      formatListingLines(values.data(), firstIndex, int(values.size()), buffer.data());
  buffer.resize(std::size_t(end - buffer.data()));
  return buffer;
}

const std::vector<int> kEdgeValues = {
    0,         1,         9,          10,         11,         99,         100,
    999,       1000,      9999,       10000,      99999,      100000,     999999,
    1000000,   9999999,   10000000,   12345678,   10203040,   99999999,   100000000,
    100000001, 999999999, 1000000000, 1000000007, 1200000034, 2000000000, 2147483646,
    INT_MAX,   -1,        -10,        -99999999,  -100000000, INT_MIN,
};

TEST(FormatListingLines, WritesEveryNumberAsTheLibraryDoes) {
  const int count = int(kEdgeValues.size());
  // Indices that start below and end above 100, 10^4, 10^8, and at INT_MAX.
  for (int firstIndex : {0, 80, 9990, 99999990, 999999990, INT_MAX - count + 1}) {
    EXPECT_EQ(formatted(kEdgeValues, firstIndex), plainLines(kEdgeValues, firstIndex))
        << "from index " << firstIndex;
  }
}

TEST(FormatListingLines, RandValuesOverManyHundreds) {
  std::srand(4242);
  std::vector<int> values(100'000);
  for (int& value : values) value = std::rand();
  for (int firstIndex : {0, 1, 12345}) {
    EXPECT_TRUE(formatted(values, firstIndex) == plainLines(values, firstIndex))
        << "from index " << firstIndex;
  }
}

TEST(FormatListingLines, NoValuesWriteNothing) { EXPECT_EQ(formatted({}, 500), ""); }

}  // namespace
