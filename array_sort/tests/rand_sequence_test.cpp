// The fill's generator against rand() itself: the same values, in the same
// order, for ten million draws after the same seed.
#include "rand_sequence.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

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

}  // namespace
