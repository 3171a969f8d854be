// The fill's generator against rand() itself: the same values, in the same
// order, after the same seed, whether drawn from the start or from a jump
// to any position; and the fill, which must fall back on rand() alone when
// rand() turns out to be another generator.
#include "rand_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "rand_fill.h"

// The code under test is array_sort's own.
using namespace array_sort;

namespace {

// Seeds of everyday times, the 0 that the library takes as 1, and seeds
// that its 32-bit seeding sees as negative.
const unsigned kSeeds[] = {0u, 1u, 12345u, 1766380000u, 0x80000000u, 0xFFFFFFFFu};

std::vector<int> randValues(unsigned seed, std::size_t count) {
  std::srand(seed);
  std::vector<int> values(count);
  for (int& value : values) value = std::rand();
  return values;
}

TEST(RandSequence, GivesTheValuesOfRandAfterTheSameSeed) {
  for (unsigned seed : {0u, 1u, 1766380000u}) {
    std::srand(seed);
    RandSequence sequence(seed);
    int draw = 0;
    for (; draw < 10'000'000; ++draw) {
      if (sequence.next() != std::rand()) break;
    }
    EXPECT_EQ(draw, 10'000'000) << "seed " << seed << ": first difference at draw " << draw;
  }
}

// Around the seeded words (31), the three words that repeat them (34), the
// values thrown away (310, 344 words in), the fill's parts (2^18) and a
// position far into the sequence; each comparison runs on past the end of
// the generator's first batch of 1023 words.
TEST(RandSequence, JumpsToAnyPositionGiveRandsValuesFromThere) {
  constexpr int kCompared = 1100;
  const std::int64_t positions[] = {0,    1,    2,    30,    31,     32,     33,     34,
                                    310,  313,  343,  344,   345,    1023,   1024,   1025,
                                    1055, 2048, 4097, 65535, 262143, 262144, 262145, 1'000'003};
  for (unsigned seed : kSeeds) {
    const std::vector<int> expected = randValues(seed, 1'000'003 + kCompared);
    for (std::int64_t position : positions) {
      RandSequence jumped(seed, position);
      std::vector<int> drawn(kCompared);
      for (int& value : drawn) value = jumped.next();
      const std::vector<int> want(expected.begin() + position,
                                  expected.begin() + position + kCompared);
      EXPECT_TRUE(drawn == want) << "seed " << seed << ", position " << position;
    }
  }
}

// Far positions, up to the last element of the largest block, against the
// values reached by drawing on from a jump well before them.
TEST(RandSequence, FarJumpsAgreeWithDrawingOnFromAnEarlierOne) {
  constexpr std::int64_t kLast = (std::int64_t{1} << 31) - 2;
  constexpr int kApart = 5000;
  for (std::int64_t position : {std::int64_t{1} << 30, kLast - 100, kLast}) {
    RandSequence earlier(1766380000u, position - kApart);
    std::vector<int> skipped(kApart);
    earlier.fill(skipped.data(), kApart);
    RandSequence jumped(1766380000u, position);
    EXPECT_EQ(jumped.next(), earlier.next()) << "position " << position;
  }
}

// fill() across the generator's batches gives what next() would.
TEST(RandSequence, FillGivesTheValuesOfNext) {
  const std::vector<int> expected = randValues(42, 5000);
  for (int firstRun : {0, 1, 31, 1000, 1022, 1023, 1024, 2047}) {
    RandSequence sequence(42);
    std::vector<int> drawn(5000);
    sequence.fill(drawn.data(), firstRun);
    drawn[std::size_t(firstRun)] = sequence.next();
    sequence.fill(drawn.data() + firstRun + 1, 5000 - firstRun - 1);
    EXPECT_TRUE(drawn == expected) << "first run " << firstRun;
  }
}

// A stand-in for another C library's rand(): a plain congruential
// generator, which notes every thread that draws from it.
unsigned standInState = 0;
std::mutex standInThreadsMutex;
std::set<std::thread::id> standInThreads;
void standInSeed(unsigned seed) { standInState = seed; }
int standInDraw() {
  {
    const std::lock_guard lock(standInThreadsMutex);
    standInThreads.insert(std::this_thread::get_id());
  }
  standInState = standInState * 1103515245u + 12345u;
  return int(standInState >> 1);
}

TEST(FillWithRand, GivesRandsValuesOnAnyThreadCount) {
  const int length = 3 * (1 << 18) + 77;
  for (unsigned seed : {1u, 1766380000u}) {
    const std::vector<int> expected = randValues(seed, std::size_t(length));
    for (int threads : {1, 2, 5}) {
      std::vector<int> block(std::size_t(length), -1);
      fillWithRand(block.data(), length, seed, threads);
      EXPECT_TRUE(block == expected) << "seed " << seed << ", " << threads << " threads";
    }
  }
}

TEST(FillWithRand, AnotherGeneratorIsDrawnFromAloneOnTheCallingThread) {
  const RandFunctions other{standInSeed, standInDraw};
  EXPECT_TRUE(randIsThisGenerator(7));
  EXPECT_FALSE(randIsThisGenerator(7, other));
  const int length = 3 * (1 << 18) + 77;
  standInSeed(7);
  std::vector<int> expected(static_cast<std::size_t>(length));
  for (int& value : expected) value = standInDraw();
  standInThreads.clear();
  std::vector<int> block(std::size_t(length), -1);
  fillWithRand(block.data(), length, 7, 4, other);
  EXPECT_TRUE(block == expected);
  EXPECT_EQ(standInThreads, std::set<std::thread::id>{std::this_thread::get_id()});
}

}  // namespace
