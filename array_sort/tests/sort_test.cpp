// The sort on its own: quicksortRange, isAscending and swap on small blocks,
// each inside a larger block whose other elements must stay untouched; one
// partition step against the plain one; the parallel sort's partition
// steps against those of the sort on one thread.
#include <gtest/gtest.h>
#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "array.h"
#include "quicksort.h"

// The code under test is array_sort's own.
using namespace array_sort;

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

std::vector<int> nearlySorted(int count) {
  std::vector<int> block = sequence(count, 0, 2);
  for (int i = 50; i + 1 < count; i += 100)
    std::swap(block[std::size_t(i)], block[std::size_t(i) + 1]);
  return block;
}

std::vector<int> equalRunBetweenExtremes(int count) {
  std::vector<int> block(std::size_t(count), 9);
  block.front() = 10;
  block.back() = 1;
  return block;
}

// On a thread whose stack is far too small for one frame per element, the
// sort must still finish: equal values all go to the right part, which is
// looped over, and the middle pivot splits ordered and reversed blocks
// evenly, so none of these needs a depth proportional to its length.
TEST(QuicksortRange, NeedsNoDeepStack) {
  const SortCase cases[] = {
      {"LongRunOfEqualValues", equalRunBetweenExtremes(30'000)},
      {"Descending", sequence(30'000, 30'000, -1)},
      {"NearlySorted", nearlySorted(30'000)},
  };
  for (const SortCase& c : cases) {
    std::vector<int> block = c.block;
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
    std::vector<int> expected = c.block;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(block, expected) << c.name;
  }
}

// The partition as it is plainly written: the middle element exchanged to
// the left end, then one element at a time, in index order, each one below
// the pivot exchanged to the next place after the ones before it.
int plainPartition(std::vector<int>& block, int left, int right) {
  const int middle = (left + right) / 2;
  std::swap(block[std::size_t(middle)], block[std::size_t(left)]);
  const int pivot = block[std::size_t(left)];
  int split = left;
  for (int i = left + 1; i <= right; ++i) {
    if (block[std::size_t(i)] < pivot)
      std::swap(block[std::size_t(++split)], block[std::size_t(i)]);
  }
  std::swap(block[std::size_t(left)], block[std::size_t(split)]);
  return split;
}

// Random blocks of lengths around the short-range limit and the scan's
// blocks of 256, with many and with few distinct values, at an offset in a
// larger block: the arrangement after the step and the split must be those
// of the plain partition.
TEST(PartitionRange, ArrangesARangeAsThePlainPartitionDoes) {
  for (int length : {2, 3, 4, 63, 64, 65, 66, 255, 256, 257, 258, 513, 1000, 4099}) {
    for (int modulus : {1 << 30, 5}) {
      const std::vector<int> original = randomBlock(std::size_t(length) + 7, modulus);
      const int left = 3;
      const int right = left + length - 1;
      std::vector<int> expected = original;
      const int expectedSplit = plainPartition(expected, left, right);
      std::vector<int> block = original;
      const int split = partitionRange(block.data(), left, right);
      EXPECT_EQ(split, expectedSplit) << length << " values below " << modulus;
      EXPECT_EQ(block, expected) << length << " values below " << modulus;
    }
  }
}

// One partition step as it was seen: the range, the pivot's final place
// and a digest of the range's arrangement right after the step.
using PartitionStep = std::tuple<int, int, int, std::uint64_t>;

std::uint64_t digest(const int* block, int left, int right) {
  std::uint64_t hash = 14695981039346656037ull;
  for (int i = left; i <= right; ++i) hash = (hash ^ std::uint32_t(block[i])) * 1099511628211ull;
  return hash;
}

struct StepLog {
  std::mutex mutex;
  std::vector<PartitionStep> steps;
  PartitionObserver observer = [this](const int* block, int left, int right, int split) {
    const PartitionStep step{left, right, split, digest(block, left, right)};
    const std::lock_guard lock(mutex);
    steps.push_back(step);
  };
  std::vector<PartitionStep> sorted() {
    std::sort(steps.begin(), steps.end());
    return steps;
  }
};

// Which thread partitions a range, and when, may change; the set of
// partition steps and each range's arrangement after its step may not.
TEST(QuicksortRangeInParallel, MakesThePartitionStepsOfTheSortOnOneThread) {
  const int length = 12 * kParallelSortCutoff + 5;
  for (int modulus : {1 << 30, 1000}) {
    const std::vector<int> original = randomBlock(std::size_t(length), modulus);
    std::vector<int> alone = original;
    StepLog aloneLog;
    quicksortRange(alone.data(), 0, length - 1, &aloneLog.observer);
    const std::vector<PartitionStep> expected = aloneLog.sorted();
    for (int threads : {1, 2, 8}) {
      std::vector<int> block = original;
      StepLog log;
      quicksortRangeInParallel(block.data(), 0, length - 1, threads, &log.observer);
      EXPECT_TRUE(log.sorted() == expected) << threads << " threads, values below " << modulus;
      EXPECT_TRUE(block == alone) << threads << " threads, values below " << modulus;
    }
  }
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
