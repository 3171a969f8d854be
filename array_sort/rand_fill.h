// The fill of the block with the values of rand() after srand(seed): drawn
// by every thread at once, each thread jumping to its own part of the
// sequence, when this C library's rand() is the generator that
// RandSequence rebuilds; from rand() itself, on the calling thread alone,
// when it is not.
#pragma once

#include "rand_sequence.h"

namespace array_sort {

// Calls rand.seed(seed), then gives element i the value of draw number i
// after it, with up to `threads` threads (the caller included).
void fillWithRand(int* block, int length, unsigned seed, int threads,
                  const RandFunctions& rand = {});

}  // namespace array_sort
