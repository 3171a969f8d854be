// The listing formatter against the library's own conversion of every
// index and value: digit counts at each power of ten, zeros inside a
// number, the extremes of int, and indices where their hundreds change;
// and the count of the bytes it writes.
#include "listing_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>
#include <vector>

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

// The measure that places pages in a file before they are formatted: any
// byte it miscounts moves every later page.
TEST(ListingBytes, CountsWhatTheFormatterWrites) {
  std::srand(99);
  std::vector<int> randValues(70'000);  // more lines than one of its runs
  for (int& value : randValues) value = std::rand();
  const std::vector<int>* const blocks[] = {&kEdgeValues, &randValues};
  for (const std::vector<int>* values : blocks) {
    const int count = int(values->size());
    for (int firstIndex : {0, 5, 9990, 99999990, 999999990, INT_MAX - count + 1}) {
      EXPECT_EQ(listingBytes(values->data(), firstIndex, count),
                plainLines(*values, firstIndex).size())
          << count << " values from index " << firstIndex;
    }
  }
  EXPECT_EQ(listingBytes(nullptr, 7, 0), 0u);
}

// The counts that place the pages of a sorted listing before the sort is
// done: per printed length, negative values apart.
TEST(ListingBytes, ValueLengthsAndIndexCharactersAsTheLibraryPrintsThem) {
  std::srand(7);
  std::vector<int> values = kEdgeValues;
  for (int i = 0; i < 70'000; ++i) values.push_back(std::rand() - (i % 3 == 0 ? RAND_MAX / 2 : 0));
  ValueLengths expected;
  for (int value : values) {
    const std::size_t length = std::to_string(value).size();
    ++(value < 0 ? expected.negative : expected.nonNegative)[length];
  }
  ValueLengths counted;
  countValueLengths(values.data(), int(values.size()), counted);
  for (std::size_t length = 0; length < 12; ++length) {
    EXPECT_EQ(counted.negative[length], expected.negative[length]) << "negative, " << length;
    EXPECT_EQ(counted.nonNegative[length], expected.nonNegative[length]) << length;
  }
  for (int firstIndex : {0, 7, 95, 999'990, 999'999'990, INT_MAX - 20}) {
    for (int count : {0, 1, 10, 21}) {
      std::uint64_t characters = 0;
      for (int i = 0; i < count; ++i) characters += std::to_string(firstIndex + i).size();
      EXPECT_EQ(indexCharacters(firstIndex, count), characters) << firstIndex << ", " << count;
    }
  }
}

}  // namespace
