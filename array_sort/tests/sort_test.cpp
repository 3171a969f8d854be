// The sort on its own: quicksortRange, isAscending and swap on small blocks,
// each inside a larger block whose other elements must stay untouched.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "array.h"
#include "quicksort.h"

namespace {

struct SortCase {
  const char* name;
  std::vector<int> block;
};

std::ostream& operator<<(std::ostream& out, const SortCase& c) { return out << c.name; }

std::vector<int> randomBlock(std::size_t count, int modulus) {
  std::srand(unsigned(count * 7919 + unsigned(modulus)));
  std::vector<int> block(count);
  for (int& value : block) value = std::rand() % modulus;
  return block;
}

std::vector<int> sequence(int count, int first, int step) {
  std::vector<int> block;
  for (int i = 0; i < count; ++i) block.push_back(first + i * step);
  return block;
}

const SortCase kSortCases[] = {
    {"Empty", {}},
    {"One", {42}},
    {"TwoDescending", {2, 1}},
    {"TwoEqual", {7, 7}},
    {"WorkedExample", {3, 1, 2}},
    {"AlreadySorted", {1, 2, 2, 3, 9}},
    {"LastPairOutOfOrder", {1, 2, 3, 5, 4}},
    {"Descending", sequence(200, 1000, -3)},
    {"AllEqual", std::vector<int>(300, 5)},
    {"NegativeAndExtreme", {0, -1, 2147483647, -2147483647 - 1, 5, -1, 0}},
    {"FewDistinctValues", randomBlock(1000, 4)},
    {"RandomShort", randomBlock(63, 1 << 30)},
    {"RandomAcrossBlocks", randomBlock(5000, 1 << 30)},
    {"RandomWithRepeats", randomBlock(20000, 100)},
};

class QuicksortRange : public testing::TestWithParam<SortCase> {};

// The block sits between guard elements and is sorted by its own indices
// only; the guards show any write outside the range.
TEST_P(QuicksortRange, SortsOnlyTheGivenRange) {
  const std::vector<int>& block = GetParam().block;
  const int guard = -12345;
  std::vector<int> framed(block.size() + 6, guard);
  std::copy(block.begin(), block.end(), framed.begin() + 3);

  quicksortRange(framed.data(), 3, 3 + int(block.size()) - 1);

  std::vector<int> expected = block;
  std::sort(expected.begin(), expected.end());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), framed.begin() + 3));
  for (int i : {0, 1, 2}) EXPECT_EQ(framed[i], guard);
  for (std::size_t i = framed.size() - 3; i < framed.size(); ++i) EXPECT_EQ(framed[i], guard);
  EXPECT_TRUE(isAscending(framed.data() + 3, int(block.size())));
}

INSTANTIATE_TEST_SUITE_P(Cases, QuicksortRange, testing::ValuesIn(kSortCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(QuicksortRange, EmptyRangeAsTheRecursionMakesItTouchesNothing) {
  std::vector<int> block = {3, 2, 1};
  quicksortRange(block.data(), 2, 1);
  quicksortRange(block.data(), 1, 1);
  EXPECT_EQ(block, (std::vector<int>{3, 2, 1}));
}

// Equal values all go to the right part; that part is looped over, so a
// long run needs no stack depth proportional to its length: here the sort
// runs on a thread whose stack is far too small for one frame per element.
TEST(QuicksortRange, LongRunOfEqualValuesNeedsNoDeepStack) {
  std::vector<int> block(30'000, 9);
  block.front() = 10;
  block.back() = 1;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 128 * 1024);
  pthread_t thread;
  auto sort = [](void* data) -> void* {
    auto& values = *static_cast<std::vector<int>*>(data);
    quicksortRange(values.data(), 0, int(values.size()) - 1);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attributes, sort, &block), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attributes);
  EXPECT_EQ(block.front(), 1);
  EXPECT_EQ(block.back(), 10);
  EXPECT_TRUE(isAscending(block.data(), int(block.size())));
}

TEST(IsAscending, TreatsEqualNeighboursAsInOrder) {
  const struct {
    std::vector<int> block;
    bool ascending;
  } cases[] = {
      {{}, true},      {{1}, true},           {{5, 5, 7}, true}, {{1, 2, 3, 4}, true},
      {{2, 1}, false}, {{1, 2, 4, 3}, false}, {{-1, -2}, false}, {{0, 0, 0}, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(isAscending(c.block.data(), int(c.block.size())), c.ascending)
        << testing::PrintToString(c.block);
  }
}

TEST(Swap, ExchangesTwoElementsAndLeavesTheRest) {
  std::vector<int> block = {1, 2, 3, 4};
  swap(block.data(), 0, 3);
  EXPECT_EQ(block, (std::vector<int>{4, 2, 3, 1}));
  swap(block.data(), 2, 2);
  EXPECT_EQ(block, (std::vector<int>{4, 2, 3, 1}));
}

}  // namespace
