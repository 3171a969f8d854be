// swap, the exchange of two elements of the array's block through which
// every exchange of the sort goes. A header of its own below both the sort
// and the class Array (array.h gives it to the class's users), so that the
// sort needs nothing of the class that calls it; inline, so that the sort's
// inner loops have it inlined.
#pragma once

// Exchanges two elements of the block; equal indices leave it unchanged.
inline void swap(int* block, int first, int second) {
  const int saved = block[first];
  block[first] = block[second];
  block[second] = saved;
}
